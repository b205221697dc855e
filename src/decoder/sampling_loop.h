// The sampling loop: one sample per pass, the integrator, windows, and letter and word ends.
//
// What the run does when a letter ends, a window ends or a block of samples runs out (log,
// status line, keys, colours) comes in as a template parameter, resolved at compile time, so
// that no callback is paid per sample. Actions provides:
//   Meter signalMeter();                         a small local accumulator for the colour step
//   void showSignalColours(Meter&, int magnitude, int previousLevel, std::int16_t flagMeter);
//   void settleSignalColours(Meter&);            hands the accumulated colours to the screen
//   void logLetter(); void logWordGap(); void drawStatus();
//   bool keyWaiting(); bool pollKeyboard();      pollKeyboard answers whether Escape was read
//   bool betweenBlocks();                        runs before every refill; false stops the loop
//   void betweenWindows();                       runs after every window end
// Keys only arrive in betweenBlocks, so a block without a waiting key runs without polling.
// Actions that declare `static constexpr bool kShowsSignal = false` (nothing shows the signal
// meter: headless runs) get no per-sample colour calls, and the integrator then runs a block
// at once (integrateRun) with the same levels and mark counts as the serial step.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "decoder/decoder_state.h"
#include "decoder/integrator.h"
#include "decoder/morse_table.h"
#include "decoder/recognizer.h"
#include "decoder/settings.h"
#include "pc/sampler.h"
#include "pc/text_screen.h"

namespace keldora {

inline constexpr int kTraceTopRow = 2;
inline constexpr int kTraceBottomRow = 17;
inline constexpr int kGlyphColumnLimit = 75;  // glyphs are printed while the column is below it
inline constexpr std::string_view kLinePrefix = ".      ";
inline constexpr char kMarkGlyph = '*';
inline constexpr char kSpaceGlyph = '\xFA';
inline constexpr std::int16_t kSpaceRunLimit = INT16_MAX;

// The records the loop reads and writes, borrowed from the run that owns them.
struct LoopContext {
    Settings& settings;
    DecoderState& decoder;
    const MorseTable& table;
    std::string& ticker;
    TextScreen& screen;
    Sampler& sampler;
    std::int16_t sbPort = 0;
};

enum class LoopEnd { escape, endOfInput, stopped };

// Whether the pattern would decode a letter if a mark window came now.
inline bool letterComplete(const Settings& settings, const DecoderState& decoder) {
    return decoder.pattern.find('*') != std::string::npos &&
           decoder.spaceRun >= settings.letterPause;
}

namespace detail {

template <class Actions>
void endLetter(LoopContext& r, Actions& actions) {
    recognizeLetter(r.table, r.decoder.pattern, r.ticker, r.screen);
    r.decoder.pattern.clear();
    const int finishedRow = r.screen.cursorRow;
    printLine(r.screen, "");
    if (finishedRow >= kTraceBottomRow) {
        moveCursor(r.screen, kTraceTopRow, 1);
    }
    const CursorPosition start = getCursor(r.screen);
    printLine(r.screen, kBlanks79);
    if (start.row != kTraceBottomRow) {
        printLine(r.screen, kBlanks79);
    }
    moveCursor(r.screen, start.row, start.column);
    printText(r.screen, kLinePrefix);
    actions.logLetter();
    const auto wordGap = static_cast<std::int16_t>(r.settings.wordSpacing * r.settings.letterPause);
    if (r.decoder.spaceRun >= wordGap) {
        shiftTicker(r.ticker, ' ');
        actions.logWordGap();
    }
    actions.drawStatus();
}

template <class Actions>
void endWindow(LoopContext& r, Actions& actions) {
    DecoderState& d = r.decoder;
    const bool mark = d.markCount > d.sampleCount / 2;
    if (mark) {
        if (d.spaceRun >= r.settings.letterPause) {
            endLetter(r, actions);
        }
        if (getCursor(r.screen).column < kGlyphColumnLimit) {
            printText(r.screen, std::string_view(&kMarkGlyph, 1));
        }
        appendWindow(d, true);
        d.spaceRun = 0;
    } else {
        if (getCursor(r.screen).column < kGlyphColumnLimit) {
            printText(r.screen, std::string_view(&kSpaceGlyph, 1));
        }
        appendWindow(d, false);
        if (d.spaceRun < kSpaceRunLimit) {
            ++d.spaceRun;  // saturates: beyond 32767 no comparison with a 16-bit value changes
        }
    }
    d.sampleCount = 0;
    d.markCount = 0;
    actions.betweenWindows();
}

// Integrator step per byte: magnitude / 2 - 10.
inline constexpr std::array<std::int8_t, 256> kRise = [] {
    std::array<std::int8_t, 256> rise{};
    for (int b = 0; b < 256; ++b) {
        const int magnitude = b >= 128 ? b - 128 : 128 - b;
        rise[static_cast<std::size_t>(b)] = static_cast<std::int8_t>(magnitude / 2 - 10);
    }
    return rise;
}();

// Whether the run's actions show the per-sample level (the default) or declare they do not.
template <class Actions>
constexpr bool showsSignal() {
    if constexpr (requires { Actions::kShowsSignal; }) {
        return Actions::kShowsSignal;
    } else {
        return true;
    }
}

}  // namespace detail

// At the end of input, decodes a letter that the next mark window would have decoded.
template <class Actions>
void flushLetter(LoopContext& r, Actions& actions) {
    if (letterComplete(r.settings, r.decoder)) {
        detail::endLetter(r, actions);
    }
}

inline int magnitudeOf(std::uint8_t byte) { return byte >= 128 ? byte - 128 : 128 - byte; }

template <class Actions>
LoopEnd runSamplingLoop(LoopContext& r, Actions& actions) {
    DecoderState& d = r.decoder;
    Sampler& sampler = r.sampler;
    for (;;) {
        if (sampler.next == sampler.end) {
            if (!actions.betweenBlocks()) {
                return LoopEnd::stopped;
            }
            if (!refillSamples(sampler)) {
                return LoopEnd::endOfInput;
            }
        }
        const std::uint8_t* const base = sampler.block.data();
        const std::uint8_t* p = base + sampler.next;
        const std::uint8_t* const end = base + sampler.end;
        auto meter = actions.signalMeter();
        int level = d.level;
        std::int64_t markCount = d.markCount;
        std::int64_t sampleCount = d.sampleCount;

        auto store = [&] {
            d.level = static_cast<std::int16_t>(level);
            d.markCount = markCount;
            d.sampleCount = sampleCount;
            sampler.next = static_cast<std::size_t>(p - base);
            actions.settleSignalColours(meter);
        };
        auto load = [&] {
            level = d.level;
            markCount = d.markCount;
            sampleCount = d.sampleCount;
        };

        while (p != end) {
            const std::int32_t timeBase = r.settings.timeBase;
            const std::int16_t flagMeter = r.settings.flagMeter;
            const bool keys = actions.keyWaiting();
            // Passes until the window ends: the window ends when sampleCount exceeds timeBase.
            const std::int64_t windowLeft =
                std::max<std::int64_t>(std::int64_t{std::max(timeBase, 0)} + 1 - sampleCount, 1);
            const std::int64_t n = keys ? 1 : std::min<std::int64_t>(windowLeft, end - p);
            if constexpr (detail::showsSignal<Actions>()) {
                const std::uint8_t* const stop = p + n;
                for (; p != stop; ++p) {
                    const std::uint8_t byte = *p;
                    actions.showSignalColours(meter, magnitudeOf(byte), level, flagMeter);
                    level = std::clamp(level + detail::kRise[byte], 0, 255);
                    markCount += level > 128 ? 1 : 0;
                }
            } else {
                (void)flagMeter;
                integrateRun(p, static_cast<std::size_t>(n), level, markCount);
                p += n;
            }
            sampleCount += n;
            if (sampleCount > timeBase) [[unlikely]] {
                store();
                detail::endWindow(r, actions);
                load();
            }
            if (keys) [[unlikely]] {
                store();
                const bool escape = actions.pollKeyboard();
                load();
                if (escape) {
                    return LoopEnd::escape;
                }
            }
        }
        store();
    }
}

}  // namespace keldora

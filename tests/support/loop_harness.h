// Test harness for the sampling loop: a memory source with chosen block ends, scheduled keys,
// the loop's actions recording every log step and redraw, and a per-sample reference of the loop
// written straight from its rules, with unbounded counters and a plain string pattern.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "decoder/decoder_state.h"
#include "decoder/morse_table.h"
#include "decoder/sampling_loop.h"
#include "decoder/settings.h"
#include "pc/sampler.h"
#include "pc/text_screen.h"
#include "screen/screen_frame.h"
#include "screen/signal_colours.h"
#include "support/memory_source.h"

namespace keldora::test {

inline constexpr std::string_view kStartTicker =
    "                 TELVARINOMESKADORYN  decodificatore CW in ricezione  keldora  ";

// What a key does in these tests: a change of a setting, a new page, or Escape.
struct TestKey {
    enum class Kind { timeBase, letterPause, wordSpacing, flagMeterToggle, newPage, escape };
    Kind kind = Kind::escape;
    std::int32_t value = 0;  // the new value of a setting
};

struct ScheduledKey {
    std::int64_t pass = 0;  // 0-based index of the pass whose poll finds it waiting (at the latest)
    TestKey key;
};

// One log step or redraw, with the 0-based index of the pass in which it happened.
struct LoopEvent {
    char kind = 0;  // 'L' letter logged, 'W' word gap logged, 'S' status drawn, 'K' key handled
    char ch = 0;    // the letter logged
    std::int64_t pass = 0;
    bool operator==(const LoopEvent&) const = default;
};

inline std::ostream& operator<<(std::ostream& out, const LoopEvent& e) {
    out << e.kind;
    if (e.kind == 'L') out << " '" << e.ch << "'";
    return out << " @" << e.pass;
}

// Applies a key as both loops do; answers whether it was Escape. Every other key redraws.
inline bool applyTestKey(const TestKey& key, Settings& settings, TextScreen& screen,
                         const std::string& ticker) {
    switch (key.kind) {
        case TestKey::Kind::timeBase: settings.timeBase = key.value; break;
        case TestKey::Kind::letterPause:
            settings.letterPause = static_cast<std::int16_t>(key.value);
            break;
        case TestKey::Kind::wordSpacing:
            settings.wordSpacing = static_cast<std::int16_t>(key.value);
            break;
        case TestKey::Kind::flagMeterToggle:
            settings.flagMeter = static_cast<std::int16_t>(~settings.flagMeter);
            break;
        case TestKey::Kind::newPage:
            clearScreen(screen);
            drawFrame(screen);
            printLine(screen, "");
            break;
        case TestKey::Kind::escape: return true;
    }
    drawStatus(screen, ticker, settings);
    return false;
}

// The screen as start-up leaves it for the loop.
inline void drawStartScreen(TextScreen& screen, const std::string& ticker,
                            const Settings& settings) {
    clearScreen(screen);
    drawFrame(screen);
    drawStatus(screen, ticker, settings);
    moveCursor(screen, 2, 1);
    printText(screen, kLinePrefix);
}

// A source over `samples` whose blocks end at the chosen breaks (ascending sample counts) and,
// one time in four, after a random length.
inline MemorySource choppedSource(std::span<const std::uint8_t> samples,
                                  std::vector<std::int64_t> breaks, std::uint64_t seed) {
    return MemorySource(samples, [breaks = std::move(breaks), random = std::mt19937_64(seed)](
                                     std::size_t delivered, std::size_t length) mutable {
        const auto at = static_cast<std::int64_t>(delivered);
        auto n = static_cast<std::int64_t>(length);
        if (random() % 4 == 0) {
            n = std::min<std::int64_t>(n, 1 + static_cast<std::int64_t>(random() % 3000));
        }
        for (const std::int64_t b : breaks) {
            if (b > at) {
                n = std::min(n, b - at);
                break;
            }
        }
        return static_cast<std::size_t>(n);
    });
}

// Everything one run of the real loop owns.
struct LoopRun {
    Settings settings;
    DecoderState decoder;
    MorseTable table;
    std::string ticker;
    TextScreen screen;
    Sampler sampler;
    std::vector<ScheduledKey> keys;
    std::size_t nextKey = 0;
    std::deque<TestKey> waiting;
    std::vector<LoopEvent> events;
    std::int64_t windows = 0;
    MemorySource* source = nullptr;

    std::int64_t consumed() const {
        return static_cast<std::int64_t>(source->delivered()) -
               static_cast<std::int64_t>(sampler.end - sampler.next);
    }
    std::int64_t pass() const { return consumed() - 1; }
};

// The test's actions; with ShowsSignal false, those of a run that shows no signal meter (the
// loop's block step), whose colours are then left alone.
template <bool ShowsSignal = true>
struct LoopActions {
    LoopRun& run;

    static constexpr bool kShowsSignal = ShowsSignal;
    using Meter = SignalMeter;
    Meter signalMeter() const { return Meter{}; }
    static void showSignalColours(Meter& meter, int magnitude, int level, std::int16_t flagMeter) {
        accumulateSignalColours(meter, magnitude, level, flagMeter);
    }
    void settleSignalColours(Meter& meter) {
        if constexpr (ShowsSignal) {
            keldora::settleSignalColours(run.screen, meter);
        }
    }
    void logLetter() { run.events.push_back({'L', run.ticker.back(), run.pass()}); }
    void logWordGap() { run.events.push_back({'W', 0, run.pass()}); }
    void drawStatus() {
        run.events.push_back({'S', 0, run.pass()});
        keldora::drawStatus(run.screen, run.ticker, run.settings);
    }
    bool keyWaiting() const { return !run.waiting.empty(); }
    bool pollKeyboard() {
        if (run.waiting.empty()) return false;
        const TestKey key = run.waiting.front();
        run.waiting.pop_front();
        run.events.push_back({'K', 0, run.pass()});
        return applyTestKey(key, run.settings, run.screen, run.ticker);
    }
    bool betweenBlocks() {
        const std::int64_t at = run.consumed();
        while (run.nextKey < run.keys.size() && run.keys[run.nextKey].pass <= at) {
            run.waiting.push_back(run.keys[run.nextKey++].key);
        }
        return true;
    }
    void betweenWindows() { ++run.windows; }
};

// The loop's rules, one sample at a time, with fields that never overflow.
struct ReferenceRun {
    Settings settings;
    std::int64_t level = 0;
    std::int64_t markCount = 0;
    std::int64_t sampleCount = 0;
    std::int64_t spaceRun = 0;
    std::string pattern;
    MorseTable table;
    std::string ticker;
    TextScreen screen;
    std::vector<LoopEvent> events;
    std::int64_t windows = 0;
    std::int64_t pass = 0;

    void shiftTicker(char ch) { ticker = ticker.substr(1, 78) + ch; }

    void recognizeLetter() {
        std::string symbol;
        std::string rest = pattern;
        for (;;) {
            const std::size_t p = rest.find(' ');
            if (p == std::string::npos || p == 0) break;
            symbol += p > 3 ? '-' : '.';
            rest = rest.substr(p);
            const std::size_t next = rest.find_first_not_of(' ');
            rest = next == std::string::npos ? std::string() : rest.substr(next);
        }
        moveCursor(screen, currentRow(screen), 1);
        bool matched = false;
        for (int k = 1; k <= 60 && !matched; ++k) {
            if (table.codes[static_cast<std::size_t>(k)] == symbol) {
                const char ch = table.alphabet[static_cast<std::size_t>(k - 1)];
                printText(screen, std::string(1, ch));
                shiftTicker(ch);
                matched = true;
            }
        }
        if (!matched) {
            printText(screen, " ");
            shiftTicker('@');
        }
        moveCursor(screen, currentRow(screen), 60);
    }

    void endLetter() {
        recognizeLetter();
        pattern.clear();
        const int finished = screen.cursorRow;
        printLine(screen, "");
        if (finished >= 17) moveCursor(screen, 2, 1);
        const CursorPosition start = getCursor(screen);
        printLine(screen, kBlanks79);
        if (start.row != 17) printLine(screen, kBlanks79);
        moveCursor(screen, start.row, start.column);
        printText(screen, ".      ");
        events.push_back({'L', ticker.back(), pass});
        const auto product =
            static_cast<std::int16_t>(std::int32_t{settings.wordSpacing} * settings.letterPause);
        if (spaceRun >= product) {
            shiftTicker(' ');
            events.push_back({'W', 0, pass});
        }
        events.push_back({'S', 0, pass});
        drawStatus(screen, ticker, settings);
    }

    void endWindow() {
        if (markCount > sampleCount / 2) {
            if (spaceRun >= settings.letterPause) endLetter();
            if (getCursor(screen).column < 75) printText(screen, "*");
            pattern += '*';
            spaceRun = 0;
        } else {
            if (getCursor(screen).column < 75) printText(screen, "\xFA");
            pattern += ' ';
            ++spaceRun;
        }
        sampleCount = 0;
        markCount = 0;
        ++windows;
    }

    // Runs over the samples; keys are found by the poll of their pass. False: Escape.
    bool run(const std::vector<std::uint8_t>& samples, const std::vector<ScheduledKey>& keys) {
        std::deque<TestKey> waiting;
        std::size_t nextKey = 0;
        for (pass = 0; pass < static_cast<std::int64_t>(samples.size()); ++pass) {
            while (nextKey < keys.size() && keys[nextKey].pass <= pass) {
                waiting.push_back(keys[nextKey++].key);
            }
            const int s = samples[static_cast<std::size_t>(pass)] - 128;
            const int magnitude = s < 0 ? -s : s;
            showSignalColours(screen, magnitude, static_cast<int>(level), settings.flagMeter);
            level = std::clamp<std::int64_t>(level + magnitude / 2 - 10, 0, 255);
            if (level > 128) ++markCount;
            ++sampleCount;
            if (sampleCount > settings.timeBase) endWindow();
            if (!waiting.empty()) {
                const TestKey key = waiting.front();
                waiting.pop_front();
                events.push_back({'K', 0, pass});
                if (applyTestKey(key, settings, screen, ticker)) return false;
            }
        }
        --pass;
        return true;
    }

    // At the end of input: the letter that the next mark window would decode.
    void flush() {
        if (pattern.find('*') != std::string::npos && spaceRun >= settings.letterPause) endLetter();
    }
};

}  // namespace keldora::test

// The panels and the title as a signal meter, through the DAC entries of their colours.
#pragma once

#include <array>
#include <cstdint>

#include "pc/text_screen.h"

namespace keldora {

// DAC entries that the meter writes.
inline constexpr int kLeftPanelEntry = 2;
inline constexpr int kMiddlePanelEntry = 63;
inline constexpr int kRightPanelEntry = 4;
inline constexpr int kStatusTextEntry = 62;
inline constexpr int kTitleEntry = 20;

void setBasePalette(TextScreen& screen);

// One pass of the colour step, written to the DAC entry by entry.
void showSignalColours(TextScreen& screen, int magnitude, int level, std::int16_t flagMeter);

// The same step for the sampling loop: a local accumulator that costs a table load and a few
// adds a sample, handed to the screen by settleSignalColours, which leaves the DAC exactly as the
// last pass would and adds every pass's colours to the screen's dacWrites.
struct SignalMeter {
    // Flag meter passes: g = 32 - magnitude / 4 in bits 0-19, w = 63 - magnitude / 2 in bits
    // 20-39 (both 0 at full scale), full-scale passes in bits 40-55. A stretch between two
    // settles holds at most kMaxBlockSamples passes, which keeps every field within its bits.
    std::uint64_t flagSums = 0;
    std::uint32_t flagPasses = 0;
    std::uint32_t levelPasses = 0;
    std::uint32_t levelAbove = 0;  // level mode passes whose level was above 128
    int lastMagnitude = 0;
    int lastLevel = 0;
};

namespace detail {
inline constexpr std::array<std::uint64_t, 129> kFlagSums = [] {
    std::array<std::uint64_t, 129> sums{};
    for (int m = 0; m <= 128; ++m) {
        sums[static_cast<std::size_t>(m)] =
            m >= 127 ? std::uint64_t{1} << 40
                     : static_cast<std::uint64_t>(32 - m / 4) |
                           (static_cast<std::uint64_t>(63 - m / 2) << 20);
    }
    return sums;
}();
}  // namespace detail

inline void accumulateSignalColours(SignalMeter& meter, int magnitude, int level,
                                    std::int16_t flagMeter) {
    if (flagMeter != 0) {
        meter.flagSums += detail::kFlagSums[static_cast<std::size_t>(magnitude)];
        ++meter.flagPasses;
        meter.lastMagnitude = magnitude;
    } else {
        meter.levelAbove += level > 128 ? 1U : 0U;
        ++meter.levelPasses;
        meter.lastLevel = level;
    }
}

void settleSignalColours(TextScreen& screen, SignalMeter& meter);

}  // namespace keldora

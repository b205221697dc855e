// The decoder's running state between two samples.
#pragma once

#include <cstdint>
#include <string>

namespace keldora {

// pattern never grows past this length: longer runs are folded into an equivalent short form.
inline constexpr std::size_t kPatternLimit = 4096;

struct DecoderState {
    std::int16_t level = 0;        // the integrator, 0..255
    std::int64_t markCount = 0;    // samples of this window with level above 128
    std::int64_t sampleCount = 0;  // samples taken in this window
    std::int16_t spaceRun = 0;     // space windows since the last mark window (saturates)
    std::string pattern;           // '*' per mark window, ' ' per space window since a letter end

    DecoderState() { pattern.reserve(kPatternLimit); }
};

// Adds one window to pattern, keeping it within kPatternLimit without changing what it decodes to.
void appendWindow(DecoderState& decoder, bool mark);

// Rewrites a pattern into the shortest one that decodes the same, now and after any further
// windows: mark runs longer than 4 become 4, blank runs become one blank, runs past the eighth
// (which can never match) are dropped, and a pattern that starts with a blank becomes one blank.
void foldPattern(std::string& pattern);

}  // namespace keldora

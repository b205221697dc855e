// Reads Morse text back from keyed-tone samples by their envelope, for checking that a signal
// that went through a source or a sound server still carries its keying.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace keldora::test {

struct KeyRun {
    bool keyDown = false;
    double lengthS = 0.0;
};

// The marks and gaps of unsigned 8-bit samples (silence at 128): the rectified signal smoothed
// over ~2 ms, keyed down above a third of its peak (with hysteresis). Leading and trailing
// gaps are included. Empty when there is no tone at all.
std::vector<KeyRun> findKeyRuns(std::span<const std::uint8_t> samples, int rateHz);

// The text of those runs: marks shorter than two dots are dots, gaps of five dots or more are
// word gaps, of two dots or more letter gaps; the dot is the median of the short marks. A code
// that no character has reads as '#'.
std::string decodeKeyRuns(const std::vector<KeyRun>& runs);

// Both steps.
std::string decodeEnvelope(std::span<const std::uint8_t> samples, int rateHz);

}  // namespace keldora::test

/*
 * Turns samples back into text in two passes. The smoothed envelope is first cut into alternating
 * gaps and marks, whose lengths are then measured against a dot length taken from the marks
 * themselves. No keying speed is needed, but the marks must include a dot to set the scale.
 */
#include "support/envelope_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "signal/keyed_tone.h"

namespace keldora::test {

std::vector<KeyRun> findKeyRuns(std::span<const std::uint8_t> samples, int rateHz) {
    std::vector<double> envelope(samples.size());
    // One-pole smoothing with a 2 ms time constant: at 8000 samples a second alpha is about 0.061.
    const double alpha = 1.0 - std::exp(-1.0 / (0.002 * rateHz));
    double e = 0.0;
    double peak = 0.0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        e += alpha * (std::abs(static_cast<int>(samples[i]) - 128) - e);
        envelope[i] = e;
        peak = std::max(peak, e);
    }
    std::vector<KeyRun> runs;
    if (peak < 4.0) {
        return runs;
    }
    const double on = peak / 3.0;
    const double off = peak / 4.0;
    // The first run is thus a gap, of zero length if the first sample already exceeds the
    // threshold.
    bool down = false;
    std::size_t runStart = 0;
    for (std::size_t i = 0; i < envelope.size(); ++i) {
        const bool next = down ? envelope[i] > off : envelope[i] > on;
        if (next != down) {
            runs.push_back({down, static_cast<double>(i - runStart) / rateHz});
            runStart = i;
            down = next;
        }
    }
    runs.push_back({down, static_cast<double>(envelope.size() - runStart) / rateHz});
    return runs;
}

namespace {

char characterOf(const std::string& code) {
    for (int byte = 0x21; byte < 0x100; ++byte) {
        if (morseCodeOf(static_cast<std::uint8_t>(byte)) == code) {
            return static_cast<char>(byte);
        }
    }
    return '#';
}

}  // namespace

std::string decodeKeyRuns(const std::vector<KeyRun>& runs) {
    std::vector<double> marks;
    for (const KeyRun& r : runs) {
        if (r.keyDown) {
            marks.push_back(r.lengthS);
        }
    }
    if (marks.empty()) {
        return "";
    }
    // The shortest marks are dots; dashes are about three times as long.
    std::sort(marks.begin(), marks.end());
    std::vector<double> dots;
    for (const double m : marks) {
        if (m < 2.0 * marks.front()) {
            dots.push_back(m);
        }
    }
    // For marks of 60, 62 and 180 ms the dots are 60 and 62 and the median taken is 62, so marks
    // split at 124 ms and word gaps start at 310 ms.
    const double dotS = dots[dots.size() / 2];

    std::string text;
    std::string code;
    const auto endLetter = [&] {
        if (!code.empty()) {
            text += characterOf(code);
            code.clear();
        }
    };
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const KeyRun& r = runs[i];
        if (r.keyDown) {
            code += r.lengthS < 2.0 * dotS ? '.' : '-';
        } else if (r.lengthS >= 2.0 * dotS) {
            endLetter();
            // Blanks go only between letters, so leading and trailing silence add none.
            if (r.lengthS >= 5.0 * dotS && !text.empty() && i + 1 < runs.size()) {
                text += ' ';
            }
        }
    }
    // Needed when the samples end on a mark, with no gap to close the letter.
    endLetter();
    return text;
}

std::string decodeEnvelope(std::span<const std::uint8_t> samples, int rateHz) {
    return decodeKeyRuns(findKeyRuns(samples, rateHz));
}

}  // namespace keldora::test

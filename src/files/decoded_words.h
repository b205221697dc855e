// The decoded text as words for programs to read: the letters between word gaps and line breaks,
// each with the moment its first letter was decoded, written as one JSON object a line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace keldora {

// When a letter was decoded, as the caller tells it: nothing here reads a clock.
struct WordMoment {
    // The input sample the decoder had reached, counted from the start of the input (samples a
    // conditioning stage left out before its first one included).
    std::int64_t inputSample = 0;
    std::optional<std::int64_t> utcMs;  // a live input's wall clock: milliseconds since 1970 UTC
    std::optional<double> pitchHz;      // automatic mode: the tone followed
    std::optional<int> wpm;             // automatic mode: the sender's speed, once known
};

struct DecodedWord {
    std::string text;  // UTF-8
    WordMoment first;  // at its first letter
};

// Gathers words from the log's echo: pieces of UTF-8, each a letter (with a line break after it
// when the line ends there) or a word gap (a blank, with a line break when the line ends there).
// A blank or a line break ends the word in progress.
class WordAssembler {
public:
    // One piece of the echo and the moment it came; answers the word it ended, if any.
    std::optional<DecodedWord> add(std::string_view piece, const WordMoment& now);
    // The word still in progress at the end of the run, if any.
    std::optional<DecodedWord> finish();
    std::int64_t letters() const { return letters_; }
    std::int64_t words() const { return words_; }

private:
    std::optional<DecodedWord> endWord();

    DecodedWord word_;
    bool inWord_ = false;
    std::int64_t letters_ = 0;
    std::int64_t words_ = 0;
};

// How a run ended, in the end record: "end-of-input", "signal", "reader-gone".
struct RunSummary {
    std::int64_t samplesDecoded = 0;  // samples the decoder took
    std::int64_t inputSamples = 0;    // the input's samples up to there, as inputSample counts
    std::int64_t letters = 0;
    std::int64_t words = 0;
    std::uint64_t overruns = 0;  // samples a capture device dropped
    std::string_view ended;
};

// {"type":"word","text":"CQ","t":12.34[,"utc":"..."][,"pitch":700.0][,"wpm":21]} and LF; t in
// seconds at `rateHz`, to the millisecond, the pitch to a tenth of a hertz.
std::string wordJsonLine(const DecodedWord& word, int rateHz);
// {"type":"end","samples":N,"t":S,"letters":L,"words":W,"overruns":O,"ended":"..."} and LF.
std::string endJsonLine(const RunSummary& summary, int rateHz);

// A UTC time as ISO 8601 with milliseconds: "2026-12-22T09:15:02.120Z".
std::string utcText(std::int64_t utcMs);

}  // namespace keldora

/*
 * Writes the decoded text of a run without a screen, either as it comes or as JSON lines. A JSON
 * line goes out when words_ completes a word, each piece of text being added with its input
 * position and, with an automatic stage, the pitch and speed; finish() closes the output in both
 * forms.
 */
#include "app/headless_output.h"

namespace keldora {

void TextOutput::write(std::string_view utf8) {
    if (!utf8.empty()) {
        last_ = utf8.back();
        out_.write(utf8);
    }
}

void TextOutput::finish() {
    // A run that wrote nothing gets no newline, and text that already ends in one gets no second.
    if (last_ && *last_ != '\n') {
        out_.write("\n");
        last_ = '\n';
    }
}

std::int64_t JsonOutput::inputSample() const {
    const ConditionedSource* stage = hooks_.autoStage();
    const std::uint64_t leftOut = stage != nullptr ? stage->leftOutSamples() : 0;
    // With 5000 samples taken and 300 left out by the stage, the input stands at 5300.
    return samplesTaken(sampler_) + static_cast<std::int64_t>(leftOut);
}

WordMoment JsonOutput::now() const {
    WordMoment moment;
    moment.inputSample = inputSample();
    if (utcClock_) {
        moment.utcMs = utcClock_();
    }
    if (const ConditionedSource* stage = hooks_.autoStage()) {
        moment.pitchHz = stage->pitchHz();
        moment.wpm = wordsPerMinute(stage->speed(), stage->rateHz());
    }
    return moment;
}

void JsonOutput::write(std::string_view utf8) {
    if (const std::optional<DecodedWord> word = words_.add(utf8, now())) {
        out_.write(wordJsonLine(*word, rateHz_));
    }
}

void JsonOutput::finish(std::uint64_t overruns, std::string_view ended) {
    // The word still open goes out first, so that the summary is the last line.
    if (const std::optional<DecodedWord> word = words_.finish()) {
        out_.write(wordJsonLine(*word, rateHz_));
    }
    RunSummary summary;
    summary.samplesDecoded = samplesTaken(sampler_);
    summary.inputSamples = inputSample();
    summary.letters = words_.letters();
    summary.words = words_.words();
    summary.overruns = overruns;
    summary.ended = ended;
    out_.write(endJsonLine(summary, rateHz_));
}

}  // namespace keldora

/*
 * Ties a run to its sample source, its text sinks and the automatic-speed stage. openSource comes
 * first: it lends run.sampler a raw pointer to a source that this object goes on owning. Between
 * windows, applyAutoSpeed carries the speed into run.settings and the stage's state into
 * run.autoStatus. Once releaseHeldInput has set releasingHeld_, betweenBlocks lets the loop go on
 * despite a stop request.
 */
#include "app/app_hooks.h"

#include <cmath>
#include <cstdio>
#include <optional>

#include "pc/cp437.h"
#include "platform/process.h"
#include "screen/screen_frame.h"
#include "signal/pitch_finder.h"

namespace keldora {

namespace {

AutoStatus autoStatusOf(const ConditionedSource& stage, const AutoSpeedHandOver& handOver) {
    AutoStatus status;
    const std::optional<double> pitchHz = stage.pitchHz();
    if (stage.searching() || !pitchHz) {
        status.phase = AutoStatus::Phase::searching;
        return status;
    }
    status.phase = AutoStatus::Phase::following;
    // Whole hertz keep small drifts off the status line: 600.6 and 601.4 both give 601, so the
    // status compares equal and causes no redraw.
    status.pitchHz = static_cast<int>(std::lround(*pitchHz));
    status.wpm = wordsPerMinute(stage.speed(), stage.rateHz()).value_or(0);
    status.operatorHasSpeed = handOver.operatorHasSpeed;
    return status;
}

}  // namespace

void AppHooks::message(std::string_view text) {
    std::string line = cp437ToUtf8(text);
    line += '\n';
    console_.write(line);
}

void AppHooks::note(std::string_view text) {
    std::string line = "keldora: ";
    line += text;
    line += '\n';
    errors_.write(line);
}

void AppHooks::fail(std::string_view text) {
    runFailed_ = true;
    note(text);
}

bool AppHooks::openSource(RunState& run) {
    // A source that is already set wins over the opener. On failure the return comes before
    // run.sampler is touched.
    if (!source_ && opener_) {
        std::string consoleLine;
        std::string detail;
        source_ = opener_(consoleLine, detail);
        if (!source_) {
            message(consoleLine);
            if (!detail.empty()) {
                errors_.write(detail + "\n");
            }
            return false;
        }
    }
    run.sampler.source = source_.get();
    if (source_ && autoSpeed_ != nullptr) {
        // The first block holds the acquisition (all of it, for held input), so the first
        // window already has the estimated length.
        refillSamples(run.sampler);
        applyAutoSpeed(run, false);
    }
    return source_ != nullptr;
}

void AppHooks::betweenWindows(RunState& run) { applyAutoSpeed(run, true); }

void AppHooks::applyAutoSpeed(RunState& run, bool redraw) {
    if (autoSpeed_ == nullptr) {
        return;
    }
    // The hand-over runs before the status is built, because autoStatusOf reads handOver_; in the
    // other order the status could lag a window behind.
    bool changed = handOverAutoSpeed(*autoSpeed_, handOver_, run.settings);
    if (stage_ != nullptr) {
        const AutoStatus status = autoStatusOf(*stage_, handOver_);
        // Compared before run.autoStatus is overwritten, or a change would go unseen.
        changed = changed || status != run.autoStatus;
        run.autoStatus = status;
    }
    if (changed && redraw) {
        drawStatus(run.screen, run.ticker, run.settings, logStatusAlert(run.log), run.autoStatus);
    }
}

void AppHooks::noteNoToneFound() {
    if (stage_ == nullptr || stage_->pitchHz()) {
        return;
    }
    char text[160];
    std::snprintf(text, sizeof text,
                  "no tone found between %.0f and %.0f Hz; give its pitch with --pitch HZ",
                  kPitchLowHz, pitchSearchHighHz(stage_->rateHz()));
    note(text);
}

Settings AppHooks::settingsToSave(const RunState& run) {
    return settingsToKeep(handOver_, run.settings);
}

bool AppHooks::betweenBlocks(RunState&) { return releasingHeld_ || !stopRequested(); }

bool AppHooks::releaseHeldInput(RunState&) {
    // Once the stage has answered true, a further call answers false, so the held samples are
    // released only once.
    if (releasingHeld_ || stage_ == nullptr) {
        return false;
    }
    // Whatever ended the input (its end, or a stop that ended it), the stage hands out what it
    // held back; the loop takes it all, a stop notwithstanding, and then ends.
    releasingHeld_ = stage_->endInput();
    return releasingHeld_;
}

}  // namespace keldora

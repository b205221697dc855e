#include "app/app_hooks.h"

#include "pc/cp437.h"
#include "platform/process.h"
#include "screen/screen_frame.h"

namespace keldora {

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
    if (autoSpeed_ != nullptr && handOverAutoSpeed(*autoSpeed_, handOver_, run.settings) &&
        redraw) {
        drawStatus(run.screen, run.ticker, run.settings, logStatusAlert(run.log));
    }
}

Settings AppHooks::settingsToSave(const RunState& run) {
    return settingsToKeep(handOver_, run.settings);
}

bool AppHooks::betweenBlocks(RunState&) { return !stopRequested(); }

}  // namespace keldora

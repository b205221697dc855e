#include "run/run.h"

#include "commands/keyboard_commands.h"
#include "files/settings_file.h"
#include "screen/screen_frame.h"
#include "screen/signal_colours.h"

namespace keldora {

namespace {

// What a whole run does when the loop ends a letter or a window, or runs out of samples.
struct RunActions {
    RunState& run;
    RunHooks& hooks;

    using Meter = SignalMeter;
    Meter signalMeter() const { return Meter{}; }
    static void showSignalColours(Meter& meter, int magnitude, int level, std::int16_t flagMeter) {
        accumulateSignalColours(meter, magnitude, level, flagMeter);
    }
    void settleSignalColours(Meter& meter) { keldora::settleSignalColours(run.screen, meter); }
    void logLetter() { keldora::logLetter(run.log, run.dos, run.ticker); }
    void logWordGap() { keldora::logWordGap(run.log, run.dos); }
    void drawStatus() { keldora::drawStatus(run.screen, run.ticker, run.settings); }
    bool keyWaiting() const { return keldora::keyWaiting(run.keys) != 0; }
    bool pollKeyboard() { return keldora::pollKeyboard(run); }
    bool betweenBlocks() { return hooks.betweenBlocks(run); }
    void betweenWindows() { hooks.betweenWindows(run); }
};

LoopContext contextOf(RunState& run) {
    return LoopContext{run.settings,
                       run.decoder,
                       run.table,
                       run.ticker,
                       run.screen,
                       run.sampler,
                       static_cast<std::int16_t>(run.sbPort)};
}

void applyChanges(Settings& settings, const SettingsChanges& changes) {
    settings.timeBase = changes.timeBase.value_or(settings.timeBase);
    settings.letterPause = changes.letterPause.value_or(settings.letterPause);
    settings.wordSpacing = changes.wordSpacing.value_or(settings.wordSpacing);
    settings.flagMeter = changes.flagMeter.value_or(settings.flagMeter);
}

}  // namespace

StartResult startUp(RunState& run, const StartOptions& options, RunHooks& hooks) {
    buildMorseTable(run.table);
    if (!fileExists(run.dos, kDocumentationFileName)) {
        hooks.message(kNoDocumentationMessage);
        return StartResult::noDocumentation;
    }
    loadSettings(run.settings, run.dos);
    applyChanges(run.settings, options.changes);
    run.ticker.reserve(80);
    run.ticker.assign(kBanner);
    const auto port = readBlasterPort(options.blaster);
    if (!port) {
        hooks.message(kNoCardMessage);
        return StartResult::noCard;
    }
    run.sbPort = static_cast<std::int16_t>(*port);
    if (!hooks.openSource(run)) {
        return StartResult::noSource;
    }
    if (!openLog(run.log, run.dos)) {
        hooks.message(kNoLogMessage);
        return StartResult::noLog;
    }
    hooks.enterScreen(run);
    clearScreen(run.screen);
    drawFrame(run.screen);
    drawStatus(run.screen, run.ticker, run.settings);
    moveCursor(run.screen, 2, 1);
    printText(run.screen, kLinePrefix);
    return StartResult::running;
}

LoopEnd runLoop(RunState& run, RunHooks& hooks) {
    RunActions actions{run, hooks};
    LoopContext context = contextOf(run);
    return runSamplingLoop(context, actions);
}

void shutDown(RunState& run, RunHooks& hooks) {
    closeLog(run.log, run.dos);
    saveSettings(hooks.settingsToSave(run), run.dos);
    clearScreen(run.screen);
    hooks.leaveScreen(run);
}

StartResult runKeldora(RunState& run, const StartOptions& options, RunHooks& hooks) {
    const StartResult started = startUp(run, options, hooks);
    if (started != StartResult::running) {
        return started;
    }
    const LoopEnd end = runLoop(run, hooks);
    if (end != LoopEnd::escape && options.flushLetterAtEnd) {
        RunActions actions{run, hooks};
        LoopContext context = contextOf(run);
        flushLetter(context, actions);
    }
    shutDown(run, hooks);
    return started;
}

}  // namespace keldora

/*
 * Carries one decoding run through start-up, the sampling loop, the flush of the last letter and
 * shutdown, in that order. What lasts between these stages lives in RunState, while RunHooks
 * stands for the surroundings: messages, the sample source, entering and leaving the screen. The
 * sampling loop calls back into RunActions, which passes its events to functions working on that
 * same state and checks the log after calls that may write to it. The loop may be entered several
 * times in a run, start-up and shutdown once.
 */
#include "run/run.h"

#include <string>

#include "commands/keyboard_commands.h"
#include "files/settings_file.h"
#include "screen/screen_frame.h"
#include "screen/signal_colours.h"

namespace keldora {

namespace {

// Once per run, as soon as it happens: the log has lost text. Decoding goes on.
void reportLogFailure(RunState& run, RunHooks& hooks) {
    if (run.log.writeError == 0 || run.logFailureReported) {
        return;
    }
    run.logFailureReported = true;
    hooks.fail(std::string(kLogFileName) + " could not be written (" +
               describeDosError(run.log.writeError, run.log.writeFailure) +
               "): text decoded from now on may be missing from it");
}

void noteSettingsFile(const SettingsLoad& load, RunHooks& hooks) {
    if (load.source == SettingsSource::shortFile) {
        hooks.note(std::string(kSettingsFileName) +
                   " is shorter than 10 bytes: the settings it lacks take their defaults");
    } else if (load.source == SettingsSource::refused) {
        hooks.note(std::string(kSettingsFileName) + " was not read (" +
                   describeDosError(load.error, load.failure) +
                   "): the default settings are used and the file is left as it is");
    }
}

void saveRunSettings(RunState& run, RunHooks& hooks) {
    if (run.settingsFile.source == SettingsSource::refused) {
        return;  // what it holds is unknown: it is not written over
    }
    const Settings settings = hooks.settingsToSave(run);
    switch (saveSettings(settings, run.dos)) {
        case SaveResult::saved: break;
        case SaveResult::readOnly:
            // The operator's choice: said only when this run's settings are lost by it.
            if (settings != run.settingsFile.loaded) {
                // The settings are compared with those loaded before the start options were
                // applied, so an option that settingsToSave keeps counts as a change worth this
                // note.
                hooks.note(std::string(kSettingsFileName) +
                           " is read-only: this run's settings were not saved");
            }
            break;
        case SaveResult::failed:
            hooks.fail("settings were not saved: " + describeDosError(run.dos));
            break;
    }
}

// What a whole run does when the loop ends a letter or a window, or runs out of samples. Without
// `ShowsSignal` nothing shows the signal meter: its colours are not worked out at all.
template <bool ShowsSignal>
struct RunActions {
    RunState& run;
    RunHooks& hooks;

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
    void logLetter() {
        // The namespace must be spelled out: inside the struct the plain name finds this member,
        // which hides the free function.
        keldora::logLetter(run.log, run.dos, run.ticker);
        reportLogFailure(run, hooks);
    }
    void logWordGap() {
        keldora::logWordGap(run.log, run.dos);
        reportLogFailure(run, hooks);
    }
    void drawStatus() {
        keldora::drawStatus(run.screen, run.ticker, run.settings, logStatusAlert(run.log),
                            run.autoStatus);
    }
    bool keyWaiting() const { return keldora::keyWaiting(run.keys) != 0; }
    bool pollKeyboard() {
        const bool escape = keldora::pollKeyboard(run);
        reportLogFailure(run, hooks);  // the separator line of Enter
        return escape;
    }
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

// An option that was not given is empty and leaves its setting alone: with only timeBase given,
// the other three keep what loadSettings left. Hence the call after loading, not before.
void applyChanges(Settings& settings, const SettingsChanges& changes) {
    settings.timeBase = changes.timeBase.value_or(settings.timeBase);
    settings.letterPause = changes.letterPause.value_or(settings.letterPause);
    settings.wordSpacing = changes.wordSpacing.value_or(settings.wordSpacing);
    settings.flagMeter = changes.flagMeter.value_or(settings.flagMeter);
}

}  // namespace

// Stops at the first step that fails. The steps that can fail all come before enterScreen, so a
// failed start has no screen to leave and the caller skips shutDown.
StartResult startUp(RunState& run, const StartOptions& options, RunHooks& hooks) {
    buildMorseTable(run.table);
    if (!fileExists(run.dos, kDocumentationFileName)) {
        hooks.message(kNoDocumentationMessage);
        return StartResult::noDocumentation;
    }
    run.settingsFile = loadSettings(run.settings, run.dos);
    noteSettingsFile(run.settingsFile, hooks);
    applyChanges(run.settings, options.changes);
    run.ticker.reserve(80);
    run.ticker.assign(kBanner);
    const auto port = readBlasterPort(options.blaster);
    if (!port) {
        hooks.message(kNoCardMessage);
        return StartResult::noCard;
    }
    // Stored before openSource, which is handed the run and may need the port.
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
    drawStatus(run.screen, run.ticker, run.settings, logStatusAlert(run.log), run.autoStatus);
    moveCursor(run.screen, 2, 1);
    printText(run.screen, kLinePrefix);
    return StartResult::running;
}

// The hook is asked once per call, outside the loop, because the answer picks a template
// instantiation and so cannot change until runSamplingLoop returns.
LoopEnd runLoop(RunState& run, RunHooks& hooks) {
    LoopContext context = contextOf(run);
    if (!hooks.showsSignal()) {
        RunActions<false> actions{run, hooks};
        return runSamplingLoop(context, actions);
    }
    RunActions<true> actions{run, hooks};
    return runSamplingLoop(context, actions);
}

void shutDown(RunState& run, RunHooks& hooks) {
    // Closing comes before the check because it may itself meet a write error, which would
    // otherwise go unreported.
    closeLog(run.log, run.dos);
    reportLogFailure(run, hooks);
    saveRunSettings(run, hooks);
    clearScreen(run.screen);
    hooks.leaveScreen(run);
}

StartResult runKeldora(RunState& run, const StartOptions& options, RunHooks& hooks) {
    const StartResult started = startUp(run, options, hooks);
    if (started != StartResult::running) {
        return started;
    }
    LoopEnd end = runLoop(run, hooks);
    // Escape ends the run without asking for held input. Otherwise each true answer clears the
    // sampler's end mark, so that the loop can take samples again, and runs it once more: true,
    // true, false makes three loops in all.
    while (end != LoopEnd::escape && hooks.releaseHeldInput(run)) {
        run.sampler.ended = false;
        end = runLoop(run, hooks);
    }
    RunActions<true> actions{run, hooks};
    LoopContext context = contextOf(run);
    // Comes before shutDown, since the flush may log the last letter and the log must still be
    // open. It uses the actions that show the signal, even if the loop ran without them.
    flushLetter(context, actions);
    shutDown(run, hooks);
    // Still StartResult::running, which here tells the caller that the run started properly, not
    // that it is going on.
    return started;
}

}  // namespace keldora

// The program: reads the command line, picks the sample source and the mode (the operator's
// screen in this terminal, or headless with the decoded text on standard output), and runs.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app_hooks.h"
#include "app/command_line.h"
#include "app/headless_output.h"
#include "app/manual.h"
#include "app/screen_hooks.h"
#include "app/skim_mode.h"
#include "app/sources.h"
#include "platform/audio_capture.h"
#include "platform/posix_file_system.h"
#include "platform/process.h"
#include "platform/program_folder.h"
#include "platform/terminal.h"
#include "run/run.h"
#include "state/run_state.h"
#include "terminal/terminal_frame.h"
#include "terminal/terminal_keys.h"

namespace keldora {
namespace {

// Headless: the log's echo goes to standard output, and a reader that goes away ends the run
// quietly. Standard output that fails otherwise (closed, a full disk) is reported once and the
// run goes on into the log, ending with a failure status.
class HeadlessHooks final : public AppHooks {
public:
    HeadlessHooks(FdTextSink& out, TextSink& errors) : AppHooks(errors, errors), out_(out) {}
    bool betweenBlocks(RunState& run) override {
        reportOutputFailure();
        return AppHooks::betweenBlocks(run) && !out_.broken();
    }
    bool showsSignal() const override { return false; }
    // Reports a failure of standard output once; also for the writes of shutdown.
    void reportOutputFailure() {
        if (out_.failed() && !outputFailureReported_) {
            outputFailureReported_ = true;
            fail("cannot write the decoded text to standard output (" + out_.failureText() +
                 "); the log keeps all of it");
        }
    }

private:
    FdTextSink& out_;
    bool outputFailureReported_ = false;
};

void printError(const std::string& text) { std::fprintf(stderr, "keldora: %s\n", text.c_str()); }

// What to do about each failed start-up check, said in English after its Italian line.
struct StartHint {
    StartResult result;
    const char* hint;
};
constexpr StartHint kStartHints[] = {
    {StartResult::noDocumentation,
     "keldora.doc, the manual, must be in the run's folder (the current one, or the one --dir "
     "DIR names); keldora --init DIR writes it there"},
    {StartResult::noCard,
     "set BLASTER=A220, the card's port, as a Sound Blaster's setting always was: BLASTER=A220 "
     "keldora ..."},
    {StartResult::noSource,
     "keldora --list-devices names the capture devices; --input device:NAME chooses one"},
    {StartResult::noLog,
     "the run's folder must be writable, and keldora.txt in it a regular file that can be "
     "written"},
};

std::string_view startHint(StartResult result) {
    for (const StartHint& row : kStartHints) {
        if (row.result == result) {
            return row.hint;
        }
    }
    return "";
}

// --init: the manual written into a folder, made if needed. A folder that already holds it is
// fine; any other keldora.doc there is left alone and the answer is a failure.
int initFolder(const std::string& folder) {
    std::string detail;
    switch (installManual(folder, kDocumentationFileName, manualText(), detail)) {
        case ManualInstall::written:
        case ManualInstall::alreadyThere:
            std::printf("%s; start a run there with: BLASTER=A220 keldora --dir %s\n",
                        detail.c_str(), folder.c_str());
            return 0;
        case ManualInstall::refused:
        case ManualInstall::failed: break;
    }
    printError(detail);
    return 1;
}

// --dir names a folder that is there and can be entered; says why not when it is not.
bool folderChosen(const CommandLine& cl) {
    std::string error;
    if (!cl.folder.empty() && !folderUsable(cl.folder, error)) {
        printError("--dir " + cl.folder + ": " + error + " (keldora --init " + cl.folder +
                   " makes it, with the manual)");
        return false;
    }
    return true;
}

// After the list of devices: how a sound server's source is chosen.
constexpr const char* kChoosingASource =
    "\nWith PulseAudio or PipeWire, the devices 'pulse' and 'default' record from the server's "
    "default\nsource. PULSE_SOURCE chooses another by its name ('pactl list short sources' lists "
    "them):\n  PULSE_SOURCE=alsa_input.usb-0d8c_USB_Audio-00.mono-fallback BLASTER=A220 keldora "
    "--input device:pulse\n";

int listDevices() {
    std::string list;
    std::string detail;
    if (!listCaptureDevices(list, detail)) {
        printError(detail.empty() ? std::string("no audio capture device") : detail);
        return 1;
    }
    std::fputs(list.c_str(), stdout);
    std::fputs(kChoosingASource, stdout);
    return 0;
}

// Standard output can carry the screen, and TERM names a terminal that can show it; says why
// not when it cannot, before anything is written.
bool screenUsable() {
    std::string error;
    if (!screenOutputUsable(kStandardOutputFd, std::getenv("TERM"), error)) {
        printError(error + " (use --headless to decode without the screen)");
        return false;
    }
    return true;
}

// The hooks of the mode the command line asks for: headless, or the operator's screen.
struct Mode {
    std::unique_ptr<AppHooks> hooks;
    ScreenHooks* screen = nullptr;      // with the screen, the same hooks
    HeadlessHooks* headless = nullptr;  // headless, the same hooks
};

Mode makeMode(const CommandLine& cl, FdTextSink& out, TextSink& errors) {
    // Start-up messages go to standard error in every mode: standard output carries only the
    // decoded text, or the screen.
    if (cl.headless) {
        auto headless = std::make_unique<HeadlessHooks>(out, errors);
        HeadlessHooks* headlessHooks = headless.get();
        return {std::move(headless), nullptr, headlessHooks};
    }
    auto screen = std::make_unique<ScreenHooks>(errors, errors, terminalOptions(cl));
    ScreenHooks* screenHooks = screen.get();
    return {std::move(screen), screenHooks, nullptr};
}

// The run's aggregate on the working folder and the local clock.
std::unique_ptr<RunState> makeRunState(const CommandLine& cl, FileSystem& fs, Clock& clock) {
    auto state = std::make_unique<RunState>();
    state->dos.fs = &fs;
    state->log.clock = &clock;
    if (!cl.headless) {
        // Small blocks so that keys and frames are served every few milliseconds.
        state->sampler.blockSamples = static_cast<std::size_t>(std::max(32, cl.rateHz / 200));
    }
    return state;
}

// The settings the command line gives, over the settings file's. Their bounds fit the fields.
SettingsChanges settingsChanges(const CommandLine& cl) {
    SettingsChanges changes;
    if (cl.timeBase != 0) {
        changes.timeBase = static_cast<std::int32_t>(cl.timeBase);
    }
    if (cl.letterPause != 0) {
        changes.letterPause = static_cast<std::int16_t>(cl.letterPause);
    }
    if (cl.wordSpacing != 0) {
        changes.wordSpacing = static_cast<std::int16_t>(cl.wordSpacing);
    }
    if (!cl.flagMeter.empty()) {
        changes.flagMeter = static_cast<std::int16_t>(cl.flagMeter == "on" ? -1 : 0);
    }
    return changes;
}

StartOptions startOptions(const CommandLine& cl) {
    StartOptions start;
    start.blaster = std::getenv("BLASTER");
    start.changes = settingsChanges(cl);
    return start;
}

// Headless, samples the device dropped are reported once the run is over.
void reportOverruns(const CommandLine& cl, const CaptureSource* capture) {
    if (capture != nullptr && cl.headless && capture->overruns() > 0) {
        printError(std::to_string(capture->overruns()) + " samples lost to capture overruns");
    }
}

// Why a headless run ended, for the end record.
std::string_view howItEnded(const FdTextSink& out) {
    if (stopRequested()) {
        return "signal";
    }
    if (out.broken()) {
        return "reader-gone";
    }
    return "end-of-input";
}

int run(const CommandLine& cl) {
    const ClosedStandardStreams closed = holdClosedStandardStreams();
    installStopHandlers();
    if (!cl.initFolder.empty()) {
        return initFolder(cl.initFolder);
    }
    if (cl.listDevices) {
        return listDevices();
    }
    if (!folderChosen(cl)) {
        return kUsageError;
    }
    if (cl.skim) {
        return runSkim(cl);
    }
    if (!cl.headless && !screenUsable()) {
        return kUsageError;
    }
    FdTextSink out(kStandardOutputFd);
    FdTextSink errors(kStandardErrorFd);
    const Mode mode = makeMode(cl, out, errors);
    CaptureSource* capture = nullptr;
    std::string error;
    if (closed.input && cl.input == "-") {
        printError("standard input is closed, so --input - has no samples to read");
        return kUsageError;
    }
    if (!attachSource(cl, *mode.hooks, capture, error)) {
        printError(error);
        return kUsageError;
    }

    PosixFileSystem fs(cl.folder.empty() ? std::string(".") : cl.folder);
    SystemClock clock;
    const std::unique_ptr<RunState> state = makeRunState(cl, fs, clock);
    // Headless, the log's echo goes to standard output, as text or as JSON lines; a live input's
    // words carry the wall clock.
    TextOutput text(out);
    JsonOutput json(out, state->sampler, cl.rateHz, *mode.hooks,
                    captureOptions(cl) ? std::function<std::int64_t()>(utcMilliseconds) : nullptr);
    const bool jsonLines = cl.format == "json";
    if (cl.headless) {
        state->log.echo = jsonLines ? static_cast<TextSink*>(&json) : &text;
    }
    const StartResult started = runKeldora(*state, startOptions(cl), *mode.hooks);
    const bool startFailed = started != StartResult::running;
    if (startFailed && !startHint(started).empty()) {
        mode.hooks->note(startHint(started));  // after the start-up check's Italian line
    }
    if (cl.headless && !startFailed) {
        mode.hooks->noteNoToneFound();
        if (jsonLines) {
            json.finish(capture != nullptr ? capture->overruns() : 0, howItEnded(out));
        } else {
            text.finish();
        }
    }
    if (mode.headless != nullptr) {
        mode.headless->reportOutputFailure();
    }
    reportOverruns(cl, capture);
    const bool screenFailed = mode.screen != nullptr && mode.screen->screenFailed();
    return startFailed || screenFailed || mode.hooks->runFailed() ? 1 : 0;
}

}  // namespace
}  // namespace keldora

int main(int argc, char** argv) {
    const keldora::ParsedCommandLine parsed =
        keldora::parseCommandLine({argv, static_cast<std::size_t>(argc)});
    if (parsed.exitStatus) {
        std::fputs(parsed.out.c_str(), stdout);
        std::fputs(parsed.error.c_str(), stderr);
        return *parsed.exitStatus;
    }
    return keldora::run(parsed.options);
}

// The program: reads the command line, picks the sample source and the mode (the operator's
// screen in this terminal, or headless with the decoded text on standard output), and runs.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/app_hooks.h"
#include "app/command_line.h"
#include "app/screen_hooks.h"
#include "state/run_state.h"
#include "run/run.h"
#include "signal/conditioning.h"
#include "platform/audio_capture.h"
#include "platform/audio_file_source.h"
#include "signal/demo_source.h"
#include "platform/paced_source.h"
#include "platform/posix_file_system.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "terminal/terminal_frame.h"
#include "terminal/terminal_keys.h"

namespace keldora {
namespace {

constexpr std::string_view kDevicePrefix = "device:";

// Headless: the log's echo goes to standard output, and a reader that goes away ends the run.
class HeadlessHooks final : public AppHooks {
public:
    HeadlessHooks(FdTextSink& out, TextSink& errors) : AppHooks(out, errors), out_(out) {}
    bool betweenBlocks(RunState& run) override {
        return AppHooks::betweenBlocks(run) && !out_.broken();
    }

private:
    FdTextSink& out_;
};

// Infinite silence: what the screen is fed once a file has ended.
class SilenceSource final : public SampleSource {
public:
    std::size_t readBlock(std::span<std::uint8_t> out) override {
        std::fill(out.begin(), out.end(), std::uint8_t{128});
        return out.size();
    }
};

// A file decoded as fast as the machine goes, then silence at the real rate until the
// operator leaves.
class FastThenSilence final : public SampleSource {
public:
    FastThenSilence(std::unique_ptr<SampleSource> inner, int rateHz)
        : inner_(std::move(inner)), paced_(silence_, rateHz, false) {}
    std::size_t readBlock(std::span<std::uint8_t> out) override {
        if (inner_) {
            const std::size_t n = inner_->readBlock(out);
            if (n > 0) {
                return n;
            }
            inner_.reset();
        }
        return paced_.readBlock(out);
    }

private:
    std::unique_ptr<SampleSource> inner_;
    SilenceSource silence_;
    PacedSource paced_;
};

// A source that owns the one it paces.
class OwningPacedSource final : public SampleSource {
public:
    OwningPacedSource(std::unique_ptr<SampleSource> inner, int rateHz, bool silenceAtEnd)
        : inner_(std::move(inner)), paced_(*inner_, rateHz, silenceAtEnd) {}
    std::size_t readBlock(std::span<std::uint8_t> out) override { return paced_.readBlock(out); }

private:
    std::unique_ptr<SampleSource> inner_;
    PacedSource paced_;
};

// The locale that names the keyboard's language, in the usual order of precedence.
std::string_view localeName() {
    for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') {
            return value;
        }
    }
    return "";
}

void printError(const std::string& text) { std::fprintf(stderr, "keldora: %s\n", text.c_str()); }

bool isDeviceInput(const std::string& input) {
    return input.empty() || input.rfind(kDevicePrefix, 0) == 0;
}

// Opens a file, standard input or the demo signal before start-up; a device waits until start-up has found the card.
// Null with `error` set when the input cannot be used.
std::unique_ptr<SampleSource> openEarlySource(const CommandLine& cl, std::string& error) {
    if (cl.input == "-") {
        // With the screen, a stalled pipe is bridged with silence so that keys and frames go on.
        return std::make_unique<RawFdSource>(kStandardInputFd, cl.headless ? 0 : cl.rateHz);
    }
    if (cl.input == "demo") {
        return std::make_unique<OwningPacedSource>(std::make_unique<DemoSource>(cl.rateHz),
                                                   cl.rateHz, false);
    }
    std::unique_ptr<SampleSource> file = AudioFileSource::open(cl.input, cl.rateHz, error);
    if (!file || cl.headless) {
        return file;  // headless input is never paced
    }
    if (cl.fast) {
        return std::make_unique<FastThenSilence>(std::move(file), cl.rateHz);
    }
    return std::make_unique<OwningPacedSource>(std::move(file), cl.rateHz, true);
}

// With --auto, the conditioning stage in front of the decoder, its speed handed to the hooks.
// It sits outside any pacing, so that a paced source stays at the real rate.
std::unique_ptr<SampleSource> conditioned(std::unique_ptr<SampleSource> source, const CommandLine& cl,
                                          AppHooks& hooks) {
    if (!cl.automatic) {
        return source;
    }
    AutoOptions options;
    options.pitchHz = cl.pitchHz;
    // Headless, the first seconds wait for the estimates and are then decoded; with a screen
    // they show as silence meanwhile and follow at once.
    options.holdBack = cl.headless;
    auto stage = std::make_unique<ConditionedSource>(std::move(source), cl.rateHz, options);
    hooks.useAutoSpeed(&stage->speed());
    return stage;
}

int listDevices() {
    std::string list;
    std::string detail;
    if (!listCaptureDevices(list, detail)) {
        printError(detail.empty() ? std::string("no audio capture device") : detail);
        return 1;
    }
    std::fputs(list.c_str(), stdout);
    return 0;
}

int run(const CommandLine& cl) {
    installStopHandlers();
    if (cl.listDevices) {
        return listDevices();
    }

    std::optional<KeyboardLayout> layout = defaultKeyboardLayout(localeName());
    if (!cl.layout.empty()) {
        layout = parseKeyboardLayout(cl.layout);
    }
    const char* colorterm = std::getenv("COLORTERM");
    std::optional<ColourDepth> depth = colourDepthFromColorterm(colorterm ? colorterm : "");
    if (!cl.colours.empty()) {
        depth = parseColourDepth(cl.colours);
    }
    if (!cl.headless) {
        std::string error;
        if (!screenOutputUsable(kStandardOutputFd, error)) {
            printError(error + " (use --headless to decode without the screen)");
            return kUsageError;
        }
    }

    FdTextSink out(kStandardOutputFd);
    FdTextSink errors(kStandardErrorFd);
    std::unique_ptr<AppHooks> hooks;
    ScreenHooks* screen = nullptr;
    if (cl.headless) {
        hooks = std::make_unique<HeadlessHooks>(out, errors);
    } else {
        TerminalOptions options;
        options.depth = *depth;
        options.layout = *layout;
        auto screenHooks = std::make_unique<ScreenHooks>(out, errors, options);
        screen = screenHooks.get();
        hooks = std::move(screenHooks);
    }

    CaptureSource* capture = nullptr;
    if (isDeviceInput(cl.input)) {
        CaptureOptions options;
        options.device = cl.input.empty() ? std::string() : cl.input.substr(kDevicePrefix.size());
        options.rateHz = cl.rateHz;
        options.gainDb = cl.gainDb;
        AppHooks& appHooks = *hooks;
        hooks->openAtStartUp([options, &capture, &cl, &appHooks](std::string& consoleLine,
                                                                 std::string& detail)
                                 -> std::unique_ptr<SampleSource> {
            std::unique_ptr<CaptureSource> source = CaptureSource::open(options, consoleLine, detail);
            capture = source.get();
            if (!source) {
                return nullptr;
            }
            return conditioned(std::move(source), cl, appHooks);
        });
    } else {
        std::string error;
        std::unique_ptr<SampleSource> source = openEarlySource(cl, error);
        if (!source) {
            printError(error);
            return kUsageError;
        }
        hooks->useSource(conditioned(std::move(source), cl, *hooks));
    }

    PosixFileSystem fs(".");
    SystemClock clock;
    auto state = std::make_unique<RunState>();
    state->dos.fs = &fs;
    state->log.clock = &clock;
    if (cl.headless) {
        state->log.echo = &out;
    } else {
        // Small blocks so that keys and frames are served every few milliseconds.
        state->sampler.blockSamples = static_cast<std::size_t>(std::max(32, cl.rateHz / 200));
    }

    StartOptions start;
    start.blaster = std::getenv("BLASTER");
    start.flushLetterAtEnd = cl.headless;
    runKeldora(*state, start, *hooks);

    if (capture != nullptr && cl.headless && capture->overruns() > 0) {
        printError(std::to_string(capture->overruns()) + " samples lost to capture overruns");
    }
    return screen != nullptr && screen->screenFailed() ? 1 : 0;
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

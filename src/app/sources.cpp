#include "app/sources.h"

#include <algorithm>
#include <string_view>

#include "platform/audio_file_source.h"
#include "platform/process.h"
#include "platform/read_ahead_source.h"
#include "signal/conditioned_source.h"
#include "signal/demo_source.h"

namespace keldora {
namespace {

constexpr std::string_view kDevicePrefix = "device:";

bool isDeviceInput(const std::string& input) {
    return input.empty() || input.rfind(kDevicePrefix, 0) == 0;
}

}  // namespace

std::size_t SilenceSource::readBlock(std::span<std::uint8_t> out) {
    std::fill(out.begin(), out.end(), std::uint8_t{128});
    return out.size();
}

std::size_t FastThenSilence::readBlock(std::span<std::uint8_t> out) {
    if (inner_) {
        const std::size_t n = inner_->readBlock(out);
        if (n > 0) {
            return n;
        }
        inner_.reset();
    }
    return paced_.readBlock(out);
}

std::optional<CaptureOptions> captureOptions(const CommandLine& cl) {
    if (!isDeviceInput(cl.input)) {
        return std::nullopt;
    }
    CaptureOptions options;
    options.device = cl.input.empty() ? std::string() : cl.input.substr(kDevicePrefix.size());
    options.rateHz = cl.rateHz;
    options.gainDb = cl.gainDb;
    return options;
}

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
    if (!file) {
        return file;
    }
    if (cl.headless) {
        // Never paced; read and converted on a thread of its own while the loop decodes. The
        // automatic mode takes samples several times slower than the loop, so 64 K blocks keep it
        // fed with a quarter of the memory.
        return std::make_unique<ReadAheadSource>(
            std::move(file), cl.automatic ? std::size_t{1} << 16 : ReadAheadSource::kBlockSamples);
    }
    if (cl.fast) {
        return std::make_unique<FastThenSilence>(std::move(file), cl.rateHz);
    }
    return std::make_unique<OwningPacedSource>(std::move(file), cl.rateHz, true);
}

std::unique_ptr<SampleSource> conditioned(std::unique_ptr<SampleSource> source,
                                          const CommandLine& cl, AppHooks& hooks) {
    if (!cl.automatic) {
        return source;
    }
    AutoOptions options;
    options.pitchHz = cl.pitchHz;
    options.pitchLocked = cl.pitchLock;
    // Headless, the first seconds wait for the estimates and are then decoded; with a screen
    // they show as silence meanwhile and follow at once.
    options.holdBack = cl.headless;
    auto stage = std::make_unique<ConditionedSource>(std::move(source), cl.rateHz, options);
    // A window given on the command line is the operator's, as if set by a key.
    hooks.useAutoStage(*stage, cl.timeBase != 0);
    return stage;
}

bool attachSource(const CommandLine& cl, AppHooks& hooks, CaptureSource*& capture,
                  std::string& error) {
    if (const std::optional<CaptureOptions> device = captureOptions(cl)) {
        hooks.openAtStartUp(
            [options = *device, &capture, &cl, &hooks](
                std::string& consoleLine, std::string& detail) -> std::unique_ptr<SampleSource> {
                std::unique_ptr<CaptureSource> source =
                    CaptureSource::open(options, consoleLine, detail);
                capture = source.get();
                if (!source) {
                    return nullptr;
                }
                return conditioned(std::move(source), cl, hooks);
            });
        return true;
    }
    std::unique_ptr<SampleSource> source = openEarlySource(cl, error);
    if (!source) {
        return false;
    }
    hooks.useSource(conditioned(std::move(source), cl, hooks));
    return true;
}

}  // namespace keldora

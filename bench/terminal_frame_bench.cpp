// The cost of building terminal frames, and what the presenter sends to the terminal during a
// run: bytes per second of signal, frames per second, and the time from the window that decodes
// a letter to the frame that shows it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix_file_system.h"
#include "platform/terminal.h"
#include "run/run.h"
#include "screen/screen_frame.h"
#include "screen/signal_colours.h"
#include "signal/keyed_tone.h"
#include "support/memory_source.h"
#include "support/run_folder.h"
#include "terminal/terminal_frame.h"

namespace keldora {
namespace {

constexpr int kRateHz = 22050;

// The screen right after start-up: frame, help lines, status line, the first line prefix.
TextScreen startUpScreen() {
    TextScreen screen;
    clearScreen(screen);
    drawFrame(screen);
    Settings settings = kDefaultSettings;
    drawStatus(screen, std::string(kBanner), settings);
    moveCursor(screen, 2, 1);
    printText(screen, ".      ");
    return screen;
}

void BM_BuildFrameStatic(benchmark::State& state) {
    TextScreen screen = startUpScreen();
    TerminalFrame frame;
    frame.bytes.reserve(128 * 1024);
    buildFrame(frame, screen);
    std::size_t bytes = 0;
    for (auto _ : state) {
        buildFrame(frame, screen);
        bytes += frame.bytes.size();
        benchmark::DoNotOptimize(frame.bytes.data());
    }
    state.counters["bytes_per_frame"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BuildFrameStatic);

// The flag meter swinging between silence and full scale at every frame: all three panels
// change colour each time, the worst that a signal can do to the bottom of the screen.
void BM_BuildFramePaletteFlash(benchmark::State& state) {
    TextScreen screen = startUpScreen();
    TerminalFrame frame;
    frame.depth = state.range(0) != 0 ? ColourDepth::trueColour : ColourDepth::palette256;
    frame.bytes.reserve(128 * 1024);
    buildFrame(frame, screen);
    std::size_t bytes = 0;
    int magnitude = 0;
    for (auto _ : state) {
        magnitude = magnitude == 0 ? 128 : 0;
        showSignalColours(screen, magnitude, 0, -1);
        buildFrame(frame, screen);
        bytes += frame.bytes.size();
        benchmark::DoNotOptimize(frame.bytes.data());
    }
    state.counters["bytes_per_frame"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BuildFramePaletteFlash)->Arg(1)->Arg(0)->ArgName("truecolour");

void BM_BuildFrameFullRedraw(benchmark::State& state) {
    TextScreen screen = startUpScreen();
    TerminalFrame frame;
    frame.depth = state.range(0) != 0 ? ColourDepth::trueColour : ColourDepth::palette256;
    frame.bytes.reserve(128 * 1024);
    std::size_t bytes = 0;
    for (auto _ : state) {
        invalidateFrame(frame);
        buildFrame(frame, screen);
        bytes += frame.bytes.size();
        benchmark::DoNotOptimize(frame.bytes.data());
    }
    state.counters["bytes_per_frame"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BuildFrameFullRedraw)->Arg(1)->Arg(0)->ArgName("truecolour");

// What the screen hooks do between blocks, on the clock of the samples instead of the wall:
// a frame every kFramePeriodNs of signal, built exactly as the presenter builds it.
class PresenterModel final : public RunHooks {
public:
    explicit PresenterModel(SampleSource& source) : source_(source) {
        frame_.bytes.reserve(128 * 1024);
    }
    void message(std::string_view) override {}
    void enterScreen(RunState& run) override { lastTicker_ = run.ticker; }
    bool openSource(RunState& run) override {
        run.sampler.source = &source_;
        run.sampler.blockSamples = kRateHz / 200;
        return true;
    }
    bool betweenBlocks(RunState& run) override {
        consumed_ += run.sampler.end;
        const std::int64_t now = nowNs(run, true);
        if (now >= nextFrameNs_) {
            nextFrameNs_ = now + kFramePeriodNs;
            buildFrame(frame_, run.screen);
            bytes += frame_.bytes.size();
            frames += frame_.bytes.empty() ? 0U : 1U;
            if (letterPending_) {
                const double ms = static_cast<double>(now - letterNs_) / 1e6;
                latencyMaxMs = std::max(latencyMaxMs, ms);
                latencySumMs += ms;
                ++letters;
                letterPending_ = false;
            }
        }
        return true;
    }
    void betweenWindows(RunState& run) override {
        if (run.ticker != lastTicker_) {
            lastTicker_ = run.ticker;
            if (!letterPending_) {
                letterNs_ = nowNs(run, false);
                letterPending_ = true;
            }
        }
    }
    double signalSeconds() const { return static_cast<double>(consumed_) / kRateHz; }

    std::uint64_t bytes = 0;
    std::uint64_t frames = 0;
    std::uint64_t letters = 0;
    double latencyMaxMs = 0;
    double latencySumMs = 0;

private:
    std::int64_t nowNs(const RunState& run, bool atBlockStart) const {
        const std::uint64_t sample = atBlockStart ? consumed_ : consumed_ + run.sampler.next;
        return static_cast<std::int64_t>(sample * 1'000'000'000ULL / kRateHz);
    }

    SampleSource& source_;
    TerminalFrame frame_;
    std::uint64_t consumed_ = 0;
    std::int64_t nextFrameNs_ = 0;
    std::string lastTicker_;
    bool letterPending_ = false;
    std::int64_t letterNs_ = 0;
};

std::vector<std::uint8_t> signalOf(int kind, double seconds) {
    const auto count = static_cast<std::size_t>(seconds * kRateHz);
    std::vector<std::uint8_t> samples;
    if (kind == 0) {
        samples.assign(count, 128);  // silence
        return samples;
    }
    if (kind == 3) {
        samples.resize(count);  // an unkeyed 600 Hz carrier at half scale
        for (std::size_t i = 0; i < count; ++i) {
            const double phase = 2.0 * 3.141592653589793 * 600.0 * static_cast<double>(i) / kRateHz;
            samples[i] = toUnsigned8(static_cast<float>(0.5 * std::sin(phase)));
        }
        return samples;
    }
    KeyedToneSettings tone;
    tone.sampleRateHz = kRateHz;
    tone.wpm = 20;
    tone.amplitude = kind == 2 ? 0.99 : 0.5;
    tone.loop = true;
    KeyedTone generator =
        makeKeyedTone(tone, "CQ CQ DE IK2ABC IK2ABC PSE K THE QUICK BROWN FOX 1234567890");
    samples.resize(count);
    generateKeyedTone(generator, std::span(samples));
    return samples;
}

// A whole run over 60 s of signal with the presenter's frames, on the samples' clock; arg 0:
// silence, 1: a keyed signal at half scale, 2: the same near full scale (the flag flashes),
// 3: an unkeyed carrier.
void BM_PresenterFigures(benchmark::State& state) {
    const std::vector<std::uint8_t> samples = signalOf(static_cast<int>(state.range(0)), 60.0);
    const test::RunFolder runFolder;
    const std::filesystem::path& folder = runFolder.folder.path();
    double bytesPerS = 0;
    double framesPerS = 0;
    double latencyMax = 0;
    double latencyMean = 0;
    double lettersPerRun = 0;
    for (auto _ : state) {
        std::filesystem::remove(folder / "keldora.txt");
        std::filesystem::remove(folder / "KELDORA.CFG");
        PosixFileSystem fs(folder);
        test::MemorySource source(samples);
        PresenterModel model(source);
        auto run = std::make_unique<RunState>();
        run->dos.fs = &fs;
        StartOptions options;
        options.blaster = test::kBlaster;
        runKeldora(*run, options, model);
        const double seconds = model.signalSeconds();
        bytesPerS = static_cast<double>(model.bytes) / seconds;
        framesPerS = static_cast<double>(model.frames) / seconds;
        latencyMax = model.latencyMaxMs;
        latencyMean =
            model.letters != 0 ? model.latencySumMs / static_cast<double>(model.letters) : 0;
        lettersPerRun = static_cast<double>(model.letters);
    }
    state.counters["bytes_per_s"] = bytesPerS;
    state.counters["frames_per_s"] = framesPerS;
    state.counters["letters"] = lettersPerRun;
    state.counters["latency_ms_mean"] = latencyMean;
    state.counters["latency_ms_max"] = latencyMax;
}
BENCHMARK(BM_PresenterFigures)
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->ArgName("signal")
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace keldora

BENCHMARK_MAIN();

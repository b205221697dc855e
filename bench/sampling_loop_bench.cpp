// The sampling loop's throughput on synthetic keyed audio, in samples per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "decoder/sampling_loop.h"
#include "screen/screen_frame.h"
#include "screen/signal_colours.h"
#include "signal/keyed_tone.h"
#include "support/memory_source.h"

namespace keldora {
namespace {

// The run's actions without a log or keys: the colour meter (when shown) and the status redraw
// are real.
template <bool ShowsSignal>
struct BenchActions {
    static constexpr bool kShowsSignal = ShowsSignal;
    // The three references are borrowed from runLoopBenchmark, whose objects must outlive this
    // one.
    TextScreen& screen;
    const std::string& ticker;
    const Settings& settings;
    // Starts at 0 in each iteration, because the actions are built anew there; runLoopBenchmark
    // adds it to its own total.
    long letters = 0;

    using Meter = SignalMeter;
    Meter signalMeter() const { return Meter{}; }
    // Touches the meter alone and is given no screen; the screen is passed only when
    // settleSignalColours runs.
    static void showSignalColours(Meter& meter, int magnitude, int level, std::int16_t flagMeter) {
        accumulateSignalColours(meter, magnitude, level, flagMeter);
    }
    // The namespace has to be spelled out: inside the struct the plain name finds this member,
    // which hides the free function. The same holds for drawStatus.
    void settleSignalColours(Meter& meter) { keldora::settleSignalColours(screen, meter); }
    void logLetter() { ++letters; }
    void logWordGap() {}
    void drawStatus() { keldora::drawStatus(screen, ticker, settings); }
    // The answers about keys and blocks are constants, so no input from outside can change the
    // course of a run.
    bool keyWaiting() const { return false; }
    bool pollKeyboard() { return false; }
    bool betweenBlocks() { return true; }
    void betweenWindows() {}
};

std::vector<std::uint8_t> recording() {
    KeyedToneSettings s;
    s.wpm = 20;
    s.noiseRms = 0.05;
    s.trailingSilenceS = 0.5;
    return synthesizeKeyedBytes(s, "CQ CQ DE IK0ABC IK0ABC PSE K = R TNX FER CALL UR RST 599 73");
}

// Each iteration gets a new source, sampler and actions, while the settings, table, ticker,
// decoder and screen are set up once and shared. What the loop leaves in them is therefore the
// starting point of the next iteration; only the first begins with a fresh decoder.
template <bool ShowsSignal = true>
void runLoopBenchmark(benchmark::State& state, std::int16_t flagMeter, std::int32_t timeBase) {
    const std::vector<std::uint8_t> samples = recording();
    // 1,323,000 samples, a minute at 22050 Hz. The same constant limits the source and feeds the
    // throughput figure, so the two must stay equal.
    constexpr std::size_t kSamplesPerIteration = 22050 * 60;
    auto screen = std::make_unique<TextScreen>();
    Settings settings{timeBase, 4, 2, flagMeter};
    MorseTable table;
    // Must come before the loop, which gets the table through its context.
    buildMorseTable(table);
    std::string ticker(79, ' ');
    DecoderState decoder;
    clearScreen(*screen);
    drawFrame(*screen);
    moveCursor(*screen, 2, 8);
    long letters = 0;
    for (auto _ : state) {
        test::RepeatingSource source(samples, kSamplesPerIteration);
        Sampler sampler;
        sampler.source = &source;
        BenchActions<ShowsSignal> actions{*screen, ticker, settings};
        LoopContext context{settings, decoder, table, ticker, *screen, sampler, 0x220};
        benchmark::DoNotOptimize(runSamplingLoop(context, actions));
        letters += actions.letters;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kSamplesPerIteration));
    // A plain counter is shown as it stands, so the mean is worked out here. It also shows whether
    // the loop really decoded: a change in speed with a change in letters is not the same work.
    state.counters["letters/iteration"] =
        static_cast<double>(letters) / static_cast<double>(state.iterations());
}

// Differs from the level mode only in flagMeter, -1 against 0, so the two times can be compared
// directly.
void BM_SamplingLoopFlagMeter(benchmark::State& state) { runLoopBenchmark(state, -1, 700); }
void BM_SamplingLoopLevelMode(benchmark::State& state) { runLoopBenchmark(state, 0, 700); }
// Every sample its own window: the window end on every pass.
void BM_SamplingLoopTimeBaseZero(benchmark::State& state) { runLoopBenchmark(state, -1, 0); }
// Headless: nothing shows the signal meter, and the integrator takes a block at once.
void BM_SamplingLoopHeadless(benchmark::State& state) { runLoopBenchmark<false>(state, -1, 700); }

BENCHMARK(BM_SamplingLoopFlagMeter)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SamplingLoopLevelMode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SamplingLoopTimeBaseZero)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SamplingLoopHeadless)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace keldora

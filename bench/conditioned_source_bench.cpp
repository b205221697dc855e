// Cost of the automatic mode's conditioned source once acquired, per input sample.
#include <benchmark/benchmark.h>

#include <vector>

#include "signal/conditioned_source.h"
#include "signal/keyed_tone.h"
#include "support/memory_source.h"

namespace {

using namespace keldora;

// Builds the source and its input once for each rate, and times single calls of readBlock that
// reuse one buffer, so neither synthesis nor allocation is in the figure.
void conditionedSource(benchmark::State& state) {
    const int rateHz = static_cast<int>(state.range(0));
    KeyedToneSettings s;
    s.sampleRateHz = rateHz;
    s.wpm = 25.0;
    s.amplitude = 0.1;
    s.noiseRms = 0.05;
    const std::vector<std::uint8_t> bytes =
        synthesizeKeyedBytes(s, "CQ CQ DE IK2XYZ IK2XYZ PSE K TNX FER CALL UR RST 599 QTH MILANO");
    test::RepeatingSource raw(bytes);
    AutoOptions options;
    options.holdBack = false;
    ConditionedSource source(raw, rateHz, options);
    std::vector<std::uint8_t> block(kMaxBlockSamples);
    // Through the acquisition first: only the steady state is measured.
    for (std::size_t done = 0; done < static_cast<std::size_t>(11 * rateHz); done += block.size()) {
        // Reads 11 s of input, rounded up to a whole block: at 8000 Hz that is at least 88000
        // samples before timing starts.
        source.readBlock(block);
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(source.readBlock(block));
        benchmark::ClobberMemory();
    }
    // Counts a full block for each iteration, whatever readBlock returned.
    const double samples =
        static_cast<double>(state.iterations()) * static_cast<double>(block.size());
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
    // samples / rateHz is seconds of input; kIsRate divides it by the measured time, so 2 s of
    // input handled in 0.01 s shows as 200.
    state.counters["x_real_time"] =
        benchmark::Counter(samples / rateHz, benchmark::Counter::kIsRate);
}
BENCHMARK(conditionedSource)->Arg(8000)->Arg(22050)->Arg(48000);

}  // namespace

BENCHMARK_MAIN();

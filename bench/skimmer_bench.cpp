// Speed of the skimmer on a generated band, as multiples of real time on one core, with the
// stations' channels open (the band is skimmed from its start once, then timed from there).
#include <benchmark/benchmark.h>

#include <vector>

#include "band/skimmer.h"
#include "band_signal.h"

namespace {

using namespace keldora;

void skimBand(benchmark::State& state) {
    const int rateHz = static_cast<int>(state.range(0));
    const int stations = static_cast<int>(state.range(1));
    BandSpec spec = randomBand(stations, 300.0, 300.0 + 110.0 * stations, 100.0, 6.0, 25.0, 1);
    spec.rateHz = rateHz;
    const std::vector<float> band = synthesizeBand(spec);
    constexpr std::size_t kBlock = 4096;
    for (auto _ : state) {
        Skimmer skimmer(rateHz);
        for (std::size_t at = 0; at < band.size(); at += kBlock) {
            skimmer.write(
                std::span<const float>(band.data() + at, std::min(kBlock, band.size() - at)));
            benchmark::DoNotOptimize(skimmer.takeSpots());
            benchmark::DoNotOptimize(skimmer.takeLines());
        }
        skimmer.finish();
    }
    const double samples =
        static_cast<double>(state.iterations()) * static_cast<double>(band.size());
    const double seconds = samples / rateHz;
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
    state.counters["x_real_time"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}

BENCHMARK(skimBand)
    ->Args({12000, 8})
    ->Args({12000, 20})
    ->Args({48000, 40})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

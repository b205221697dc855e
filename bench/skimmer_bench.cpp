// Speed of the skimmer on a generated band, audio or I/Q, as multiples of real time (wall clock)
// on the threads given (1: one core), with the stations' channels open (the band is skimmed from
// its start once, then timed from there).
#include <benchmark/benchmark.h>

#include <complex>
#include <vector>

#include "band/skimmer.h"
#include "band_signal.h"

namespace {

using namespace keldora;

void skimBand(benchmark::State& state) {
    const int rateHz = static_cast<int>(state.range(0));
    const int stations = static_cast<int>(state.range(1));
    const bool iq = state.range(2) != 0;
    const auto threads = static_cast<unsigned>(state.range(3));
    // I/Q: the stations spread over both sides of the centre, 110 Hz a station.
    const double span = 110.0 * stations;
    BandPlan plan = iq ? randomBand(stations, -span / 2.0, span / 2.0, 100.0, 6.0, 25.0, 1)
                       : randomBand(stations, 300.0, 300.0 + span, 100.0, 6.0, 25.0, 1);
    plan.rateHz = rateHz;
    plan.iq = iq;
    const std::vector<float> band = synthesizeBand(plan);
    const std::span<const std::complex<float>> pairs(
        reinterpret_cast<const std::complex<float>*>(band.data()), band.size() / 2);
    const std::size_t length = iq ? pairs.size() : band.size();
    constexpr std::size_t kBlock = 4096;
    for (auto _ : state) {
        Skimmer skimmer(rateHz, iq, threads);
        for (std::size_t at = 0; at < length; at += kBlock) {
            const std::size_t n = std::min(kBlock, length - at);
            if (iq) {
                skimmer.write(pairs.subspan(at, n));
            } else {
                skimmer.write(std::span<const float>(band.data() + at, n));
            }
            benchmark::DoNotOptimize(skimmer.takeSpots());
            benchmark::DoNotOptimize(skimmer.takeLines());
        }
        skimmer.finish();
    }
    const double samples = static_cast<double>(state.iterations()) * static_cast<double>(length);
    const double seconds = samples / rateHz;
    state.SetItemsProcessed(static_cast<std::int64_t>(samples));
    state.counters["x_real_time"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}

BENCHMARK(skimBand)
    ->ArgNames({"rate", "stations", "iq", "threads"})
    ->Args({12000, 8, 0, 1})
    ->Args({12000, 20, 0, 1})
    ->Args({48000, 40, 0, 1})
    ->Args({48000, 40, 1, 1})
    ->Args({192000, 100, 1, 1})
    ->Args({192000, 100, 1, 2})
    ->Args({192000, 100, 1, 4})
    ->Args({192000, 100, 1, 8})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// The band map's cost beside the skimmer's, on a 192 kHz I/Q band of 100 stations (250 Hz a
// station, each sending its text twice: 99 channels stay open from 6 s to past 30 s): one frame
// of the map (the skimmer's snapshot, the drawing, the terminal bytes of what changed) with the
// stations' channels open; and the band skimmed alone, then with a frame every 40 ms of input
// (the map's period, the most frames a second of input gets when it plays at its own speed) in
// the blocks the map's run reads. The ratio of the last two is what the map adds to decoding.
#include <benchmark/benchmark.h>

#include <complex>
#include <span>
#include <vector>

#include "app/band_screen.h"
#include "band/skimmer.h"
#include "band_signal.h"
#include "screen/band_map.h"
#include "terminal/terminal_frame.h"

namespace {

using namespace keldora;

constexpr int kRateHz = 192000;
constexpr int kStations = 100;
constexpr double kFrameS = static_cast<double>(kBandMapPeriodNs) * 1e-9;
constexpr std::size_t kBandPairs = 30 * kRateHz;

const std::vector<std::complex<float>>& band() {
    static const std::vector<std::complex<float>> pairs = [] {
        const double span = 250.0 * kStations;
        BandPlan plan = randomBand(kStations, -span / 2.0, span / 2.0, 100.0, 6.0, 25.0, 1);
        plan.rateHz = kRateHz;
        plan.iq = true;
        for (BandSignal& signal : plan.signals) {
            signal.text += " " + signal.text;
        }
        const std::vector<float> samples = synthesizeBand(plan);
        std::vector<std::complex<float>> out(std::min(samples.size() / 2, kBandPairs));
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] = {samples[2 * i], samples[2 * i + 1]};
        }
        return out;
    }();
    return pairs;
}

// One frame as the band screen makes it, without the write to the terminal.
struct MapFrame {
    BandMapModel model{DialFrequency{14060.0, false}, true};
    BandMapView view;
    TextScreen screen;
    TerminalFrame frame;

    MapFrame() { frame.bytes.reserve(128 * 1024); }
    std::size_t draw(const Skimmer& skimmer) {
        model.update(skimmer);
        followSelection(view, model.map);
        drawBandMap(screen, model.map, view);
        buildFrame(frame, screen);
        return frame.bytes.size();
    }
};

// Each frame after another 40 ms of the band, untimed, so that the spectrum, the copy and the
// SNRs have moved as they do between two frames of a run.
void BM_BandMapFrame(benchmark::State& state) {
    const std::vector<std::complex<float>>& pairs = band();
    Skimmer skimmer(kRateHz, true, 1);
    // Eight seconds in: the stations keyed and their channels open.
    const auto warm = static_cast<std::size_t>(8 * kRateHz);
    const std::size_t block = bandScreenBlockFrames(kRateHz);
    std::size_t at = 0;
    for (; at < warm; at += block) {
        skimmer.write(std::span(pairs).subspan(at, block));
    }
    MapFrame map;
    map.draw(skimmer);
    const auto framePairs = static_cast<std::size_t>(kFrameS * kRateHz);
    std::size_t bytes = 0;
    std::size_t channels = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::size_t n = std::min(framePairs, pairs.size() - at);
        skimmer.write(std::span(pairs).subspan(at, n));
        at += n;
        state.ResumeTiming();
        bytes += map.draw(skimmer);
        channels += map.model.map.channels.size();
    }
    state.counters["channels"] =
        benchmark::Counter(static_cast<double>(channels), benchmark::Counter::kAvgIterations);
    state.counters["bytes_per_frame"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BandMapFrame)->Unit(benchmark::kMicrosecond)->Iterations(500);

void skim(benchmark::State& state, bool withMap) {
    const std::vector<std::complex<float>>& pairs = band();
    const std::size_t block = withMap ? bandScreenBlockFrames(kRateHz) : 4096;
    const auto framePairs = static_cast<std::size_t>(kFrameS * kRateHz);
    std::size_t frames = 0;
    for (auto _ : state) {
        Skimmer skimmer(kRateHz, true, 1);
        MapFrame map;
        std::size_t nextFrame = 0;
        for (std::size_t at = 0; at < pairs.size(); at += block) {
            skimmer.write(std::span(pairs).subspan(at, std::min(block, pairs.size() - at)));
            benchmark::DoNotOptimize(skimmer.takeSpots());
            benchmark::DoNotOptimize(skimmer.takeLines());
            benchmark::DoNotOptimize(skimmer.takeWords());
            if (withMap && at >= nextFrame) {
                benchmark::DoNotOptimize(map.draw(skimmer));
                nextFrame += framePairs;
                ++frames;
            }
        }
        skimmer.finish();
    }
    const double seconds =
        static_cast<double>(state.iterations()) * static_cast<double>(pairs.size()) / kRateHz;
    state.counters["x_real_time"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
    state.counters["map_frames"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
}

void BM_SkimAlone(benchmark::State& state) { skim(state, false); }
void BM_SkimWithTheMap(benchmark::State& state) { skim(state, true); }
BENCHMARK(BM_SkimAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SkimWithTheMap)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

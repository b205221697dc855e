// Converting samples to the decoder's bytes, per sample, a block of the loop at a time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "pc/sampler.h"
#include "signal/sample_bytes.h"

namespace {

// Converts the same block in each iteration: the input is filled before timing, and spread matters
// only when T is a floating-point type.
template <class T, class Convert>
void convertBlocks(benchmark::State& state, T spread, Convert convert) {
    // The fixed seed gives the same input on each run, so that figures can be compared.
    std::mt19937 random(1);
    std::vector<T> in(keldora::kMaxBlockSamples);
    for (T& x : in) {
        if constexpr (std::is_floating_point_v<T>) {
            x = std::uniform_real_distribution<T>(-spread, spread)(random);
        } else {
            // The cast keeps the low bits of a 32-bit draw, so both integer types get values over
            // their full range, negative ones included.
            x = static_cast<T>(random());
        }
    }
    std::vector<std::uint8_t> out(in.size());
    for (auto _ : state) {
        convert(in, out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(in.size()));
}

void BM_Pcm16ToBytes(benchmark::State& state) {
    convertBlocks<std::int16_t>(state, 0, keldora::pcm16ToBytes);
}
void BM_Pcm32ToBytes(benchmark::State& state) {
    convertBlocks<std::int32_t>(state, 0, keldora::pcm32ToBytes);
}
void BM_FloatsToBytes(benchmark::State& state) {
    // Drawn from -1.2 to 1.2, about one sample in six (0.2 / 1.2) lies outside -1 to 1.
    convertBlocks<float>(state, 1.2f, keldora::floatsToBytes);
}

BENCHMARK(BM_Pcm16ToBytes);
BENCHMARK(BM_Pcm32ToBytes);
BENCHMARK(BM_FloatsToBytes);

}  // namespace

BENCHMARK_MAIN();

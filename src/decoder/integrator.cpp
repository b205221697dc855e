#include "decoder/integrator.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "decoder/vector_clones.h"

// The 32-byte vectors below pass only between functions of this file, all inlined: the note that
// their passing differs with and without AVX says nothing about an interface.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace keldora {

namespace {

constexpr int kLanes = 8;
using Lanes = std::int16_t __attribute__((vector_size(2 * kLanes)));
using WideBytes = std::uint8_t __attribute__((vector_size(2 * kLanes)));
using Halves = std::uint64_t __attribute__((vector_size(2 * kLanes)));
// A byte beside a zero byte above it is a 16-bit lane of that value.
static_assert(std::endian::native == std::endian::little);

// Bounds that no level reaches: the triple (0, -kFar, kFar) changes nothing composed with it.
constexpr std::int16_t kFar = 4096;

inline Lanes clampLanes(Lanes x, Lanes lo, Lanes hi) {
    x = x < lo ? lo : x;
    return x > hi ? hi : x;
}

// Every lane moved up by S places, zeros in the first S (one byte shift of the register).
template <int S>
inline Lanes shifted(Lanes x) {
    const Lanes zero = {};
    if constexpr (S == 1) {
        return __builtin_shufflevector(zero, x, 0, 8, 9, 10, 11, 12, 13, 14);
    } else if constexpr (S == 2) {
        return __builtin_shufflevector(zero, x, 0, 1, 8, 9, 10, 11, 12, 13);
    } else {
        static_assert(S == 4);
        return __builtin_shufflevector(zero, x, 0, 1, 2, 3, 8, 9, 10, 11);
    }
}

// kFar in the first S lanes: with a shift, the bounds of the "nothing before" triple.
template <int S>
inline Lanes farFirst() {
    Lanes far = {};
    for (int lane = 0; lane < S; ++lane) {
        far[lane] = kFar;
    }
    return far;
}

// One scan step: every lane's triple composed after the one S lanes before it.
template <int S>
inline void scanStep(Lanes& add, Lanes& low, Lanes& high) {
    const Lanes far = farFirst<S>();
    const Lanes newLow = clampLanes(shifted<S>(low) - far + add, low, high);
    const Lanes newHigh = clampLanes(shifted<S>(high) + far + add, low, high);
    add += shifted<S>(add);
    low = newLow;
    high = newHigh;
}

// At most kMaxBlockSamples / 16 marks a lane: the counts fit their 16 bits.
KELDORA_VECTOR_CLONES
void integrateBlock(const std::uint8_t* p, std::size_t n, int& level, std::int64_t& markCount) {
    const Lanes zero = {};
    const Lanes top = zero + 255;
    const Lanes middle = zero + 128;
    Lanes marks = {};
    Lanes x = zero + static_cast<std::int16_t>(level);
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        // The eight bytes in the low half of a register, each widened by a zero byte beside it
        // (one unpack; converted as a vector of eight, the compiler loaded and shuffled twice).
        std::uint64_t eight;
        std::memcpy(&eight, p + i, sizeof eight);
        const auto bytes = std::bit_cast<WideBytes>(Halves{eight, 0});
        const Lanes centred =
            std::bit_cast<Lanes>(__builtin_shufflevector(bytes, WideBytes{}, 0, 16, 1, 17, 2, 18, 3,
                                                         19, 4, 20, 5, 21, 6, 22, 7, 23)) -
            middle;
        const Lanes magnitude = centred < zero ? -centred : centred;
        Lanes add = (magnitude >> 1) - 10;
        // Each sample's own step, clamp(x + rise, 0, 255), composed with those before it.
        Lanes low = zero;
        Lanes high = top;
        scanStep<1>(add, low, high);
        scanStep<2>(add, low, high);
        scanStep<4>(add, low, high);
        const Lanes levels = clampLanes(x + add, low, high);
        marks -= levels > middle;  // a true lane is -1
        x = zero + levels[kLanes - 1];
    }
    int last = x[0];
    std::int64_t count = 0;
    for (int lane = 0; lane < kLanes; ++lane) {
        count += marks[lane];
    }
    for (; i < n; ++i) {
        const int magnitude = p[i] >= 128 ? p[i] - 128 : 128 - p[i];
        last = std::clamp(last + magnitude / 2 - 10, 0, 255);
        count += last > 128 ? 1 : 0;
    }
    level = last;
    markCount += count;
}

}  // namespace

void integrateRun(const std::uint8_t* p, std::size_t n, int& level, std::int64_t& markCount) {
    constexpr std::size_t kBlock = 16384;
    for (std::size_t done = 0; done < n; done += kBlock) {
        integrateBlock(p + done, std::min(kBlock, n - done), level, markCount);
    }
}

}  // namespace keldora

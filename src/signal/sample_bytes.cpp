#include "signal/sample_bytes.h"

#include <algorithm>

namespace keldora {

namespace {

// The byte of a rounded level r = lround(x * 128).
inline std::uint8_t levelByte(std::int32_t rounded) {
    return static_cast<std::uint8_t>(std::clamp(rounded + 128, 0, 255));
}

}  // namespace

void pcm16ToBytes(std::span<const std::int16_t> in, std::uint8_t* out) {
    // x * 128 = s / 256: rounding half away from zero is (|s| + 128) / 256 with the sign put back.
    const std::size_t n = in.size();
    const std::int16_t* s = in.data();
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t v = s[i];
        const std::int32_t magnitude = v < 0 ? -v : v;
        const std::int32_t rounded = (magnitude + 128) >> 8;
        out[i] = levelByte(v < 0 ? -rounded : rounded);
    }
}

void pcm32ToBytes(std::span<const std::int32_t> in, std::uint8_t* out) {
    // x * 128 = f / 2^24, where f is the sample rounded to a float (24 significant bits, to
    // nearest, ties to even). A half-way point (2k + 1) * 2^23 is itself a float whose mantissa
    // is even in every binade up to 2^31, so f reaches it exactly when |s| reaches it less half
    // the float spacing there, 2^(e - 24) for |s| in [2^e, 2^(e+1)), e >= 24 (24-bit samples,
    // multiples of 256, are floats already and are not moved by it).
    const std::size_t n = in.size();
    const std::int32_t* s = in.data();
    for (std::size_t i = 0; i < n; ++i) {
        const std::int32_t v = s[i];
        const std::uint32_t magnitude =
            v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
        // 1 from 2^24 on, and 1, 2, 4 ... 32 more from 2^25, 2^26 ... 2^30: 2^(e - 24) in all.
        std::uint32_t halfSpacing = magnitude >= (1u << 24) ? 1u : 0u;
        for (std::uint32_t e = 25; e < 31; ++e) {
            halfSpacing += magnitude >= (1u << e) ? 1u << (e - 25) : 0u;
        }
        const auto rounded =
            static_cast<std::int32_t>((magnitude + (1u << 23) + halfSpacing) >> 24);
        out[i] = levelByte(v < 0 ? -rounded : rounded);
    }
}

void floatsToBytes(std::span<const float> in, std::uint8_t* out) {
    const std::size_t n = in.size();
    const float* x = in.data();
    for (std::size_t i = 0; i < n; ++i) {
        const float sample = x[i];
        const float bounded = std::min(std::max(sample == sample ? sample : 0.0f, -2.0f), 2.0f);
        // t is exact (a power of two times a float); its truncation, and the remainder t - i,
        // are exact too, so the rounding below is lround's, half away from zero.
        const float t = bounded * 128.0f;
        std::int32_t rounded = static_cast<std::int32_t>(t);
        const float rest = t - static_cast<float>(rounded);
        rounded += (rest >= 0.5f ? 1 : 0) - (rest <= -0.5f ? 1 : 0);
        out[i] = levelByte(rounded);
    }
}

}  // namespace keldora

#include "signal/sample_bytes.h"

namespace keldora {

namespace {

// The byte of a rounded level r = lround(x * 128), r in [-128, 128].
inline std::uint8_t levelByte(std::int32_t rounded) {
    const std::int32_t byte = rounded + 128;
    return static_cast<std::uint8_t>(byte > 255 ? 255 : byte);
}

}  // namespace

void pcm16ToBytes(std::span<const std::int16_t> in, std::uint8_t* out) {
    // x * 128 = s / 256: rounding half away from zero is (|s| + 128) / 256 with the sign put back.
    const std::size_t n = in.size();
    const std::int16_t* s = in.data();
    for (std::size_t i = 0; i < n; ++i) {
        // In 16-bit lanes: |s| + 128 <= 32896 fits, and so does the byte before its bound.
        const auto sign = static_cast<std::uint16_t>(s[i] >> 15);  // all ones below zero
        const auto magnitude =
            static_cast<std::uint16_t>((static_cast<std::uint16_t>(s[i]) ^ sign) - sign);
        const auto rounded = static_cast<std::uint16_t>((magnitude + 128u) >> 8);
        const auto byte = static_cast<std::uint16_t>(((rounded ^ sign) - sign) + 128u);
        out[i] = static_cast<std::uint8_t>(byte > 255u ? 255u : byte);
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
        const auto sign = static_cast<std::uint32_t>(v >> 31);  // all ones below zero
        const std::uint32_t magnitude = (static_cast<std::uint32_t>(v) ^ sign) - sign;
        // The half spacing 2^(e - 24) is the highest bit of |s| / 2^24 (none below 2^24).
        std::uint32_t high = magnitude >> 24;
        high |= high >> 1;
        high |= high >> 2;
        high |= high >> 4;
        const std::uint32_t halfSpacing = high - (high >> 1);
        const std::uint32_t rounded = (magnitude + (1u << 23) + halfSpacing) >> 24;
        out[i] = levelByte(static_cast<std::int32_t>((rounded ^ sign) - sign));
    }
}

void floatsToBytes(std::span<const float> in, std::uint8_t* out) {
    const std::size_t n = in.size();
    const float* x = in.data();
    for (std::size_t i = 0; i < n; ++i) {
        const float sample = x[i];
        float bounded = sample == sample ? sample : 0.0f;
        bounded = bounded < -2.0f ? -2.0f : bounded;
        bounded = bounded > 2.0f ? 2.0f : bounded;
        // t is exact (a power of two times a float); its truncation, and the remainder t - i,
        // are exact too, so the rounding below is lround's, half away from zero.
        const float t = bounded * 128.0f;
        const auto truncated = static_cast<std::int32_t>(t);
        const float rest = t - static_cast<float>(truncated);
        const std::int32_t rounded = truncated + (rest >= 0.5f ? 1 : 0) - (rest <= -0.5f ? 1 : 0);
        const std::int32_t byte = rounded + 128;
        out[i] = static_cast<std::uint8_t>(byte < 0 ? 0 : byte > 255 ? 255 : byte);
    }
}

}  // namespace keldora

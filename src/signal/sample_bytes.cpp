#include "signal/sample_bytes.h"

#include <cstring>

#include "decoder/vector_clones.h"

namespace keldora {

namespace {

// The byte of a rounded level r = lround(x * 128), r in [-128, 128].
inline std::uint8_t levelByte(std::int32_t rounded) {
    const std::int32_t byte = rounded + 128;
    return static_cast<std::uint8_t>(byte > 255 ? 255 : byte);
}

constexpr std::size_t kWordLanes = 8;
using Words = std::int16_t __attribute__((vector_size(2 * kWordLanes)));
using UnsignedWords = std::uint16_t __attribute__((vector_size(2 * kWordLanes)));
using Bytes = std::uint8_t __attribute__((vector_size(kWordLanes)));
// Every sample from this one up gives 255: bounded to it, s + 32768 + 128 fits 16 bits.
constexpr std::int16_t kSampleBound = 32639;

// Cloned behind pcm16ToBytes, which other files call.
KELDORA_VECTOR_CLONES
void convert16(std::span<const std::int16_t> in, std::uint8_t* out) {
    // x * 128 = s / 256 rounded half away from zero, plus 128, is (s + 32768 + 128) / 256 for s at
    // or above zero and (s + 32768 + 127) / 256 below it (s + 32768 is s with its sign bit
    // flipped). Eight samples at a time in 16-bit lanes, half the instructions of the compiler's
    // own vectorising of a loop that took |s| and put the sign back.
    const std::size_t n = in.size();
    const std::int16_t* s = in.data();
    std::size_t i = 0;
    for (; i + kWordLanes <= n; i += kWordLanes) {
        Words x;
        std::memcpy(&x, s + i, sizeof x);
        const Words top = Words{} + kSampleBound;
        const auto offset = __builtin_convertvector(x < top ? x : top, UnsignedWords) ^ 0x8000;
        const auto up = __builtin_convertvector((x >> 15) + 128, UnsignedWords);
        const Bytes bytes = __builtin_convertvector((offset + up) >> 8, Bytes);
        std::memcpy(out + i, &bytes, sizeof bytes);
    }
    for (; i < n; ++i) {
        const std::int16_t bounded = s[i] < kSampleBound ? s[i] : kSampleBound;
        const auto offset =
            static_cast<std::uint16_t>(static_cast<std::uint16_t>(bounded) ^ 0x8000u);
        const auto up = static_cast<std::uint16_t>(128 + (s[i] >> 15));
        out[i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(offset + up) >> 8);
    }
}

}  // namespace

void pcm16ToBytes(std::span<const std::int16_t> in, std::uint8_t* out) { convert16(in, out); }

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

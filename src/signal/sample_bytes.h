// Samples of every PCM width, and floats, as the decoder's unsigned 8-bit bytes, a block at once.
//
// Each gives the byte that toUnsigned8 gives for the float a reader normalises the sample to
// (x = s / 2^(bits-1), a 32-bit sample first rounded to a float): clamp(lround(x * 128) + 128,
// 0, 255). The integer ones reach it in integer arithmetic and the float one without a libm
// call, all in plain loops over the block that the compiler vectorises.
#pragma once

#include <cstdint>
#include <span>

namespace keldora {

// 8- and 16-bit samples as 16-bit values (an 8-bit sample s as s * 256).
void pcm16ToBytes(std::span<const std::int16_t> in, std::uint8_t* out);

// 24- and 32-bit samples as 32-bit values (a 24-bit sample s as s * 256).
void pcm32ToBytes(std::span<const std::int32_t> in, std::uint8_t* out);

// Floats bounded to [-2, 2] first, NaN taken as 0: files may hold values past full scale.
void floatsToBytes(std::span<const float> in, std::uint8_t* out);

}  // namespace keldora

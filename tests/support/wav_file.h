// Writes unsigned 8-bit mono WAV files for tests, byte for byte as given.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace keldora::test {

void writeWavU8(const std::filesystem::path& path, std::span<const std::uint8_t> samples,
                int rateHz);

}  // namespace keldora::test

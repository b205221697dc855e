/*
 * Assembles a 44-byte WAV header in memory and writes it ahead of the unchanged samples.
 */
#include "support/wav_file.h"

#include <fstream>
#include <stdexcept>
#include <string>

namespace keldora::test {

namespace {

// Shifting puts the lowest byte first whatever the host's byte order: 0x12345678 goes out as 78 56
// 34 12.
void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
}
void put16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

}  // namespace

void writeWavU8(const std::filesystem::path& path, std::span<const std::uint8_t> samples,
                int rateHz) {
    const auto dataBytes = static_cast<std::uint32_t>(samples.size());
    std::string header = "RIFF";
    // The RIFF size leaves out its own 8-byte chunk header: 4 for WAVE, 24 for the format chunk
    // and 8 for the data header make 36, so 1000 samples give 1036.
    put32(header, 36 + dataBytes);
    header += "WAVEfmt ";
    put32(header, 16);
    put16(header, 1);  // PCM
    put16(header, 1);  // mono
    put32(header, static_cast<std::uint32_t>(rateHz));
    put32(header, static_cast<std::uint32_t>(rateHz));  // bytes a second
    put16(header, 1);                                   // block align
    put16(header, 8);                                   // bits a sample
    header += "data";
    put32(header, dataBytes);
    std::ofstream out(path, std::ios::binary);
    out.write(header.data(), static_cast<std::streamsize>(header.size()));
    out.write(reinterpret_cast<const char*>(samples.data()),
              static_cast<std::streamsize>(samples.size()));
    // Stream errors stick, so this one check also catches a file that could not be opened.
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

}  // namespace keldora::test

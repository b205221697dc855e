// Raw I/Q pairs from a file descriptor (standard input), as SDR tools write them: unsigned
// 8-bit offset binary (rtl_sdr), signed 16-bit or 32-bit float, little-endian, I first.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace keldora {

enum class IqSampleFormat { u8, s16, f32 };

// The format of a name ("u8", "s16", "f32"); nullopt for any other.
std::optional<IqSampleFormat> iqSampleFormatNamed(std::string_view name);

// Bytes of one I/Q pair.
std::size_t iqPairBytes(IqSampleFormat format);

// Whole pairs of `bytes` as complex samples in [-1, 1], I and Q exchanged with `swap`; answers
// how many it wrote (bytes.size() / iqPairBytes, at most out.size()).
std::size_t convertIqPairs(IqSampleFormat format, bool swap, std::span<const std::uint8_t> bytes,
                           std::span<std::complex<float>> out);

class RawIqSource {
public:
    RawIqSource(int fd, IqSampleFormat format, bool swap);

    // Fills the front of `out` with whole pairs; 0 at the end of the input (or a read error).
    std::size_t read(std::span<std::complex<float>> out);
    // At the end: the bytes of a pair that the input broke off (0 when it ended on a pair).
    std::size_t brokenPairBytes() const { return held_; }
    // Why reading stopped, when it was an error (errno), else 0.
    int readError() const { return error_; }

private:
    int fd_;
    IqSampleFormat format_;
    bool swap_;
    std::size_t pair_;
    std::vector<std::uint8_t> bytes_;
    std::size_t held_ = 0;  // bytes of a broken pair at the front of bytes_
    bool ended_ = false;
    int error_ = 0;
};

}  // namespace keldora

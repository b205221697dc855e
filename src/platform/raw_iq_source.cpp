/*
 * Reads raw I/Q bytes from a file descriptor and turns them into complex floats.
 * RawIqSource::read() gathers at least one whole pair in bytes_, has convertIqPairs() convert the
 * whole pairs, and moves the bytes of a broken pair to the front for the next call. After the end
 * or an error ended_ stays set, and later calls read nothing more from the descriptor.
 */
#include "platform/raw_iq_source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace keldora {

namespace {

std::uint32_t littleEndian32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

constexpr std::size_t kReadBytes = 1 << 16;

float finite(float x) { return std::isfinite(x) ? std::clamp(x, -2.0f, 2.0f) : 0.0f; }

}  // namespace

std::optional<IqSampleFormat> iqSampleFormatNamed(std::string_view name) {
    if (name == "u8") {
        return IqSampleFormat::u8;
    }
    if (name == "s16") {
        return IqSampleFormat::s16;
    }
    if (name == "f32") {
        return IqSampleFormat::f32;
    }
    return std::nullopt;
}

std::size_t iqPairBytes(IqSampleFormat format) {
    switch (format) {
        case IqSampleFormat::u8: return 2;
        case IqSampleFormat::s16: return 4;
        case IqSampleFormat::f32: return 8;
    }
    // Reached only by a value outside the enumerators; a non-zero size keeps the division in
    // convertIqPairs() defined.
    return 2;
}

std::size_t convertIqPairs(IqSampleFormat format, bool swap, std::span<const std::uint8_t> bytes,
                           std::span<std::complex<float>> out) {
    const std::size_t pair = iqPairBytes(format);
    const std::size_t n = std::min(bytes.size() / pair, out.size());
    const std::uint8_t* p = bytes.data();
    for (std::size_t k = 0; k < n; ++k, p += pair) {
        float i = 0.0f;
        float q = 0.0f;
        switch (format) {
            case IqSampleFormat::u8:
                // Offset binary: 127.5 is zero.
                i = (static_cast<float>(p[0]) - 127.5f) / 127.5f;
                q = (static_cast<float>(p[1]) - 127.5f) / 127.5f;
                break;
            case IqSampleFormat::s16:
                // The cast to 16 bits restores the sign: bytes 00 80 (hex) make 32768, then
                // -32768, then -1.0.
                i = static_cast<float>(static_cast<std::int16_t>(p[0] | (p[1] << 8))) / 32768.0f;
                q = static_cast<float>(static_cast<std::int16_t>(p[2] | (p[3] << 8))) / 32768.0f;
                break;
            case IqSampleFormat::f32: {
                const std::uint32_t a = littleEndian32(p);
                const std::uint32_t b = littleEndian32(p + 4);
                std::memcpy(&i, &a, sizeof i);
                std::memcpy(&q, &b, sizeof q);
                i = finite(i);
                q = finite(q);
                break;
            }
        }
        out[k] = swap ? std::complex<float>(q, i) : std::complex<float>(i, q);
    }
    return n;
}

RawIqSource::RawIqSource(int fd, IqSampleFormat format, bool swap)
    : fd_(fd), format_(format), swap_(swap), pair_(iqPairBytes(format)), bytes_(kReadBytes) {}

std::size_t RawIqSource::read(std::span<std::complex<float>> out) {
    // Never more than `out` can take, so less than one pair is left over after converting.
    const std::size_t room = std::min(out.size() * pair_, bytes_.size());
    // Goes on until one pair is whole: with s16, a read of 3 bytes is followed by another, and 5
    // more make 8 bytes, two pairs. An empty `out` leaves no room, so nothing is read and the
    // answer is 0.
    while (!ended_ && held_ < pair_ && room > held_) {
        const ssize_t got = ::read(fd_, bytes_.data() + held_, room - held_);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            ended_ = true;
            error_ = got < 0 ? errno : 0;
            break;
        }
        held_ += static_cast<std::size_t>(got);
    }
    const std::size_t n = convertIqPairs(format_, swap_, {bytes_.data(), held_}, out);
    const std::size_t used = n * pair_;
    std::memmove(bytes_.data(), bytes_.data() + used, held_ - used);
    held_ -= used;
    return n;
}

}  // namespace keldora

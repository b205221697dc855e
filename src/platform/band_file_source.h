// A recorded band for the skimmer: any audio file libsndfile reads, as float samples at the
// file's own rate, channels averaged to mono, or a 2-channel file as I/Q (left I, right Q). No
// resampling and no 8-bit step: the weak signals of a band sit far below its strong ones.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct sf_private_tag;

namespace keldora {

class BandFileSource {
public:
    // Null with `error` set (one English line naming the file) when it cannot be read.
    // With `iq` the file must have two channels, read as I/Q pairs (Q first with `swapIq`).
    static std::unique_ptr<BandFileSource> open(const std::string& path, std::string& error,
                                                bool iq = false, bool swapIq = false);
    ~BandFileSource();
    BandFileSource(const BandFileSource&) = delete;
    BandFileSource& operator=(const BandFileSource&) = delete;

    // Fills the front of `out`; 0 at the end of the file (or where a read error ends it).
    std::size_t read(std::span<float> out);
    std::size_t read(std::span<std::complex<float>> out);
    int rateHz() const { return rateHz_; }
    // The frames the file says it holds; 0 when it does not say (a stream).
    std::uint64_t frames() const { return frames_; }

private:
    BandFileSource() = default;

    sf_private_tag* file_ = nullptr;
    int rateHz_ = 0;
    std::uint64_t frames_ = 0;
    int channels_ = 0;
    bool swapIq_ = false;
    std::vector<float> interleaved_;
};

}  // namespace keldora

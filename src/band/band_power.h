// The band's spectrum: Hann-windowed transforms of the input, overlapped by three quarters, as
// power per bin, and a noise floor per bin that follows the band's shape.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

struct fftwf_plan_s;

namespace keldora {

// Bins of at most this width: two signals 60 Hz apart are five bins apart.
inline constexpr double kWidestBinHz = 12.0;

class BandSpectrum {
public:
    // Everything is allocated and planned here; not safe to construct on two threads at once
    // (FFTW's planner is not).
    // Real input (a receiver's audio) gives bins from 0 to half the rate; complex input (I/Q)
    // gives bins from minus to plus half the rate, the centre in the middle.
    explicit BandSpectrum(int rateHz, bool complexInput = false);
    ~BandSpectrum();
    BandSpectrum(const BandSpectrum&) = delete;
    BandSpectrum& operator=(const BandSpectrum&) = delete;

    // Takes samples until a frame is complete or `in` is used up; answers how many it took.
    // When a frame completed, frameReady() holds until the next write.
    std::size_t write(std::span<const float> in);
    std::size_t write(std::span<const std::complex<float>> in);
    bool frameReady() const { return ready_; }
    // Per bin, from lowestHz() up: |X|^2 / sum(w^2), so white noise of variance s^2 gives s^2.
    std::span<const float> power() const { return power_; }

    std::size_t bins() const { return power_.size(); }
    double binHz() const { return binHz_; }
    // The frequency of bin 0: 0, or minus half the rate for complex input.
    double lowestHz() const { return complex_ ? -rateHz_ / 2.0 : 0.0; }
    std::size_t hopSamples() const { return hop_; }
    std::size_t frameSamples() const { return length_; }
    double frameSeconds() const { return static_cast<double>(hop_) / rateHz_; }

private:
    template <typename Sample>
    std::size_t take(std::span<const Sample> in, Sample* history);
    void transform();

    int rateHz_;
    bool complex_;
    std::size_t length_;
    std::size_t hop_;
    double binHz_;
    std::vector<float> window_;
    std::vector<float> history_;  // the last length_ samples, a ring (pairs for complex input)
    std::size_t at_ = 0;
    std::size_t filled_ = 0;
    std::size_t sinceFrame_ = 0;
    bool ready_ = false;
    float* in_;   // interleaved complex for complex input
    float* out_;  // interleaved complex
    fftwf_plan_s* plan_;
    std::vector<float> power_;
};

// The noise floor per bin: a low quantile of the power in segments of neighbouring bins, which
// a few signals in a segment barely move, smoothed over about two seconds and drawn between the
// segments' centres; scaled to the mean power of noise.
class NoiseFloor {
public:
    NoiseFloor(std::size_t bins, double frameSeconds);
    void update(std::span<const float> power);
    // update() in two steps, each of which may be split among threads: the level of every
    // segment from `first` to `last`, then, once all are done, the floor of bins.
    std::size_t segments() const { return segments_; }
    void levelSegments(std::span<const float> power, std::size_t first, std::size_t last);
    void drawBins(std::size_t first, std::size_t last);
    // Mean noise power per bin; 0 before the first update.
    std::span<const float> floor() const { return floor_; }

private:
    std::size_t segments_;
    double rate_;
    std::vector<std::uint8_t> started_;  // per segment: levelled once
    std::vector<double> level_;          // per segment
    std::vector<float> quantile_;        // per segment, the last frame's
    std::vector<float> floor_;
};

}  // namespace keldora

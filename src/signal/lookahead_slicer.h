// Slices an envelope at half of its own level around each sample, looking ahead, so that a mark
// is cut at its middle whether a fade is taking it up or down.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace keldora {

// The level of white noise in a complex baseband, from the change between successive samples,
// which a tone near baseband hardly has: it measures the noise under the marks as in the gaps,
// through any fade. The median of the squared change, tracked in steps proportional to itself,
// keeps impulses from raising it.
class WhiteNoiseLevel {
public:
    // `rate`: the tracker's step per sample.
    void setRate(double rate) { rate_ = rate; }
    void add(float re, float im) {
        const float dr = re - lastRe_;
        const float di = im - lastIm_;
        lastRe_ = re;
        lastIm_ = im;
        const double d = static_cast<double>(dr) * dr + static_cast<double>(di) * di;
        if (median_ <= 0.0) {
            median_ = d;
        } else {
            median_ *= d < median_ ? 1.0 - rate_ : 1.0 + rate_;
        }
    }
    // The mean magnitude of the noise alone after a moving sum of `length` samples over the
    // length: Rayleigh, sqrt(pi / 4) times its RMS, which is the per-sample power over the length;
    // the per-sample power is half the mean squared change, which is the median over ln 4.
    double sumMean(std::size_t length) const;
    void clear() { lastRe_ = lastIm_ = 0.0f; }

private:
    double rate_ = 0.0;
    double median_ = 0.0;
    float lastRe_ = 0.0f;
    float lastIm_ = 0.0f;
};

class LookaheadSlicer {
public:
    // `longestHalfWidth`: the widest half window, in samples, that setHalfWidth may be given.
    explicit LookaheadSlicer(std::size_t longestHalfWidth);

    // The window reaches `samples` each side of the sample sliced, which is also the delay.
    void setHalfWidth(std::size_t samples);
    std::size_t halfWidth() const { return half_; }
    // Takes one envelope sample; answers whether the sample halfWidth() before it is key-down:
    // above half of the largest level in its window, and that largest level above `floor`.
    // `level` goes through the same delay: the one given with the sample sliced is in level().
    bool add(double envelope, double floor, std::uint8_t level);
    std::uint8_t level() const { return delayedLevel_; }
    // Empties the window.
    void clear();

private:
    std::vector<double> values_;        // a ring of the last samples, a power of two long
    std::vector<std::uint8_t> levels_;  // beside values_
    std::uint8_t delayedLevel_ = 128;
    std::vector<std::int64_t> maxima_;  // positions whose values fall from front to back
    std::size_t mask_ = 0;
    std::int64_t position_ = 0;  // of the next sample
    std::int64_t front_ = 0;     // deque indices (into maxima_, masked)
    std::int64_t back_ = 0;
    std::size_t half_ = 0;
};

}  // namespace keldora

// Slices an envelope at half of its own level around each sample, looking ahead, so that a mark
// is cut at its middle whether a fade is taking it up or down; and the level of the white noise
// under it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace keldora {

// The level of white noise in a complex baseband, from the change between successive samples,
// which a tone near baseband hardly has: it measures the noise under the marks as in the gaps,
// through any fade. The median of the squared change, tracked in steps proportional to itself,
// keeps impulses from raising it.
class WhiteNoiseLevel {
public:
    // `rate`: the tracker's step per sample.
    void setRate(double rate) {
        down_ = 1.0 - rate;
        up_ = 1.0 + rate;
    }
    void add(float re, float im) {
        const float dr = re - lastRe_;
        const float di = im - lastIm_;
        lastRe_ = re;
        lastIm_ = im;
        const double d = static_cast<double>(dr) * dr + static_cast<double>(di) * di;
        const double step = d < median_ ? down_ : up_;
        median_ = median_ > 0.0 ? median_ * step : d;
    }
    // The squared mean magnitude of the noise alone after a moving sum of n samples over n, times
    // n. It is Rayleigh, its mean sqrt(pi / 4) times its RMS, whose square is the per-sample power
    // over n; the per-sample power is half the mean squared change, which is the median over ln 4.
    double sumMeanSquaredTimesLength() const { return kMeanSquaredOverMedian * median_; }
    void clear() { lastRe_ = lastIm_ = 0.0f; }

private:
    static constexpr double kMeanSquaredOverMedian =
        0.25 * std::numbers::pi / (2.0 * std::numbers::ln2);
    double down_ = 1.0;  // the steps, 1 -+ the rate
    double up_ = 1.0;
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
    // above half of the largest level in its window, and that largest level's square above
    // `floorSquared`. `level` goes through the same delay: the one given with the sample
    // sliced is level().
    bool add(double envelope, double floorSquared, std::uint8_t level) {
        if (!slicing_) {
            restartBlocks();
            slicing_ = true;
        }
        const std::int64_t at = position_++;
        values_[slot(at)] = envelope;
        levels_[slot(at)] = level;
        // The largest of the window [at - 2 half, at], in blocks of the window's width (van
        // Herk): the largest since the present block began, and the largest from the window's
        // start to the end of the block before, found backwards once that block was whole. No
        // branch depends on the values.
        prefix_ = at == blockStart_ ? envelope : std::max(prefix_, envelope);
        const std::int64_t width = 2 * static_cast<std::int64_t>(half_) + 1;
        const bool whole = at - blockStart_ + 1 == width;
        const double largest = whole ? prefix_ : std::max(suffix_[slot(at - width + 1)], prefix_);
        if (whole) {
            endBlock(at);
        }
        const std::int64_t sliced = at - static_cast<std::int64_t>(half_);
        delayedLevel_ = levels_[slot(sliced)];
        delayedValue_ = values_[slot(sliced)];
        return delayedValue_ > 0.5 * largest && largest * largest > floorSquared;
    }
    // The same sample and level through the delay without slicing it, which costs a fraction:
    // the next add() finds the window's largest afresh. Answers the level delayed.
    std::uint8_t pass(double envelope, std::uint8_t level) {
        const std::int64_t at = position_++;
        values_[slot(at)] = envelope;
        levels_[slot(at)] = level;
        slicing_ = false;
        delayedLevel_ = levels_[slot(at - static_cast<std::int64_t>(half_))];
        return delayedLevel_;
    }
    std::uint8_t level() const { return delayedLevel_; }
    // Samples taken so far, by add() and pass().
    std::int64_t position() const { return position_; }
    // The envelope of the sample the last add() sliced.
    double value() const { return delayedValue_; }
    // Empties the window.
    void clear();

private:
    std::size_t slot(std::int64_t position) const {
        return static_cast<std::size_t>(position) & mask_;
    }

    std::vector<double> values_;        // a ring of the last samples, a power of two long
    std::vector<std::uint8_t> levels_;  // beside values_
    std::vector<double> suffix_;        // beside values_: the largest from each to its block's end
    std::size_t mask_ = 0;
    std::int64_t position_ = 0;    // of the next sample
    std::int64_t blockStart_ = 0;  // where the present block began
    double prefix_ = 0.0;          // the largest since then
    std::size_t half_ = 0;
    // The block that ends at `last` is whole: its suffix maxima, and the next one begins.
    void endBlock(std::int64_t last);
    // The last window's worth becomes the block before the next one, begun with what follows.
    void restartBlocks();
    bool slicing_ = true;  // the window's blocks are up to date
    std::uint8_t delayedLevel_ = 128;
    double delayedValue_ = 0.0;
};

}  // namespace keldora

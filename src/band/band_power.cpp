/*
 * Turns a stream of samples into overlapping windowed power spectra and, from a spectrum,
 * estimates the noise level under its bins. Samples go into a ring; once it has filled, a
 * transform runs after every further quarter of its length, and write() stops there so that the
 * caller can read power() before passing on the rest. The floor estimate keeps one smoothed level
 * per segment of bins and interpolates between them, so all segments must be levelled before bins
 * are drawn.
 */
#include "band/band_power.h"

#include <fftw3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace keldora {

namespace {

constexpr std::size_t kSegmentBins = 32;
// The quantile of the power taken in a segment, and what it is of the mean for noise alone
// (power of complex Gaussian noise is exponential: the q-quantile is -ln(1 - q) times the mean).
constexpr double kFloorQuantile = 0.25;
constexpr double kFloorSmoothS = 2.0;
// Affects speed only, never the result: a lower value falls back to the full search more often, a
// higher one leaves more bins to search.
constexpr float kPivotOverLast = 1.6f;

// The smallest power of two, from 64 up, whose bins are no wider than kWidestBinHz: 12000 Hz gives
// 1024, as 512 would make bins of 23.4 Hz and 1024 makes them 11.7 Hz.
std::size_t transformLength(int rateHz) {
    std::size_t n = 64;
    while (rateHz / static_cast<double>(n) > kWidestBinHz) {
        n *= 2;
    }
    return n;
}

}  // namespace

// The initialisers build on one another (length_, then the buffers, then the plan over them), and
// members are initialised in the order the class declares them, so that order must stay.
BandSpectrum::BandSpectrum(int rateHz, bool complexInput)
    : rateHz_(rateHz),
      complex_(complexInput),
      length_(transformLength(rateHz)),
      hop_(length_ / 4),
      binHz_(static_cast<double>(rateHz) / static_cast<double>(length_)),
      window_(length_),
      history_(complexInput ? 2 * length_ : length_, 0.0f),
      in_(complexInput ? reinterpret_cast<float*>(fftwf_alloc_complex(length_))
                       : fftwf_alloc_real(length_)),
      // Complex input is transformed in place: at 2.4 MHz a buffer is 2 MB.
      out_(complexInput ? in_ : reinterpret_cast<float*>(fftwf_alloc_complex(length_ / 2 + 1))),
      plan_(complexInput
                ? fftwf_plan_dft_1d(
                      static_cast<int>(length_), reinterpret_cast<fftwf_complex*>(in_),
                      reinterpret_cast<fftwf_complex*>(out_), FFTW_FORWARD, FFTW_ESTIMATE)
                : fftwf_plan_dft_r2c_1d(static_cast<int>(length_), in_,
                                        reinterpret_cast<fftwf_complex*>(out_), FFTW_ESTIMATE)),
      power_(complexInput ? length_ : length_ / 2 + 1, 0.0f) {
    double sumSquares = 0.0;
    for (std::size_t i = 0; i < length_; ++i) {
        // Divided by length_, not length_ - 1: the periodic Hann window.
        const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                              static_cast<double>(length_));
        sumSquares += w * w;
        window_[i] = static_cast<float>(w);
    }
    // The window carries the normalisation, so that a bin's |X|^2 is already power.
    const double scale = 1.0 / std::sqrt(sumSquares);
    for (float& w : window_) {
        w = static_cast<float>(w * scale);
    }
}

BandSpectrum::~BandSpectrum() {
    fftwf_destroy_plan(plan_);
    // Complex input shares one buffer for both, which must be freed once.
    if (out_ != in_) {
        fftwf_free(out_);
    }
    fftwf_free(in_);
}

template <typename Sample>
std::size_t BandSpectrum::take(std::span<const Sample> in, Sample* history) {
    // Cleared even when `in` is empty, so a frame is announced for one write only.
    ready_ = false;
    std::size_t taken = 0;
    while (taken < in.size()) {
        history[at_] = in[taken++];
        at_ = at_ + 1 == length_ ? 0 : at_ + 1;
        filled_ = std::min(filled_ + 1, length_);
        // While the ring first fills, sinceFrame_ runs past hop_, hence >=; the first frame comes
        // at length_ samples, the next ones hop_ apart.
        if (++sinceFrame_ >= hop_ && filled_ == length_) {
            sinceFrame_ = 0;
            transform();
            ready_ = true;
            break;
        }
    }
    return taken;
}

std::size_t BandSpectrum::write(std::span<const float> in) { return take(in, history_.data()); }

// Only for an object built for complex input: history_ has two floats per sample only then, and
// at_ counts whole pairs.
std::size_t BandSpectrum::write(std::span<const std::complex<float>> in) {
    return take(in, reinterpret_cast<std::complex<float>*>(history_.data()));
}

void BandSpectrum::transform() {
    // at_ is the oldest sample of the ring.
    const std::size_t first = length_ - at_;
    // The input buffer is refilled from history_ for each frame, because the in-place transform
    // overwrites it.
    if (complex_) {
        for (std::size_t i = 0; i < length_; ++i) {
            const std::size_t from = i < first ? at_ + i : i - first;
            in_[2 * i] = history_[2 * from] * window_[i];
            in_[2 * i + 1] = history_[2 * from + 1] * window_[i];
        }
        fftwf_execute(plan_);
        // Negative frequencies first: bin k is at (k - length_ / 2) * binHz.
        const std::size_t half = length_ / 2;
        for (std::size_t k = 0; k < length_; ++k) {
            // With length_ 1024, bin 0 takes output 512 (minus half the rate) and bin 512 takes
            // output 0 (0 Hz).
            const std::size_t from = k < half ? k + half : k - half;
            const float re = out_[2 * from];
            const float im = out_[2 * from + 1];
            power_[k] = re * re + im * im;
        }
        return;
    }
    for (std::size_t i = 0; i < first; ++i) {
        in_[i] = history_[at_ + i] * window_[i];
    }
    for (std::size_t i = first; i < length_; ++i) {
        in_[i] = history_[i - first] * window_[i];
    }
    fftwf_execute(plan_);
    for (std::size_t k = 0; k < power_.size(); ++k) {
        const float re = out_[2 * k];
        const float im = out_[2 * k + 1];
        power_[k] = re * re + im * im;
    }
}

NoiseFloor::NoiseFloor(std::size_t bins, double frameSeconds)
    : segments_(std::max<std::size_t>(1, bins / kSegmentBins)),
      rate_(1.0 - std::exp(-frameSeconds / kFloorSmoothS)),
      started_(segments_, 0),
      level_(segments_, 0.0),
      quantile_(segments_, 0.0f),
      floor_(bins, 0.0f) {}

void NoiseFloor::update(std::span<const float> power) {
    levelSegments(power, 0, segments_);
    drawBins(0, floor_.size());
}

// Writes only the state of the segments it is given, with its own scratch, so calls on separate
// ranges do not touch each other's data.
void NoiseFloor::levelSegments(std::span<const float> power, std::size_t first, std::size_t last) {
    const std::size_t bins = floor_.size();
    const double toMean = -1.0 / std::log(1.0 - kFloorQuantile);
    std::array<float, 2 * kSegmentBins> scratch{};
    for (std::size_t s = first; s < last; ++s) {
        const std::size_t begin = s * kSegmentBins;
        // The last segment also takes the remainder, up to 63 bins in all, which is why scratch
        // holds two segments: 100 bins make segments of 32, 32 and 36.
        const std::size_t end = s + 1 == segments_ ? bins : begin + kSegmentBins;
        const std::size_t n = end - begin;
        const auto q = static_cast<std::size_t>(static_cast<double>(n) * kFloorQuantile);
        // The quantile lies among the bins below a little more than the last frame's, when
        // more than q are: those few are searched instead of all (the same value, sooner).
        const float pivot =
            started_[s] ? quantile_[s] * kPivotOverLast : std::numeric_limits<float>::infinity();
        std::size_t below = 0;
        for (std::size_t k = begin; k < end; ++k) {
            // Written every time but kept only if below advances; otherwise the next bin
            // overwrites it.
            scratch[below] = power[k];
            below += power[k] < pivot ? std::size_t{1} : std::size_t{0};
        }
        // With q or fewer bins below the pivot the quantile is not among them, as after a sudden
        // rise in level or a last quantile of 0, so the whole segment is searched.
        if (below <= q) {
            std::copy(power.begin() + static_cast<std::ptrdiff_t>(begin),
                      power.begin() + static_cast<std::ptrdiff_t>(end), scratch.begin());
            below = n;
        }
        const auto at = scratch.begin() + static_cast<std::ptrdiff_t>(q);
        std::nth_element(scratch.begin(), at, scratch.begin() + static_cast<std::ptrdiff_t>(below));
        quantile_[s] = *at;
        const double level = static_cast<double>(*at) * toMean;
        // The first frame sets the level outright; smoothing up from 0 would leave the floor too
        // low for seconds.
        level_[s] = started_[s] ? level_[s] + (level - level_[s]) * rate_ : level;
        started_[s] = 1;
    }
}

void NoiseFloor::drawBins(std::size_t first, std::size_t last) {
    // Drawn straight between the segments' centres, flat beyond the outer ones.
    const double half = static_cast<double>(kSegmentBins) / 2.0;
    for (std::size_t k = first; k < last; ++k) {
        // Distance from the first segment's centre, in segments: bin 40 gives 0.75, so a quarter
        // of level 0 and three quarters of level 1.
        const double x = (static_cast<double>(k) - half) / static_cast<double>(kSegmentBins);
        if (x <= 0.0 || segments_ == 1) {
            floor_[k] = static_cast<float>(level_[0]);
            continue;
        }
        const auto s = static_cast<std::size_t>(x);
        if (s + 1 >= segments_) {
            floor_[k] = static_cast<float>(level_[segments_ - 1]);
            continue;
        }
        const double f = x - static_cast<double>(s);
        floor_[k] = static_cast<float>(level_[s] * (1.0 - f) + level_[s + 1] * f);
    }
}

}  // namespace keldora

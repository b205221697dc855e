/*
 * Measures the strongest spectral line of 8-bit audio. Samples become floats and go to
 * liquid-dsp's spectrogram, which averages half-overlapping Hann-windowed transforms until a
 * reset. An estimate reads that average in decibels, takes the loudest bin of the search band, and
 * derives pitch, contrast and width from it. Estimating overwrites shared scratch vectors although
 * it is const, so two threads must not do it at once on one object.
 */
#include "signal/pitch_finder.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <liquid/liquid.h>

namespace keldora {

namespace {

constexpr double kLineEdgeDb = 6.0;

unsigned spectrumSize(int rateHz) {
    // About 4 Hz a bin at every rate.
    unsigned n = 256;
    // At 8000 Hz this stops at 2048, the first power of two not below 2000: 3.9 Hz a bin.
    while (static_cast<double>(n) < rateHz / 4.0) {
        n *= 2;
    }
    return n;
}

}  // namespace

double pitchSearchHighHz(int rateHz) { return std::min(kPitchHighHz, 0.45 * rateHz); }

PitchFinder::PitchFinder(int rateHz)
    : rateHz_(rateHz),
      nfft_(spectrumSize(rateHz)),
      spectrum_(spgramf_create(nfft_, LIQUID_WINDOW_HANN, nfft_, nfft_ / 2)),
      block_(nfft_),
      psd_(nfft_),
      band_(nfft_) {}

PitchFinder::~PitchFinder() { spgramf_destroy(spectrum_); }

void PitchFinder::reset() { spgramf_reset(spectrum_); }

void PitchFinder::write(std::span<const std::uint8_t> samples) {
    while (!samples.empty()) {
        const std::size_t n = std::min<std::size_t>(samples.size(), block_.size());
        for (std::size_t i = 0; i < n; ++i) {
            // Unsigned samples rest at 128, so 0 becomes -1, 128 becomes 0 and 255 just under 1.
            block_[i] = static_cast<float>(samples[i] - 128) / 128.0f;
        }
        spgramf_write(spectrum_, block_.data(), static_cast<unsigned>(n));
        samples = samples.subspan(n);
    }
}

std::optional<PitchEstimate> PitchFinder::estimate() const {
    if (spgramf_get_num_transforms(spectrum_) == 0) {
        return std::nullopt;
    }
    spgramf_get_psd(spectrum_, psd_.data());  // dB, zero frequency at nfft / 2
    const double binHz = static_cast<double>(rateHz_) / nfft_;
    const auto zero = static_cast<std::ptrdiff_t>(nfft_ / 2);
    const auto first = zero + static_cast<std::ptrdiff_t>(std::ceil(kPitchLowHz / binHz));
    // Stopping at nfft_ - 2 keeps the bin above the peak inside psd_ for the parabola.
    const auto last =
        std::min(zero + static_cast<std::ptrdiff_t>(std::floor(pitchSearchHighHz(rateHz_) / binHz)),
                 static_cast<std::ptrdiff_t>(nfft_) - 2);
    std::ptrdiff_t best = first;
    std::size_t count = 0;
    for (auto k = first; k <= last; ++k) {
        const float p = psd_[static_cast<std::size_t>(k)];
        band_[count++] = p;
        if (p > psd_[static_cast<std::size_t>(best)]) {
            best = k;
        }
    }
    const std::size_t mid = count / 2;
    // This reorders what it searches, hence the copy in band_: psd_ must stay in bin order for the
    // steps below.
    std::nth_element(band_.begin(), band_.begin() + static_cast<std::ptrdiff_t>(mid),
                     band_.begin() + static_cast<std::ptrdiff_t>(count));
    const double medianDb = band_[mid];
    // A parabola through the peak bin and its neighbours places the line between bins.
    const double a = psd_[static_cast<std::size_t>(best - 1)];
    const double b = psd_[static_cast<std::size_t>(best)];
    const double c = psd_[static_cast<std::size_t>(best + 1)];
    const double den = a - 2.0 * b + c;
    // Levels of 10, 20 and 16 dB give den = -14 and an offset of 0.21 bin, towards the louder
    // neighbour. At the band's edge the best bin may be no true peak, so the shift is held to half
    // a bin.
    const double offset = den < 0.0 ? std::clamp(0.5 * (a - c) / den, -0.5, 0.5) : 0.0;
    PitchEstimate e;
    e.pitchHz = (static_cast<double>(best - zero) + offset) * binHz;
    e.contrastDb = b - medianDb;
    const float edge = static_cast<float>(b - kLineEdgeDb);
    std::ptrdiff_t low = best;
    std::ptrdiff_t high = best;
    while (low > first && psd_[static_cast<std::size_t>(low - 1)] >= edge) {
        --low;
    }
    while (high < last && psd_[static_cast<std::size_t>(high + 1)] >= edge) {
        ++high;
    }
    // Both end bins count, so the width is at least one bin.
    e.widthHz = static_cast<double>(high - low + 1) * binHz;
    return e;
}

}  // namespace keldora

#include "signal/conditioned_source.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <liquid/liquid.h>

namespace keldora {

namespace {

// The detectors run at about this rate after integrate-and-dump decimation: fine enough to place
// a window edge within half a millisecond, coarse enough to cost little per input sample.
constexpr double kBasebandTargetHz = 2000.0;

// Wide detector: a 100 Hz band around the tone (50 Hz each side of baseband), the envelope then
// smoothed over about 30 ms. It measures the marks for the speed, whatever the window length.
constexpr double kWideCutoffHz = 50.0;
constexpr double kWideSmoothHz = 15.0;

// Narrow detector: a moving sum of the baseband over this many dots, close to the matched filter
// of a rectangular dot. Sliced at half height, it keeps the length of every mark and gap. It
// drives the output and the squelch. 0.8 dot measured best on the error-rate grid (1.2: several
// times worse, 0.6 to 0.8 alike).
constexpr double kNarrowDots = 0.8;
constexpr double kDefaultDotS = 0.06;  // 20 WPM, until the speed is known
constexpr double kLongestDotS = 0.4;   // 3 WPM

// Peak and floor trackers: fast attack, and a decay that follows fading (see track()). The
// values are those that measured best on the error-rate grid.
constexpr double kPeakAttackS = 0.002;
constexpr double kPeakFollowS = 0.1;
constexpr double kPeakDriftS = 1.0;
// The wide detector's trackers, which place the mark edges for the speed.
constexpr double kWidePeakFollowS = 0.1;
constexpr double kWidePeakDriftS = 1.0;
constexpr double kWideFloorFollowS = 0.25;
constexpr double kFloorFallS = 0.05;
constexpr double kNarrowFloorFallS = 0.05;
constexpr double kFloorFollowS = 1.0;
constexpr double kPeakLeastOverFloor = 4.0;  // narrow detector only
constexpr double kFloorLeast = 1.0 / 4096.0;  // keeps the ratio finite on digital silence

// Squelch on the narrow detector: which marks count, and how long a silence closes it.
constexpr double kMarkShareOfRecent = 0.25;
constexpr double kOpenOverNoise = 6.0;   // a mark that opens the squelch
constexpr double kCountOverNoise = 2.0;  // a mark while it is open
constexpr double kReferenceStep = 0.3;
constexpr double kQuietDots = 8.0;
constexpr double kGapMeanS = 0.5;
constexpr double kReferenceDecayS = 2.0;

// Mark edges for the speed, as shares of the way from floor to peak.
constexpr double kMarkOnShare = 0.55;
constexpr double kMarkOffShare = 0.45;
constexpr double kLongestMarkS = 1.5;

constexpr std::int64_t kExactSumEvery = 1 << 16;
constexpr std::size_t kMixChunk = 4096;  // samples between two renormalisations of the phasor

double coefficient(double timeConstantS, double rateHz) {
    return 1.0 - std::exp(-1.0 / (timeConstantS * rateHz));
}

}  // namespace

ConditionedSource::ConditionedSource(SampleSource& inner, int rateHz, const AutoOptions& options)
    : inner_(inner),
      rateHz_(rateHz),
      options_(options),
      decimation_(std::max(1, static_cast<int>(std::lround(rateHz / kBasebandTargetHz)))),
      basebandRateHz_(static_cast<double>(rateHz) / decimation_),
      held_(static_cast<std::size_t>(std::max(1.0, std::round(options.acquireSeconds * rateHz)))),
      trimLeading_(options.holdBack),
      pitch_(rateHz),
      mixed_(kMixChunk),
      wide_(iirfilt_crcf_create_lowpass(4, static_cast<float>(kWideCutoffHz / basebandRateHz_))),
      wideSmooth_(
          iirfilt_rrrf_create_lowpass(2, static_cast<float>(kWideSmoothHz / basebandRateHz_))),
      narrowRing_(static_cast<std::size_t>(std::ceil(kLongestDotS * kNarrowDots * basebandRateHz_))) {
    const double b = basebandRateHz_;
    narrowRates_ = {coefficient(kPeakAttackS, b), coefficient(kPeakFollowS, b),
                    coefficient(kPeakDriftS, b), coefficient(kNarrowFloorFallS, b),
                    coefficient(kFloorFollowS, b)};
    gapRate_ = coefficient(kGapMeanS, b);
    referenceDecay_ = coefficient(kReferenceDecayS, b);
    wideRates_ = {coefficient(kPeakAttackS, b), coefficient(kWidePeakFollowS, b),
                  coefficient(kWidePeakDriftS, b), coefficient(kFloorFallS, b),
                  coefficient(kWideFloorFollowS, b)};
    setNarrowLength(kDefaultDotS * basebandRateHz_);
    if (options_.pitchHz > 0.0) {
        lock(options_.pitchHz);
    }
}

ConditionedSource::~ConditionedSource() {
    iirfilt_rrrf_destroy(wideSmooth_);
    iirfilt_crcf_destroy(wide_);
}

std::optional<double> ConditionedSource::pitchHz() const {
    return locked_ ? std::optional<double>(pitchHz_) : std::nullopt;
}

void ConditionedSource::lock(double pitchHz) {
    pitchHz_ = pitchHz;
    locked_ = true;
    step_ = std::polar(1.0, -2.0 * std::numbers::pi * pitchHz / rateHz_);
}

void ConditionedSource::resetFilters() {
    oscillator_ = 1.0;
    sinceRenormalised_ = 0;
    iirfilt_crcf_reset(wide_);
    iirfilt_rrrf_reset(wideSmooth_);
    std::fill(narrowRing_.begin(), narrowRing_.end(), std::complex<double>{});
    narrowSum_ = {};
    narrowAt_ = 0;
    sum_ = {};
    phase_ = 0;
    keyDown_ = false;
    markLength_ = 0;
    markEnergy_ = 0.0;
    current_ = 128;
}

void ConditionedSource::setNarrowLength(double dotBaseband) {
    const std::size_t capacity = narrowRing_.size();
    narrowLength_ = std::clamp<std::size_t>(
        static_cast<std::size_t>(std::lround(kNarrowDots * dotBaseband)), 1, capacity);
    narrowSum_ = {};
    for (std::size_t j = 1; j <= narrowLength_; ++j) {
        narrowSum_ += narrowRing_[(narrowAt_ + capacity - j) % capacity];
    }
    narrowSinceExact_ = 0;
}

bool ConditionedSource::analyse() {
    const std::span<const std::uint8_t> held(held_.data(), heldCount_);
    if (!locked_) {
        pitch_.reset();
        pitch_.write(held);
        lastEstimate_ = pitch_.estimate();
        if (!lastEstimate_ || !lastEstimate_->tone()) {
            return false;
        }
        lock(lastEstimate_->pitchHz);
    }
    // A dry run over the held signal settles the trackers, the squelch and the speed.
    resetFilters();
    condition(held_.data(), nullptr, heldCount_);
    resetFilters();  // the held samples are conditioned again from their first one
    return true;
}

std::size_t ConditionedSource::acquire(std::span<std::uint8_t> out) {
    const std::size_t capacity = held_.size();
    if (options_.holdBack) {
        for (;;) {
            while (heldCount_ < capacity && !innerEnded_) {
                const std::size_t want = std::min(capacity - heldCount_, kMaxBlockSamples);
                const std::size_t n = inner_.readBlock(std::span(held_.data() + heldCount_, want));
                if (n == 0) {
                    innerEnded_ = true;
                }
                heldCount_ += std::min(n, want);
            }
            if (heldCount_ == 0) {
                return 0;
            }
            if (analyse()) {
                streaming_ = true;
                replaying_ = true;
                replayAt_ = 0;
                return readBlock(out);
            }
            if (innerEnded_) {
                heldCount_ = 0;
                return 0;
            }
            // No tone: nothing is handed out for the older half, and the newer half is looked
            // at again with what follows, so a signal that starts late in it is not cut.
            const std::size_t keep = heldCount_ / 2;
            std::copy_n(held_.begin() + static_cast<std::ptrdiff_t>(heldCount_ - keep), keep,
                        held_.begin());
            heldCount_ = keep;
        }
    }
    const std::size_t want = std::min(out.size(), capacity - heldCount_);
    const std::size_t n = std::min(inner_.readBlock(out.subspan(0, want)), want);
    if (n == 0) {
        return 0;
    }
    std::copy_n(out.begin(), n, held_.begin() + static_cast<std::ptrdiff_t>(heldCount_));
    std::fill_n(out.begin(), n, std::uint8_t{128});
    heldCount_ += n;
    if (heldCount_ == capacity) {
        // With a tone, the held samples follow at once, conditioned, as fast as the loop takes
        // them; the filters then go on from them into the live input.
        streaming_ = analyse();
        replaying_ = streaming_;
        replayAt_ = 0;
        if (!streaming_) {
            heldCount_ = 0;
        }
    }
    return n;
}

std::size_t ConditionedSource::readBlock(std::span<std::uint8_t> out) {
    if (out.empty()) {
        return 0;
    }
    for (;;) {
        std::size_t written = 0;
        if (replaying_) {
            const std::size_t n = std::min(out.size(), heldCount_ - replayAt_);
            written = condition(held_.data() + replayAt_, out.data(), n);
            replayAt_ += n;
            if (replayAt_ == heldCount_) {
                replaying_ = false;
                heldCount_ = 0;
            }
        } else if (!streaming_) {
            return acquire(out);
        } else {
            const std::size_t n = std::min(inner_.readBlock(out), out.size());
            if (n == 0) {
                return 0;
            }
            written = condition(out.data(), out.data(), n);
        }
        if (written > 0) {
            return written;
        }
    }
}

std::size_t ConditionedSource::condition(const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
    const int decimation = decimation_;
    const float scale = 1.0f / (128.0f * static_cast<float>(decimation));
    std::uint8_t* const first = out;
    while (n > 0) {
        // Mixing down: a phasor turned by one step a sample, set back on the unit circle every
        // kMixChunk samples of input, wherever the blocks begin.
        const std::size_t chunk = std::min(n, kMixChunk - sinceRenormalised_);
        const std::complex<float> step(static_cast<float>(step_.real()), static_cast<float>(step_.imag()));
        std::complex<float> oscillator(static_cast<float>(oscillator_.real()),
                                       static_cast<float>(oscillator_.imag()));
        for (std::size_t i = 0; i < chunk; ++i) {
            mixed_[i] = static_cast<float>(in[i] - 128) * scale * oscillator;
            oscillator *= step;
        }
        oscillator_ = std::complex<double>(oscillator.real(), oscillator.imag());
        sinceRenormalised_ += chunk;
        if (sinceRenormalised_ == kMixChunk) {
            oscillator_ /= std::abs(oscillator_);
            sinceRenormalised_ = 0;
        }
        std::complex<float> sum = sum_;
        int phase = phase_;
        std::size_t i = 0;
        if (out != nullptr && trimLeading_) {
            // Up to the first mark nothing is handed out, so the first window holds a mark.
            for (; i < chunk && current_ < 128 + kKeyDownMagnitude / 2; ++i) {
                sum += mixed_[i];
                if (++phase == decimation) {
                    processBaseband(sum);
                    sum = {};
                    phase = 0;
                }
            }
            trimLeading_ = i == chunk;
        }
        for (; i < chunk; ++i) {
            if (out != nullptr) {
                *out++ = current_;
            }
            sum += mixed_[i];
            if (++phase == decimation) {
                processBaseband(sum);
                sum = {};
                phase = 0;
            }
        }
        sum_ = sum;
        phase_ = phase;
        in += chunk;
        n -= chunk;
    }
    return out == nullptr ? 0 : static_cast<std::size_t>(out - first);
}

namespace {

// Decision-directed: above the midpoint the peak follows the marks, below it the floor follows
// the gaps, each within a fraction of a second, so both ride a fade. The side that is not being
// seen only drifts, so a long gap or a long mark keeps its reference.
void track(double x, double& peak, double& floorLevel, bool& started, const std::array<double, 5>& k,
           double peakLeastOverFloor) {
    if (!started) {
        peak = x;
        floorLevel = x;
        started = true;
        return;
    }
    if (x > peak) {
        peak += (x - peak) * k[0];
    } else if (x > 0.5 * (peak + floorLevel)) {
        peak += (x - peak) * k[1];
    } else {
        // In a gap the peak drifts down, but not so far that the noise reaches the midpoint.
        peak = std::max(peak + (x - peak) * k[2], peakLeastOverFloor * floorLevel);
    }
    if (x < floorLevel) {
        floorLevel += (x - floorLevel) * k[3];
    } else if (x <= 0.5 * (peak + floorLevel)) {
        floorLevel += (x - floorLevel) * k[4];
    }
    floorLevel = std::min(floorLevel, peak);
}

}  // namespace

void ConditionedSource::processBaseband(std::complex<float> z) {
    const double rate = basebandRateHz_;

    // Narrow detector: the output.
    const std::size_t capacity = narrowRing_.size();
    const std::complex<double> zd(z.real(), z.imag());
    narrowSum_ += zd - narrowRing_[(narrowAt_ + capacity - narrowLength_) % capacity];
    narrowRing_[narrowAt_] = zd;
    narrowAt_ = (narrowAt_ + 1) % capacity;
    if (++narrowSinceExact_ >= kExactSumEvery) {
        setNarrowLength(static_cast<double>(narrowLength_) / kNarrowDots);
    }
    const double en = std::abs(narrowSum_) / static_cast<double>(narrowLength_);
    Tracker& nt = narrowTrack_;
    track(en, nt.peak, nt.floor, nt.started, narrowRates_, kPeakLeastOverFloor);

    // Squelch. A mark counts when its crest reaches a share of the recent marks' level and
    // stands well clear of the mean noise in the gaps; the squelch opens on such a mark and
    // closes after a silence longer than any gap of the code. Only marks that count reach the
    // output, so noise after the signal's end makes nothing while the trackers drift.
    const double midpoint = 0.5 * (nt.peak + nt.floor);
    const double countsFrom = std::max(kMarkShareOfRecent * markReference_,
                                      (squelchOpen_ ? kCountOverNoise : kOpenOverNoise) * gapMean_);
    if (en > midpoint) {
        crest_ = std::max(crest_, en);
        if (en >= countsFrom && !markCounts_) {
            markCounts_ = true;
            squelchOpen_ = true;
        }
    } else {
        gapMean_ += (en - gapMean_) * gapRate_;
        if (crest_ > 0.0) {
            if (markCounts_) {
                markReference_ = markReference_ == 0.0
                                     ? crest_
                                     : markReference_ + (crest_ - markReference_) * kReferenceStep;
                quiet_ = 0;
            }
            crest_ = 0.0;
            markCounts_ = false;
        }
    }
    if (!markCounts_) {
        const double dotBaseband = static_cast<double>(narrowLength_) / kNarrowDots;
        if (++quiet_ > static_cast<std::int64_t>(kQuietDots * dotBaseband)) {
            squelchOpen_ = false;
            markReference_ -= markReference_ * referenceDecay_;
        }
    }
    // Below the midpoint (edges and gaps) the mapped level stays under the slicer by itself.
    if (squelchOpen_ && nt.peak > nt.floor && (markCounts_ || en <= midpoint)) {
        const double m = kKeyDownMagnitude * (en - nt.floor) / (nt.peak - nt.floor);
        current_ = static_cast<std::uint8_t>(
            128 + std::lround(std::clamp(m, 0.0, 2.0 * kKeyDownMagnitude)));
    } else {
        current_ = 128;
    }

    // Wide detector: the marks for the speed.
    std::complex<float> w;
    iirfilt_crcf_execute(wide_, z, &w);
    float wideEnvelope = 0.0f;
    iirfilt_rrrf_execute(wideSmooth_, std::abs(w), &wideEnvelope);
    const double ew = wideEnvelope;
    Tracker& wt = wideTrack_;
    track(ew, wt.peak, wt.floor, wt.started, wideRates_, 1.0);
    const double range = wt.peak - wt.floor;
    if (!keyDown_) {
        if (squelchOpen_ && ew > wt.floor + kMarkOnShare * range) {
            keyDown_ = true;
            markLength_ = 0;
            markEnergy_ = 0.0;
        }
    } else {
        ++markLength_;
        markEnergy_ += ew;
        if (ew < wt.floor + kMarkOffShare * range) {
            keyDown_ = false;
            if (squelchOpen_ && markLength_ < static_cast<std::int64_t>(kLongestMarkS * rate)) {
                const double mean = markEnergy_ / static_cast<double>(markLength_);
                speed_.addMark(static_cast<double>(markLength_ * decimation_),
                               mean / std::max(wt.floor, kFloorLeast));
            }
        }
    }

    if (const auto dot = speed_.dotSamples(); dot && *dot != appliedDot_) {
        appliedDot_ = *dot;
        setNarrowLength(*dot / decimation_);
    }
}

}  // namespace keldora

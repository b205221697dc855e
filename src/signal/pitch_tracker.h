// Follows the tone at baseband: a frequency-locked loop on the marks, which also learns how fast
// the tone moves, for drift and wobble, and a spectrum of the recent baseband to find the tone
// again after a jump.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

struct fftwf_plan_s;

namespace keldora {

// The correction a conditioning stage applies after mixing to baseband, relative to its mixer's
// pitch. Everything is allocated at construction; per sample it does arithmetic only.
class PitchTracker {
public:
    explicit PitchTracker(double basebandRateHz);
    ~PitchTracker();
    PitchTracker(const PitchTracker&) = delete;
    PitchTracker& operator=(const PitchTracker&) = delete;

    // The offsets the correction may take, in Hz from the mixer's pitch; low == high holds it.
    void setSpan(double lowHz, double highHz);
    // The pitch the stage mixes a real input down by: its image, at minus the sum of the mixer
    // and the tone, folds into the spectrum and must not pass for the tone.
    void setMixer(double pitchHz);
    // Back to no correction, its spectrum emptied.
    void reset();
    // Back to the start of the same signal: emptied as by reset, but the correction set to
    // where the spectrum first showed the tone (none if it did not), so that going over the
    // signal again follows it from its first mark.
    void restart();

    // One baseband sample, turned by the present correction.
    std::complex<float> correct(std::complex<float> z) {
        if (!turning_) {
            return z;
        }
        const std::complex<float> out = z * phasor_;
        phasor_ *= turn_;
        // A first-order step back onto the unit circle each sample keeps rounding from growing.
        phasor_ *= 1.5f - 0.5f * std::norm(phasor_);
        setTurning();
        return out;
    }
    // The loop, after `correct`: `banded` is the corrected sample through the speed's band
    // filter and `peakPower` its mark power; it learns only while `onMark`.
    void follow(std::complex<float> banded, double peakPower, bool onMark) {
        const std::complex<float> previous = previous_;
        previous_ = banded;
        if (onMark && peakPower > 0.0 && lowRadians_ != highRadians_) {
            learn(banded, previous, peakPower);
        }
    }
    // The uncorrected sample for the spectrum of the last half second, looked at every eighth
    // of a second. Once half a second holds no line at the correction, a clear line elsewhere
    // in the span that was not there while the tone was heard takes the correction: the tone
    // has moved. A neighbour heard all along never does, nor, until the tone has been heard,
    // a line far from where it was found.
    void watch(std::complex<float> z) {
        pair_ += z;
        pairHalf_ = !pairHalf_;
        if (pairHalf_) {
            return;
        }
        block_[blockCount_++] = pair_;
        pair_ = {};
        if (blockCount_ == kSpectrumSize) {
            blockFull();
        }
    }

    double offsetHz() const;
    // The correction `correct` turns by, in radians a sample.
    double appliedRadians() const { return applied_; }
    // Times the correction jumped to a line the spectrum found.
    int retunes() const { return retunes_; }
    // The size of the last such jump, in Hz.
    double retuneStepHz() const { return retuneStepHz_; }
    // Samples watched since it (none if there was none).
    std::size_t samplesSinceRetune() const {
        return (transforms_ - retunedAt_) * kSpectrumSize * 2 + blockCount_ * 2 +
               (pairHalf_ ? 1 : 0);
    }

private:
    // The loop's step on a mark, from the turn between `previous` and `banded`. Inline, as are
    // setOffset's tests: called from the stage's loop a sample at a time, they made it spill and
    // reload its live values around each call (1.5 % of the automatic mode's instructions).
    void learn(std::complex<float> banded, std::complex<float> previous, double peakPower);
    void setOffset(double radiansPerSample);
    void setTurn(double applied);              // the turn for a new correction
    static constexpr double kTurnStep = 1e-4;  // radians per sample: 0.03 Hz at 2 kHz
    void lookForTheTone();
    void lookForTheStart();
    // The bin of the strongest line between two offsets (radians per sample) in psd_, if it is
    // clear of the noise; -1 if not.
    std::ptrdiff_t strongestLine(double low, double high) const;
    // The line at `bin` of psd_, placed between its neighbours, in radians per sample.
    double lineAt(std::ptrdiff_t bin) const;
    void transform();  // the full block_ into the newest of powers_
    void blockFull();  // transforms it, and looks at the spectrum
    std::ptrdiff_t binOf(double radiansPerSample) const;
    float median(std::ptrdiff_t first, std::ptrdiff_t last) const;  // of psd_
    bool toneHeard() const;  // psd_ has a clear line at the correction, not an image

    double basebandRateHz_;
    double lowRadians_ = 0.0;
    double highRadians_ = 0.0;
    double mixerRadians_ = 0.0;  // the mixer's pitch, radians per baseband sample
    double offset_ = 0.0;        // the tone's offset, radians per baseband sample
    double applied_ = 0.0;       // the correction turned by `turn_`
    std::complex<float> phasor_{1.0f, 0.0f};
    // The correction or the phasor is off the identity: `correct` turns the samples. Kept as they
    // change, since testing both every sample took some 20 instructions.
    bool turning_ = false;
    void setTurning() { turning_ = applied_ != 0.0 || phasor_ != std::complex<float>{1.0f, 0.0f}; }
    std::complex<float> turn_{1.0f, 0.0f};
    std::complex<float> previous_{};
    double gain_;
    double rateGain_;
    double rate_ = 0.0;  // the tone's rate of change, radians per sample per sample
    double maxRate_;
    double stillRate_;
    double maxTurn_;  // radians per sample
    double still_;    // radians per sample: an offset this small is not applied

    // The spectrum: pairs of baseband samples summed (+-500 Hz is enough for the span), Hann
    // windowed transforms without overlap, the powers of the last half second's summed into a
    // look at every transform. FFTW's transform, on arrays it allocates aligned, costs a tenth
    // of liquid-dsp's at this size.
    static constexpr std::size_t kSpectrumSize = 128;  // about 8 Hz a bin at 1 kHz
    std::complex<float>* block_;
    std::complex<float>* transformed_;
    std::vector<float> window_;
    fftwf_plan_s* plan_;
    std::complex<float> pair_{};
    bool pairHalf_ = false;
    std::size_t blockCount_ = 0;
    std::size_t transformsPerLook_;
    std::vector<float> powers_;   // the last transformsPerLook_ transforms' powers, a ring
    std::size_t transforms_ = 0;  // transforms since the reset
    std::vector<float> psd_;      // power, the present look
    std::vector<float> sum_;      // its sums over the transforms, before the halves are swapped
    float median_ = 0.0f;         // its median
    // The last transformsPerLook_ looks and whether each had the tone, a ring: a look joins
    // heard_ once the one a whole look after it has the tone too.
    std::vector<float> looks_;
    std::vector<char> lookHeard_;
    std::vector<char> lookHeardBefore_;  // the look a whole look before each of lookHeard_
    std::vector<float> heard_;   // the loudest recent spectrum of the times the tone was heard
    bool heardOnce_ = false;     // the tone has been heard at the correction since the reset
    std::size_t lastHeard_ = 0;  // transforms_ at the last look that heard it
    // The first clear line since the reset: seen in one look, placed by the look a whole look
    // later.
    struct FirstLine {
        std::size_t seen = 0;  // transforms_ at the look that first showed it; 0: none yet
        bool found = false;
        double radians = 0.0;  // per sample
        std::ptrdiff_t bin = 0;
        float power = 0.0f;
    };
    FirstLine nearLine_;   // within kFirstSearchHz of the pitch found
    FirstLine firstLine_;  // anywhere in the span
    // The first line's loudest power in a look with the tone between two with the tone too;
    // negative until there was one.
    float firstLineHeard_ = -1.0f;
    mutable std::vector<float> band_;
    int retunes_ = 0;
    std::size_t retunedAt_ = 0;  // transforms_ at the last jump
    double retuneStepHz_ = 0.0;
};

[[gnu::always_inline]] inline void PitchTracker::setOffset(double radiansPerSample) {
    offset_ = std::clamp(radiansPerSample, lowRadians_, highRadians_);
    // Within a few hertz of the mixer (the error of the pitch found at the start) no turn is
    // applied at all, so a steady tone is conditioned exactly as without the loop; once the
    // tone has gone further the correction follows it until it comes back near.
    const double magnitude = std::abs(offset_);
    const double applied =
        magnitude >= still_ || (applied_ != 0.0 && magnitude >= 0.5 * still_) ? offset_ : 0.0;
    // The turn is made afresh only when it is some way off the estimate, not every sample.
    if (applied == 0.0 ? applied_ != 0.0 : std::abs(applied - applied_) > kTurnStep) {
        setTurn(applied);
    }
}

[[gnu::always_inline]] inline void PitchTracker::learn(std::complex<float> banded,
                                                       std::complex<float> previous,
                                                       double peakPower) {
    // The turn from one sample to the next is the tone's offset from the correction; weighted
    // by the sample's power against the marks', a faint sample moves the loop little.
    const std::complex<float> step = banded * std::conj(previous);
    // A turn beyond the speed's band is the ringing of its filter at a mark's end, where the
    // band's output passes through zero, not the tone. Within it, Im / Re is the turn to
    // within 1 % (tan x = x + x^3 / 3 + ..., x below 0.16), without atan2.
    const double re = step.real();
    const double im = step.imag();
    if (!(re > 0.0) || std::abs(im) > maxTurn_ * re) {
        return;
    }
    const double turn = im / re;
    // Weighted by the sample's power against the marks' (power squared), a faint sample, the
    // edge of a mark, moves the loop little.
    const double share = std::min(std::norm(step) / (peakPower * peakPower), 1.0);
    // The tone is the applied correction plus what is left of it in `banded`; the estimate
    // moves towards it.
    const double error = applied_ + turn - offset_;
    if (heardOnce_) {
        rate_ = std::clamp(rate_ + rateGain_ * share * error, -maxRate_, maxRate_);
    }
    setOffset(offset_ + gain_ * share * error + (std::abs(rate_) > stillRate_ ? rate_ : 0.0));
}

}  // namespace keldora

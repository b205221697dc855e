// Automatic mode: a tone filter, level control and speed estimate in front of the decoder.
//
// The decoder's integrator is in effect a slicer at |s - 128| = 21 with a time constant near a
// millisecond. ConditionedSource finds the tone, detects its envelope at baseband and hands the
// decoder a level that sits at magnitude 0 with the key up and near 42 with the key down, so the
// midpoint between the two lands on the slicer; a squelch keeps noise without a tone silent.
// The marks it measures feed AutoSpeed.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "pc/sampler.h"
#include "signal/auto_speed.h"
#include "signal/pitch_finder.h"

struct iirfilt_crcf_s;
struct iirfilt_rrrf_s;

namespace keldora {

struct AutoOptions {
    double pitchHz = 0.0;          // 0: find the tone's pitch in the averaged spectrum
    double acquireSeconds = 10.0;  // signal the pitch and speed estimates start from
    // True (headless): the input is held back until the estimates exist and then conditioned
    // from its first sample, so nothing of the start is lost; what comes before the first mark,
    // and any stretch without a tone, is left out. False (a live screen): silence is handed out
    // meanwhile, as fast as the input comes, and once a tone is found the held samples follow,
    // conditioned, at the loop's own speed, before the live input again.
    bool holdBack = true;
};

// The output's working point: key-up at magnitude 0, key-down at kKeyDownMagnitude.
inline constexpr double kKeyDownMagnitude = 42.0;

// The conditioning stage as a source in front of another source.
class ConditionedSource final : public SampleSource {
public:
    // `inner` must outlive this source; its samples come at `rateHz`.
    ConditionedSource(SampleSource& inner, int rateHz, const AutoOptions& options);
    // The same, owning its inner source.
    ConditionedSource(std::unique_ptr<SampleSource> inner, int rateHz, const AutoOptions& options)
        : ConditionedSource(*inner, rateHz, options) {
        owned_ = std::move(inner);
    }
    ~ConditionedSource() override;
    ConditionedSource(const ConditionedSource&) = delete;
    ConditionedSource& operator=(const ConditionedSource&) = delete;

    std::size_t readBlock(std::span<std::uint8_t> out) override;

    AutoSpeed& speed() { return speed_; }
    const AutoSpeed& speed() const { return speed_; }
    // The pitch the stage is locked on, once it has one.
    std::optional<double> pitchHz() const;
    // The last spectrum test (nothing while a fixed pitch is used).
    std::optional<PitchEstimate> lastPitchEstimate() const { return lastEstimate_; }
    // Marks reach the output: a mark clear of the noise has come within the last 8 dots.
    bool squelchOpen() const { return squelchOpen_; }
    // Baseband samples per input sample: the rate the detectors run at is rateHz / decimation.
    int decimation() const { return decimation_; }

private:
    struct Tracker {
        double peak = 0.0;
        double floor = 0.0;
        bool started = false;
    };
    std::size_t acquire(std::span<std::uint8_t> out);
    bool analyse();
    void lock(double pitchHz);
    void resetFilters();
    // The hot path: conditions n input samples; out may be null (a dry run).
    // Answers how many samples it wrote to out.
    std::size_t condition(const std::uint8_t* in, std::uint8_t* out, std::size_t n);
    void processBaseband(std::complex<float> z);
    void setNarrowLength(double dotBaseband);

    std::unique_ptr<SampleSource> owned_;
    SampleSource& inner_;
    int rateHz_;
    AutoOptions options_;
    int decimation_;
    double basebandRateHz_;
    std::array<double, 5> narrowRates_{};  // tracker coefficients, see track() in the source
    std::array<double, 5> wideRates_{};

    // Acquisition: raw input kept until the estimates exist.
    std::vector<std::uint8_t> held_;
    std::size_t heldCount_ = 0;
    std::size_t replayAt_ = 0;
    bool replaying_ = false;
    bool locked_ = false;
    bool streaming_ = false;  // locked and acquired: input is conditioned as it comes
    bool innerEnded_ = false;
    bool trimLeading_;  // held input: nothing is handed out before the first mark
    double pitchHz_ = 0.0;
    std::optional<PitchEstimate> lastEstimate_;
    PitchFinder pitch_;

    // Mixing to baseband and integrate-and-dump decimation.
    std::complex<double> step_{1.0, 0.0};        // phasor turn per sample
    std::complex<double> oscillator_{1.0, 0.0};
    std::size_t sinceRenormalised_ = 0;
    std::vector<std::complex<float>> mixed_;
    std::complex<float> sum_{};
    int phase_ = 0;
    std::uint8_t current_ = 128;

    // Squelch.
    bool squelchOpen_ = false;
    double gapMean_ = 0.0;         // mean narrow envelope in the gaps
    double markReference_ = 0.0;   // crest of the recent marks that counted
    double crest_ = 0.0;           // crest of the mark in progress
    bool markCounts_ = false;      // the mark in progress counts
    std::int64_t quiet_ = 0;       // baseband samples since the last mark that counted
    double gapRate_ = 0.0;
    double referenceDecay_ = 0.0;

    // Wide detector (speed).
    iirfilt_crcf_s* wide_;
    iirfilt_rrrf_s* wideSmooth_;
    Tracker wideTrack_;
    bool keyDown_ = false;
    std::int64_t markLength_ = 0;
    double markEnergy_ = 0.0;

    // Narrow detector (output): a moving sum over about one dot of baseband.
    std::vector<std::complex<double>> narrowRing_;
    std::size_t narrowAt_ = 0;
    std::size_t narrowLength_ = 1;
    std::complex<double> narrowSum_{};
    std::int64_t narrowSinceExact_ = 0;
    Tracker narrowTrack_;
    double appliedDot_ = 0.0;

    AutoSpeed speed_;
};

}  // namespace keldora

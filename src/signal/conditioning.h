// Automatic mode: a tone filter, level control and speed estimate in front of the decoder.
//
// The decoder's integrator is in effect a slicer at |s - 128| = 21 with a time constant near a
// millisecond. ConditionedSource finds the tone, detects its envelope at baseband and hands the
// decoder a level that sits at magnitude 0 with the key up and near 42 with the key down, so the
// midpoint between the two lands on the slicer; a squelch keeps noise without a tone silent.
// AutoSpeed turns the lengths of the clearest marks into the window length that gives two
// windows a dot.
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

struct iirfilt_crcf_s;
struct iirfilt_rrrf_s;
struct spgramf_s;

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

// Pitch search band and the contrast that says a tone is there. A keyed tone's spectral peak
// stands 15 dB or more above the band's median on every signal tried, noise alone under 3 dB.
inline constexpr double kPitchLowHz = 300.0;
inline constexpr double kPitchHighHz = 1200.0;
inline constexpr double kToneContrastDb = 8.0;

// The output's working point: key-up at magnitude 0, key-down at kKeyDownMagnitude.
inline constexpr double kKeyDownMagnitude = 42.0;

struct PitchEstimate {
    double pitchHz = 0.0;     // the strongest line in the band, interpolated between bins
    double contrastDb = 0.0;  // its power above the band's median
    bool tone() const { return contrastDb >= kToneContrastDb; }
};

// An averaged power spectrum of unsigned 8-bit samples. Everything is allocated at construction.
class PitchFinder {
public:
    explicit PitchFinder(int rateHz);
    ~PitchFinder();
    PitchFinder(const PitchFinder&) = delete;
    PitchFinder& operator=(const PitchFinder&) = delete;

    void write(std::span<const std::uint8_t> samples);
    void reset();
    // Nothing before the first full transform.
    std::optional<PitchEstimate> estimate() const;

private:
    int rateHz_;
    unsigned nfft_;
    spgramf_s* spectrum_;
    std::vector<float> block_;     // samples as floats, one transform's worth at a time
    mutable std::vector<float> psd_;
    mutable std::vector<float> band_;
};

// The dot length from the key-down durations of recent marks. A fixed ring of marks, nothing
// allocated after construction.
class AutoSpeed {
public:
    static constexpr std::size_t kMarks = 48;        // recent marks the estimate looks at
    static constexpr std::size_t kMinMarks = 12;     // fewest clear marks an estimate uses
    static constexpr double kClearShare = 0.4;       // share of the marks, clearest first
    static constexpr double kChangeToFollow = 0.08;  // a smaller change keeps the suggestion
    static constexpr std::size_t kRecentMarks = 20;  // the newest marks, to notice a new speed
    static constexpr double kSpeedChange = 0.3;      // the share by which they must differ
    // and how clear they must be, at least, against the ring's clearest: a lower share let noise
    // that slipped through take the speed on the error-rate grid (0.7: 0.017 instead of 0.014).
    static constexpr double kRecentClarity = 1.0;

    // A mark of `samples` key-down samples whose envelope stood `signalToFloor` times above
    // the floor. Re-estimates the dot at once.
    void addMark(double samples, double signalToFloor);
    // The dot in samples, once a dozen marks are in.
    std::optional<double> dotSamples() const { return dot_; }
    // timeBase for two windows a dot: dot samples / 2 - 1.
    std::optional<std::int32_t> suggestedTimeBase() const;
    std::size_t marks() const { return count_; }
    void reset();

private:
    struct Mark {
        double samples = 0.0;
        double signalToFloor = 0.0;
    };
    void estimate();
    // The dot from the newest n marks; `clarity` gets the mean signal to floor of those used.
    double dotOfNewest(std::size_t n, double& clarity);

    std::array<Mark, kMarks> ring_{};
    std::size_t next_ = 0;
    std::size_t count_ = 0;
    std::array<Mark, kMarks> scratch_{};
    std::array<double, kMarks> lengths_{};
    std::optional<double> dot_;
};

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

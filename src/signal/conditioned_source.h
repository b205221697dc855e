// Automatic mode: a tone filter, level control and speed estimate in front of the decoder.
//
// The decoder's integrator is in effect a slicer at |s - 128| = 21 with a time constant near a
// millisecond. ConditionedSource finds the tone, detects its envelope at baseband and hands the
// decoder a level that sits at magnitude 0 with the key up and near 42 with the key down, so the
// midpoint between the two lands on the slicer; a squelch keeps noise without a tone silent.
// The marks it measures feed AutoSpeed.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "decoder/vector_clones.h"
#include "pc/sampler.h"
#include "signal/auto_speed.h"
#include "signal/flutter_envelope.h"
#include "signal/gap_bridge.h"
#include "signal/key_cleaner.h"
#include "signal/lookahead_slicer.h"
#include "signal/peak_floor_tracker.h"
#include "signal/pitch_finder.h"
#include "signal/pitch_tracker.h"
#include "signal/slot_detector.h"
#include "signal/sos_lowpass.h"

namespace keldora {

struct AutoOptions {
    double pitchHz = 0.0;          // 0: find the tone's pitch in the averaged spectrum
    bool pitchLocked = false;      // with pitchHz: hold it; otherwise follow the tone near it
    double acquireSeconds = 10.0;  // signal the pitch and speed estimates start from
    // True (headless): the input is held back until the estimates exist and then conditioned
    // from its first sample, so nothing of the start is lost; what comes before the first mark,
    // and any stretch without a tone, is left out. False (a live screen): silence is handed out
    // meanwhile, as fast as the input comes, and once a tone is found the held samples follow,
    // conditioned, at the loop's own speed, before the live input again.
    bool holdBack = true;
};

// Held back, the output lags the detectors by this much, so that the speed a sender changes to
// is known where the change reaches the decoder rather than a word or two after it.
inline constexpr double kLookaheadSeconds = 1.5;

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
    // Ends the input here, as if the inner source had ended (a stop signal): what is held back
    // for the estimates is analysed now and handed out, conditioned, by the next reads, and the
    // inner source is not read again. Answers whether anything is left to hand out.
    bool endInput();

    AutoSpeed& speed() { return speed_; }
    const AutoSpeed& speed() const { return speed_; }
    // The pitch the stage is locked on, once it has one.
    std::optional<double> pitchHz() const;
    // The last spectrum test (nothing while a fixed pitch is used).
    std::optional<PitchEstimate> lastPitchEstimate() const { return lastEstimate_; }
    // Marks reach the output: a mark clear of the noise has come within the last 8 dots.
    bool squelchOpen() const { return squelch_.open; }
    // The first seconds are still being looked at for the pitch and the speed: nothing
    // conditioned has been handed out yet.
    bool searching() const { return !streaming_; }
    // Input samples left out before the first one handed out (a held input's lead-in before the
    // first mark, and stretches without a tone), less the lookahead and the cleaner's delay: from
    // then on output and input go one to one, so an output sample's place in the input is its
    // index plus this.
    std::uint64_t leftOutSamples() const { return leftOut_ - std::min(leftOut_, lagSamples()); }
    int rateHz() const { return rateHz_; }
    // Baseband samples per input sample: the rate the detectors run at is rateHz / decimation.
    int decimation() const { return decimation_; }
    // Input samples by which the output lags the detectors (0 unless held back).
    std::uint64_t lookaheadSamples() const {
        return static_cast<std::uint64_t>(lookahead_.size()) *
               static_cast<std::uint64_t>(decimation_);
    }
    // Input samples by which the output lags the input now: the lookahead, and the delays of
    // the slicer and of the key's cleaning, which follow the dot.
    std::uint64_t lagSamples() const {
        return lookaheadSamples() +
               static_cast<std::uint64_t>(cleaner_.delay() + slicer_.halfWidth()) *
                   static_cast<std::uint64_t>(decimation_);
    }

private:
    // Narrow detector, the output: a moving sum of the baseband over about 0.8 dot, close to
    // the matched filter of a rectangular dot, and its peak and floor.
    struct NarrowDetector {
        explicit NarrowDetector(std::size_t capacity) : ring(capacity) {}
        // Takes one baseband sample; answers the moving sum after it.
        std::complex<double> add(std::complex<double> z);
        // The envelope of a moving sum: its magnitude over the length.
        double envelope(std::complex<double> s) const {
            // |s| without hypot's care for overflow, which these magnitudes never come near.
            return std::sqrt(std::norm(s)) / static_cast<double>(length);
        }
        // The sum over kNarrowDots times `dotBaseband`, summed afresh from the ring.
        void setLength(double dotBaseband);
        // The dot, in baseband samples, that the present length is made for.
        double dotBaseband() const { return dot; }
        void clear();  // empties the ring; the length and the tracker stay

        std::vector<std::complex<double>> ring;  // the last samples, up to the longest dot
        std::size_t at = 0;
        std::size_t length = 1;
        double inverseLength = 1.0;
        double dot = 0.0;  // dotBaseband(), set with the length rather than divided each sample
        std::complex<double> sum{};
        std::int64_t sinceExact = 0;  // samples since the sum was last summed afresh
        PeakFloorTracker tracker;
    };

    // A mark that the wide detector saw end, for the speed.
    struct EndedMark {
        std::int64_t basebandSamples = 0;
        double signalToFloor = 0.0;  // its mean envelope over the floor
    };

    // Wide detector, the speed: a 100 Hz band around the tone, its envelope smoothed over about
    // 30 ms, and mark edges placed between its floor and peak, whatever the window length.
    struct WideDetector {
        explicit WideDetector(double basebandRateHz);
        // Takes one baseband sample through the band; answers it banded.
        std::complex<float> filter(std::complex<float> z) { return band.run(z); }
        // The smoothed envelope of a banded sample.
        double envelope(std::complex<float> banded) {
            return smooth.run(std::sqrt(std::norm(banded)));
        }
        // Takes one envelope sample; a mark starts only while the squelch is open, and counts
        // only if it is still open when the mark ends.
        std::optional<EndedMark> add(double e, bool squelchOpen);
        void clear();  // the filters and the mark in progress; the tracker stay

        SosLowpass<2> band;        // order 4
        SosLowpass<1> smooth;      // order 2
        bool clearTone = false;    // the last sample: a tone clear of the band's floor
        std::int64_t longestMark;  // baseband samples: a longer mark is no part of the code
        std::int64_t longestGap;   // and a longer gap no part of the spacing
        PeakFloorTracker tracker;
        std::int64_t hold = 0;       // baseband samples the key is held against noise
        std::int64_t heldCount = 0;  // up-down count of the raw key, 0 to hold
        bool rawDown = false;        // the envelope's side of the edges, before the hold
        std::int64_t rawLength = 0;  // of the raw mark in progress
        double rawEnergy = 0.0;
        EndedMark rawEnded;  // a raw mark that ended, until taken (then 0 long)
        bool keyDown = false;
        std::int64_t markLength = 0;
        double markEnergy = 0.0;
    };

    // Squelch on the narrow envelope. A mark counts when its crest reaches a share of the
    // recent marks' level and stands well clear of the mean noise in the gaps; the squelch
    // opens on such a mark and closes after a silence longer than any gap of the code.
    // It also tells fast fading: the crests of successive marks differ by far more than the
    // noise makes them. While fading, a mark counts down to a smaller share of the one before.
    struct Squelch {
        // One baseband sample of the narrow envelope and its tracker's midpoint; `narrow` gives
        // the dot and, with `noise`, the white noise's mean envelope through it.
        void update(double envelope, double midpoint, const NarrowDetector& narrow,
                    const WhiteNoiseLevel& noise);
        void countMark(double noiseSquared);  // at the end of a mark that counted

        double gapRate = 0.0;         // coefficient of the gap mean
        double referenceDecay = 0.0;  // coefficient by which the reference fades in a silence
        bool open = false;
        double gapMean = 0.0;        // mean narrow envelope in the gaps
        double markReference = 0.0;  // crest of the recent marks that counted
        double crest = 0.0;          // crest of the mark in progress
        bool markCounts = false;     // the mark in progress counts
        std::int64_t quiet = 0;      // baseband samples since the last mark that counted
        double lastCrest = 0.0;      // crest of the last mark that counted
        double crestSwing = 0.0;     // mean |ln| of the ratio of successive crests
        double noiseShare = 0.0;     // mean ratio of the gap mean to the crests
        double crestMean = 0.0;      // mean crest of the marks that counted
        bool fading = false;
        bool holdFading = false;  // fading whatever the swing (a dry run that learns it)
        bool swingFades() const;  // the swing learnt calls it fading
        double gapSeen = 0.0;     // gap samples seen, in time constants of the gap mean
        double whiteShare = 0.0;  // mean ratio of the white noise's mean envelope to the crests
        // On a weak signal, held back, the output is gated once more: it opens on a mark that
        // stands well clear of the gaps and closes `outQuietMost` samples after the last one.
        bool outOpen = true;
        std::int64_t outQuiet = 0;
        std::int64_t outQuietMost = 0;
        // Marks clear of the white noise, whether they count or not: a run of the narrow
        // envelope over `clearFrom`, ended under half of it, its crest against the one before.
        double clearFrom = std::numeric_limits<double>::infinity();
        double clearCrest = 0.0;       // of the run in progress
        std::int64_t clearLength = 0;  // its samples
        std::int64_t clearLeast = 0;   // a shorter run is noise
        double clearLastCrest = 0.0;
        double clearSwing = 0.0;  // mean |ln| of the ratio of successive clear crests
        double clearCrestMean = 0.0;
        double clearNoise = 0.0;  // the white noise's mean narrow envelope
        void countClearCrest();
        bool clearFades() const;
        // One sample of the weak signal's output gate, after update().
        void updateOutput(double envelope, double midpoint);
    };

    // What one read hands out ends at the next boundary of a fixed chunk, and held back it is
    // read whole: the output, and the speed the decoder takes up between windows, do not depend
    // on the pieces the input comes in, and the detectors run at most a chunk ahead of the output.
    std::size_t untilChunkEnd(std::size_t n) const;
    std::size_t readUntilChunkEnd(std::span<std::uint8_t> out);
    std::size_t acquire(std::span<std::uint8_t> out);
    bool analyse();
    // After a dry run over the held signal: it may fade fast and deep at a low SNR, the fades'
    // swing not learnt yet; the slots would decide it as fading (see slotsFading_).
    bool mayFadeFast() const;
    // After the look fading throughout: slow flutter on a machine sender's clock, kept fading.
    bool flutterKeepsFading() const;
    bool slotsWouldFade() const;
    void lock(double pitchHz);
    void resetFilters();
    // The hot path: conditions n input samples; out may be null (a dry run).
    // Answers how many samples it wrote to out.
    std::size_t condition(const std::uint8_t* in, std::uint8_t* out, std::size_t n);
    // Integrate-and-dump over the mixed chunk of n samples: answers how many baseband samples
    // it completed into baseband_.
    KELDORA_VECTOR_CLONES std::size_t decimate(std::size_t n);
    // Hands out n input samples' levels from levels_, as the baseband samples complete, the
    // first one starting at `phase` within its baseband sample; answers the end of out.
    std::uint8_t* handOut(std::uint8_t* out, std::size_t n, std::size_t phase);
    // The first `count` samples of baseband_ through the detectors, the squelch, the output
    // level and the speed; their output levels go to levels_.
    KELDORA_VECTOR_CLONES void processBaseband(std::size_t count);
    // One baseband sample; answers its output level. `Weak`: a weak signal's, held back, whose
    // output goes through the squelch's second gate as well.
    template <bool Weak>
    [[gnu::always_inline]] inline std::uint8_t processSample(std::complex<float> mixed);
    // The output sample for the narrow envelope `envelope`; nothing while `closed`.
    std::uint8_t outputLevel(double envelope, double midpoint, bool closed) const;
    // A new dot estimate sets the narrow detector's length.
    void followSpeed();

    std::unique_ptr<SampleSource> owned_;
    SampleSource& inner_;
    int rateHz_;
    AutoOptions options_;
    int decimation_;
    double basebandRateHz_;

    // Acquisition: raw input kept until the estimates exist.
    std::vector<std::uint8_t> held_;
    std::size_t heldCount_ = 0;
    std::size_t replayAt_ = 0;
    bool replaying_ = false;
    bool locked_ = false;
    bool streaming_ = false;  // locked and acquired: input is conditioned as it comes
    bool innerEnded_ = false;
    bool trimLeading_;  // held input: nothing is handed out before the first mark
    std::uint64_t leftOut_ = 0;
    double pitchHz_ = 0.0;
    std::optional<PitchEstimate> lastEstimate_;
    PitchFinder pitch_;
    PitchTracker tracker_;
    // Where the tracker may take the tone, in Hz from the mixer's pitch.
    void setTrackingSpan();

    // Mixing to baseband and integrate-and-dump decimation. The oscillator is the phasor at the
    // start of the present chunk of kMixChunk input samples; sample k of the chunk turns it on
    // by turn_[k], so mixing a block has no chain from one sample to the next.
    KELDORA_VECTOR_CLONES void mixDown(const std::uint8_t* in, std::size_t n);
    std::complex<double> chunkTurn_{1.0, 0.0};  // the turn over a whole chunk
    std::vector<float> turnRe_, turnIm_;
    std::complex<double> oscillator_{1.0, 0.0};
    std::size_t sinceRenormalised_ = 0;
    std::vector<float> mixed_;  // real and imaginary parts side by side, a pair a sample
    std::vector<std::complex<float>> baseband_;  // the baseband samples of one mixed chunk
    std::vector<std::uint8_t> levels_;           // and their output levels
    // The output levels of the last baseband samples, handed out that much later; at the end
    // of the input, silence conditioned after it hands them out.
    std::vector<std::uint8_t> lookahead_;
    std::size_t lookaheadAt_ = 0;
    std::uint64_t tailLeft_ = 0;  // input samples of that silence still to condition
    bool tailSet_ = false;        // tailLeft_ set, once the input has ended
    std::complex<float> sum_{};
    int phase_ = 0;
    std::uint8_t current_ = 128;

    Squelch squelch_;
    WideDetector wide_;
    NarrowDetector narrow_;
    // Slices the narrow envelope a half window behind it: the output while fading, and the
    // gaps for the spacing; the steady output goes through its delay.
    LookaheadSlicer slicer_;
    WhiteNoiseLevel noise_;
    // While fading: the envelope for a tone whose phase turns within a dot, fed since the
    // fading began (the slicer's position at its last sample), and the crests' coherence (the
    // narrow envelope over it), which chooses it for the slicer. The coherence is learnt over the
    // whole input, the look at the held signal included.
    FlutterEnvelope flutter_;
    std::int64_t flutterAt_ = -2;
    double coherence_ = 1.0;
    // One sample while fading (`z` as the narrow detector takes it): answers the envelope to
    // slice, the narrow `envelope` or the flutter envelope, and sets `noiseInverse` (the narrow
    // detector's one over its length, on entry) for the noise through it.
    double flutterSlice(std::complex<float> z, double envelope, double& noiseInverse);
    // Sets the flutter envelope's windows for a dot of `dotBaseband` samples.
    void setFlutterLengths(double dotBaseband);
    std::int64_t slicedGap_ = -1;  // key-up samples since the last key-down; -1: none
    bool clockKey_ = false;        // the slicer's last key while fading: its edges, for the clock
    // The gap in progress of that key: where it began (-1: none yet) and its least envelope
    // over the slicer's floor, squared, so that a dip in a mark gives the clock no edges.
    std::int64_t clockGapFrom_ = -1;
    double clockGapLeast_ = 0.0;
    // One sliced sample: a gap that ends goes to the speed.
    void followGap(bool keyDown);
    // Fast fading well clear of the noise (set a chunk at a time): the marks for the speed are
    // the wide envelope's sliced as the narrow one is, at half of its own level around each
    // sample, which keeps their length through a fade.
    bool clearFading_ = false;
    bool clearOfNoise_ = false;        // the same, any swing past kClearSquelchSwing, at once
    std::int64_t clearFadingFor_ = 0;  // baseband samples the condition has held
    LookaheadSlicer wideSlicer_;
    // The wide slicer's mark in progress: from its first key-down sample to its last, short
    // dips in it; the wide envelope summed over its key-down samples, and their count, for its
    // clarity as the wide detector measures it; then the key-up samples since its last
    // key-down one.
    std::int64_t slicedMark_ = 0;
    double slicedMarkEnergy_ = 0.0;
    std::int64_t slicedDown_ = 0;
    std::int64_t slicedUp_ = 0;
    // One sample of the wide slicer's key while fading clear of the noise, with the wide
    // envelope it cut: a mark that ends goes to the speed.
    void followSlicedMark(bool keyDown, double wideEnvelope);
    // The slicer's key, sliced while fading, turned at `position`.
    void followEdge(std::int64_t position);
    // The output's key, cleaned with the dot learnt; it delays the levels a little.
    KeyCleaner cleaner_;
    // While fading, held back: dips in a mark filled in the output held for the lookahead.
    GapBridge bridge_;
    std::int64_t bridgedAt_ = -2;  // the slicer's position at the bridge's last sample
    bool flutterBridge_ = false;   // the bridge takes slow flutter's deep nulls too
    // The samples sliced while fading, by the slicer's position: the envelope's square over
    // the floor's for the bridge, which goes over a block after it is conditioned, only if some
    // of it faded, so that a steady signal costs nothing more.
    struct FadingRatio {
        std::int64_t position = -1;
        double overFloor = 0.0;
    };
    std::vector<FadingRatio> fadingRatios_;  // a power of two, at least a block, long
    bool fadedInBlock_ = false;
    // While fading: whether the fades take the marks into the noise (see followIntoNoise).
    std::int64_t underRun_ = -1;  // samples of the envelope under the noise floor; -1: no mark yet
    double underLong_ = 0.0;      // decaying sum of the samples of the long runs under it
    double underDecay_ = 1.0;     // per sample
    double underWindow_ = 1.0;    // the decaying sum of every sample: 1 / (1 - decay)
    bool intoNoise_ = false;
    // One sample sliced while fading, under the noise floor or not.
    void followIntoNoise(bool under);
    // The block's `count` levels in levels_, before they go into the lookahead: dips filled.
    void fillDips(std::size_t count);
    // The block's `count` levels leaving the lookahead in levels_: on a weak signal, a lone dot
    // or a burst no longer than one (a word gap's silence either side) is noise, blanked.
    void dropLoneDots(std::size_t count);
    // Once the input has ended, on such a signal: the marks in the ring that start too near its
    // end to be whole, and those past the slots' last decided block too short to be an element,
    // are blanked.
    void dropCutOff();
    std::int64_t inputEnd_ = 0;      // the slicer's position at the input's end
    bool outDown_ = false;           // the last level out of the lookahead was key-down
    std::int64_t outBlankLeft_ = 0;  // levels still to blank of a lone burst
    std::int64_t outUp_ = 0;         // key-up levels out since the last mark, while weak
    std::int64_t weakHold_ = 0;      // the wide detector's hold on a weak signal, set with the dot
    double appliedDot_ = 0.0;        // the dot the narrow length was last set for
    // Whether that dot was the element clock's, and the bridge's floor share (squared) set with
    // it.
    bool appliedClocked_ = false;
    double bridgeFloorShareSquared_ = 0.0;
    // The narrow tracker's peak rates while fading, per baseband sample, set with the dot.
    double steadyFollow_ = 0.0;
    double fadingFollow_ = 0.0;
    double fadingFall_ = 0.0;

    AutoSpeed speed_;
    // The dot of the raw marks, before the hold: the hold is set from it, so that a hold too
    // long for the sender cannot lengthen the marks it is set from.
    AutoSpeed rawSpeed_;
    double appliedRawDot_ = 0.0;

    // Held back, a weak signal's key is decided again by dot slots within the lookahead (see
    // SlotDetector), a block at a time, before it is handed out.
    SlotDetector slots_;
    bool slotsFading_ = false;            // the chunk's slots are decided as fading
    bool slotsDeepFading_ = false;        // and the fades swing deep
    bool slotsFed_ = false;               // the slot detector has every sample since it was cleared
    std::int64_t nextSlots_ = 0;          // the detector's next position to decide
    std::int64_t slotsDecidedTo_ = 0;     // the end of the last block it decided
    std::vector<std::uint8_t> slotKeys_;  // one block's key
    // The mixed samples of the lookahead, by its slots (held back), and the tracker's retunes
    // they have been cut again for (see repairRetune).
    std::vector<std::complex<float>> mixedHeld_;
    int repairedRetunes_ = 0;
    // After the tracker jumped to the tone's new pitch: the marks in the lookahead since the
    // jump, cut at the old one, cut again at the new.
    void repairRetune();
    // The lookahead may be cut again (see repairRetune).
    bool mayCutAgain() const;
    // The narrow detector's sum run again over the mixed samples of ages `oldest` to `newest`
    // (0 the newest), at the correction and the length applied now; its marks are added to the
    // ring's levels, or, with `replace`, take their place.
    void cutAgain(std::size_t newest, std::size_t oldest, bool replace);
    // The sender's steady dot, every dot applied since steadyFrom_ (a slicer position) within
    // kSteadyDotSwing of it; a cut to make at a much faster one.
    double steadyDot_ = 1.0;
    std::int64_t steadyFrom_ = 0;
    bool cutFaster_ = false;
    // A weak sample as mixed, to the slot detector.
    void feedSlots(std::complex<float> mixed);
    // The blocks of the ring that the next chunk may hand out, decided by the slot detector.
    void decideSlots();
};

}  // namespace keldora

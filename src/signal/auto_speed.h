// Automatic speed: the dot length from the key-down durations of the clearest recent marks, the
// window length that gives two windows a dot, the letter and word gaps of a sender who
// stretches them (Farnsworth), and their hand-over to the decoder's settings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "decoder/settings.h"
#include "signal/edge_clock.h"

namespace keldora {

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
    // Or, fainter down to kFittingClarity but kFittingLeastClarity floors up at least, when
    // nearly all of them are a dot or a dash of their own dot (within kFitLog in log length):
    // kRecentFit of the newest kRecentMarks, or kQuickFit of the newest kQuickMarks, which
    // tells a new speed within a word. On the grid's speed steps (15 to 30 and 35 to 18 WPM)
    // that took the mean CER from 0.14 to 0.06; a quick window that asked less (0.9 within 0.35,
    // or no least clarity) let weak signals' noise take the speed (-8 dB 0.17 to 0.25).
    static constexpr double kFittingClarity = 0.6;
    static constexpr double kFittingLeastClarity = 6.0;
    static constexpr double kFitLog = 0.25;
    static constexpr double kRecentFit = 0.8;
    static constexpr std::size_t kQuickMarks = 10;
    static constexpr double kQuickFit = 0.9;
    static constexpr double kQuickFitLog = 0.2;
    // The longest mark that counts as an element, in medians of the clear marks (a dot or a
    // dash): a longer one ran on over several elements as a detector settled.
    static constexpr double kLongestElementMedians = 7.0;
    // The most a dash may be in dots: beyond the heaviest weighting, with a hand's jitter.
    static constexpr double kMostDashDots = 5.0;
    // While fading, the dot is the element clock of the key's edges (see EdgeClock) once the
    // edges fit it at least kLeastClockFit, runs of them agree on its phase (kLeastClockAgreement),
    // it is within kClockFromMarks of the marks' dot, and it has held within kSteadyClock over
    // kSteadyClockMarks marks; from then on it holds while the fading lasts (the clock followed
    // within kClockChangeToFollow), and after, until the marks tell a dot clearly different.
    // Under Rayleigh flutter the marks' dot swings by a tenth and more as nulls chop marks into
    // dot-like pieces; a machine sender's clock stays within a few tenths of a per cent. A hand
    // keyed sender in slow deep fades (the grid's 0.2 jitter) fits a clock about as well, but
    // drifts from it: the runs' phases agree a median 0.86 to 0.98 over a recording, a machine
    // sender's under flutter 0.94 to 0.99, up to 2 Hz 0.98 to 1.0. The grid, seeds 1-8 / 9-16:
    // 0.0089 / 0.0103 with an agreement of 0.98, 0.0086 / 0.0104 with 0.97; with none and over
    // one steady mark, 0.0088 / 0.0107 (jittered senders given a clock they do not keep).
    static constexpr double kLeastClockFit = 0.3;
    static constexpr double kLeastClockAgreement = 0.98;
    static constexpr double kClockFromMarks = 0.25;
    static constexpr double kSteadyClock = 0.005;
    static constexpr std::size_t kSteadyClockMarks = 4;
    static constexpr double kClockChangeToFollow = 0.01;
    // Nulls that chop marks into pieces may take the marks' dot to a third of the sender's, or
    // two thirds, and hold it there (a run of fragments passes for a new speed, which drops the
    // older marks): a clock within kClockFromMarks of these multiples of the marks' dot is taken
    // too, the edges' fit and agreement asked as before. Seeds 1-8 / 9-16, flutter 5-10 Hz
    // 0.203 / 0.209 to 0.184 / 0.189 (three times alone: 0.203 / 0.193; one and a half alone:
    // 0.184 / 0.196; twice, where the starts and the ends of the marks cancel: 0.209 / 0.221),
    // every other family and the grid as they were.
    static constexpr std::array<double, 2> kClockMultiplesOfMarks{1.5, 3.0};
    // The decoder's window with the clock's dot: a tenth more than half of it. The marks' own
    // dot runs a few per cent long under fading, and the decoder copies fades better so than at
    // the sender's exact dot: seeds 1-8 / 9-16, flutter 5-10 Hz 0.335 / 0.307 to 0.319 / 0.291,
    // up to 2 Hz 0.082 / 0.083 to 0.080 / 0.075, 20 dB fades a second 0.220 / 0.189 to 0.218 /
    // 0.173, a pitch wobble of 50 Hz 0.012 / 0.004 to 0.008 / 0.004 (1.05: between the two).
    static constexpr double kClockWindowStretch = 1.1;

    // A mark of `samples` key-down samples whose envelope stood `signalToFloor` times above
    // the floor, `fading` when the squelch calls the signal fading. Re-estimates the dot at once.
    void addMark(double samples, double signalToFloor, bool fading = false);
    // A key-up of `samples` between two marks.
    void addGap(double samples);
    // A key edge `samples` from the start (any fixed origin), for the element clock.
    void addEdge(double samples) { clock_.add(samples); }
    // The edges start again from a new origin.
    void clearEdges() { clock_.clear(); }
    // A dot given from outside that the marks do not move while it is given (a weak machine
    // sender's slot clock, which noise does not chop as it chops the marks); nullopt gives the
    // dot back to the marks.
    void holdDot(std::optional<double> samples);
    bool dotHeld() const { return held_; }
    // A dot the marks may not take the dot far from (nullopt: none): they may follow it, and
    // the element clock may set it, but a dot from the marks kGuardedDotRatio times it or more,
    // or as far under it, is refused.
    void guardDot(std::optional<double> samples) { guard_ = samples.value_or(0.0); }
    bool dotGuarded() const { return guard_ > 0.0; }
    static constexpr double kGuardedDotRatio = 2.0;
    // The dot in samples, once a dozen marks are in.
    std::optional<double> dotSamples() const { return dot_; }
    // timeBase for two windows a dot: dot samples / 2 - 1 (with the clock's dot, a little more).
    std::optional<std::int32_t> suggestedTimeBase() const;
    std::size_t marks() const { return count_; }
    // The dot is the element clock's (see kLeastClockFit).
    bool clocked() const { return clocked_; }
    // letterPause and wordSpacing for a sender whose letter gaps are clearly longer than three
    // dots, from the gaps between letters and words; nullopt for the code's own spacing, which
    // the default settings already decode.
    struct Spacing {
        std::int16_t letterPause = 0;
        std::int16_t wordSpacing = 0;
        bool operator==(const Spacing&) const = default;
    };
    std::optional<Spacing> suggestedSpacing() const;
    // The gaps so far are those of a stretch of signal looked at whole before any of it is
    // decoded (the first seconds, held): a mildly stretched spacing is taken from
    // kSettledLetterGaps letter gaps, rather than waiting for kGaps / 4 while its first words go
    // out with a blank after each letter. Once taken it stays as one taken from more.
    void settleSpacing();
    void reset();

    static constexpr std::size_t kGaps = 64;          // recent gaps the spacing looks at
    static constexpr std::size_t kMinLetterGaps = 4;  // fewest letter or word gaps it uses
    // From this many on the letter gap is a low share of them; before, the shortest, so that a
    // few words of the code's own spacing are not taken for stretched letter gaps.
    static constexpr std::size_t kShareLetterGaps = 8;
    // A letter gap this long is stretched, measured against the gaps inside letters as a dot;
    // below kPlainlyStretchedLetterDots only from kGaps / 4 letter gaps on. A spacing taken
    // stays down to kKeptLetterDots.
    static constexpr double kStretchedLetterDots = 3.5;
    static constexpr double kPlainlyStretchedLetterDots = 5.0;
    static constexpr double kKeptLetterDots = 3.25;
    static constexpr double kLetterGapShare = 0.3;  // the letter gap among the gaps
    // The fewest letter gaps settleSpacing takes a mild stretch from: ten seconds of letters at
    // 20 WPM and gaps at 17 hold 9 to 17 among the last kGaps gaps; the code's own spacing
    // measured at most 3.37 dots on seeds 1-8 of the families that do not fade (a fade that
    // takes a mark stretches the gaps around it). Against kGaps / 4, on seeds
    // 1-8 / 9-16 / 201-240 of farnsworth-mild: 0.024 / 0.027 / 0.023 to 0.000 / 0.002 /
    // 0.002 (10: 0.011 / 0.014), flutter5-10Hz 0.096 / 0.115 to 0.093 / 0.114, every other
    // family and the grid as they were.
    static constexpr std::size_t kSettledLetterGaps = 8;

private:
    struct Mark {
        double samples = 0.0;
        double signalToFloor = 0.0;
    };
    void estimate();
    // While fading: answers whether the clock, searched near the marks' `dot`, sets the dot or
    // holds it.
    bool followClock(double dot);
    // The dot from the newest n marks; `clarity` gets the mean signal to floor of those used.
    double dotOfNewest(std::size_t n, double& clarity);
    // The share of the newest n marks within kFitLog of one or three times `dot`.
    double fitShare(std::size_t n, double dot, double within) const;

    std::array<Mark, kMarks> ring_{};
    std::size_t next_ = 0;
    std::size_t count_ = 0;
    std::array<Mark, kMarks> scratch_{};
    std::array<double, kMarks> lengths_{};
    std::array<double, kMarks> logLengths_{};  // the logarithms of lengths_, taken once
    std::optional<double> dot_;
    bool fading_ = false;
    EdgeClock clock_;
    bool clocked_ = false;          // the dot is the clock's
    bool held_ = false;             // the dot is one given (holdDot)
    double guard_ = 0.0;            // the dot guarded (guardDot), 0 if none
    double lastClock_ = 0.0;        // the clock at the mark before, 0 if it did not fit
    std::size_t steadyClocks_ = 0;  // marks since, over which it held
    std::array<double, kGaps> gaps_{};
    std::size_t nextGap_ = 0;
    std::size_t gapCount_ = 0;
    mutable std::array<double, kGaps> gapScratch_{};
    // suggestedSpacing, asked for at every window, made afresh only after a new gap or dot.
    // `leastMild`: the fewest letter gaps a spacing below kPlainlyStretchedLetterDots is taken
    // from.
    std::optional<Spacing> spacingOfGaps(std::size_t leastMild = kGaps / 4) const;
    mutable std::optional<Spacing> spacing_;
    mutable bool spacingStale_ = true;
};

// The speed in words a minute (PARIS: a dot lasts 1.2 s / WPM) of the dot estimate at `rateHz`,
// rounded; nothing before an estimate.
std::optional<int> wordsPerMinute(const AutoSpeed& speed, int rateHz);

// What automatic speed has done to the decoder's window and spacing so far.
struct AutoSpeedHandOver {
    std::optional<std::int32_t> timeBase;  // the value it set last
    bool operatorHasSpeed = false;         // a key changed timeBase: it sets nothing more
    std::int32_t replacedTimeBase = 0;     // the operator's timeBase before the first value set
    // The same for letterPause and wordSpacing, which go together.
    std::optional<AutoSpeed::Spacing> spacing;
    bool operatorHasSpacing = false;
    AutoSpeed::Spacing replacedSpacing;
};

// Sets settings.timeBase to the speed's suggestion when there is a new one. A timeBase that is
// no longer the value set last was changed by a key: from then on the operator has the speed for
// the rest of the run. letterPause and wordSpacing follow the spacing's suggestion the same way,
// handed to the operator by a key that changes either. Answers whether a setting changed.
bool handOverAutoSpeed(const AutoSpeed& speed, AutoSpeedHandOver& handOver, Settings& settings);

// The settings to keep for the next run: the window and spacing set automatically are this
// run's own, so the operator's values they replaced are kept, unless a key has changed them
// since.
Settings settingsToKeep(const AutoSpeedHandOver& handOver, const Settings& settings);

}  // namespace keldora

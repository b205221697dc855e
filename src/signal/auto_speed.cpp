#include "signal/auto_speed.h"

#include <algorithm>
#include <cmath>

namespace keldora {

namespace {

double median(std::span<double> values) {
    if (values.empty()) {
        return 0.0;
    }
    const std::size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid),
                     values.end());
    return values[mid];
}

// How far a mark of `dots` dots is from a dot or a dash, in log length.
double offElement(double dots) {
    return std::min(std::abs(std::log(dots)), std::abs(std::log(dots / 3.0)));
}

}  // namespace

void AutoSpeed::reset() {
    next_ = 0;
    count_ = 0;
    dot_.reset();
    clock_.clear();
    clocked_ = false;
    held_ = false;
    guard_ = 0.0;
    lastClock_ = 0.0;
    steadyClocks_ = 0;
    nextGap_ = 0;
    gapCount_ = 0;
    spacing_.reset();
    spacingStale_ = true;
}

void AutoSpeed::addGap(double samples) {
    gaps_[nextGap_] = samples;
    nextGap_ = (nextGap_ + 1) % kGaps;
    gapCount_ = std::min(gapCount_ + 1, kGaps);
    spacingStale_ = true;
}

std::optional<AutoSpeed::Spacing> AutoSpeed::suggestedSpacing() const {
    if (spacingStale_) {
        spacing_ = spacingOfGaps();
        spacingStale_ = false;
    }
    return spacing_;
}

void AutoSpeed::settleSpacing() {
    if (!spacing_ || spacingStale_) {
        spacing_ = spacingOfGaps(kSettledLetterGaps);
        spacingStale_ = false;
    }
}

std::optional<AutoSpeed::Spacing> AutoSpeed::spacingOfGaps(std::size_t leastMild) const {
    if (!dot_) {
        return std::nullopt;
    }
    // The gaps inside letters measure what the detector adds to every gap (noise and a slow
    // envelope eat the edges of marks): a dot when it adds nothing. Shorter gaps are marks that
    // noise broke, not gaps of the code.
    std::size_t inside = 0;
    for (std::size_t i = 0; i < gapCount_; ++i) {
        if (gaps_[i] >= 0.5 * *dot_ && gaps_[i] < 2.0 * *dot_) {
            gapScratch_[inside++] = gaps_[i] / *dot_;
        }
    }
    const double insideDots =
        inside >= kMinLetterGaps ? median(std::span<double>(gapScratch_.data(), inside)) : 1.0;
    // Gaps of two dots or more end a letter; most of them are letter gaps, so a low share of
    // them is one, clear of the word gaps and of the gaps that a mark lost in noise or a fade
    // lengthens; those clearly longer are word gaps.
    std::size_t n = 0;
    for (std::size_t i = 0; i < gapCount_; ++i) {
        if (gaps_[i] >= 2.0 * *dot_) {
            gapScratch_[n++] = gaps_[i] / *dot_;
        }
    }
    if (n < kMinLetterGaps) {
        return std::nullopt;
    }
    const std::span<double> ends(gapScratch_.data(), n);
    const auto low = n < kShareLetterGaps
                         ? std::ptrdiff_t{0}
                         : static_cast<std::ptrdiff_t>(kLetterGapShare * static_cast<double>(n));
    std::nth_element(ends.begin(), ends.begin() + low, ends.end());
    const double letter = ends[static_cast<std::size_t>(low)];
    // Measured against the gaps inside letters, as a dot: a letter gap only a little long is
    // taken from more gaps, and a spacing once taken stays until the gaps are plainly the code's
    // own, so that it does not come and go with each new gap.
    const double stretch = letter - insideDots + 1.0;
    const double from = spacing_ ? kKeptLetterDots : kStretchedLetterDots;
    if (stretch < from || (stretch < kPlainlyStretchedLetterDots && !spacing_ && n < leastMild)) {
        return std::nullopt;
    }
    std::size_t words = 0;
    for (const double g : ends) {
        if (g > 1.6 * letter) {
            gapScratch_[words++] = g;  // ends is not used again
        }
    }
    const double word =
        words >= 2 ? median(std::span<double>(gapScratch_.data(), words)) : letter * 7.0 / 3.0;
    // Two windows a dot: a letter ends after two dots of silence, well clear of the one-dot
    // gaps inside it; a word after the geometric mean of the letter and word gaps.
    constexpr std::int16_t kLetterPause = 4;
    const double wordWindows = 2.0 * std::sqrt(letter * word);
    const auto spacing =
        static_cast<std::int16_t>(std::clamp(std::lround(wordWindows / kLetterPause), 2L, 99L));
    return Spacing{kLetterPause, spacing};
}

void AutoSpeed::addMark(double samples, double signalToFloor, bool fading) {
    fading_ = fading;
    ring_[next_] = Mark{samples, signalToFloor};
    next_ = (next_ + 1) % kMarks;
    count_ = std::min(count_ + 1, kMarks);
    estimate();
}

std::optional<std::int32_t> AutoSpeed::suggestedTimeBase() const {
    if (!dot_) {
        return std::nullopt;
    }
    const double dot = clocked_ && fading_ ? kClockWindowStretch * *dot_ : *dot_;
    return std::max<std::int32_t>(static_cast<std::int32_t>(std::lround(dot / 2.0)) - 1, 0);
}

void AutoSpeed::holdDot(std::optional<double> samples) {
    held_ = samples.has_value();
    if (samples && (!dot_ || *samples != *dot_)) {
        dot_ = *samples;
        clocked_ = false;
        spacingStale_ = true;
    }
}

void AutoSpeed::estimate() {
    if (count_ < kMinMarks || held_) {
        return;
    }
    double clarity = 0.0;
    double dot = dotOfNewest(count_, clarity);
    // A new speed shows in marks that are neither a dot nor a dash of the dot known: only such
    // a mark makes the newest ones worth a look.
    const double newest = ring_[(next_ + kMarks - 1) % kMarks].samples;
    const bool newestFits = dot_ && offElement(newest / *dot_) < kFitLog;
    if (count_ >= 2 * kRecentMarks && !newestFits) {
        // A sender who changes speed: the newest marks alone tell a clearly different dot, so
        // the older ones are dropped instead of outvoting them for another ring's worth. Noise
        // that slips through makes short, faint marks: those must not take the speed. Marks at
        // a higher speed are fainter in the wide detector too, which smooths them, so marks
        // that are nearly all dots and dashes of the new dot may be fainter than the ring's.
        // While fading the quick window is not asked: ten marks with chopped ones among them
        // told a new speed too often (flutter 5-10 Hz 0.434/0.374 to 0.422/0.365).
        for (const auto& [n, fitting] :
             {std::pair{kQuickMarks, kQuickFit}, std::pair{kRecentMarks, kRecentFit}}) {
            double recentClarity = 0.0;
            const double recent = dotOfNewest(n, recentClarity);
            if (std::abs(recent - dot) <= kSpeedChange * dot || (fading_ && n == kQuickMarks)) {
                continue;
            }
            const bool clear = recentClarity >= kRecentClarity * clarity && n == kRecentMarks;
            const bool fits =
                recentClarity >= kFittingClarity * clarity &&
                recentClarity >= kFittingLeastClarity &&
                fitShare(n, recent, n == kQuickMarks ? kQuickFitLog : kFitLog) >= fitting;
            if (!clear && !fits) {
                continue;
            }
            // While fading, a run of dots with a fragment of a chopped mark passes for dashes
            // and dots of a third of the dot: newest marks that fit the known dot as well are
            // no new speed.
            if (fading_ && dot_ && fitShare(n, *dot_, kFitLog) >= fitting) {
                continue;
            }
            for (std::size_t j = 0; j < n; ++j) {
                scratch_[n - 1 - j] = ring_[(next_ + kMarks - 1 - j) % kMarks];
            }
            std::copy_n(scratch_.begin(), n, ring_.begin());
            next_ = n % kMarks;
            count_ = n;
            dot = recent;
            // The edges went at the old speed too.
            clock_.clear();
            clocked_ = false;
            // The gaps went at the old speed: measured in the new dot, they would pass for
            // stretched letter gaps.
            gapCount_ = 0;
            nextGap_ = 0;
            break;
        }
    }
    // While fading, a full ring whose dot turns to a third of the known one (or three times it)
    // took a few fragments of chopped marks for the dots and the dots for the dashes, or the
    // other way. Rayleigh flutter of 5-10 Hz: 0.441/0.399 to 0.434/0.374 (seeds 1-8/9-16), the
    // grid as it was; unguarded by fading it doubled the grid's error (0.0094 to 0.0198).
    const bool tripled = fading_ && dot_ && count_ == kMarks &&
                         std::min(std::abs(std::log(3.0 * dot / *dot_)),
                                  std::abs(std::log(dot / (3.0 * *dot_)))) < kFitLog;
    // While fading, the clock's dot holds once it has one, unless a new speed dropped it.
    if (fading_ && followClock(dot)) {
        return;
    }
    if (tripled) {
        return;
    }
    if (guard_ > 0.0 && (dot >= kGuardedDotRatio * guard_ || dot * kGuardedDotRatio <= guard_)) {
        return;
    }
    if (!dot_ || std::abs(dot - *dot_) > kChangeToFollow * *dot_) {
        dot_ = dot;
        clocked_ = false;
        spacingStale_ = true;
    }
}

bool AutoSpeed::followClock(double dot) {
    if (clocked_ && clock_.edges() < EdgeClock::kLeastEdges) {
        return true;  // the edges start afresh: the clock's dot holds meanwhile
    }
    const std::optional<EdgeClock::Fit> c = clock_.fit(dot);
    // The marks' dot, or a multiple of it: chopped marks may take it to a third of the clock.
    const auto nearMarks = [&](double period) {
        return std::abs(period - dot) <= kClockFromMarks * dot ||
               std::ranges::any_of(kClockMultiplesOfMarks, [&](double multiple) {
                   return std::abs(period - multiple * dot) <= kClockFromMarks * multiple * dot;
               });
    };
    if (!c || c->fit < kLeastClockFit || c->agreement < kLeastClockAgreement ||
        !nearMarks(c->period)) {
        lastClock_ = 0.0;
        steadyClocks_ = 0;
        return clocked_;
    }
    steadyClocks_ =
        std::abs(c->period - lastClock_) <= kSteadyClock * c->period ? steadyClocks_ + 1 : 0;
    lastClock_ = c->period;
    if (steadyClocks_ < kSteadyClockMarks) {
        return clocked_;
    }
    if (!clocked_ || std::abs(c->period - *dot_) > kClockChangeToFollow * *dot_) {
        dot_ = c->period;
        spacingStale_ = true;
    }
    clocked_ = true;
    return true;
}

double AutoSpeed::fitShare(std::size_t n, double dot, double within) const {
    std::size_t fit = 0;
    for (std::size_t j = 0; j < n; ++j) {
        const double r = ring_[(next_ + kMarks - 1 - j) % kMarks].samples / dot;
        const double off = offElement(r);
        fit += off < within ? 1 : 0;
    }
    return static_cast<double>(fit) / static_cast<double>(n);
}

double AutoSpeed::dotOfNewest(std::size_t n, double& clarity) {
    // The clearest marks: the best 40 % by signal to floor, at least a dozen.
    std::size_t clear = std::clamp<std::size_t>(
        static_cast<std::size_t>(std::lround(kClearShare * static_cast<double>(n))),
        std::min(kMinMarks, n), n);
    for (std::size_t j = 0; j < n; ++j) {
        scratch_[j] = ring_[(next_ + kMarks - 1 - j) % kMarks];
    }
    std::nth_element(
        scratch_.begin(), scratch_.begin() + static_cast<std::ptrdiff_t>(clear - 1),
        scratch_.begin() + static_cast<std::ptrdiff_t>(n),
        [](const Mark& x, const Mark& y) { return x.signalToFloor > y.signalToFloor; });
    clarity = 0.0;
    for (std::size_t i = 0; i < clear; ++i) {
        lengths_[i] = scratch_[i].samples;
        clarity += scratch_[i].signalToFloor / static_cast<double>(clear);
    }
    std::span<double> lengths(lengths_.data(), clear);
    std::sort(lengths.begin(), lengths.end());
    // A mark many times the median is no element of the code: it is left out, or it would pass
    // for the dashes.
    const double medianMark = lengths[clear / 2];
    std::size_t kept = clear;
    while (kept > kMinMarks / 2 && lengths[kept - 1] > kLongestElementMedians * medianMark) {
        --kept;
    }
    lengths = lengths.subspan(0, kept);
    clear = kept;

    // Dots and dashes: the split of the sorted log lengths with the largest between-group
    // variance.
    std::size_t split = 0;
    double dots = 0.0;
    double dashes = 0.0;
    for (;;) {
        double total = 0.0;
        for (std::size_t i = 0; i < clear; ++i) {
            logLengths_[i] = std::log(lengths[i]);
            total += logLengths_[i];
        }
        double below = 0.0;
        double bestScore = -1.0;
        split = 0;
        for (std::size_t s = 1; s < clear; ++s) {
            below += logLengths_[s - 1];
            const double n0 = static_cast<double>(s);
            const double n1 = static_cast<double>(clear - s);
            const double d = below / n0 - (total - below) / n1;
            const double score = n0 * n1 * d * d;
            if (score > bestScore) {
                bestScore = score;
                split = s;
            }
        }
        dots = median(lengths.subspan(0, split));
        dashes = median(lengths.subspan(split));
        // Groups further apart than any weighting are not dots and dashes: a small upper one is
        // a few marks run on over several elements, set apart from the dots and dashes together.
        // Such a mark of 0.9 s among 150 ms dashes and a few 50 ms dots made the dashes the
        // dots of a Farnsworth sender's start.
        if (dashes <= kMostDashDots * dots || split < kMinMarks / 2 ||
            clear - split > std::max<std::size_t>(2, clear / 5)) {
            break;
        }
        lengths = lengths.subspan(0, split);
        clear = split;
        std::sort(lengths.begin(), lengths.end());  // the median took them out of order
    }
    if (dashes >= 2.0 * dots) {
        const double nDots = static_cast<double>(split);
        const double nDashes = static_cast<double>(clear - split);
        return (dots * nDots + dashes / 3.0 * nDashes) / (nDots + nDashes);
    }
    // One group only: dots, unless they are three times the dot already known.
    const double all = median(lengths);
    return dot_ && all > 2.0 * *dot_ ? all / 3.0 : all;
}

std::optional<int> wordsPerMinute(const AutoSpeed& speed, int rateHz) {
    const std::optional<double> dot = speed.dotSamples();
    if (!dot || *dot <= 0.0) {
        return std::nullopt;
    }
    return static_cast<int>(std::lround(1.2 * rateHz / *dot));
}

namespace {

bool handOverSpacing(const AutoSpeed& speed, AutoSpeedHandOver& handOver, Settings& settings) {
    if (handOver.operatorHasSpacing) {
        return false;
    }
    const AutoSpeed::Spacing present{settings.letterPause, settings.wordSpacing};
    if (handOver.spacing && present != *handOver.spacing) {
        handOver.operatorHasSpacing = true;
        return false;
    }
    const std::optional<AutoSpeed::Spacing> suggested = speed.suggestedSpacing();
    if (!suggested && handOver.spacing) {
        // The gaps are the code's own after all: back to the spacing it replaced.
        settings.letterPause = handOver.replacedSpacing.letterPause;
        settings.wordSpacing = handOver.replacedSpacing.wordSpacing;
        handOver.spacing.reset();
        return true;
    }
    if (!suggested || suggested == handOver.spacing) {
        return false;
    }
    if (!handOver.spacing) {
        handOver.replacedSpacing = present;
    }
    settings.letterPause = suggested->letterPause;
    settings.wordSpacing = suggested->wordSpacing;
    handOver.spacing = suggested;
    return true;
}

bool handOverWindow(const AutoSpeed& speed, AutoSpeedHandOver& handOver, Settings& settings) {
    if (handOver.operatorHasSpeed) {
        return false;
    }
    if (handOver.timeBase && settings.timeBase != *handOver.timeBase) {
        handOver.operatorHasSpeed = true;
        return false;
    }
    const std::optional<std::int32_t> suggested = speed.suggestedTimeBase();
    if (!suggested || suggested == handOver.timeBase) {
        return false;
    }
    if (!handOver.timeBase) {
        handOver.replacedTimeBase = settings.timeBase;
    }
    settings.timeBase = *suggested;
    handOver.timeBase = suggested;
    return true;
}

}  // namespace

bool handOverAutoSpeed(const AutoSpeed& speed, AutoSpeedHandOver& handOver, Settings& settings) {
    const bool window = handOverWindow(speed, handOver, settings);
    return handOverSpacing(speed, handOver, settings) || window;
}

Settings settingsToKeep(const AutoSpeedHandOver& handOver, const Settings& settings) {
    Settings kept = settings;
    // A timeBase other than the one set last was set by a key, even before the next window
    // noticed it.
    if (handOver.timeBase && !handOver.operatorHasSpeed &&
        settings.timeBase == *handOver.timeBase) {
        kept.timeBase = handOver.replacedTimeBase;
    }
    if (handOver.spacing && !handOver.operatorHasSpacing &&
        AutoSpeed::Spacing{settings.letterPause, settings.wordSpacing} == *handOver.spacing) {
        kept.letterPause = handOver.replacedSpacing.letterPause;
        kept.wordSpacing = handOver.replacedSpacing.wordSpacing;
    }
    return kept;
}

}  // namespace keldora

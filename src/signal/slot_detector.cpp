#include "signal/slot_detector.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace keldora {

namespace {

// The clock is searched from kPeriodLeast to kPeriodMost times the dot learnt, which a weak
// signal's noise makes short by a fifth and more, in steps of kPeriodStep in log period and at
// kPhases phases a period. Over a window of 40 dots a period off by a sixth of a step puts the
// last slots a tenth of a dot away. On seeds 101-140 of the snr-10dB family alone, 0.0025 and
// 24 phases 0.354, 0.005 and 16 0.366; a finer search about the best, weighted to the stretch
// decided, 0.362.
constexpr double kPeriodLeast = 0.8;
constexpr double kPeriodMost = 1.5;
constexpr double kPeriodStep = 0.0035;
constexpr int kPhases = 24;
// Where the dot is a machine sender's element clock from the key's edges (deep fast fades, see
// ConditionedSource), the period is searched within kClockedDotSpan of it: the fades move the
// slots' energy from one period to another more than a sender's clock strays. Seeds 1-8 / 9-16
// of the families, against the search above: 20 dB fades a second at 10 dB SNR 0.045 / 0.059
// to 0.045 / 0.046, seeds 101-140 / 201-240 of that family alone 0.046 / 0.048 to 0.042 /
// 0.044; flutter of 5-10 Hz 0.098 / 0.114 to 0.094 / 0.108 (101-130 alone 0.106 to 0.099), up
// to 2 Hz 0.052 / 0.053 to 0.052 / 0.050, 30 dB fades every half second at 10 dB SNR 0.917 /
// 0.948 to 0.914 / 0.953, the grid 0.0066 / 0.0091 to 0.0066 / 0.0092 (a weak 18 WPM sender in
// slow deep fades, noise twice its peak, 0.28 to 0.34; seeds 17-28 as they were). Within 1 %,
// 3 % or 6 %: 0.043 / 0.042, 0.042 / 0.043, 0.043 / 0.045 on 101-140 / 201-240; only where the
// slots' energy within the span is within 0.5 % or 1.5 % of the most over the whole search:
// 0.045 / 0.046, 0.043 / 0.045; gated by the white noise's share as well: that grid sender
// alike.
constexpr double kClockedDotSpan = 0.02;

// A slot is key-down above this share of the way from the space slots' level to the mark
// slots': the magnitude of noise alone is Rayleigh, of a mark and noise Rice, so the best
// slicer sits below the midpoint. On seeds 1-8, against 0.5: snr-10dB 0.405 to 0.381, snr-8dB
// 0.056 to 0.051 (slots everywhere the wide hold is).
constexpr double kMarkShare = 0.4;
// The mark slots must stand this far over the space slots: noise alone, sliced the same way,
// reaches 2.5 in the mean and 3.5 once in a hundred windows; a signal at -10 dB in 2500 Hz at
// 20 WPM 4 to 4.6.
constexpr double kLeastContrast = 3.5;
// And the slots within kLocalSlots of the stretch decided must reach kLocalShare of the way from
// the space level to the mark level in the mean: past a signal's end the window still holds its
// marks, but noise alone around the stretch.
constexpr double kLeastExcess = 1.5;  // see decide()
constexpr double kLocalSlots = 8.0;
constexpr double kLocalShare = 0.2;
// While fading, a slot at the bottom of a fade (the largest of it and its kFadingReach
// neighbours each side under kFadingBottom noise means, and a slot above that within
// kFadingFlank slots before it and after it) is key-down above kFadingShare of that largest and
// kFadingFloor noise means; elsewhere the key stays as the slicer cut it. Seeds 1-8 / 9-16, 20
// dB fades a second at 10 dB SNR: 0.161 to 0.072 / 0.138 to 0.079. Without the flanks, the
// noise before and after a signal made dots (0.094 on seeds 1-8, flutter up to 2 Hz 0.085
// against 0.080); flanks of 6, 10 or 15 slots 0.122, 0.086 and 0.072 (the grid 0.0076); a
// floor of 2, 2.3, 2.7 or 3 noise means 0.120, 0.087, 0.105, 0.143; a share of 0.3 or 0.5
// 0.088, 0.093; two neighbours each side 0.110 (flutter as it was); a bottom of 10 alike.
constexpr std::int64_t kFadingReach = 1;
constexpr double kFadingShare = 0.4;
constexpr double kFadingFloor = 2.5;
constexpr double kFadingBottom = 8.0;
constexpr std::int64_t kFadingFlank = 12;
// There, the slots of the window are decided together as whole characters (SlotSequence), from
// each slot's log ratio to that slicer, held within kFadingRatioMost (the search cares only for
// the ratios' shares of each other: a scale would change nothing); where the fades swing deep
// (see ConditionedSource), up to slots under kFadingDeepBottom noise means. Seeds 1-8 / 9-16 /
// 101-140 of the family alone, 20 dB fades a second at 10 dB SNR: 0.066 / 0.075 / 0.096 to
// 0.052 / 0.064 / 0.073; flutter of 5-10 Hz 0.175 / 0.179 / 0.171 to 0.177 / 0.183 / 0.176,
// up to 2 Hz 0.056 / 0.049 to 0.056 / 0.052, the grid as it was. Measured before the squelch
// told fading by the white noise (seeds 1-8 / 9-16 / 101-140, 20 dB a second 0.072 / 0.076 /
// 0.104 to 0.067 / 0.063 / 0.082, flutter of 5-10 Hz 0.313 / 0.268 / 0.293 to 0.314 / 0.273 /
// 0.298): under kFadingBottom everywhere, 20 dB a second 0.069 / 0.074 / 0.088 (flutter
// alike); wherever flanked, at any swing: 0.071 / 0.051 / 0.082, but flutter of 5-10 Hz 0.359
// / 0.351 / 0.351; under 16 or 24 noise means at any swing: 101-140 0.078 / 0.078, flutter
// 0.316 / 0.333. Only on a steady clock (as the steady path): no gain. Ratios within 0.25
// or 0.125 of the log ratio: 0.083 / 0.085 on 101-140 (where flanked); the slicer of the
// slots up to two each side (under kFadingBottom): 0.125. A Rice to Rayleigh ratio at the largest
// level near a slot took the fade's own slope for noise (0.8 and more).
constexpr double kFadingRatioMost = 0.5;
constexpr double kFadingDeepBottom = 12.0;
// Where the fades swing deep, the slots' slicer stands kFadingDeepFloor noise means up at
// least. Seeds 1-8 / 9-16 of the families, once the slots kept to the sender's clock there
// (see kClockedDotSpan), against kFadingFloor: 20 dB fades a second 0.045 / 0.046 to 0.039 /
// 0.043, seeds 101-140 / 201-240 of that family alone 0.042 / 0.044 to 0.038 / 0.044; 30 dB
// fades every half second at 10 dB SNR 0.914 / 0.953 to 0.905 / 0.940, flutter up to 2 Hz
// 0.052 / 0.050 to 0.052 / 0.049, the grid 0.0066 / 0.0092 to 0.0066 / 0.0091, every other
// family as it was. 2.4: 0.041 / 0.043, 0.041 / 0.044; 2.2: 0.040 / 0.043 on 101-140 /
// 201-240; 2.1 and 2.0: 0.042 / 0.048, 0.049 / 0.053 (noise at the bottoms taken for dots);
// 2.8: 0.059 / 0.059. The share of the largest level near a slot at 0.33 or 0.47 instead of
// kFadingShare: 0.042 / 0.043, 0.044 / 0.045.
constexpr double kFadingDeepFloor = 2.3;
// Where the fades take the marks into the noise (ConditionedSource, intoNoise), the level of a
// mark at a bottom is about the noise's: a slot's ratio is then its log-likelihood of a mark of
// the largest level near it (at least the noise's spread) in Rice noise against the noise alone,
// Rayleigh, held within kIntoNoiseRatioMost, and the slots decided reach up to
// kIntoNoiseBottom noise means. (Gated so: unlike everywhere while fading, above.) Measured with
// the gate on from 0.12 and off under 0.09, before deep fades held the dot learnt: seeds 1-8 /
// 9-16, 30 dB fades every half second at 10 dB SNR: 0.942 / 0.964 to 0.909 / 0.948, every other
// family and the grid as they were (0.909 / 0.947 with the exact function used now). Bottoms
// to 6 noise means: 0.902 / 0.946, but 20 dB fades a second at 10 dB 0.064 to 0.066 on seeds 9-16;
// to 12: 0.933 / 0.952. Held within 1.5 or 6: 0.912 / 0.951, 0.906 / 0.948. The ratio everywhere
// while fading, not only past the gate: 30 dB fades 0.921 but 20 dB fades 0.244 (seeds 101-116 of
// the families alone, 0.082 before). A bias towards marks at the bottoms lowers the error rate
// further (0.85 on seeds 101-116 at -1.5) only by handing out fewer characters: fewer of those sent
// come out right (LCS 0.45 to 0.32).
constexpr double kIntoNoiseRatioMost = 3.0;
constexpr double kIntoNoiseBottom = 8.0;

// Without a clock, each window votes for a period: the longest of periods up to kWideMost times
// the dot learnt, in steps of kWideStep and at kWidePhases phases, that is the most energy
// within kWidePeak steps either side and holds kWideShare of the most of them all, searched
// finely about it. Periods of a half or a third of the sender's hold as much as his own (their
// slots split his), and a clock off his holds less; the dot learnt from a weak signal's marks
// was now and then a third or a quarter of his from the start. Once kVotesNeeded of the last
// 16 windows vote within kClockAgreement of a period, their mean is the sender's clock: from
// then on the period is searched only within kClockSpan of it and follows the windows decided
// by kClockFollow of the difference, until kClockLostWindows windows in a row (4 s) are
// undecided. The clock is the dot as well (see AutoSpeed::holdDot): noise chops a weak
// signal's marks, and the marks' dot fell to a half or a third of the sender's now and then,
// the slots' search with it. On seeds 1-8 / 9-16, against the marks' dot throughout: snr-10dB
// 0.201 / 0.241 to 0.138 / 0.145, snr-8dB 0.038 / 0.025 to 0.024 / 0.008, snr-12dB 0.87 /
// 0.91 to 0.55 / 0.67, the grid 0.0074 / 0.0101 to 0.0071 / 0.0097; on seeds 101-160 of the
// snr-10dB family alone 0.331 to 0.166 (0.197 with the clock from eight windows decided in a
// row near the dot learnt alone). With periods up to 3 dots, 8 votes and a share of 0.95:
// 0.168; 6 or 10 votes 0.179, a share of 0.9 0.227, of 1.0 (the most energy) 0.189. Taken for
// the window's own slots too, before the clock, the votes cost the grid's jittered weak
// senders (0.0076).
constexpr double kClockAgreement = 0.01;
constexpr double kClockSpan = 0.03;
constexpr double kClockFollow = 0.1;
constexpr int kClockLostWindows = 16;
constexpr std::size_t kVotesNeeded = 8;
constexpr double kWideMost = 4.5;
constexpr double kWideStep = 0.01;
constexpr int kWidePhases = 12;
constexpr double kWideShare = 0.95;
constexpr int kWidePeak = 3;
// A shorter dot given to search the votes from (decide's voteDot) counts down to this share of
// the dot learnt.
constexpr double kVoteDotLeast = 0.5;
// With a clock that the windows' periods keep to within kSteadySpread in the mean, the slots of
// the window are decided together, as the key of whole characters of the code (SlotSequence),
// from each slot's log-likelihood ratio of key-down to key-up (first its level against the mark
// and the space slots' means and spreads, taken as normal; now see write()). On seeds 1-8 /
// 9-16, against each slot sliced alone: snr-10dB 0.138 / 0.145 to 0.096 / 0.098, snr-8dB 0.024 /
// 0.008 to 0.016 / 0.006, snr-6dB 0.002 / 0.010 to 0.000 / 0.010, snr-12dB 0.55 / 0.67 to 0.49 /
// 0.60, the grid 0.0071 / 0.0097 to 0.0069 / 0.0097; seeds 101-160 of snr-10dB alone 0.166 to
// 0.107. A machine sender's windows stray 0.15 to 0.3 % from his clock, the grid's weak senders of
// a 0.2 hand's jitter 1.7 to 1.9 %: without the limit those copied worse (the grid 0.0103 on seeds
// 9-16). At most kSequenceSlots slots a window (a dot of 11 ms at the most).
constexpr double kSteadySpread = 0.006;
// Decided so, a window needs less contrast (noise alone no longer chooses its clock). On seeds
// 1-8 / 9-16, against kLeastContrast: snr-10dB 0.096 / 0.098 to 0.089 / 0.098, snr-12dB 0.49 /
// 0.60 to 0.33 / 0.48, snr-8dB 0.016 / 0.006 to 0.019 / 0.006, the grid alike; seeds 101-160
// of snr-10dB alone 0.107 to 0.102, of snr-8dB 0.028 to 0.029 (2.5: snr-10dB 0.101). With
// the weak signal's output gate as well (ConditionedSource): snr-10dB 0.057 / 0.071, snr-8dB
// 0.014 / 0.006, snr-6dB 0.000 / 0.001, the grid 0.0067 / 0.0096.
constexpr double kSteadyLeastContrast = 3.0;
constexpr std::size_t kSequenceSlots = 256;
// There each slot is weighed against the phase of the mark slots within this many slots either
// side as well (see write()). Seeds 1-8 / 9-16 / 101-160 of the family alone, against its
// magnitude alone: snr-10dB 0.045 / 0.053 / 0.058 to 0.029 / 0.031 / 0.040, snr-8dB 0.008 /
// 0.002 / 0.0067 to 0.007 / 0.002 / 0.0049, snr-12dB 0.265 / 0.334 to 0.220 / 0.286, the grid
// 0.0065 / 0.0097 to 0.0065 / 0.0096. The phase's ratio alone (not averaged with the
// magnitude's): snr-10dB 0.030 / 0.024 / 0.038 but snr-8dB 0.010 / 0.006; 2, 3, 5, 6 or 8 slots
// either side: 0.044, 0.044, 0.039, 0.042, 0.044 on 101-160.
constexpr std::int64_t kCoherentSlots = 4;
// There a rare character (brackets, quotes, the accented letters: see SlotSequence) costs this
// much log-likelihood, the odds of one against a letter's. Seeds 1-8 / 9-16 / 101-160 of
// snr-10dB alone: 0.046 / 0.053 / 0.059 to 0.045 / 0.053 / 0.058, snr-12dB 0.270 / 0.338 to
// 0.265 / 0.334, the grid as it was; 2 or 8: 0.058 on 101-160.
constexpr double kRareCost = 4.0;

// ln I0(x) for x >= 0: the series' sum up to kBesselLargest, its asymptote beyond (within
// 1e-4 there).
constexpr double kBesselLargest = 50.0;
double logBesselI0(double x) {
    return x < kBesselLargest ? std::log(std::cyl_bessel_i(0.0, x))
                              : x - 0.5 * std::log(2.0 * std::numbers::pi * x);
}

}  // namespace

SlotDetector::SlotDetector(std::size_t span)
    : samples_(std::bit_ceil(std::max<std::size_t>(span, 2))),
      mask_(samples_.size() - 1),
      sequence_(kSequenceSlots) {
    ratios_.reserve(kSequenceSlots);
    sequenceKey_.reserve(kSequenceSlots);
    prefix_.reserve(samples_.size() + 1);
    slotLevels_.reserve(samples_.size());
    slotSums_.reserve(samples_.size());
    wide_.reserve(
        static_cast<std::size_t>(std::log(kWideMost / (kVoteDotLeast * kPeriodLeast)) / kWideStep) +
        5);
}

void SlotDetector::clear() {
    // What the ring holds from before is never read again: reads stay within [0, position_).
    position_ = 0;
    votes_.fill(0.0);
    undecided_ = 0;
}

bool SlotDetector::decide(std::int64_t first, std::span<std::uint8_t> out, std::int64_t before,
                          double dot, double keyDelay, double fadingNoise, bool deepFading,
                          bool intoNoise, bool dotClocked, double voteDot) {
    const auto capacity = static_cast<std::int64_t>(samples_.size());
    const auto delay = static_cast<std::int64_t>(std::ceil(keyDelay));
    const std::int64_t start =
        std::max<std::int64_t>({first - before, position_ - capacity + delay + 1, 1});
    // Digital silence at the end (the input's end, conditioned to hand out what is held back)
    // is no part of the signal: its slots would stand below any noise.
    std::int64_t end = position_;
    while (end > start &&
           samples_[static_cast<std::size_t>(end - 1) & mask_] == std::complex<float>{}) {
        --end;
    }
    const auto last = first + static_cast<std::int64_t>(out.size());
    if (dot < 2.0 || first < start || last > end) {
        follow(0.0, false);
        return false;
    }
    // The window's samples as running sums, and their mean power (the noise's, nearly: a weak
    // signal adds little to it).
    const std::int64_t from = std::max({start - delay - 1, position_ - capacity, std::int64_t{0}});
    prefix_.clear();
    prefix_.emplace_back();
    double power = 0.0;
    for (std::int64_t i = from; i < end; ++i) {
        const std::complex<float> z = samples_[static_cast<std::size_t>(i) & mask_];
        prefix_.push_back(prefix_.back() + std::complex<double>(z.real(), z.imag()));
        power += std::norm(z);
    }
    power /= static_cast<double>(std::max<std::int64_t>(end - from, 1));
    // The sum of the samples of the key positions [a, b).
    auto sumOf = [&](double a, double b) {
        const auto i = std::clamp<std::int64_t>(std::lround(a - keyDelay), from, end);
        const auto j = std::clamp<std::int64_t>(std::lround(b - keyDelay), from, end);
        return prefix_[static_cast<std::size_t>(j - from)] -
               prefix_[static_cast<std::size_t>(i - from)];
    };
    const auto windowStart = static_cast<double>(start);
    const double windowEnd = static_cast<double>(end) + keyDelay;
    // The first slot boundary in the window of the clock through `boundary`.
    auto firstBoundary = [&](double boundary, double period) {
        return boundary - period * std::floor((boundary - windowStart) / period);
    };
    // The energy that the slots of a clock hold over the noise's: a slot that straddles an edge
    // holds less of a mark's than a whole one. Per period, so that periods compare: the noise
    // in each slot, summed over a period, holds `power` times the period alone.
    auto energyOf = [&](double origin, double period) {
        double energy = 0.0;
        double slots = 0.0;
        for (double f = origin; f + period <= windowEnd; f += period) {
            energy += std::norm(sumOf(f, f + period));
            slots += 1.0;
        }
        return energy / period - slots * power;
    };
    // The best clock of periods from centre * lowest to centre * highest, in steps of `step` in
    // log period and at `phases` phases a period.
    struct Clock {
        double period = 0.0;
        double origin = 0.0;
        double energy = -HUGE_VAL;
    };
    auto search = [&](double centre, double lowest, double highest, double step, int phases) {
        Clock best;
        const auto least = static_cast<int>(std::floor(std::log(lowest) / step));
        const auto most = static_cast<int>(std::ceil(std::log(highest) / step));
        for (int k = least; k <= most; ++k) {
            const double p = centre * std::exp(step * k);
            for (int m = 0; m < phases; ++m) {
                const double o = firstBoundary(windowStart + p * m / phases, p);
                const double energy = energyOf(o, p);
                if (energy > best.energy) {
                    best = {p, o, energy};
                }
            }
        }
        return best;
    };
    const Clock clock =
        clock_ > 0.0 ? search(clock_, 1.0 - kClockSpan, 1.0 + kClockSpan, kPeriodStep, kPhases)
        : dotClocked
            ? search(dot, 1.0 - kClockedDotSpan, 1.0 + kClockedDotSpan, kPeriodStep, kPhases)
            : search(dot, kPeriodLeast, kPeriodMost, kPeriodStep, kPhases);
    const double period = clock.period;
    const double origin = clock.origin;
    const double best = clock.energy;
    // Without a clock, the window's vote for one (see follow) from periods up to kWideMost
    // times the dot learnt: the longest whose slots hold nearly the most energy.
    double vote = 0.0;
    if (clock_ == 0.0) {
        const double lowest = voteDot > 0.0 ? std::clamp(voteDot, kVoteDotLeast * dot, dot) : dot;
        const auto least =
            static_cast<int>(std::floor(std::log(kPeriodLeast * lowest / dot) / kWideStep));
        const auto most = static_cast<int>(std::ceil(std::log(kWideMost) / kWideStep));
        wide_.clear();
        double top = -HUGE_VAL;
        for (int k = least; k <= most; ++k) {
            const double p = dot * std::exp(kWideStep * k);
            double energy = -HUGE_VAL;
            for (int m = 0; m < kWidePhases; ++m) {
                energy = std::max(energy,
                                  energyOf(firstBoundary(windowStart + p * m / kWidePhases, p), p));
            }
            wide_.push_back(energy);
            top = std::max(top, energy);
        }
        const auto n = static_cast<int>(wide_.size());
        for (int k = n - 1; k >= 0; --k) {
            const double energy = wide_[static_cast<std::size_t>(k)];
            bool peak = energy >= kWideShare * top;
            for (int j = std::max(0, k - kWidePeak); peak && j <= std::min(n - 1, k + kWidePeak);
                 ++j) {
                peak = wide_[static_cast<std::size_t>(j)] <= energy;
            }
            if (!peak) {
                continue;
            }
            const Clock c = search(dot * std::exp(kWideStep * (least + k)), std::exp(-kWideStep),
                                   std::exp(kWideStep), kPeriodStep, kPhases);
            const double slots = std::floor((windowEnd - c.origin) / c.period);
            if (slots >= 4.0 && c.energy >= kLeastExcess * slots * power) {
                vote = c.period;
            }
            break;
        }
    }
    // The clock's slots must hold clearly more than noise can: the best clock of noise alone
    // holds 0.5 of the noise's energy a slot in the mean and 1.1 at most over a hundred
    // windows, of a signal at -10 dB in 2500 Hz 2 to 11.
    double slots = 0.0;
    for (double f = origin; f + period <= windowEnd; f += period) {
        slots += 1.0;
    }
    if (slots < 4.0 || best < kLeastExcess * slots * power) {
        follow(vote, false);
        return false;
    }
    slotLevels_.clear();
    slotSums_.clear();
    for (double f = origin; f + period <= windowEnd; f += period) {
        slotSums_.push_back(sumOf(f, f + period) / period);
        slotLevels_.push_back(std::abs(slotSums_.back()));
    }
    double mark = 0.0;
    double space = 0.0;
    double slicer = 0.0;
    const bool steady = clock_ > 0.0 && spread_ < kSteadySpread;
    if (!slice(mark, space, slicer) ||
        mark < (steady ? kSteadyLeastContrast : kLeastContrast) * space) {
        follow(clock_ > 0.0 ? period : vote, false);
        return false;
    }
    if (fadingNoise > 0.0) {
        // A fade's bottom holds marks far under the window's: no share of them is asked.
        return writeFading(first, out, origin, period, std::sqrt(fadingNoise / period), deepFading,
                           intoNoise);
    }
    // A signal around the stretch.
    const double near = static_cast<double>(first) - kLocalSlots * period;
    const double far = static_cast<double>(last) + kLocalSlots * period;
    double nearSum = 0.0;
    double nearSlots = 0.0;
    for (std::size_t k = 0; k < slotLevels_.size(); ++k) {
        const double f = origin + period * static_cast<double>(k);
        if (f + period > near && f < far) {
            nearSum += slotLevels_[k];
            nearSlots += 1.0;
        }
    }
    if (nearSlots == 0.0 || nearSum / nearSlots - space < kLocalShare * (mark - space)) {
        follow(clock_ > 0.0 ? period : vote, false);
        return false;
    }
    const bool written = write(first, out, origin, period, slicer, power);
    follow(clock_ > 0.0 ? period : vote, written);
    return written;
}

void SlotDetector::follow(double period, bool decided) {
    votes_[nextVote_] = period;
    nextVote_ = (nextVote_ + 1) % votes_.size();
    undecided_ = decided ? 0 : undecided_ + 1;
    if (undecided_ >= kClockLostWindows) {
        clock_ = 0.0;
    }
    if (clock_ > 0.0) {
        if (decided) {
            spread_ += kClockFollow * (std::abs(period - clock_) / clock_ - spread_);
            clock_ += kClockFollow * (period - clock_);
        }
        return;
    }
    if (period == 0.0) {
        return;
    }
    std::size_t agreeing = 0;
    double sum = 0.0;
    for (const double v : votes_) {
        if (v > 0.0 && std::abs(v - period) <= kClockAgreement * period) {
            ++agreeing;
            sum += v;
        }
    }
    if (agreeing >= kVotesNeeded) {
        clock_ = sum / static_cast<double>(agreeing);
        spread_ = 0.0;
        for (const double v : votes_) {
            if (v > 0.0 && std::abs(v - period) <= kClockAgreement * period) {
                spread_ += std::abs(v - clock_) / clock_ / static_cast<double>(agreeing);
            }
        }
    }
}

bool SlotDetector::slice(double& mark, double& space, double& slicer) const {
    slicer = 0.0;
    for (const double y : slotLevels_) {
        slicer += y;
    }
    slicer /= static_cast<double>(slotLevels_.size());
    for (int pass = 0; pass < 6; ++pass) {
        double markSum = 0.0, spaceSum = 0.0;
        int marks = 0, spaces = 0;
        for (const double y : slotLevels_) {
            if (y > slicer) {
                markSum += y;
                ++marks;
            } else {
                spaceSum += y;
                ++spaces;
            }
        }
        if (marks == 0 || spaces == 0) {
            return false;
        }
        mark = markSum / marks;
        space = spaceSum / spaces;
        slicer = space + kMarkShare * (mark - space);
    }
    return true;
}

bool SlotDetector::write(std::int64_t first, std::span<std::uint8_t> out, double origin,
                         double period, double slicer, double power) {
    const auto slots = static_cast<std::int64_t>(slotLevels_.size());
    auto slotOf = [&](std::int64_t p) {
        return static_cast<std::int64_t>(std::floor((static_cast<double>(p) - origin) / period));
    };
    if (slotOf(first) < 0 || slotOf(first + static_cast<std::int64_t>(out.size()) - 1) >= slots) {
        return false;
    }
    const bool sequenced =
        clock_ > 0.0 && spread_ < kSteadySpread && slotLevels_.size() <= kSequenceSlots;
    if (sequenced) {
        // A slot of noise alone has a Rayleigh magnitude, of a mark and noise a Rice one: each
        // slot's log-likelihood ratio from the mark's level and the noise's power in a slot,
        // which the window's mean power holds with the marks' share. Against the normal law of
        // the mark and the space slots' means and spreads (seeds 1-8 / 9-16, and 101-160 of the
        // family alone): snr-10dB 0.049 / 0.058 / 0.062 to 0.046 / 0.053 / 0.059, snr-12dB 0.27
        // / 0.35 to 0.27 / 0.34, snr-8dB and the grid as they were; with the noise from the
        // space slots: 0.060 on 101-160, with 0.8 or 1.2 of it 0.059.
        double markSquares = 0.0;
        double marks = 0.0;
        for (const double y : slotLevels_) {
            if (y > slicer) {
                markSquares += y * y;
                marks += 1.0;
            }
        }
        const double duty = marks / static_cast<double>(slotLevels_.size());
        const double markSquare = markSquares / marks;
        const double noise =
            std::max((power - duty * markSquare) / (1.0 - duty / period), 1e-30) / period;
        const double level = std::sqrt(std::max(markSquare - noise, 1e-30));
        ratios_.clear();
        // The tone's phase holds from slot to slot, but for a turn that a pitch a little off
        // the tone's gives it: the turn from the mark slots side by side. Each slot is also
        // weighed against the phase of the mark slots within kCoherentSlots either side, turned
        // to it: a mark's part along that phase is normal about its level, noise's about 0,
        // with half the noise's power. The two ratios are averaged.
        std::complex<double> turn{};
        for (std::size_t k = 1; k < slotSums_.size(); ++k) {
            if (slotLevels_[k] > slicer && slotLevels_[k - 1] > slicer) {
                turn += slotSums_[k] * std::conj(slotSums_[k - 1]);
            }
        }
        const std::complex<double> step = std::abs(turn) > 0.0 ? turn / std::abs(turn) : 1.0;
        const auto n = static_cast<std::int64_t>(slotSums_.size());
        for (std::int64_t k = 0; k < n; ++k) {
            const auto at = static_cast<std::size_t>(k);
            const double y = slotLevels_[at];
            const double rice = logBesselI0(2.0 * level * y / noise) - level * level / noise;
            std::complex<double> reference{};
            std::complex<double> back = 1.0;
            std::complex<double> ahead = 1.0;
            for (std::int64_t d = 1; d <= kCoherentSlots; ++d) {
                back *= step;
                ahead *= std::conj(step);
                if (k - d >= 0 && slotLevels_[at - static_cast<std::size_t>(d)] > slicer) {
                    reference += slotSums_[at - static_cast<std::size_t>(d)] * back;
                }
                if (k + d < n && slotLevels_[at + static_cast<std::size_t>(d)] > slicer) {
                    reference += slotSums_[at + static_cast<std::size_t>(d)] * ahead;
                }
            }
            if (std::abs(reference) == 0.0) {
                ratios_.push_back(rice);
                continue;
            }
            const double along =
                std::real(slotSums_[at] * std::conj(reference)) / std::abs(reference);
            ratios_.push_back(0.5 * (rice + (2.0 * level * along - level * level) / noise));
        }
        sequenceKey_.resize(slotLevels_.size());
        sequence_.decode(ratios_, sequenceKey_, kRareCost);
    }
    for (std::size_t j = 0; j < out.size(); ++j) {
        const auto k = static_cast<std::size_t>(slotOf(first + static_cast<std::int64_t>(j)));
        out[j] = sequenced ? sequenceKey_[k] : (slotLevels_[k] > slicer ? 1 : 0);
    }
    return true;
}

bool SlotDetector::writeFading(std::int64_t first, std::span<std::uint8_t> out, double origin,
                               double period, double noiseMean, bool deep, bool intoNoise) {
    const auto slots = static_cast<std::int64_t>(slotLevels_.size());
    auto slotOf = [&](std::int64_t p) {
        return static_cast<std::int64_t>(std::floor((static_cast<double>(p) - origin) / period));
    };
    if (slotOf(first) < 0 || slotOf(first + static_cast<std::int64_t>(out.size()) - 1) >= slots) {
        return false;
    }
    // The largest of slot k and its kFadingReach neighbours each side.
    auto nearMost = [&](std::int64_t k) {
        double most = 0.0;
        for (std::int64_t i = std::max<std::int64_t>(k - kFadingReach, 0);
             i <= std::min<std::int64_t>(k + kFadingReach, slots - 1); ++i) {
            most = std::max(most, slotLevels_[static_cast<std::size_t>(i)]);
        }
        return most;
    };
    const bool sequenced = slotLevels_.size() <= kSequenceSlots;
    if (sequenced) {
        // Each slot against its own slicer, which follows the fade.
        ratios_.clear();
        // The noise's spread in each part, the Rayleigh mean over sqrt(pi / 2).
        const double spread = noiseMean / std::sqrt(0.5 * std::numbers::pi);
        for (std::int64_t k = 0; k < slots; ++k) {
            const double most = nearMost(k);
            const double y = slotLevels_[static_cast<std::size_t>(k)];
            if (intoNoise) {
                const double a = std::max(most / spread, 1.0);
                ratios_.push_back(std::clamp(logBesselI0(a * y / spread) - 0.5 * a * a,
                                             -kIntoNoiseRatioMost, kIntoNoiseRatioMost));
                continue;
            }
            const double slicer =
                std::max(kFadingShare * most, (deep ? kFadingDeepFloor : kFadingFloor) * noiseMean);
            ratios_.push_back(std::clamp(std::log(std::max(y, 1e-30) / slicer), -kFadingRatioMost,
                                         kFadingRatioMost));
        }
        sequenceKey_.resize(slotLevels_.size());
        sequence_.decode(ratios_, sequenceKey_);
    }
    std::int64_t last = -1;
    std::uint8_t key = kLeave;
    for (std::size_t j = 0; j < out.size(); ++j) {
        const std::int64_t k = slotOf(first + static_cast<std::int64_t>(j));
        if (k != last) {
            last = k;
            const double most = nearMost(k);
            const double y = slotLevels_[static_cast<std::size_t>(k)];
            const double bottom = kFadingBottom * noiseMean;
            // Marks clear of the bottom come before and after it: a fade, not the noise
            // before or after the signal.
            auto flanked = [&](std::int64_t from, std::int64_t to) {
                for (std::int64_t i = std::max<std::int64_t>(from, 0);
                     i <= std::min<std::int64_t>(to, slots - 1); ++i) {
                    if (slotLevels_[static_cast<std::size_t>(i)] > bottom) {
                        return true;
                    }
                }
                return false;
            };
            if (!flanked(k - kFadingFlank, k - 1) || !flanked(k + 1, k + kFadingFlank) ||
                most > (sequenced && intoNoise ? kIntoNoiseBottom
                        : sequenced && deep    ? kFadingDeepBottom
                                               : kFadingBottom) *
                           noiseMean) {
                key = kLeave;
            } else if (sequenced) {
                key = sequenceKey_[static_cast<std::size_t>(k)];
            } else {
                key = y > kFadingShare * most && y > kFadingFloor * noiseMean ? 1 : 0;
            }
        }
        out[j] = key;
    }
    return true;
}

}  // namespace keldora

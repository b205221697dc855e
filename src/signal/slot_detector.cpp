#include "signal/slot_detector.h"

#include <algorithm>
#include <bit>
#include <cmath>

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

}  // namespace

SlotDetector::SlotDetector(std::size_t span)
    : samples_(std::bit_ceil(std::max<std::size_t>(span, 2))), mask_(samples_.size() - 1) {
    prefix_.reserve(samples_.size() + 1);
    slotLevels_.reserve(samples_.size());
}

void SlotDetector::clear() {
    // What the ring holds from before is never read again: reads stay within [0, position_).
    position_ = 0;
}

bool SlotDetector::decide(std::int64_t first, std::span<std::uint8_t> out, std::int64_t before,
                          double dot, double keyDelay, double fadingNoise) {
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
    // The clock: the best of them all.
    double period = dot;
    double origin = windowStart;
    double best = -HUGE_VAL;
    auto consider = [&](double candidateOrigin, double candidatePeriod) {
        const double o = firstBoundary(candidateOrigin, candidatePeriod);
        const double energy = energyOf(o, candidatePeriod);
        if (energy > best) {
            best = energy;
            period = candidatePeriod;
            origin = o;
        }
    };
    const auto least = static_cast<int>(std::floor(std::log(kPeriodLeast) / kPeriodStep));
    const auto most = static_cast<int>(std::ceil(std::log(kPeriodMost) / kPeriodStep));
    for (int k = least; k <= most; ++k) {
        const double p = dot * std::exp(kPeriodStep * k);
        for (int m = 0; m < kPhases; ++m) {
            consider(windowStart + p * m / kPhases, p);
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
        return false;
    }
    slotLevels_.clear();
    for (double f = origin; f + period <= windowEnd; f += period) {
        slotLevels_.push_back(std::abs(sumOf(f, f + period)) / period);
    }
    double mark = 0.0;
    double space = 0.0;
    double slicer = 0.0;
    if (!slice(mark, space, slicer) || mark < kLeastContrast * space) {
        return false;
    }
    if (fadingNoise > 0.0) {
        // A fade's bottom holds marks far under the window's: no share of them is asked.
        return writeFading(first, out, origin, period, std::sqrt(fadingNoise / period));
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
        return false;
    }
    return write(first, out, origin, period, slicer);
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
                         double period, double slicer) const {
    const auto slots = static_cast<std::int64_t>(slotLevels_.size());
    auto slotOf = [&](std::int64_t p) {
        return static_cast<std::int64_t>(std::floor((static_cast<double>(p) - origin) / period));
    };
    if (slotOf(first) < 0 || slotOf(first + static_cast<std::int64_t>(out.size()) - 1) >= slots) {
        return false;
    }
    for (std::size_t j = 0; j < out.size(); ++j) {
        const std::int64_t k = slotOf(first + static_cast<std::int64_t>(j));
        out[j] = slotLevels_[static_cast<std::size_t>(k)] > slicer ? 1 : 0;
    }
    return true;
}

bool SlotDetector::writeFading(std::int64_t first, std::span<std::uint8_t> out, double origin,
                               double period, double noiseMean) const {
    const auto slots = static_cast<std::int64_t>(slotLevels_.size());
    auto slotOf = [&](std::int64_t p) {
        return static_cast<std::int64_t>(std::floor((static_cast<double>(p) - origin) / period));
    };
    if (slotOf(first) < 0 || slotOf(first + static_cast<std::int64_t>(out.size()) - 1) >= slots) {
        return false;
    }
    std::int64_t last = -1;
    std::uint8_t key = kLeave;
    for (std::size_t j = 0; j < out.size(); ++j) {
        const std::int64_t k = slotOf(first + static_cast<std::int64_t>(j));
        if (k != last) {
            last = k;
            double most = 0.0;
            for (std::int64_t i = std::max<std::int64_t>(k - kFadingReach, 0);
                 i <= std::min<std::int64_t>(k + kFadingReach, slots - 1); ++i) {
                most = std::max(most, slotLevels_[static_cast<std::size_t>(i)]);
            }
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
            if (most > bottom || !flanked(k - kFadingFlank, k - 1) ||
                !flanked(k + 1, k + kFadingFlank)) {
                key = kLeave;
            } else {
                key = y > kFadingShare * most && y > kFadingFloor * noiseMean ? 1 : 0;
            }
        }
        out[j] = key;
    }
    return true;
}

}  // namespace keldora

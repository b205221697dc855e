#include "signal/slot_detector.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

namespace keldora {

namespace {

// The clock is searched within this share of the dot learnt, in steps of kPeriodStep: over a
// window of 40 dots a period off by half a per cent puts the last slots a fifth of a dot away.
constexpr double kPeriodSpan = 0.12;
constexpr double kPeriodStep = 0.0025;
// The edges must keep to the clock: the mean phasor of their places in it at least this long.
// Machine keying in noise measures 0.6 to 0.9; hand keying with a fifth of a dot of jitter
// under 0.4.
constexpr double kLeastFit = 0.45;
constexpr std::size_t kLeastEdges = 8;
// A slot is key-down above this share of the way from the space slots' level to the mark
// slots': the magnitude of noise alone is Rayleigh, of a mark and noise Rice, so the best
// slicer sits below the midpoint. On seeds 1-8, against 0.5: snr-10dB 0.405 to 0.381, snr-8dB
// 0.056 to 0.051 (slots everywhere the wide hold is).
constexpr double kMarkShare = 0.4;
constexpr double kLeastContrast = 2.0;  // mark slots over space slots

}  // namespace

SlotDetector::SlotDetector(std::size_t span)
    : samples_(std::bit_ceil(std::max<std::size_t>(span, 2))),
      keys_(samples_.size()),
      mask_(samples_.size() - 1) {
    edges_.reserve(samples_.size());
    slotSums_.reserve(samples_.size());
    slotLevels_.reserve(samples_.size());
}

void SlotDetector::clear() {
    // What the rings hold from before is never read again: reads stay within [0, position_).
    position_ = 0;
}

bool SlotDetector::decide(std::int64_t first, std::span<std::uint8_t> out, std::int64_t before,
                          double dot, double keyDelay) {
    const auto capacity = static_cast<std::int64_t>(samples_.size());
    const auto delay = static_cast<std::int64_t>(std::ceil(keyDelay));
    const std::int64_t start =
        std::max<std::int64_t>({first - before, position_ - capacity + delay + 1, 1});
    const std::int64_t end = position_;
    if (dot < 2.0 || first < start || first + static_cast<std::int64_t>(out.size()) > end) {
        return false;
    }
    auto key = [&](std::int64_t p) { return keys_[static_cast<std::size_t>(p) & mask_] != 0; };
    edges_.clear();
    for (std::int64_t p = start; p < end; ++p) {
        if (key(p) != key(p - 1)) {
            edges_.push_back(static_cast<double>(p - start));
        }
    }
    if (edges_.size() < kLeastEdges) {
        return false;
    }
    // The clock: the period near the dot whose phasors of the edges' places add up longest.
    double bestFit = 0.0;
    double period = dot;
    double offset = 0.0;
    const int steps = static_cast<int>(std::lround(kPeriodSpan / kPeriodStep));
    for (int s = -steps; s <= steps; ++s) {
        const double candidate = dot * (1.0 + kPeriodStep * s);
        const double turn = 2.0 * std::numbers::pi / candidate;
        std::complex<double> sum{};
        for (const double e : edges_) {
            sum += std::polar(1.0, turn * e);
        }
        const double fit = std::abs(sum) / static_cast<double>(edges_.size());
        if (fit > bestFit) {
            bestFit = fit;
            period = candidate;
            offset = std::arg(sum) / turn;
        }
    }
    if (bestFit < kLeastFit) {
        return false;
    }
    // Slots from the first whole one in the window: slot k spans key positions
    // [origin + k period, origin + (k + 1) period), its samples keyDelay before them.
    const double origin = static_cast<double>(start) + offset - period * std::ceil(offset / period);
    slotSums_.clear();
    for (double from = origin;; from += period) {
        const double to = from + period;
        const auto a = static_cast<std::int64_t>(std::lround(from - keyDelay));
        const auto b = static_cast<std::int64_t>(std::lround(to - keyDelay));
        if (b > end) {
            break;
        }
        std::complex<double> sum{};
        for (std::int64_t i = std::max({a, position_ - capacity, std::int64_t{0}}); i < b; ++i) {
            const std::complex<float> z = samples_[static_cast<std::size_t>(i) & mask_];
            sum += std::complex<double>(z.real(), z.imag());
        }
        slotSums_.push_back(sum / static_cast<double>(std::max<std::int64_t>(b - a, 1)));
    }
    const std::size_t count = slotSums_.size();
    if (count < 4) {
        return false;
    }
    slotLevels_.resize(count);
    for (std::size_t k = 0; k < count; ++k) {
        slotLevels_[k] = std::abs(slotSums_[k]);
    }
    double mark = 0.0;
    double space = 0.0;
    double slicer = 0.0;
    if (!slice(mark, space, slicer) || mark < kLeastContrast * space) {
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

}  // namespace keldora

#include "signal/edge_clock.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace keldora {

namespace {

// The clock is searched from kShortest to kLongest times the dot given, in steps of kStep of the
// frequency: over the 100 or so dots that the edges span, a period off by a per cent turns the
// oldest edges a whole dot away, so a coarse step of a quarter of a per cent stays within the
// fit's main lobe, and a fine one then places its top.
constexpr double kShortest = 0.7;
constexpr double kLongest = 1.4;
constexpr double kStep = 0.0025;
constexpr double kFineStep = 0.0002;
constexpr int kFineSteps = 25;  // each side
// A multiple of the period found is the clock when its fit is at least this share of the
// period's: at twice the dot, the starts and the ends of the marks (an even and an odd number of
// dots from each other) cancel, at three times or half again only every third edge agrees.
// Two thirds of the dot fit the starts alone (an even number of dots apart) well enough to pass
// for the clock: half again took one flutter recording from a third of its dot to the dot
// (seeds 9-16, flutter 5-10 Hz 0.280 to 0.269).
constexpr double kMultipleShare = 0.8;

}  // namespace

void EdgeClock::add(double samples) {
    times_[next_] = samples;
    next_ = (next_ + 1) % kEdges;
    count_ = std::min(count_ + 1, kEdges);
}

EdgeClock::Fit EdgeClock::search(double low, double step, int steps) {
    for (std::size_t j = 0; j < count_; ++j) {
        phasors_[j] = std::polar(1.0, 2.0 * std::numbers::pi * low * relative_[j]);
        turns_[j] = std::polar(1.0, 2.0 * std::numbers::pi * step * relative_[j]);
    }
    Fit best;
    for (int s = 0; s <= steps; ++s) {
        std::complex<double> sum{};
        for (std::size_t j = 0; j < count_; ++j) {
            sum += phasors_[j];
            phasors_[j] *= turns_[j];
        }
        const double fit = std::abs(sum) / static_cast<double>(count_);
        if (fit > best.fit) {
            best = {1.0 / (low + step * s), fit};
        }
    }
    return best;
}

std::optional<EdgeClock::Fit> EdgeClock::fit(double nearDot) {
    if (count_ < kLeastEdges || nearDot <= 0.0) {
        return std::nullopt;
    }
    const double newest = times_[(next_ + kEdges - 1) % kEdges];
    for (std::size_t j = 0; j < count_; ++j) {
        relative_[j] = newest - times_[(next_ + kEdges - count_ + j) % kEdges];
    }
    const double low = 1.0 / (kLongest * nearDot);
    const double high = 1.0 / (kShortest * nearDot);
    const double step = kStep / nearDot;
    Fit best = search(low, step, static_cast<int>(std::ceil((high - low) / step)));
    const auto refine = [&](double period) {
        const double f = 1.0 / period;
        return search(f * (1.0 - kFineSteps * kFineStep), f * kFineStep, 2 * kFineSteps);
    };
    best = refine(best.period);
    for (const double multiple : {3.0, 2.0, 1.5}) {
        const Fit longer = refine(best.period * multiple);
        if (longer.fit >= kMultipleShare * best.fit) {
            best = longer;
            break;
        }
    }
    const std::size_t per = count_ / kRuns;
    const double turn = 2.0 * std::numbers::pi / best.period;
    double runs = 0.0;
    for (std::size_t r = 0; r < kRuns; ++r) {
        std::complex<double> sum{};
        for (std::size_t j = r * per; j < (r + 1) * per; ++j) {
            sum += std::polar(1.0, turn * relative_[j]);
        }
        runs += std::abs(sum) / static_cast<double>(per * kRuns);
    }
    best.agreement = best.fit / runs;
    return best;
}

}  // namespace keldora

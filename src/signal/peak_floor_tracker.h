// The peak and the floor of an envelope, followed through fades, so that the midpoint between
// them slices marks from gaps.
#pragma once

#include <algorithm>
#include <limits>

namespace keldora {

// How fast each side follows: one-pole coefficients (0 to 1) per envelope sample.
struct TrackerRates {
    double peakAttack = 0.0;   // a level above the peak
    double peakFollow = 0.0;   // a mark: a level between the midpoint and the peak
    double peakDrift = 0.0;    // a gap: the peak only drifts down
    double floorFall = 0.0;    // a level below the floor
    double floorFollow = 0.0;  // a gap: a level between the floor and the midpoint
};

struct PeakFloorTracker {
    static constexpr double kNoLimit = std::numeric_limits<double>::infinity();
    TrackerRates rates;
    double peakLeastOverFloor = 1.0;  // in a gap the peak stays at least this many floors up
    // Fast fading: `gapFallAfter` samples into a gap, a peak above `gapFallTo` falls towards the
    // gap by `gapFall` a sample, no lower than that, so the next mark is sliced at its own level
    // even when the fade has taken it well below the last one. kNoLimit: the peak only drifts.
    double gapFall = 0.0;
    double gapFallTo = kNoLimit;
    double gapFallAfter = 0.0;
    double gapSamples = 0.0;  // of the gap in progress
    double peak = 0.0;
    double floor = 0.0;
    bool started = false;

    double midpoint() const { return 0.5 * (peak + floor); }

    // Decision-directed: above the midpoint the peak follows the marks, below it the floor
    // follows the gaps, each within a fraction of a second, so both ride a fade. The side that
    // is not being seen only drifts, so a long gap or a long mark keeps its reference. The first
    // level sets both.
    void track(double x) {
        if (!started) {
            peak = x;
            floor = x;
            started = true;
            return;
        }
        // Each side's rate chosen without a branch (in noise the floor's choice is a coin's
        // toss, and a mispredicted branch costs more than the update): a rate of 0 leaves it.
        const bool gap = x <= midpoint();
        gapSamples = gap ? gapSamples + 1.0 : 0.0;
        const bool falls = gap && peak > gapFallTo && gapSamples > gapFallAfter;
        const double gapRate = falls ? gapFall : rates.peakDrift;
        const double peakRate = x > peak ? rates.peakAttack : (gap ? gapRate : rates.peakFollow);
        // In a gap the peak drifts down, but not so far that the noise reaches the midpoint.
        const double gapLeast = falls ? gapFallTo : peakLeastOverFloor * floor;
        const double peakLeast = gap ? gapLeast : -kNoLimit;
        peak = std::max(peak + (x - peak) * peakRate, peakLeast);
        const double floorRate =
            x < floor ? rates.floorFall : (x <= midpoint() ? rates.floorFollow : 0.0);
        floor += (x - floor) * floorRate;
        floor = std::min(floor, peak);
    }
};

}  // namespace keldora

// The peak and floor tracker on envelopes of known shape: the midpoint between them must slice
// every mark from every gap, through a fade and through a long silence.
#include "signal/peak_floor_tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace keldora {
namespace {

constexpr double kRateHz = 2000.0;  // the conditioned source's baseband rate, about

double coefficient(double timeConstantS) {
    return 1.0 - std::exp(-1.0 / (timeConstantS * kRateHz));
}

PeakFloorTracker makeTracker(double peakLeastOverFloor) {
    PeakFloorTracker t;
    t.rates = {.peakAttack = coefficient(0.002),
               .peakFollow = coefficient(0.1),
               .peakDrift = coefficient(1.0),
               .floorFall = coefficient(0.05),
               .floorFollow = coefficient(1.0)};
    t.peakLeastOverFloor = peakLeastOverFloor;
    return t;
}

// Gap noise: a level around `mean` that wanders by `swing`.
double noise(int i, double mean, double swing) {
    return mean + swing * std::sin(0.37 * i) * std::sin(0.011 * i);
}
double gapLevel(int i) { return noise(i, 0.05, 0.03); }

double secondsAt(int i) { return i / kRateHz; }

// The marks' level over time: 1, a sudden drop to 0.6 at 2 s, then a fade to 0.25 from 3 to 5 s.
double markLevel(double s) {
    return s < 2.0 ? 1.0 : 0.6 - 0.35 * std::clamp((s - 3.0) / 2.0, 0.0, 1.0);
}

// Dots of 60 ms (20 WPM) and gaps as long, starting on a gap as a signal does after its leading
// silence, the marks at markLevel() and, from 4 s, the gap noise down from 0.05 to 0.01. Every
// mark stays above the midpoint and every gap below it; the peak has found the marks' new level
// half a second after the drop, and two seconds after the fade the peak sits on the marks and the
// floor on the new noise: the output level is mapped between the two.
TEST(PeakFloorTracker, FollowsTheMarksAndTheGapsThroughAFade) {
    PeakFloorTracker t = makeTracker(4.0);
    const int dot = static_cast<int>(0.06 * kRateHz);
    int wrong = 0;
    double peakAfterDrop = 0.0;
    for (int i = 0; i < static_cast<int>(7.0 * kRateHz); ++i) {
        const double s = secondsAt(i);
        const bool mark = (i / dot) % 2 == 1;
        const double x = mark ? markLevel(s) : s < 4.0 ? gapLevel(i) : noise(i, 0.01, 0.005);
        t.track(x);
        ASSERT_LE(t.floor, t.peak) << "sample " << i;
        if (s >= 0.5 && (x > t.midpoint()) != mark) {
            ++wrong;
        }
        if (s < 2.5) {
            peakAfterDrop = t.peak;
        }
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_NEAR(peakAfterDrop, 0.6, 0.06);
    EXPECT_NEAR(t.peak, 0.25, 0.0125);
    EXPECT_NEAR(t.floor, 0.01, 0.005);
}

// Twenty seconds without a mark: the peak drifts down, but with the peak held at four floors the
// gap noise never reaches the midpoint; a peak free to fall to the floor lets it through.
TEST(PeakFloorTracker, KeepsTheNoiseOfALongGapUnderTheMidpoint) {
    for (const double least : {4.0, 1.0}) {
        SCOPED_TRACE(least);
        PeakFloorTracker t = makeTracker(least);
        const int dot = static_cast<int>(0.06 * kRateHz);
        int i = 0;
        for (; i < static_cast<int>(2.0 * kRateHz); ++i) {
            t.track((i / dot) % 2 == 1 ? 1.0 : gapLevel(i));
        }
        int aboveMidpoint = 0;
        for (const int end = i + static_cast<int>(20.0 * kRateHz); i < end; ++i) {
            const double x = gapLevel(i);
            t.track(x);
            aboveMidpoint += x > t.midpoint() ? 1 : 0;
        }
        if (least > 1.0) {
            EXPECT_EQ(aboveMidpoint, 0);
        } else {
            EXPECT_GT(aboveMidpoint, 0);
        }
    }
}

// Dots of 60 ms whose level falls by 30 dB in 0.6 s and comes back, over gap noise of 0.002: the
// peak only drifting in the gaps leaves the marks at the bottom of the fade under the midpoint,
// while a peak that falls in each gap (within 0.7 dot, no lower than puts the midpoint at three
// times the noise) keeps every mark above it and every gap below.
TEST(PeakFloorTracker, AGapFallFollowsMarksThatFadeFromOneToTheNext) {
    const int dot = static_cast<int>(0.06 * kRateHz);
    const double noiseMean = 0.002;
    for (const bool falls : {true, false}) {
        SCOPED_TRACE(falls ? "falling in the gaps" : "drifting in the gaps");
        PeakFloorTracker t = makeTracker(4.0);
        if (falls) {
            t.gapFall = coefficient(0.7 * 0.06);
            t.gapFallTo = 2.0 * 3.0 * noiseMean;
        }
        int missed = 0;
        int wrongGaps = 0;
        for (int i = 0; i < static_cast<int>(4.0 * kRateHz); ++i) {
            const double s = secondsAt(i);
            const bool mark = (i / dot) % 2 == 1;
            // 0 dB until 1 s, down to -30 dB at 1.6 s, back up by 2.2 s.
            const double db = -30.0 * std::clamp(1.0 - std::abs(s - 1.6) / 0.6, 0.0, 1.0);
            const double x = mark ? std::pow(10.0, db / 20.0) : noise(i, noiseMean, 0.001);
            t.track(x);
            if (s >= 0.5 && mark && x <= t.midpoint()) {
                ++missed;
            }
            if (s >= 0.5 && !mark && x > t.midpoint()) {
                ++wrongGaps;
            }
        }
        EXPECT_EQ(wrongGaps, 0);
        if (falls) {
            EXPECT_EQ(missed, 0);
        } else {
            EXPECT_GT(missed, 5 * dot);
        }
    }
}

}  // namespace
}  // namespace keldora

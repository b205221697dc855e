// The flutter envelope on baseband of known phase and noise: the level of a tone whose phase
// turns, against a dot-long sum, and the noise through it that the slicer's floor assumes.
#include "signal/flutter_envelope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <random>

namespace keldora {
namespace {

constexpr std::size_t kDot = 120;  // baseband samples: 20 WPM at 2 kHz
constexpr std::size_t kCoherent = 42;
constexpr std::size_t kPower = 60;

// A tone of magnitude 1 whose phase turns by `turnsPerDot` a dot, steady for `dots`: the
// flutter envelope at the end, and the magnitude of a moving sum over 0.8 dot beside it.
struct Levels {
    double flutter;
    double narrow;
};

Levels levelsOf(double turnsPerDot, double dots) {
    FlutterEnvelope envelope(kDot);
    envelope.setLengths(kCoherent, kPower);
    const auto narrowLength = static_cast<std::size_t>(0.8 * kDot);
    const auto n = static_cast<std::size_t>(dots * kDot);
    std::complex<double> narrow{};
    double flutter = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const double phase = 2.0 * std::numbers::pi * turnsPerDot * static_cast<double>(i) / kDot;
        const std::complex<double> z = std::polar(1.0, phase);
        flutter = envelope.add(z);
        if (i + narrowLength >= n) {
            narrow += z;
        }
    }
    return {flutter, std::abs(narrow) / static_cast<double>(narrowLength)};
}

TEST(FlutterEnvelope, HoldsTheLevelOfAToneWhosePhaseTurnsWithinADot) {
    struct Case {
        const char* name;
        double turnsPerDot;
        double leastFlutter;  // of the magnitude
        double mostNarrow;
    };
    const Case cases[] = {
        // A steady phase: both sums give the magnitude.
        {"steady", 0.0, 0.999, 1.001},
        // A turn in 0.8 dot cancels the dot-long sum; the short one keeps most of it.
        {"a turn in 0.8 dot", 1.25, 0.7, 0.01},
        {"a turn a dot", 1.0, 0.8, 0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Levels l = levelsOf(c.turnsPerDot, 3.0);
        EXPECT_GE(l.flutter, c.leastFlutter);
        EXPECT_LE(l.flutter, 1.0 + 1e-9);
        EXPECT_LE(l.narrow, c.mostNarrow);
    }
}

// The slicer's floor takes the noise's mean square through the envelope to be its power a
// sample over the in-phase window's length; the running sums are summed afresh now and then
// without a step in the level.
TEST(FlutterEnvelope, PassesWhiteNoiseAtItsPowerOverTheInPhaseWindow) {
    FlutterEnvelope envelope(kDot);
    envelope.setLengths(kCoherent, kPower);
    std::mt19937_64 random(7);
    std::normal_distribution<double> gauss(0.0, 0.5);  // power 0.5 a sample, both parts
    double sum = 0.0;
    const std::size_t n = 200000;  // past the running sums' resummation
    for (std::size_t i = 0; i < n; ++i) {
        const double e = envelope.add({gauss(random), gauss(random)});
        sum += e * e;
    }
    EXPECT_NEAR(sum / static_cast<double>(n) / (0.5 * envelope.inverseCoherentLength()), 1.0, 0.03);
}

// Cleared, nothing of the samples before is left in either window.
TEST(FlutterEnvelope, StartsEmptyOnceCleared) {
    FlutterEnvelope envelope(kDot);
    envelope.setLengths(kCoherent, kPower);
    for (std::size_t i = 0; i < kDot; ++i) {
        envelope.add({1.0, 0.0});
    }
    envelope.clear();
    EXPECT_EQ(envelope.add({0.0, 0.0}), 0.0);
}

}  // namespace
}  // namespace keldora

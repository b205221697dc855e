// The lookahead slicer on envelopes made by hand, and the white noise level on noise and a tone.
#include "signal/lookahead_slicer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <random>
#include <vector>

namespace keldora {
namespace {

// Marks of `mark` samples and gaps of `gap`, each mark a plateau at gain(i) with ramps of `ramp`
// samples each side (as a moving sum makes them), the first mark starting at `lead`.
std::vector<double> marks(std::size_t count, std::size_t mark, std::size_t gap, std::size_t ramp,
                          std::size_t lead, double (*gain)(std::size_t)) {
    std::vector<double> e(lead + count * (mark + gap) + 4 * ramp, 0.0);
    for (std::size_t k = 0; k < count; ++k) {
        const std::size_t start = lead + k * (mark + gap);
        const double level = gain(k);
        // A trapezoid whose half height falls at start and start + mark.
        for (std::size_t i = 0; i < mark + ramp; ++i) {
            const double up =
                std::min(1.0, (static_cast<double>(i) + 0.5) / static_cast<double>(ramp));
            const double down =
                std::min(1.0, static_cast<double>(mark + ramp - i) / static_cast<double>(ramp));
            e[start - ramp / 2 + i] = level * std::min(up, down);
        }
    }
    return e;
}

// The runs of key-down in the slicer's output, as (start, length), the delay taken off.
std::vector<std::pair<std::size_t, std::size_t>> runs(const std::vector<double>& e,
                                                      std::size_t half, double floor) {
    LookaheadSlicer slicer(64);
    slicer.setHalfWidth(half);
    std::vector<std::pair<std::size_t, std::size_t>> found;
    bool down = false;
    for (std::size_t i = 0; i < e.size(); ++i) {
        const bool key = slicer.add(e[i], floor * floor, 128);
        if (i < half) {
            EXPECT_FALSE(key);
            continue;
        }
        if (key && !down) {
            found.emplace_back(i - half, 0);
        }
        if (key) {
            ++found.back().second;
        }
        down = key;
    }
    return found;
}

// Marks whose level climbs and falls by 6 dB from one to the next, as in a fast fade, keep
// their lengths: each is cut at half of its own height, not at half of a neighbour's. Noise
// fainter than the floor makes no mark.
TEST(LookaheadSlicer, CutsEachMarkAtItsOwnHalfHeight) {
    constexpr std::size_t kMark = 20;
    constexpr std::size_t kGap = 20;
    const std::vector<double> fade = marks(8, kMark, kGap, 16, 40, [](std::size_t k) {
        return std::pow(2.0, k % 4 < 2 ? -double(k % 4) : double(k % 4) - 4.0);
    });
    const auto found = runs(fade, 10, 0.05);
    ASSERT_EQ(found.size(), 8u);
    for (std::size_t k = 0; k < found.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(static_cast<double>(found[k].first),
                    static_cast<double>(40 + k * (kMark + kGap)), 1.0);
        EXPECT_NEAR(static_cast<double>(found[k].second), kMark, 2.0);
    }
    // The same marks under a floor above the faintest (a quarter): those are left out.
    const auto floored = runs(fade, 10, 0.3);
    EXPECT_EQ(floored.size(), 6u);
}

TEST(LookaheadSlicer, DelaysTheLevelsGivenByTheHalfWindow) {
    LookaheadSlicer slicer(16);
    slicer.setHalfWidth(5);
    for (int i = 0; i < 40; ++i) {
        slicer.add(1.0, 0.0, static_cast<std::uint8_t>(i));
        EXPECT_EQ(slicer.level(), i < 5 ? 128 : i - 5) << i;
    }
    slicer.clear();
    slicer.add(1.0, 0.0, 7);
    EXPECT_EQ(slicer.level(), 128);
}

// The noise level reads the mean envelope of a moving sum over white noise, and a tone near
// baseband keyed on top of the noise hardly moves it.
TEST(WhiteNoiseLevel, ReadsTheNoiseUnderATone) {
    constexpr std::size_t kLength = 50;
    constexpr double kSigma = 0.01;
    for (const double tone : {0.0, 1.0}) {
        SCOPED_TRACE(tone);
        std::mt19937_64 random(5);
        std::normal_distribution<double> gauss(0.0, kSigma);
        WhiteNoiseLevel noise;
        noise.setRate(0.002);
        std::vector<std::complex<double>> ring(kLength);
        std::complex<double> sum;
        double envelopeSum = 0.0;
        std::size_t envelopeCount = 0;
        for (std::size_t i = 0; i < 40000; ++i) {
            const bool keyed = (i / 400) % 2 == 1;
            const std::complex<double> z =
                std::polar(keyed ? tone : 0.0, 0.01 * static_cast<double>(i)) +
                std::complex<double>(gauss(random), gauss(random));
            noise.add(static_cast<float>(z.real()), static_cast<float>(z.imag()));
            sum += z - ring[i % kLength];
            ring[i % kLength] = z;
            if (i % 400 >= kLength && !keyed) {
                envelopeSum += std::abs(sum) / kLength;
                ++envelopeCount;
            }
        }
        const double measured = envelopeSum / static_cast<double>(envelopeCount);
        const double estimate = std::sqrt(noise.sumMeanSquaredTimesLength() / kLength);
        EXPECT_NEAR(estimate / measured, 1.0, 0.2);
    }
}

}  // namespace
}  // namespace keldora

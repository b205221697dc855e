// The element clock from a key's edges, alone and as the dot of AutoSpeed while fading: a machine
// sender's marks chopped by nulls, whose pieces' lengths mislead the marks' own estimate.
#include "signal/edge_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <optional>
#include <random>
#include <vector>

#include "signal/auto_speed.h"

namespace keldora {
namespace {

constexpr double kDot = 100.0;  // samples

// A machine sender's key: random dots and dashes with gaps of one and three dots, every edge on
// the clock, and every fifth mark cut by a null of 0.3 dot at a random place. Each piece is a
// mark of its own, as a slicer under flutter sees it.
struct Piece {
    double start = 0.0;
    double end = 0.0;
};

std::vector<Piece> choppedKey(std::size_t marks, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> where(0.1, 0.7);
    std::vector<Piece> pieces;
    double t = 7.0 * kDot;
    for (std::size_t i = 0; i < marks; ++i) {
        const double length = (random() % 2 == 0 ? 1.0 : 3.0) * kDot;
        if (i % 5 == 2) {
            const double cut = t + where(random) * length;
            pieces.push_back({t, cut});
            pieces.push_back({cut + 0.3 * kDot, t + length});
        } else {
            pieces.push_back({t, t + length});
        }
        t += length + (random() % 3 == 0 ? 3.0 : 1.0) * kDot;
    }
    return pieces;
}

TEST(EdgeClock, FindsTheDotAmongChoppedMarksFromWhereverTheMarksPutIt) {
    // Searched near the dot the marks tell, off by a fifth either way, or near a third of it
    // (the pieces taken for dots): the clock is the dot itself, not a fraction of it.
    struct Case {
        double nearDot;
    };
    for (const Case c : {Case{kDot}, Case{0.8 * kDot}, Case{1.2 * kDot}, Case{0.36 * kDot}}) {
        EdgeClock clock;
        for (const Piece& p : choppedKey(60, 1)) {
            clock.add(p.start);
            clock.add(p.end);
        }
        const std::optional<EdgeClock::Fit> fit = clock.fit(c.nearDot);
        ASSERT_TRUE(fit.has_value()) << c.nearDot;
        EXPECT_NEAR(fit->period, kDot, 0.3) << c.nearDot;
        EXPECT_GT(fit->fit, 0.6) << c.nearDot;
        EXPECT_GE(fit->agreement, AutoSpeed::kLeastClockAgreement) << c.nearDot;
    }
}

TEST(EdgeClock, WantsEnoughEdges) {
    EdgeClock clock;
    for (std::size_t i = 0; i + 1 < EdgeClock::kLeastEdges; ++i) {
        clock.add(kDot * static_cast<double>(i));
    }
    EXPECT_FALSE(clock.fit(kDot).has_value());
    clock.add(kDot * static_cast<double>(EdgeClock::kLeastEdges));
    EXPECT_TRUE(clock.fit(kDot).has_value());
    clock.clear();
    EXPECT_FALSE(clock.fit(kDot).has_value());
}

TEST(EdgeClock, GivesAutoSpeedTheDotWhileFadingOnly) {
    // The marks as a detector that lengthens each by 15 % measures them, their edges as the
    // slicer places them: the marks' dot is off, the clock's is the sender's.
    for (const bool fading : {true, false}) {
        AutoSpeed speed;
        for (const Piece& p : choppedKey(120, 2)) {
            speed.addEdge(p.start);
            speed.addEdge(p.end);
            speed.addMark(1.15 * (p.end - p.start), 20.0, fading);
        }
        ASSERT_TRUE(speed.dotSamples().has_value());
        EXPECT_EQ(speed.clocked(), fading);
        if (fading) {
            EXPECT_NEAR(*speed.dotSamples(), kDot, 0.5);
            // The window a tenth longer than half of it.
            EXPECT_EQ(speed.suggestedTimeBase(), 54);
        } else {
            EXPECT_GT(std::abs(*speed.dotSamples() - kDot), 0.02 * kDot);
        }
    }
}

}  // namespace
}  // namespace keldora

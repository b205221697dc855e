// Automatic speed alone: the dot from marks of known lengths and clarity.
#include "signal/auto_speed.h"

#include <gtest/gtest.h>

namespace keldora {
namespace {

TEST(AutoSpeed, TakesTheDotFromTheClearestMarks) {
    AutoSpeed speed;
    EXPECT_FALSE(speed.suggestedTimeBase().has_value());
    // Clear dots of 1000 samples and dashes of 3000, among faint fragments of 370 samples
    // that must not count.
    for (int i = 0; i < 11; ++i) {
        speed.addMark(i % 3 == 0 ? 3000.0 : 1000.0, 30.0);
    }
    EXPECT_FALSE(speed.dotSamples().has_value()) << "eleven marks are too few";
    speed.addMark(1000.0, 30.0);
    ASSERT_TRUE(speed.dotSamples().has_value());
    EXPECT_NEAR(*speed.dotSamples(), 1000.0, 1.0);
    EXPECT_EQ(speed.suggestedTimeBase(), 499);
    for (int i = 0; i < 30; ++i) {
        speed.addMark(370.0, 2.0);
        if (i % 2 == 0) {
            speed.addMark(i % 4 == 0 ? 3090.0 : 1030.0, 25.0);
        }
    }
    EXPECT_NEAR(*speed.dotSamples(), 1000.0, 40.0);
}

TEST(AutoSpeed, FollowsTheSenderAndGuessesAGroupOfOneKind) {
    AutoSpeed speed;
    for (int i = 0; i < 20; ++i) {
        speed.addMark(i % 2 == 0 ? 900.0 : 2700.0, 20.0);
    }
    EXPECT_NEAR(*speed.dotSamples(), 900.0, 1.0);
    // The sender speeds up by half: once the ring holds the new marks, so does the estimate.
    for (int i = 0; i < static_cast<int>(AutoSpeed::kMarks); ++i) {
        speed.addMark(i % 2 == 0 ? 600.0 : 1800.0, 20.0);
    }
    EXPECT_NEAR(*speed.dotSamples(), 600.0, 1.0);
    // Only dashes at this speed: they are recognised as dashes, not as slow dots.
    for (int i = 0; i < static_cast<int>(AutoSpeed::kMarks); ++i) {
        speed.addMark(1800.0, 20.0);
    }
    EXPECT_NEAR(*speed.dotSamples(), 600.0, 1.0);
    // A change below the follow threshold keeps the suggestion steady.
    for (int i = 0; i < static_cast<int>(AutoSpeed::kMarks); ++i) {
        speed.addMark(i % 2 == 0 ? 620.0 : 1860.0, 20.0);
    }
    EXPECT_EQ(speed.suggestedTimeBase(), 299);
}

}  // namespace
}  // namespace keldora

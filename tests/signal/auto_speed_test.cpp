// Automatic speed alone: the dot from marks of known lengths and clarity, and its hand-over to
// the decoder's window.
#include "signal/auto_speed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>

#include "decoder/settings.h"

namespace keldora {
namespace {

// A ring's worth of dots and dashes of one speed, all as clear.
void feed(AutoSpeed& speed, double dotSamples, double signalToFloor = 20.0) {
    for (std::size_t i = 0; i < AutoSpeed::kMarks; ++i) {
        speed.addMark(i % 2 == 0 ? dotSamples : 3.0 * dotSamples, signalToFloor);
    }
}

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

TEST(AutoSpeed, AHeldDotStandsAgainstTheMarksUntilItIsGivenBack) {
    // Marks that a weak signal's noise chopped tell a dot of a third of the sender's; a dot held
    // (the slots' clock) stands against them, and once given back the marks set it again.
    AutoSpeed speed;
    feed(speed, 1000.0);
    speed.holdDot(990.0);
    EXPECT_TRUE(speed.dotHeld());
    feed(speed, 330.0);
    ASSERT_TRUE(speed.dotSamples().has_value());
    EXPECT_EQ(*speed.dotSamples(), 990.0);
    EXPECT_EQ(speed.suggestedTimeBase(), 494);
    speed.holdDot(std::nullopt);
    EXPECT_FALSE(speed.dotHeld());
    EXPECT_EQ(*speed.dotSamples(), 990.0) << "until the next mark";
    speed.addMark(330.0, 20.0);
    EXPECT_NEAR(*speed.dotSamples(), 330.0, 10.0);
}

TEST(AutoSpeed, AGuardedDotFollowsTheMarksButRefusesAJumpToThreeTimesOrAThird) {
    // In deep fades, dots lost at the bottoms leave runs of dashes that pass for a sender at a
    // third of the speed (and chopped marks for one at three times it): the guard refuses such
    // a dot, while a dot near the one guarded is followed as before.
    struct Case {
        double dot;
        bool followed;
    };
    for (const Case c : {Case{3000.0, false}, Case{330.0, false}, Case{1200.0, true}}) {
        AutoSpeed speed;
        feed(speed, 1000.0);
        speed.guardDot(1000.0);
        EXPECT_TRUE(speed.dotGuarded());
        feed(speed, c.dot);
        ASSERT_TRUE(speed.dotSamples().has_value());
        EXPECT_NEAR(*speed.dotSamples(), c.followed ? c.dot : 1000.0, 0.05 * c.dot) << c.dot;
        speed.guardDot(std::nullopt);
        speed.addMark(c.dot, 20.0);
        EXPECT_NEAR(*speed.dotSamples(), c.dot, 0.05 * c.dot) << "given back, " << c.dot;
    }
}

TEST(AutoSpeed, LeavesOutAMarkFarLongerThanAnyElement) {
    // The first estimate, from a dozen marks, one of which ran on over several elements while
    // the detector settled: the clearest of all, it must not pass for the dashes.
    struct Case {
        const char* name;
        double longMark;
        int dotEvery;  // one mark in this many of the others is a dot, the rest dashes
    };
    const Case cases[] = {
        {"eight dashes", 24000.0, 3},
        {"two dashes", 6000.0, 3},
        // Mostly dashes, so the median is one and a run of six is within the limit: set apart
        // from the dots and dashes together, it must not make the dashes the dots.
        {"six dashes among few dots", 18000.0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AutoSpeed speed;
        speed.addMark(c.longMark, 40.0);
        for (int i = 0; i < 11; ++i) {
            speed.addMark(i % c.dotEvery == 0 ? 1000.0 : 3000.0, 20.0);
        }
        ASSERT_TRUE(speed.dotSamples().has_value());
        EXPECT_NEAR(*speed.dotSamples(), 1000.0, 20.0);
    }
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

// The newest marks alone take a new speed at once when they are as clear as the ring's best, so
// the estimate jumps instead of passing through a mix of the two speeds; fainter ones, as noise
// that slips through makes, must wait for the ring to turn over.
TEST(AutoSpeed, TakesANewSpeedFromTheNewestMarksOnlyWhenTheyAreClearOrRegular) {
    // Marks of a faster sender (dots of 600 samples and dashes of 1800), or ragged lengths
    // around them as noise that slips through makes.
    const double regular[] = {600.0, 1800.0};
    const double ragged[] = {270.0, 405.0, 610.0, 910.0, 1370.0, 2050.0};
    struct Case {
        const char* name;
        double signalToFloor;  // of the new marks; the ring's are 20
        std::span<const double> lengths;
        int newMarks;
        double dotAfter;
    };
    const Case cases[] = {
        {"as clear: within ten marks", 21.0, regular, 10, 600.0},
        {"fainter, all dots and dashes: within twenty marks", 13.0, regular, 20, 600.0},
        {"fainter and ragged: not within half a ring", 13.0, ragged, 24, 900.0},
        {"far fainter: not within half a ring", 7.0, regular, 24, 900.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AutoSpeed speed;
        feed(speed, 900.0);
        ASSERT_NEAR(*speed.dotSamples(), 900.0, 1.0);
        for (int i = 0; i < c.newMarks; ++i) {
            speed.addMark(c.lengths[static_cast<std::size_t>(i) % c.lengths.size()],
                          c.signalToFloor);
            const double dot = *speed.dotSamples();
            EXPECT_TRUE(std::abs(dot - 900.0) <= 1.0 || std::abs(dot - 600.0) <= 1.0)
                << "mark " << i + 1 << ": " << dot;
        }
        EXPECT_NEAR(*speed.dotSamples(), c.dotAfter, 1.0);
    }
}

// The gaps of a text's worth of letters: in each letter of three marks two gaps of
// `insideDots`, then a letter gap, every fourth one a word gap, all in dots of `dot` samples.
void feedGaps(AutoSpeed& speed, double dot, double letterDots, double wordDots, int letters = 20,
              double insideDots = 1.0) {
    for (int i = 1; i <= letters; ++i) {
        speed.addGap(insideDots * dot);
        speed.addGap(insideDots * dot);
        speed.addGap((i % 4 == 0 ? wordDots : letterDots) * dot);
    }
}

TEST(AutoSpeed, SuggestsSpacingOnlyForStretchedGaps) {
    struct Case {
        const char* name;
        double letterDots;
        double wordDots;
        int letters;
        std::optional<AutoSpeed::Spacing> expected;
        double insideDots = 1.0;
    };
    const Case cases[] = {
        {"the code's own spacing", 3.0, 7.0, 20, std::nullopt},
        {"every gap 0.6 dot long, as a detector measures a weak signal", 3.6, 7.6, 20, std::nullopt,
         1.6},
        // A word ends after sqrt(11.5 * 27) = 17.6 dots, 35 windows: 9 letter pauses of 4.
        {"Farnsworth 25/12", 11.5, 27.0, 20, AutoSpeed::Spacing{4, 9}},
        {"Farnsworth 15/8", 9.9, 23.0, 20, AutoSpeed::Spacing{4, 8}},
        {"a few letters suffice", 11.5, 27.0, 4, AutoSpeed::Spacing{4, 9}},
        {"too few letters yet", 11.5, 27.0, 3, std::nullopt},
        // Letters at 20 WPM, gaps at 18: sqrt(3.9 * 9.1) = 6.0 dots, 12 windows.
        {"mildly stretched", 3.9, 9.1, 20, AutoSpeed::Spacing{4, 3}},
        {"mildly stretched, from a dozen letters not yet", 3.9, 9.1, 12, std::nullopt},
        {"mildly stretched, each gap 0.5 dot long", 4.4, 9.6, 20, AutoSpeed::Spacing{4, 3}, 1.5},
        {"marks broken by noise are no gaps inside letters", 3.0, 7.0, 20, std::nullopt, 0.3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AutoSpeed speed;
        feedGaps(speed, 1000.0, c.letterDots, c.wordDots, c.letters, c.insideDots);
        EXPECT_FALSE(speed.suggestedSpacing().has_value()) << "no dot yet";
        feed(speed, 1000.0);
        EXPECT_EQ(speed.suggestedSpacing(), c.expected);
    }
    // Marks lost in noise make some gaps long: the code's own spacing stays.
    AutoSpeed speed;
    feed(speed, 1000.0);
    for (int i = 0; i < 20; ++i) {
        speed.addGap(1000.0);
        speed.addGap(i % 3 == 0 ? 9000.0 : 3000.0);
    }
    EXPECT_FALSE(speed.suggestedSpacing().has_value());
    // A few short words of the code's own spacing: more word gaps than letter gaps so far.
    AutoSpeed words;
    feed(words, 1000.0);
    for (const double dots : {3.0, 7.0, 7.0, 7.0, 3.0, 7.0}) {
        words.addGap(dots * 1000.0);
        EXPECT_FALSE(words.suggestedSpacing().has_value()) << dots;
    }
}

// The first seconds, held and looked at whole before any of them is decoded: a mild stretch is
// taken from fewer letter gaps, and kept as the signal goes on; the code's own spacing is not.
TEST(AutoSpeed, SettlesASpacingFromTheHeldStart) {
    struct Case {
        const char* name;
        double letterDots;
        double wordDots;
        int letters;
        std::optional<AutoSpeed::Spacing> expected;
    };
    const Case cases[] = {
        {"mildly stretched, a dozen letters", 3.9, 9.1, 12, AutoSpeed::Spacing{4, 3}},
        {"mildly stretched, six letters", 3.9, 9.1, 6, std::nullopt},
        {"the code's own spacing, a dozen letters", 3.0, 7.0, 12, std::nullopt},
        {"stretched a little short of the least, a dozen letters", 3.4, 7.0, 12, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AutoSpeed speed;
        feed(speed, 1000.0);
        feedGaps(speed, 1000.0, c.letterDots, c.wordDots, c.letters);
        speed.settleSpacing();
        EXPECT_EQ(speed.suggestedSpacing(), c.expected);
        feedGaps(speed, 1000.0, c.letterDots, c.wordDots, 2);
        EXPECT_EQ(speed.suggestedSpacing(), c.expected) << "as the signal goes on";
    }
}

// The hand-over's rule step by step: each call is one pass between two windows.
TEST(AutoSpeedHandOver, SetsEachNewSuggestionUntilAKeyChangesTimeBase) {
    AutoSpeed speed;
    AutoSpeedHandOver handOver;
    Settings settings = kDefaultSettings;

    EXPECT_FALSE(handOverAutoSpeed(speed, handOver, settings)) << "no suggestion yet";
    EXPECT_EQ(settings.timeBase, 700);

    settings.timeBase = 900;  // a key before any suggestion: the settings file's value, in effect
    feed(speed, 1000.0);
    EXPECT_TRUE(handOverAutoSpeed(speed, handOver, settings)) << "the first one always applies";
    EXPECT_EQ(settings.timeBase, 499);
    EXPECT_FALSE(handOverAutoSpeed(speed, handOver, settings)) << "the same one again";
    EXPECT_EQ(settings.timeBase, 499);

    feed(speed, 600.0);
    EXPECT_TRUE(handOverAutoSpeed(speed, handOver, settings));
    EXPECT_EQ(settings.timeBase, 299);

    settings.timeBase = 319;  // keypad +
    EXPECT_FALSE(handOverAutoSpeed(speed, handOver, settings));
    EXPECT_TRUE(handOver.operatorHasSpeed);
    for (double dot : {1000.0, 600.0}) {
        feed(speed, dot);
        EXPECT_FALSE(handOverAutoSpeed(speed, handOver, settings));
        EXPECT_EQ(settings.timeBase, 319) << "the operator keeps the speed";
    }
}

// The spacing set for a stretched sender is the run's own, like the window, and goes to the
// operator at the first key that changes the letter pause or the word spacing.
TEST(AutoSpeedHandOver, SetsTheSpacingUntilAKeyChangesIt) {
    const Settings fromFile{900, 5, 3, 0};
    AutoSpeed speed;
    AutoSpeedHandOver handOver;
    Settings settings = fromFile;
    feed(speed, 1000.0);
    feedGaps(speed, 1000.0, 11.5, 27.0);
    EXPECT_TRUE(handOverAutoSpeed(speed, handOver, settings));
    EXPECT_EQ(settings, (Settings{499, 4, 9, 0}));
    EXPECT_EQ(settingsToKeep(handOver, settings), fromFile);
    EXPECT_FALSE(handOverAutoSpeed(speed, handOver, settings)) << "nothing new";

    settings.wordSpacing = 10;  // a key
    EXPECT_EQ(settingsToKeep(handOver, settings), (Settings{900, 4, 10, 0}))
        << "a key's spacing is kept even before a window notices it";
    EXPECT_FALSE(handOverAutoSpeed(speed, handOver, settings));
    EXPECT_TRUE(handOver.operatorHasSpacing);
    EXPECT_FALSE(handOver.operatorHasSpeed) << "the window is still automatic";
    feedGaps(speed, 1000.0, 20.0, 40.0, 30);
    feed(speed, 600.0);
    EXPECT_TRUE(handOverAutoSpeed(speed, handOver, settings));
    EXPECT_EQ(settings, (Settings{299, 4, 10, 0})) << "the operator keeps the spacing";
}

// A spacing taken early from a few long gaps is given back when the gaps turn out the code's
// own, and it does not come and go with a letter gap a little longer or shorter.
TEST(AutoSpeedHandOver, GivesTheSpacingBackWhenTheGapsArePlain) {
    const Settings fromFile{900, 5, 3, 0};
    AutoSpeed speed;
    AutoSpeedHandOver handOver;
    Settings settings = fromFile;
    feed(speed, 1000.0);
    feedGaps(speed, 1000.0, 3.9, 9.1);
    EXPECT_TRUE(handOverAutoSpeed(speed, handOver, settings));
    EXPECT_EQ(settings, (Settings{499, 4, 3, 0}));
    feedGaps(speed, 1000.0, 3.4, 8.0, 22);
    EXPECT_FALSE(handOverAutoSpeed(speed, handOver, settings)) << "still a little long: kept";
    EXPECT_EQ(settings.letterPause, 4);
    feedGaps(speed, 1000.0, 3.0, 7.0, 22);
    EXPECT_TRUE(handOverAutoSpeed(speed, handOver, settings));
    EXPECT_EQ(settings, (Settings{499, 5, 3, 0})) << "the file's spacing again";
    EXPECT_EQ(settingsToKeep(handOver, settings), fromFile);
}

// What a run keeps: the window as the operator had it, unless a key set it after the automatic
// speed did; the other settings as they are.
TEST(AutoSpeedHandOver, KeepsTheOperatorsWindowNotTheAutomaticOne) {
    const Settings fromFile{900, 5, 3, 0};
    struct Case {
        const char* name;
        double dot;                             // 0: no suggestion came
        std::optional<std::int32_t> keyWindow;  // a key's timeBase after the suggestion
        bool windowNoticed;                     // a window passed after the key
        std::int32_t kept;
    };
    const Case cases[] = {
        {"no suggestion", 0.0, std::nullopt, false, 900},
        {"the automatic window", 1000.0, std::nullopt, false, 900},
        {"a key, noticed", 1000.0, 519, true, 519},
        {"a key right before the end", 1000.0, 519, false, 519},
        {"a key back to the file's value", 1000.0, 900, true, 900},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AutoSpeed speed;
        AutoSpeedHandOver handOver;
        Settings settings = fromFile;
        if (c.dot > 0) {
            feed(speed, c.dot);
        }
        handOverAutoSpeed(speed, handOver, settings);
        if (c.keyWindow) {
            settings.timeBase = *c.keyWindow;
            settings.letterPause = 6;
        }
        if (c.windowNoticed) {
            handOverAutoSpeed(speed, handOver, settings);
        }
        const Settings kept = settingsToKeep(handOver, settings);
        EXPECT_EQ(kept.timeBase, c.kept);
        EXPECT_EQ(kept.letterPause, settings.letterPause);
        EXPECT_EQ(kept.wordSpacing, 3);
        EXPECT_EQ(kept.flagMeter, 0);
    }
}

}  // namespace
}  // namespace keldora

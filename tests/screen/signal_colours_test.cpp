/*
 * Checks how the strength of a signal turns into DAC colours, and that batching those colour
 * changes gives the same result as making them one by one. A nonzero flag recolours the panel
 * entries 2, 63 and 4 by magnitude; a zero flag sets the title's entry 20 by level. Each mode
 * leaves the other's entries alone, so what one mode wrote outlasts a switch until something
 * writes it again. The last test feeds the same samples through showSignalColours and through a
 * SignalMeter that is settled once per stretch, then compares colours and write records.
 */
#include "screen/signal_colours.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "decoder/sampling_loop.h"
#include "pc/sampler.h"

namespace keldora {
namespace {

// Equal colours are not enough: the count and the three sums of each entry's writes must match
// too, or a lost or doubled write of the same colour would go unseen. An ASSERT here ends this
// helper at the first difference, not the test that called it.
void expectSameDac(const TextScreen& expected, const TextScreen& actual) {
    for (std::size_t i = 0; i < 256; ++i) {
        SCOPED_TRACE("entry " + std::to_string(i));
        ASSERT_EQ(actual.dac[i], expected.dac[i]);
        ASSERT_EQ(actual.dacWrites[i].count, expected.dacWrites[i].count);
        ASSERT_EQ(actual.dacWrites[i].r, expected.dacWrites[i].r);
        ASSERT_EQ(actual.dacWrites[i].g, expected.dacWrites[i].g);
        ASSERT_EQ(actual.dacWrites[i].b, expected.dacWrites[i].b);
    }
}

TEST(SetBasePalette, WritesTheFourBaseEntriesOnly) {
    TextScreen screen;
    const TextScreen before = screen;
    setBasePalette(screen);
    for (int i = 0; i < 256; ++i) {
        SCOPED_TRACE(i);
        const auto e = static_cast<std::size_t>(i);
        switch (i) {
            case 2: EXPECT_EQ(screen.dac[e], (Rgb6{0, 32, 12})); break;
            case 63: EXPECT_EQ(screen.dac[e], (Rgb6{63, 63, 63})); break;
            case 4: EXPECT_EQ(screen.dac[e], (Rgb6{32, 5, 0})); break;
            case 62: EXPECT_EQ(screen.dac[e], (Rgb6{63, 49, 11})); break;
            default:
                EXPECT_EQ(screen.dac[e], before.dac[e]);
                // A count of zero also rules out an entry being rewritten with the value it
                // already had.
                EXPECT_EQ(screen.dacWrites[e].count, 0U);
        }
    }
    EXPECT_EQ(screen.dacWrites[62].count, 1U);
}

TEST(ShowSignalColours, FlagMeterRows) {
    struct Case {
        int magnitude;
        Rgb6 left, middle, right;
    };
    // The middle is 63 minus half the magnitude, and the green of the left and red of the right
    // are 32 minus a quarter, both halves and quarters rounded down: 64 gives 31 and 16, 126 gives
    // 0 and 1. From 127 on the sides jump to full white while the middle stays black.
    const Case cases[] = {
        {0, {0, 32, 12}, {63, 63, 63}, {32, 5, 0}},   {1, {0, 32, 12}, {63, 63, 63}, {32, 5, 0}},
        {2, {0, 32, 12}, {62, 62, 62}, {32, 5, 0}},   {3, {0, 32, 12}, {62, 62, 62}, {32, 5, 0}},
        {4, {0, 31, 12}, {61, 61, 61}, {31, 5, 0}},   {64, {0, 16, 12}, {31, 31, 31}, {16, 5, 0}},
        {126, {0, 1, 12}, {0, 0, 0}, {1, 5, 0}},      {127, {63, 63, 63}, {0, 0, 0}, {63, 63, 63}},
        {128, {63, 63, 63}, {0, 0, 0}, {63, 63, 63}},
    };
    // Any nonzero flag selects this mode, whatever its sign or size.
    for (const std::int16_t flag : {std::int16_t{-1}, std::int16_t{1}, std::int16_t{-32768}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE("flag " + std::to_string(flag) + " magnitude " +
                         std::to_string(c.magnitude));
            TextScreen screen;
            const Rgb6 title = screen.dac[20];
            // A level of 200 would recolour the title in the other mode; here it must have no
            // effect.
            showSignalColours(screen, c.magnitude, 200, flag);
            EXPECT_EQ(screen.dac[2], c.left);
            EXPECT_EQ(screen.dac[63], c.middle);
            EXPECT_EQ(screen.dac[4], c.right);
            EXPECT_EQ(screen.dac[20], title);  // the title's entry is left alone
            EXPECT_EQ(screen.dacWrites[20].count, 0U);
            EXPECT_EQ(screen.dacWrites[2].count, 1U);
        }
    }
}

TEST(ShowSignalColours, SampleBytesAtFullScale) {
    // Magnitude is the distance from 0x80, so bytes below it reach 128 but those above stop at
    // 127. The flash therefore has to begin at 127, or 0xFF would not set it off.
    for (const std::uint8_t byte : {std::uint8_t{0x00}, std::uint8_t{0x01}, std::uint8_t{0xFF}}) {
        SCOPED_TRACE(int{byte});
        TextScreen screen;
        showSignalColours(screen, magnitudeOf(byte), 0, -1);
        EXPECT_EQ(screen.dac[63], (Rgb6{0, 0, 0}));
        EXPECT_EQ(screen.dac[2], (Rgb6{63, 63, 63}));
    }
    EXPECT_EQ(magnitudeOf(0x00), 128);
    EXPECT_EQ(magnitudeOf(0x01), 127);
    EXPECT_EQ(magnitudeOf(0xFF), 127);
    EXPECT_EQ(magnitudeOf(0x80), 0);
}

TEST(ShowSignalColours, LevelModeFollowsThePreviousLevel) {
    struct Case {
        int level;
        Rgb6 title;
    };
    // The switch lies between 128 and 129: up to 128 the title gets the darker colour, above it
    // the brighter one, with no steps in between.
    for (const Case& c : {Case{0, {32, 17, 1}}, Case{128, {32, 17, 1}}, Case{129, {53, 37, 12}},
                          Case{255, {53, 37, 12}}}) {
        SCOPED_TRACE(c.level);
        TextScreen screen;
        setBasePalette(screen);
        const TextScreen before = screen;
        // A magnitude of 128 would make the panels flash in the other mode. With flag 0 their
        // three entries must not even be rewritten, which the write count of entry 63 confirms.
        showSignalColours(screen, 128, c.level, 0);
        EXPECT_EQ(screen.dac[20], c.title);
        EXPECT_EQ(screen.dac[2], before.dac[2]);
        EXPECT_EQ(screen.dac[63], before.dac[63]);
        EXPECT_EQ(screen.dac[4], before.dac[4]);
        EXPECT_EQ(screen.dacWrites[63].count, before.dacWrites[63].count);
    }
}

TEST(ShowSignalColours, SwitchingOffAfterFullScaleKeepsTheFlash) {
    TextScreen screen;
    setBasePalette(screen);
    showSignalColours(screen, 128, 0, -1);
    // Silence does not fade the flash here, because with flag 0 the panel entries are not written,
    // however many samples follow.
    for (int i = 0; i < 10; ++i) showSignalColours(screen, 0, 0, 0);
    EXPECT_EQ(screen.dac[2], (Rgb6{63, 63, 63}));
    EXPECT_EQ(screen.dac[63], (Rgb6{0, 0, 0}));
    EXPECT_EQ(screen.dac[4], (Rgb6{63, 63, 63}));
    setBasePalette(screen);  // the next frame drawing restores the base flag
    EXPECT_EQ(screen.dac[63], (Rgb6{63, 63, 63}));
}

// The meter must leave the DAC as the last per-sample write would, and add to the write sums
// exactly what the per-sample writes would have added.
TEST(SignalMeter, SettlesToWhatPerSampleWritesGive) {
    struct Stretch {
        std::int16_t flagMeter;
        std::size_t length;
        int kind;  // 0 random, 1 all full scale, 2 all silent, 3 around the thresholds
    };
    // Both screens live through a whole run, so a stretch must keep what the one before it wrote.
    // The zero-length stretches check that settling a meter without samples writes nothing, and
    // the last run changes modes, with stretches as short as one sample.
    const std::vector<std::vector<Stretch>> runs{
        {{-1, 1000, 0}},
        {{0, 1000, 0}},
        {{-1, kMaxBlockSamples, 1}},
        {{-1, kMaxBlockSamples, 2}},
        {{0, kMaxBlockSamples, 1}},
        {{-1, 0, 0}, {0, 0, 0}},
        {{-1, 300, 3}, {0, 300, 3}, {1, 7, 0}, {0, 1, 1}, {-1, 1, 2}, {-1, kMaxBlockSamples, 0}},
    };
    // The fixed seed gives the same samples on every run, so a failure can be repeated.
    std::mt19937_64 random(21);
    for (std::size_t r = 0; r < runs.size(); ++r) {
        SCOPED_TRACE("run " + std::to_string(r));
        TextScreen perSample;
        TextScreen settled;
        setBasePalette(perSample);
        setBasePalette(settled);
        for (const Stretch& s : runs[r]) {
            // Each stretch gets a fresh meter and one flag value throughout, so a change of mode
            // always falls between two settles.
            SignalMeter meter;
            for (std::size_t i = 0; i < s.length; ++i) {
                int magnitude = 0;
                int level = 0;
                switch (s.kind) {
                    case 0:
                        // 129 values, 0 to 128, since a magnitude can reach 128; levels run from 0
                        // to 255.
                        magnitude = static_cast<int>(random() % 129);
                        level = static_cast<int>(random() % 256);
                        break;
                    case 1:
                        magnitude = 128;
                        level = 255;
                        break;
                    case 2:
                        magnitude = 0;
                        level = 0;
                        break;
                    default:
                        // Magnitudes of 125 to 128 straddle the start of the flash at 127, and
                        // levels of 127 to 130 the title's switch above 128, so neighbouring
                        // samples often fall on different sides.
                        magnitude = 125 + static_cast<int>(random() % 4);
                        level = 127 + static_cast<int>(random() % 4);
                }
                // One screen is written at every sample, while the other's samples gather in the
                // meter and reach the DAC when it is settled after the loop.
                showSignalColours(perSample, magnitude, level, s.flagMeter);
                accumulateSignalColours(meter, magnitude, level, s.flagMeter);
            }
            settleSignalColours(settled, meter);
            expectSameDac(perSample, settled);
            // A second settle of the emptied meter changes nothing.
            settleSignalColours(settled, meter);
            expectSameDac(perSample, settled);
        }
    }
}

}  // namespace
}  // namespace keldora

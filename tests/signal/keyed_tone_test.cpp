/*
 * Text is keyed into Morse tone by synthesizeKeyedTone in one go, or by makeKeyedTone and repeated
 * generateKeyedTone calls, and the samples are held against timings worked out by hand. The timing
 * tests set the pitch to 0, so the output is the bare keying envelope, which findMarks turns back
 * into starts and lengths. Other tests count the tone's cycles, measure the noise, and check that
 * seeds, block sizes and looping leave the signal as expected. The last ones cover the byte
 * conversion, the code table and the checks on settings.
 */
#include "signal/keyed_tone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace keldora {
namespace {

struct Mark {
    std::int64_t start = 0;   // first sample after key-down
    std::int64_t length = 0;  // samples from key-down to key-up
    // Lets EXPECT_EQ compare whole vectors of marks, starts and lengths together.
    bool operator==(const Mark&) const = default;
};

// The marks of a bare keying envelope (pitch 0): a mark starts where the envelope leaves 0
// and its key-up is the first sample at which the envelope falls.
std::vector<Mark> findMarks(const std::vector<float>& x) {
    std::vector<Mark> marks;
    std::size_t i = 0;
    while (i < x.size()) {
        // The test against exactly 0 needs an envelope without noise and at least one zero sample
        // in each gap; otherwise two marks would run into one.
        if (x[i] > 0.0f && (i == 0 || x[i - 1] == 0.0f)) {
            std::size_t j = i + 1;
            // The >= carries the scan across the flat top; the first lower sample is the key-up. A
            // mark cut off by the end of x gets the length up to there.
            while (j < x.size() && x[j] >= x[j - 1]) {
                ++j;
            }
            marks.push_back({static_cast<std::int64_t>(i), static_cast<std::int64_t>(j - i)});
            // The scan goes on in the falling edge. Its samples are above 0 but follow nonzero
            // ones, so they can't open a mark.
            i = j;
        } else {
            ++i;
        }
    }
    return marks;
}

// Noise and jitter stay at their defaults, and tests that want them set them afterwards. A dot
// lasts 1.2 / wpm seconds: 480 samples at 8000 Hz and 20 WPM, 384 at 25 WPM, the numbers used
// below.
KeyedToneSettings envelopeSettings(int rateHz, double wpm) {
    KeyedToneSettings s;
    s.sampleRateHz = rateHz;
    s.wpm = wpm;
    s.pitchHz = 0.0;
    s.amplitude = 0.5;
    s.riseTimeS = 0.005;
    return s;
}

// Takes the block sizes in turn, over and over, so the list must not be empty and needs a size
// above 0. The result is shorter than `total` when the signal ends first.
std::vector<float> generateInBlocks(KeyedTone& tone, std::size_t total,
                                    const std::vector<std::size_t>& blockSizes) {
    std::vector<float> out(total);
    std::size_t done = 0;
    for (std::size_t k = 0; done < total; ++k) {
        const std::size_t want = std::min(blockSizes[k % blockSizes.size()], total - done);
        const std::size_t n = generateKeyedTone(tone, std::span<float>(out).subspan(done, want));
        done += n;
        // Fewer samples than asked for means the signal has ended.
        if (n < want) {
            break;
        }
    }
    out.resize(done);
    return out;
}

TEST(KeyedTone, ElementsAndGapsLastTheirUnitsAtSeveralSpeedsAndRates) {
    // "AN T": A .- , letter gap, N -. , word gap, T -  (starts and lengths in dot units).
    const std::vector<std::pair<double, double>> unitMarks{
        {0, 1}, {2, 3}, {8, 3}, {12, 1}, {20, 3}};
    struct Case {
        const char* name;
        int rateHz;
        double wpm;
        double leadingS;
    };
    const Case cases[] = {
        {"22050 Hz, 20 WPM (1323 samples a dot)", 22050, 20.0, 0.0},
        {"8000 Hz, 25 WPM (384 samples a dot)", 8000, 25.0, 0.25},
        {"44100 Hz, 18 WPM (2940 samples a dot)", 44100, 18.0, 0.1},
        {"11025 Hz, 23 WPM (575.2 samples a dot, no drift)", 11025, 23.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyedToneSettings s = envelopeSettings(c.rateHz, c.wpm);
        s.leadingSilenceS = c.leadingS;
        s.trailingSilenceS = 0.5;
        const std::vector<float> x = synthesizeKeyedTone(s, "AN T");
        // The standard word is 50 dots long, so a dot is 60 / 50 = 1.2 s divided by the speed.
        const double dot = 1.2 / c.wpm * c.rateHz;
        const double lead = c.leadingS * c.rateHz;
        std::vector<Mark> expected;
        for (const auto& [start, units] : unitMarks) {
            const std::int64_t begin = std::llround(lead + start * dot);
            // Both edges are rounded from the exact time and then subtracted, so rounding can't
            // add up. At 575.217 samples a dot, N's dash runs from 4601.74 to 6327.39, so from
            // 4602 to 6327: 1725 samples, though three dots alone would round to 1726.
            expected.push_back({begin, std::llround(lead + (start + units) * dot) - begin});
        }
        EXPECT_EQ(findMarks(x), expected);
        // The last fall lies within the trailing silence and adds nothing to the length.
        EXPECT_EQ(static_cast<std::int64_t>(x.size()),
                  std::llround(lead + 23 * dot) + std::llround(0.5 * c.rateHz));
    }
}

TEST(KeyedTone, BlanksCollapseIntoOneWordGapAndUnknownBytesAreLeftOut) {
    const KeyedToneSettings s = envelopeSettings(8000, 25.0);
    const std::vector<float> reference = synthesizeKeyedTone(s, "AN T");
    // Blanks at either end give no gap, a mixed run of them gives one word gap, and lower case
    // keys like upper case.
    EXPECT_EQ(synthesizeKeyedTone(s, "  an \t\r\n t  "), reference);
    // A left-out byte takes no time: A and N stay one letter gap apart, and the @ does not widen
    // the word gap.
    EXPECT_EQ(synthesizeKeyedTone(s, "A#N @T"), reference);
}

TEST(KeyedTone, MarksRiseAndFallOnARaisedCosineWithNoStep) {
    KeyedToneSettings s = envelopeSettings(8000, 20.0);
    s.riseTimeS = 0.005;  // 40 samples
    const std::vector<float> x = synthesizeKeyedTone(s, "T");
    const std::int64_t dash = 3 * 480;
    ASSERT_EQ(findMarks(x), (std::vector<Mark>{{0, dash}}));
    for (int k = 1; k <= 40; ++k) {
        SCOPED_TRACE(k);
        const double rise = 0.25 * (1.0 - std::cos(std::acos(-1.0) * k / 40.0));
        // The first sample is already one step up the curve, so k = 1 is at index 0 and full level
        // is reached at index 39.
        EXPECT_NEAR(x[static_cast<std::size_t>(k - 1)], rise, 1e-6);
        // The fall mirrors the rise, so the mark holds exactly `dash` samples of full tone.
        EXPECT_NEAR(x[static_cast<std::size_t>(dash + 40 - k - 1)], rise, 1e-6);
    }
    EXPECT_NEAR(x[19], 0.25, 0.25 * 0.05);  // half way up after half the rise time
    EXPECT_FLOAT_EQ(x[40], 0.5f);
    double sum = 0.0;
    for (const float v : x) {
        sum += v;
    }
    // Rise and fall together weigh as much as 40 full samples, 10.25 + 9.75 = 20, so the sum is
    // that of a hard-keyed dash: 0.5 * 1440 = 720.
    EXPECT_NEAR(sum, 0.5 * dash, 1e-3);
    ASSERT_EQ(x.size(), static_cast<std::size_t>(dash + 40));
    EXPECT_EQ(x.back(), 0.0f);
}

TEST(KeyedTone, RiseTimeZeroKeysHard) {
    KeyedToneSettings s = envelopeSettings(8000, 20.0);
    s.riseTimeS = 0.0;
    const std::vector<float> x = synthesizeKeyedTone(s, "E");
    // The dot's 480 samples and one closing zero.
    ASSERT_EQ(x.size(), 481u);
    EXPECT_EQ(x.front(), 0.5f);
    EXPECT_EQ(x[479], 0.5f);
    EXPECT_EQ(x[480], 0.0f);
}

TEST(KeyedTone, ToneHasThePitch) {
    KeyedToneSettings s;
    s.sampleRateHz = 22050;
    s.pitchHz = 600.0;
    s.amplitude = 0.8;
    const std::vector<float> x = synthesizeKeyedTone(s, "T");  // a dash of 0.18 s
    // Sign changes over the steady part of the dash: two per cycle.
    int crossings = 0;
    // The dash has 3969 samples, so this window keeps clear of both edges. It holds 54.4 cycles,
    // about 109 sign changes.
    for (std::size_t i = 1000; i < 3000; ++i) {
        crossings += (x[i - 1] < 0.0f) != (x[i] < 0.0f);
    }
    EXPECT_NEAR(crossings, 2.0 * 600.0 * 2000.0 / 22050.0, 2.0);
    // A cycle is 36.75 samples, so over the dash the samples fall at many phases and one comes
    // close enough to the crest.
    const float peak = *std::max_element(x.begin(), x.end());
    EXPECT_NEAR(peak, 0.8f, 0.001f);
}

TEST(KeyedTone, FarnsworthStretchesOnlyTheGapsBetweenLettersAndWords) {
    KeyedToneSettings s = envelopeSettings(8000, 20.0);
    s.farnsworthWpm = 10.0;
    const std::vector<Mark> marks = findMarks(synthesizeKeyedTone(s, "EE E"));
    ASSERT_EQ(marks.size(), 3u);
    // 19 gap units share (60 * 20 - 37.2 * 10) / (10 * 20) = 4.14 s per word.
    const double gapTotal = 4.14 * 8000;
    for (const Mark& m : marks) {
        EXPECT_EQ(m.length, 480);
    }
    // 480 + 3 * 33120 / 19 = 5709.47, so the second mark starts at 5709.
    EXPECT_EQ(marks[1].start, std::llround(480 + 3 * gapTotal / 19));
    // Again a difference of rounded times: 18392 - 5709 = 12683, where the distance rounded by
    // itself would give 12682.
    EXPECT_EQ(marks[2].start - marks[1].start,
              std::llround(480 + 3 * gapTotal / 19 + 480 + 7 * gapTotal / 19) -
                  std::llround(480 + 3 * gapTotal / 19));
}

TEST(KeyedTone, WeightingLengthensOnlyTheDashes) {
    KeyedToneSettings s = envelopeSettings(8000, 20.0);
    s.dashDots = 4.0;
    const std::vector<Mark> marks = findMarks(synthesizeKeyedTone(s, "AE"));
    ASSERT_EQ(marks.size(), 3u);
    EXPECT_EQ(marks[0].length, 480);
    EXPECT_EQ(marks[1].length, 4 * 480);
    // The gap inside the letter stays one dot and the one after it three, although the dash has
    // grown to four.
    EXPECT_EQ(marks[1].start - marks[0].start, 2 * 480);
    EXPECT_EQ(marks[2].start - marks[1].start, 4 * 480 + 3 * 480);
}

TEST(KeyedTone, NoiseAndJitterAreSeededAndDeterministic) {
    KeyedToneSettings s = envelopeSettings(8000, 25.0);
    s.noiseRms = 0.05;
    s.jitter = 0.2;
    s.seed = 7;
    const std::vector<float> first = synthesizeKeyedTone(s, "PARIS PARIS");
    // The same seed must give exactly the same samples, so no random state may carry over from one
    // call to the next.
    EXPECT_EQ(synthesizeKeyedTone(s, "PARIS PARIS"), first);
    s.seed = 8;
    EXPECT_NE(synthesizeKeyedTone(s, "PARIS PARIS"), first);
}

TEST(KeyedTone, NoiseHasTheRequestedLevel) {
    KeyedToneSettings s = envelopeSettings(8000, 25.0);
    s.noiseRms = 0.05;
    s.leadingSilenceS = 10.0;
    // With no text the ten seconds of leading silence are noise alone, at least 80000 samples. The
    // mean of that many independent samples strays by only about 0.05 / sqrt(80000) = 0.0002, well
    // inside the tolerance.
    const std::vector<float> x = synthesizeKeyedTone(s, "");
    ASSERT_GE(x.size(), 80000u);
    double sum = 0.0;
    double squares = 0.0;
    for (const float v : x) {
        sum += v;
        squares += static_cast<double>(v) * v;
    }
    const double n = static_cast<double>(x.size());
    EXPECT_NEAR(sum / n, 0.0, 0.002);
    EXPECT_NEAR(std::sqrt(squares / n), 0.05, 0.0015);
}

TEST(KeyedTone, JitterMovesEachElementWithinItsShare) {
    KeyedToneSettings s = envelopeSettings(8000, 25.0);  // 384 samples a dot
    s.jitter = 0.2;
    const std::vector<Mark> marks = findMarks(synthesizeKeyedTone(s, "EEEEEEEEEEEEEEEEEEEE"));
    ASSERT_EQ(marks.size(), 20u);
    std::set<std::int64_t> lengths;
    for (const Mark& m : marks) {
        // The limits are 307.2 and 460.8 samples; the extra one allows for rounding at both edges.
        EXPECT_GE(m.length, 0.8 * 384 - 1);
        EXPECT_LE(m.length, 1.2 * 384 + 1);
        lengths.insert(m.length);
    }
    // Many different lengths among the twenty dots show that the jitter is drawn anew from element
    // to element.
    EXPECT_GT(lengths.size(), 10u);
}

TEST(KeyedTone, BlockByBlockEqualsWholeSignal) {
    KeyedToneSettings s;
    s.sampleRateHz = 22050;
    s.noiseRms = 0.03;
    s.jitter = 0.1;
    s.leadingSilenceS = 0.3;
    s.trailingSilenceS = 0.2;
    const char* text = "CQ DE IK2ABC K";
    const std::vector<float> whole = synthesizeKeyedTone(s, text);
    const std::vector<std::vector<std::size_t>> blockings{{1}, {7, 1, 300}, {220}, {4096, 13}};
    for (const auto& blocks : blockings) {
        SCOPED_TRACE(blocks.size());
        KeyedTone tone = makeKeyedTone(s, text);
        // Asks for 1000 samples too many, so the generator must also stop at the right place by
        // itself.
        EXPECT_EQ(generateInBlocks(tone, whole.size() + 1000, blocks), whole);
        float after[4];
        // Once ended, the tone keeps returning 0.
        EXPECT_EQ(generateKeyedTone(tone, std::span<float>(after)), 0u);
    }

    // The byte overload must step through noise, jitter and keying just as the float one does, so
    // each byte is the rounded float sample.
    KeyedTone bytes = makeKeyedTone(s, text);
    std::vector<std::uint8_t> u8(whole.size());
    for (std::size_t done = 0; done < u8.size();) {
        done += generateKeyedTone(bytes, std::span<std::uint8_t>(u8).subspan(
                                             done, std::min<std::size_t>(333, u8.size() - done)));
    }
    for (std::size_t i = 0; i < whole.size(); ++i) {
        ASSERT_EQ(u8[i], toUnsigned8(whole[i])) << i;
    }
}

TEST(KeyedTone, LoopRepeatsTheCycleForever) {
    KeyedToneSettings s = envelopeSettings(8000, 25.0);
    s.leadingSilenceS = 0.1;
    s.trailingSilenceS = 0.2;
    s.loop = true;
    // One cycle: 800 + "AN T" (23 dots) + a word gap (7 dots) + 1600 samples.
    const std::size_t cycle = 800 + 30 * 384 + 1600;
    KeyedTone tone = makeKeyedTone(s, "AN T");
    // The 900 samples after the fourth cycle are 800 of leading silence and 100 of the next A's
    // dot, which makes the 21st mark.
    const std::vector<float> x = generateInBlocks(tone, 4 * cycle + 900, {1000});
    ASSERT_EQ(x.size(), 4 * cycle + 900);
    const std::vector<Mark> marks = findMarks(x);
    ASSERT_EQ(marks.size(), 4u * 5u + 1u);
    // Compares the marks up to index 19 with those one cycle earlier. Index 20 is left out because
    // the end of the buffer cuts it short.
    for (std::size_t k = 0; k < 15; ++k) {
        EXPECT_EQ(marks[k + 5].start, marks[k].start + static_cast<std::int64_t>(cycle)) << k;
        EXPECT_EQ(marks[k + 5].length, marks[k].length) << k;
    }

    KeyedToneSettings silent = s;
    KeyedTone empty = makeKeyedTone(silent, "");
    // A loop without text must still fill whatever is asked for.
    EXPECT_EQ(generateInBlocks(empty, 50000, {4096}).size(), 50000u);
}

TEST(KeyedTone, UnsignedBytesFollowTheRoundingRule) {
    // The value is 128 + 128 * x, with halves rounded away from 128 and the result held to 0..255.
    // So 1/256 gives 128.5 and then 129, -1/256 gives 127.5 and then 127, and 1.0 would give 256
    // but stops at 255.
    const std::pair<float, int> cases[] = {
        {0.0f, 128},         {1.0f, 255},         {-1.0f, 0},         {0.5f, 192},
        {-0.5f, 64},         {1.0f / 256, 129},   {-1.0f / 256, 127}, {0.99f, 255},
        {127.0f / 128, 255}, {126.4f / 128, 254}, {-2.0f, 0},         {2.0f, 255},
    };
    for (const auto& [x, expected] : cases) {
        SCOPED_TRACE(x);
        EXPECT_EQ(toUnsigned8(x), expected);
    }
}

TEST(KeyedTone, AlphabetHasSixtyCharactersWithDistinctCodes) {
    const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789?/+=.,?()-\"_':;$\x8F\x85\x9F\x90\xA5\x95\x97\x80";
    ASSERT_EQ(alphabet.size(), 60u);
    // The set keeps the views beyond each call, so morseCodeOf must return views of storage that
    // lasts.
    std::set<std::string_view> codes;
    std::set<char> characters;
    for (const char c : alphabet) {
        SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c)));
        const std::string_view code = morseCodeOf(static_cast<std::uint8_t>(c));
        ASSERT_FALSE(code.empty());
        EXPECT_EQ(code.find_first_not_of(".-"), std::string_view::npos);
        EXPECT_LE(code.size(), 7u);
        // The question mark stands twice in the alphabet. Its second turn is skipped here, which
        // is why 60 characters give 59 codes.
        if (characters.insert(c).second) {
            EXPECT_TRUE(codes.insert(code).second) << code;
        }
    }
    EXPECT_EQ(codes.size(), 59u);
    EXPECT_EQ(morseCodeOf('a'), ".-");
    EXPECT_EQ(morseCodeOf(std::uint8_t{0x90}), "..-..");
    EXPECT_EQ(morseCodeOf('$'), "...-..-");
    EXPECT_EQ(morseCodeOf('@'), "");
    EXPECT_EQ(morseCodeOf(std::uint8_t{0x86}),
              "");  // a lower-case letter of the code page has no code

    EXPECT_EQ(findUnkeyableByte("CQ de ik2abc\r\n= ? / ,"), std::nullopt);
    // The result is the byte's offset from 0, counting blanks: the # is at 8.
    EXPECT_EQ(findUnkeyableByte("RST 599 #"), std::optional<std::size_t>(8));
    EXPECT_EQ(findUnkeyableByte(""), std::nullopt);
}

TEST(KeyedTone, SettingsOutOfRangeAreNamed) {
    struct Case {
        const char* expect;
        void (*change)(KeyedToneSettings&);
    };
    const Case cases[] = {
        {"sample rate", [](KeyedToneSettings& s) { s.sampleRateHz = 100; }},
        {"speed", [](KeyedToneSettings& s) { s.wpm = 0.0; }},
        {"speed", [](KeyedToneSettings& s) { s.wpm = std::nan(""); }},
        {"pitch", [](KeyedToneSettings& s) { s.pitchHz = 11025.0; }},
        {"amplitude", [](KeyedToneSettings& s) { s.amplitude = 1.5; }},
        {"rise time", [](KeyedToneSettings& s) { s.riseTimeS = -0.001; }},
        {"Farnsworth", [](KeyedToneSettings& s) { s.farnsworthWpm = 30.0; }},
        {"dash", [](KeyedToneSettings& s) { s.dashDots = 1.0; }},
        {"noise", [](KeyedToneSettings& s) { s.noiseRms = -0.1; }},
        {"jitter", [](KeyedToneSettings& s) { s.jitter = 0.7; }},
        {"leading silence", [](KeyedToneSettings& s) { s.leadingSilenceS = -1.0; }},
        {"trailing silence", [](KeyedToneSettings& s) { s.trailingSilenceS = 1e6; }},
    };
    EXPECT_EQ(checkKeyedToneSettings(KeyedToneSettings{}), std::nullopt);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expect);
        KeyedToneSettings s;
        // Set before the change so that the pitch of 11025 Hz is exactly half the sample rate,
        // which must already be refused.
        s.sampleRateHz = 22050;
        c.change(s);
        const std::optional<std::string> message = checkKeyedToneSettings(s);
        // Must be an ASSERT, as the next line dereferences the message.
        ASSERT_TRUE(message.has_value());
        EXPECT_NE(message->find(c.expect), std::string::npos) << *message;
    }
}

}  // namespace
}  // namespace keldora

// The slot detector on keys of known timing: a machine's key in noise comes back whole on its
// slots, even from a dot learnt well off the sender's (a long one with a shorter dot for the
// clock's votes); noise, a steady carrier and the noise after a signal are left alone; while
// fading, only the bottoms of the fades are decided, and fades into the noise are decided from
// the slots' likelihoods.
#include "signal/slot_detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace keldora {
namespace {

constexpr std::size_t kDot = 100;    // samples
constexpr std::int64_t kDelay = 40;  // the key's lag behind its samples
constexpr std::uint8_t kUndecided = 2;

// "PARIS " over and over, as slots of 1 (down) and 0, a dot each.
std::vector<std::uint8_t> paris(int words) {
    const std::string word = "10111011101000101110001011101000101000101010000000";
    std::vector<std::uint8_t> slots;
    for (int w = 0; w < words; ++w) {
        for (const char c : word) {
            slots.push_back(c == '1' ? 1 : 0);
        }
    }
    return slots;
}

// The key by sample of `slots`, a dot each.
std::vector<std::uint8_t> bySample(const std::vector<std::uint8_t>& slots) {
    std::vector<std::uint8_t> truth;
    for (const std::uint8_t s : slots) {
        truth.insert(truth.end(), kDot, s);
    }
    return truth;
}

struct Detected {
    std::vector<std::uint8_t> key;  // by position, kUndecided where the detector left it alone
    int blocks = 0;                 // blocks decided
    int blocksAfter = 0;            // of those from `after` on
    std::optional<double> clock;    // the detector's clock at the end
};

// Runs the detector over the key `truth` (by sample) as the stage does, a block at a time: a
// tone of `level` where it is down, in unit Gaussian noise (an energy a dot over the noise's
// density of 17, about -10 dB in 2500 Hz at 20 WPM) or in none. The dot learnt is `dotAt` of
// the block's first position. With `gain`, the tone's level at each sample is level times
// gain(sample), and `fadingNoise` goes to decide().
Detected detectWith(const std::vector<std::uint8_t>& truth,
                    const std::function<double(std::int64_t)>& dotAt, std::mt19937_64& random,
                    float noise = 1.0f, float level = 1.0f, std::int64_t after = 0,
                    const std::function<float(std::size_t)>& gain = {}, double fadingNoise = 0.0,
                    bool intoNoise = false, double voteDot = 0.0) {
    constexpr std::size_t kAhead = 1500;
    constexpr std::size_t kBlock = 250;
    std::normal_distribution<float> gauss(0.0f, noise);
    SlotDetector detector(4096);
    const std::size_t n = truth.size() + static_cast<std::size_t>(kDelay);
    Detected d;
    d.key.assign(n, kUndecided);
    std::vector<std::uint8_t> block(kBlock);
    for (std::size_t i = 0; i < truth.size(); ++i) {
        const auto down = level * (gain ? gain(i) : 1.0f) * static_cast<float>(truth[i]);
        detector.add({0.5f * down + gauss(random), 0.3f * down + gauss(random)});
        if ((i + 1) % kBlock == 0 && i + 1 > kAhead) {
            const std::int64_t first = detector.position() - static_cast<std::int64_t>(kAhead);
            if (detector.decide(first, block, 1000, dotAt(first), kDelay, fadingNoise, false,
                                intoNoise, false, voteDot)) {
                ++d.blocks;
                d.blocksAfter += first >= after ? 1 : 0;
                std::copy(block.begin(), block.end(), d.key.begin() + first);
            }
        }
    }
    d.clock = detector.clock();
    return d;
}

// The same with one dot learnt throughout; answers the key and the blocks decided.
std::pair<std::vector<std::uint8_t>, int> detect(const std::vector<std::uint8_t>& truth, double dot,
                                                 std::mt19937_64& random, float noise = 1.0f,
                                                 float level = 1.0f,
                                                 const std::function<float(std::size_t)>& gain = {},
                                                 double fadingNoise = 0.0) {
    const Detected d = detectWith(
        truth, [dot](std::int64_t) { return dot; }, random, noise, level, 0, gain, fadingNoise);
    return {d.key, d.blocks};
}

// Of the positions from `from` on that the detector decided, how many, and how many wrong.
std::pair<std::size_t, std::size_t> errors(const std::vector<std::uint8_t>& decided,
                                           const std::vector<std::uint8_t>& truth,
                                           std::size_t from) {
    std::size_t compared = 0;
    std::size_t wrong = 0;
    for (std::size_t p = std::max(from, static_cast<std::size_t>(kDelay)); p < decided.size();
         ++p) {
        if (decided[p] != kUndecided) {
            ++compared;
            wrong += decided[p] != truth[p - static_cast<std::size_t>(kDelay)] ? 1u : 0u;
        }
    }
    return {compared, wrong};
}

TEST(SlotDetector, GivesAMachinesKeyInNoiseBackWholeOnItsSlots) {
    // The dot learnt 4 % long, or a fifth short as a weak signal's noise makes it: the clock is
    // the sender's either way.
    for (const double learnt : {1.04, 0.8}) {
        SCOPED_TRACE(learnt);
        std::mt19937_64 random(7);
        const std::vector<std::uint8_t> truth = bySample(paris(6));
        const auto [decided, blocks] = detect(truth, learnt * kDot, random);
        EXPECT_GT(blocks, 40);
        const auto [compared, wrong] = errors(decided, truth, 0);
        // Only near the edges, within a tenth of a dot, and a slot lost to the noise now and
        // then (a slot sliced alone, with the clock right, errs about once in 200).
        EXPECT_GT(compared, truth.size() / 2);
        EXPECT_LT(wrong, compared / 40);
    }
}

TEST(SlotDetector, FindsTheSendersClockAndKeepsItAgainstTheDotLearnt) {
    // Noise chops a weak signal's marks: the dot learnt from them may be a quarter of the
    // sender's from the start, or fall to a third of it once the slots have his clock. Either
    // way the slots find his clock, hold it, and give his key back from then on. A dot learnt
    // a third long, past the search from 0.8 of it, is found from a shorter dot given for the
    // votes.
    struct Case {
        const char* name;
        double before;  // the dot learnt, in the sender's, before kChange
        double after;   // and from then on
        double vote;    // the dot the votes are searched from as well (0: none)
    };
    const Case cases[] = {
        {"a quarter throughout", 0.25, 0.25, 0.0},
        {"falls to a third", 1.0, 1.0 / 3.0, 0.0},
        {"right throughout", 1.0, 1.0, 0.0},
        {"a third long, votes from the raw dot", 1.33, 1.33, 1.03},
    };
    const std::int64_t kChange = 20000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::mt19937_64 random(17);
        const std::vector<std::uint8_t> truth = bySample(paris(10));
        const Detected d = detectWith(
            truth, [&](std::int64_t p) { return (p < kChange ? c.before : c.after) * kDot; },
            random, 1.0f, 1.0f, kChange, {}, 0.0, false, c.vote * kDot);
        ASSERT_TRUE(d.clock.has_value());
        EXPECT_NEAR(*d.clock, kDot, 0.01 * kDot);
        EXPECT_GT(d.blocksAfter, 80);
        const auto [compared, wrong] = errors(d.key, truth, kChange);
        // As many wrong as with the dot learnt right: near the edges, and a slot lost to the
        // noise now and then.
        EXPECT_GT(compared, (truth.size() - kChange) / 2);
        EXPECT_LT(wrong, compared / 30);
    }
}

TEST(SlotDetector, LeavesWhatHoldsNoKeyAlone) {
    std::mt19937_64 random(11);
    const std::vector<std::uint8_t> up(20000, 0);
    const std::vector<std::uint8_t> down(20000, 1);
    // Noise alone, a carrier in the noise, a carrier clear of any noise, digital silence.
    EXPECT_EQ(detect(up, kDot, random).second, 0);
    EXPECT_EQ(detect(down, kDot, random).second, 0);
    EXPECT_EQ(detect(down, kDot, random, 0.0f).second, 0);
    EXPECT_EQ(detect(up, kDot, random, 0.0f).second, 0);
}

TEST(SlotDetector, LeavesTheNoiseAfterASignalAlone) {
    // Two words and then noise: blocks whose neighbours hold only noise are not decided, though
    // the window behind them still holds the signal; and with the noise cut to digital silence
    // (the input's end), no block past the signal either.
    std::mt19937_64 random(13);
    std::vector<std::uint8_t> slots = paris(2);
    const std::size_t signalEnd = slots.size() * kDot;
    slots.resize(slots.size() + 30, 0);
    const std::vector<std::uint8_t> truth = bySample(slots);
    const auto [decided, blocks] = detect(truth, kDot, random);
    EXPECT_GT(blocks, 0);
    for (std::size_t p = signalEnd + 12 * kDot; p < decided.size(); ++p) {
        ASSERT_EQ(decided[p], kUndecided) << p;
    }
}

TEST(SlotDetector, WhileFadingDecidesOnlyTheBottomsOfTheFades) {
    // 20 dB fades every 17 dots, the crests 30 noise means up at the top and 3 at the bottom,
    // then noise alone. The noise alone in a slot of a dot has a mean of sqrt(fadingNoise / dot).
    std::mt19937_64 random(17);
    std::vector<std::uint8_t> slots = paris(8);
    const std::size_t signalEnd = slots.size() * kDot;
    slots.resize(slots.size() + 60, 0);
    const std::vector<std::uint8_t> truth = bySample(slots);
    constexpr double kFadePeriod = 17.0 * kDot;
    auto gain = [&](std::size_t i) {
        const double swing =
            0.5 * (1.0 - std::cos(2.0 * 3.14159265358979 * static_cast<double>(i) / kFadePeriod));
        return static_cast<float>(std::pow(10.0, -swing));
    };
    const double fadingNoise = 0.25 * 3.14159265358979 * 2.0;  // unit noise in each part
    const double noiseMean = std::sqrt(fadingNoise / kDot);
    const auto level = static_cast<float>(30.0 * noiseMean / std::sqrt(0.25 + 0.09));
    const auto [decided, blocks] = detect(truth, kDot, random, 1.0f, level, gain, fadingNoise);
    EXPECT_GT(blocks, 20);
    std::size_t bottomMarks = 0;
    std::size_t bottomMarksDown = 0;
    std::size_t wrong = 0;
    std::size_t compared = 0;
    for (std::size_t p = static_cast<std::size_t>(kDelay); p < signalEnd; ++p) {
        const std::size_t sample = p - static_cast<std::size_t>(kDelay);
        const float g = gain(sample);
        // Marks well clear of the noise are left as the slicer cut them.
        if (truth[sample] == 1 && g > 0.5f) {
            ASSERT_EQ(decided[p], kUndecided) << p;
        }
        if (decided[p] != kUndecided) {
            ++compared;
            wrong += decided[p] != truth[sample] ? 1u : 0u;
        }
        if (truth[sample] == 1 && g < 0.15f) {
            ++bottomMarks;
            bottomMarksDown += decided[p] == 1 ? 1u : 0u;
        }
    }
    // Most of the marks at the bottoms come back, and few slots are decided wrong.
    EXPECT_GT(bottomMarksDown, bottomMarks / 2);
    EXPECT_LT(wrong, compared / 10);
    // The noise after the signal, with no marks after it, is left alone.
    for (std::size_t p = signalEnd + 12 * kDot; p < decided.size(); ++p) {
        ASSERT_EQ(decided[p], kUndecided) << p;
    }
}

TEST(SlotDetector, FadesIntoTheNoiseDecidedByLikelihoodCopyMoreOfTheirBottoms) {
    // 30 dB fades every 17 dots, the crests 30 noise means up at the top and one at the bottom.
    // Told that the fades go into the noise, the key near the bottoms (a tenth of the crest and
    // less) comes back right more often than sliced as for shallower fades.
    const std::vector<std::uint8_t> slots = paris(8);
    const std::vector<std::uint8_t> truth = bySample(slots);
    constexpr double kFadePeriod = 17.0 * kDot;
    auto gain = [&](std::size_t i) {
        const double swing =
            0.5 * (1.0 - std::cos(2.0 * 3.14159265358979 * static_cast<double>(i) / kFadePeriod));
        return static_cast<float>(std::pow(10.0, -1.5 * swing));
    };
    const double fadingNoise = 0.25 * 3.14159265358979 * 2.0;
    const double noiseMean = std::sqrt(fadingNoise / kDot);
    const auto level = static_cast<float>(30.0 * noiseMean / std::sqrt(0.25 + 0.09));
    auto bottomRight = [&](bool intoNoise) {
        std::mt19937_64 random(23);
        const Detected d = detectWith(
            truth, [](std::int64_t) { return static_cast<double>(kDot); }, random, 1.0f, level, 0,
            gain, fadingNoise, intoNoise);
        std::size_t right = 0;
        std::size_t bottom = 0;
        for (std::size_t p = static_cast<std::size_t>(kDelay); p < d.key.size(); ++p) {
            const std::size_t sample = p - static_cast<std::size_t>(kDelay);
            if (sample >= truth.size() || gain(sample) > 0.1f) {
                continue;
            }
            ++bottom;
            right += d.key[p] == truth[sample] ? 1u : 0u;
        }
        return std::pair{right, bottom};
    };
    const auto [sliced, bottom] = bottomRight(false);
    const auto [likely, sameBottom] = bottomRight(true);
    ASSERT_EQ(bottom, sameBottom);
    // About two thirds of those samples sliced, a twentieth more by likelihood.
    EXPECT_GT(likely, sliced + bottom / 30);
}

}  // namespace
}  // namespace keldora

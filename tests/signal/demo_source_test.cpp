/*
 * These tests pull unsigned 8-bit samples from a demo source block by block and judge them by what
 * can be recovered from them. The text tests pass the samples to a key-run finder, then decode the
 * runs back to characters, so timing, text and looping are checked through the signal itself.
 * Other tests measure the noise level, compare two sources read with different block sizes, and
 * count allocations. Each test builds its own source, because reading advances it.
 */
#include "signal/demo_source.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "support/allocation_counter.h"
#include "support/envelope_decoder.h"

namespace keldora {
namespace {

std::vector<std::uint8_t> readSamples(SampleSource& source, std::size_t count, std::size_t block) {
    std::vector<std::uint8_t> samples(count);
    std::size_t done = 0;
    while (done < count) {
        // The last request shrinks to what is left: 200000 samples in blocks of 37 take 5405 full
        // blocks and then one of 15.
        const std::size_t want = std::min(block, count - done);
        const std::size_t n = source.readBlock(std::span(samples).subspan(done, want));
        EXPECT_EQ(n, want) << "the demo never ends";
        // The expectation above doesn't stop the test, so an empty read must leave the loop or it
        // would spin forever.
        if (n == 0) {
            break;
        }
        done += n;
    }
    return samples;
}

// The text as the keyer sends it: words separated by single blanks.
std::string keyedText() {
    std::string text;
    for (const char c : kDemoText) {
        if (c != ' ' || (!text.empty() && text.back() != ' ')) {
            text += c;
        }
    }
    return text;
}

// Two whole passes of the text, read back from the keying, with the pass's silence between.
TEST(DemoSource, KeysItsTextAndLoops) {
    constexpr int kRateHz = 8000;
    DemoSource demo(kRateHz);
    const std::vector<std::uint8_t> samples = readSamples(demo, std::size_t{kRateHz} * 400, 1000);
    const std::vector<test::KeyRun> runs = test::findKeyRuns(samples, kRateHz);
    ASSERT_FALSE(runs.empty());
    EXPECT_FALSE(runs.front().keyDown);
    EXPECT_NEAR(runs.front().lengthS, 1.0, 0.02) << "leading silence";

    const std::string text = keyedText();
    const std::string decoded = test::decodeKeyRuns(runs);
    // Two passes plus the blank between them. This must be fatal, since substr throws when its
    // start lies past the end.
    ASSERT_GE(decoded.size(), 2 * text.size() + 1) << decoded;
    EXPECT_EQ(decoded.substr(0, text.size()), text);
    EXPECT_EQ(decoded.substr(text.size(), text.size() + 1), " " + text);
}

// At the decoder's usual rate the speed is 20 WPM: a dot lasts 60 ms.
TEST(DemoSource, KeysAtTwentyWordsPerMinuteWithQuietNoise) {
    constexpr int kRateHz = 22050;
    DemoSource demo(kRateHz);
    const std::vector<std::uint8_t> samples = readSamples(demo, std::size_t{kRateHz} * 12, 512);
    const std::vector<test::KeyRun> runs = test::findKeyRuns(samples, kRateHz);
    // Starts well above a dot, so a recording without marks fails the check below.
    double shortestMarkS = 1.0;
    for (const test::KeyRun& r : runs) {
        if (r.keyDown) {
            shortestMarkS = std::min(shortestMarkS, r.lengthS);
        }
    }
    EXPECT_NEAR(shortestMarkS, 0.060, 0.006);
    EXPECT_EQ(test::decodeKeyRuns(runs).substr(0, 12), "CQ CQ CQ DE ");

    // The silence carries noise, far below the decoder's threshold of about 26 steps RMS.
    double sumSquares = 0.0;
    // 19845 samples, or 0.9 s, which stops short of the first mark after one second of silence.
    const std::size_t quiet = kRateHz * 9 / 10;
    for (std::size_t i = 0; i < quiet; ++i) {
        const double x = samples[i] - 128.0;
        sumSquares += x * x;
    }
    const double rms = std::sqrt(sumSquares / static_cast<double>(quiet));
    EXPECT_GT(rms, 1.0);
    EXPECT_LT(rms, 5.0);
}

TEST(DemoSource, IsTheSameWhateverTheBlockSizes) {
    DemoSource a(22050);
    DemoSource b(22050);
    EXPECT_EQ(readSamples(a, 200000, 4096), readSamples(b, 200000, 37));
}

TEST(DemoSource, AllocatesNothingPerBlock) {
    DemoSource demo(22050);
    // Allocated before the counter starts, so the buffer itself isn't counted.
    std::vector<std::uint8_t> block(kMaxBlockSamples);
    const test::AllocationCounter counter;
    for (int i = 0; i < 100; ++i) {
        demo.readBlock(block);
    }
    EXPECT_EQ(counter.count(), 0);
}

}  // namespace
}  // namespace keldora

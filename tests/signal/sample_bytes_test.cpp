#include "signal/sample_bytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <vector>

#include "signal/keyed_tone.h"

namespace keldora {
namespace {

std::uint8_t oneAtATime(float x) {
    return toUnsigned8(std::isnan(x) ? 0.0f : std::clamp(x, -2.0f, 2.0f));
}

// Every half step and its neighbours a few floats either side, the extremes, and random bit
// patterns (every exponent, NaNs and infinities among them): the block gives lround's bytes.
TEST(SampleBytes, FloatsGiveTheOneAtATimeBytes) {
    std::vector<float> values = {0.0f,
                                 -0.0f,
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::denorm_min(),
                                 std::numeric_limits<float>::max(),
                                 -std::numeric_limits<float>::max()};
    for (int k = -600; k <= 600; ++k) {
        float x = static_cast<float>(k) / 256.0f;  // the half steps of x * 128 from -2.3 to 2.3
        for (int i = 0; i < 4; ++i) {
            x = std::nextafter(x, -10.0f);
        }
        for (int i = 0; i < 9; ++i, x = std::nextafter(x, 10.0f)) {
            values.push_back(x);
        }
    }
    std::mt19937 random(3);
    for (int i = 0; i < 100000; ++i) {
        values.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(random())));
    }
    std::vector<std::uint8_t> got(values.size());
    floatsToBytes(values, got.data());
    for (std::size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(got[i], oneAtATime(values[i])) << "x = " << values[i];
    }
}

// Both integer forms in one table: the rounding edges of the narrow form, and 24-bit samples
// (multiples of 256) at the extremes of the wide one.
TEST(SampleBytes, IntegersRoundHalfAwayFromZeroAndClamp) {
    struct Case {
        std::int32_t sample;
        bool wide;
        std::uint8_t expected;
    };
    const Case cases[] = {
        {0, false, 128},      {127, false, 128},       {128, false, 129},
        {-127, false, 128},   {-128, false, 127},      {32767, false, 255},
        {-32768, false, 0},   {32639, false, 255},     {-32640, false, 0},
        {-32639, false, 1},   {0, true, 128},          {(1 << 23) - 256, true, 128},
        {1 << 23, true, 129}, {-(1 << 23), true, 127}, {INT32_MAX - 255, true, 255},
        {INT32_MIN, true, 0}, {INT32_MAX, true, 255},  {-(1 << 23) + 256, true, 128},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sample);
        std::uint8_t got = 0;
        if (c.wide) {
            const std::int32_t in[] = {c.sample};
            pcm32ToBytes(in, &got);
        } else {
            const std::int16_t in[] = {static_cast<std::int16_t>(c.sample)};
            pcm16ToBytes(in, &got);
        }
        EXPECT_EQ(got, c.expected);
    }
}

// Every 16-bit sample in one block, and the same blocks cut short, go through the lanes and the
// tail that finishes a block: both give the byte of the sample alone.
TEST(SampleBytes, Pcm16BlocksGiveTheOneAtATimeBytes) {
    std::vector<std::int16_t> samples;
    for (int s = std::numeric_limits<std::int16_t>::min();
         s <= std::numeric_limits<std::int16_t>::max(); ++s) {
        samples.push_back(static_cast<std::int16_t>(s));
    }
    for (const std::size_t cut : {std::size_t{0}, std::size_t{3}, std::size_t{7}}) {
        const std::span<const std::int16_t> block(samples.data(), samples.size() - cut);
        std::vector<std::uint8_t> got(block.size());
        pcm16ToBytes(block, got.data());
        for (std::size_t i = 0; i < block.size(); ++i) {
            const float x = static_cast<float>(block[i]) / 32768.0f;
            ASSERT_EQ(got[i], toUnsigned8(x)) << "s = " << block[i] << ", cut " << cut;
        }
    }
}

}  // namespace
}  // namespace keldora

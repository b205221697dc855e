#include "decoder/integrator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace keldora {
namespace {

// The serial step the block step stands for.
void serialRun(const std::uint8_t* p, std::size_t n, int& level, std::int64_t& markCount) {
    for (std::size_t i = 0; i < n; ++i) {
        const int magnitude = p[i] >= 128 ? p[i] - 128 : 128 - p[i];
        level = std::clamp(level + magnitude / 2 - 10, 0, 255);
        markCount += level > 128 ? 1 : 0;
    }
}

// Random runs of every length up to a few blocks, from every starting level, over bytes that
// sit mostly near silence, mostly loud, near the slicer, or anywhere: the levels hit both
// clamps within a lane group and across groups. Level and count must be the serial ones.
TEST(Integrator, BlockStepEqualsTheSerialStepOnRandomRuns) {
    std::mt19937_64 random(2024);
    std::vector<std::uint8_t> bytes(70000);
    for (int trial = 0; trial < 3000; ++trial) {
        SCOPED_TRACE(trial);
        const int kind = trial % 4;
        const int spread = kind == 0 ? 30 : kind == 1 ? 128 : kind == 2 ? 45 : 256;
        const std::size_t n = trial % 10 == 0 ? random() % bytes.size() : random() % 200;
        for (std::size_t i = 0; i < n; ++i) {
            const int offset = static_cast<int>(random() % static_cast<std::uint64_t>(spread));
            const int b = kind == 1   ? (random() % 2 == 0 ? offset : 255 - offset)
                          : kind == 3 ? offset
                                      : 128 + (random() % 2 == 0 ? offset : -offset);
            bytes[i] = static_cast<std::uint8_t>(std::clamp(b, 0, 255));
        }
        const int start = static_cast<int>(random() % 256);
        int level = start;
        int expectedLevel = start;
        std::int64_t marks = 5;
        std::int64_t expectedMarks = 5;
        integrateRun(bytes.data(), n, level, marks);
        serialRun(bytes.data(), n, expectedLevel, expectedMarks);
        ASSERT_EQ(level, expectedLevel) << n << " samples from " << start;
        ASSERT_EQ(marks, expectedMarks) << n << " samples from " << start;
    }
}

// More samples than one block's 16-bit lane counters hold, all of them marks.
TEST(Integrator, LongRunsCountEveryMark) {
    const std::vector<std::uint8_t> carrier(1 << 21, 255);
    int level = 0;
    std::int64_t marks = 0;
    integrateRun(carrier.data(), carrier.size(), level, marks);
    EXPECT_EQ(level, 255);
    EXPECT_EQ(marks, static_cast<std::int64_t>(carrier.size()) - 2);  // 53, 106, then above
}

}  // namespace
}  // namespace keldora

#include "platform/paced_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/process.h"
#include "support/memory_source.h"

namespace keldora {
namespace {

using test::MemorySource;

std::vector<std::uint8_t> ramp(std::size_t count) {
    std::vector<std::uint8_t> v(count);
    for (std::size_t i = 0; i < count; ++i) {
        v[i] = static_cast<std::uint8_t>(i * 7 % 251);
    }
    return v;
}

constexpr int kRateHz = 8000;
constexpr std::size_t kChunk = kRateHz / 100;

// After every block, the samples handed out never exceed what the clock allows: the time of a
// block's first sample is reached before it is handed out, so at most one chunk is ahead.
TEST(PacedSource, NeverRunsAheadOfTheClockAndPassesSamplesThrough) {
    const std::vector<std::uint8_t> input = ramp(kRateHz * 3 / 10);  // 0.3 s
    MemorySource inner(input);
    PacedSource paced(inner, kRateHz, false);

    std::vector<std::uint8_t> got;
    std::vector<std::uint8_t> block(4096);
    const std::int64_t startNs = monotonicNs();
    for (;;) {
        const std::size_t n = paced.readBlock(block);
        const double elapsedS = static_cast<double>(monotonicNs() - startNs) * 1e-9;
        if (n == 0) {
            break;
        }
        EXPECT_LE(n, kChunk);
        got.insert(got.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
        // The first sample of the last block was due at (got - n) / rate.
        ASSERT_GE(elapsedS + 1e-4, static_cast<double>(got.size() - n) / kRateHz)
            << "ran ahead after " << got.size() << " samples";
    }
    EXPECT_EQ(got, input);
    EXPECT_EQ(paced.delivered(), input.size());
    const double totalS = static_cast<double>(monotonicNs() - startNs) * 1e-9;
    EXPECT_GE(totalS, 0.3 - 1.0 / kRateHz * kChunk - 1e-4);
}

TEST(PacedSource, EndsWithTheInnerSourceUnlessSilenceIsAsked) {
    {
        SCOPED_TRACE("without silence at the end");
        const std::vector<std::uint8_t> input = ramp(100);
        MemorySource inner(input);
        PacedSource paced(inner, kRateHz, false);
        std::vector<std::uint8_t> block(64);
        std::size_t total = 0;
        std::size_t n = 0;
        while ((n = paced.readBlock(block)) > 0) {
            total += n;
        }
        EXPECT_EQ(total, 100u);
        EXPECT_EQ(paced.readBlock(block), 0u);
    }
    {
        SCOPED_TRACE("with silence at the end");
        const std::vector<std::uint8_t> input = ramp(100);
        MemorySource inner(input);
        PacedSource paced(inner, kRateHz, true);
        std::vector<std::uint8_t> got;
        std::vector<std::uint8_t> block(64);
        while (got.size() < 100 + 2 * kChunk) {
            const std::size_t n = paced.readBlock(block);
            ASSERT_GT(n, 0u);
            got.insert(got.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
        }
        EXPECT_TRUE(std::equal(input.begin(), input.end(), got.begin()));
        EXPECT_TRUE(
            std::all_of(got.begin() + 100, got.end(), [](std::uint8_t s) { return s == 128; }));
        // Once the inner source has said it ended, it is not asked again.
        const std::size_t reads = inner.reads();
        EXPECT_GT(paced.readBlock(block), 0u);
        EXPECT_EQ(inner.reads(), reads);
    }
}

// A stop signal ends the stream at once, even the endless silence. Run in a child process,
// since the stop flag cannot be cleared.
TEST(PacedSourceDeathTest, AnswersZeroOnAStopSignal) {
    EXPECT_EXIT(
        {
            installStopHandlers();
            const std::vector<std::uint8_t> input = ramp(kRateHz * 10);
            MemorySource inner(input);
            PacedSource paced(inner, kRateHz, true);
            std::vector<std::uint8_t> block(256);
            const bool readBefore = paced.readBlock(block) > 0;
            std::raise(SIGTERM);
            const std::int64_t t0 = monotonicNs();
            const bool zeroAfter = paced.readBlock(block) == 0;
            const bool quick = monotonicNs() - t0 < 5'000'000;
            std::exit(readBefore && zeroAfter && quick ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace keldora

#include "platform/read_ahead_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "support/memory_source.h"

namespace keldora {
namespace {

using test::MemorySource;

std::vector<std::uint8_t> randomBytes(std::size_t n, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
    return bytes;
}

// Inner blocks of every size against reads of every size, more than the ring holds: the same
// bytes in the same order, then an end that stays the end.
TEST(ReadAheadSource, HandsOutTheInnerSamplesInOrderThenTheEnd) {
    const std::vector<std::uint8_t> samples = randomBytes(3'000'000, 5);
    struct Case {
        const char* name;
        std::size_t innerPiece;
        std::size_t readSize;
    };
    const Case cases[] = {
        {"one sample at a time inside", 1, 16384},
        {"small inner blocks, loop-sized reads", 333, kMaxBlockSamples},
        {"whole inner blocks, odd reads", test::kAnyLength, 1001},
        {"reads larger than a ring block", test::kAnyLength, 1'000'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t length = c.innerPiece == 1 ? 100'000 : samples.size();
        const std::span<const std::uint8_t> input(samples.data(), length);
        ReadAheadSource source(std::make_unique<MemorySource>(input, c.innerPiece));
        std::vector<std::uint8_t> got;
        std::vector<std::uint8_t> block(c.readSize);
        while (const std::size_t n = source.readBlock(block)) {
            ASSERT_LE(n, block.size());
            got.insert(got.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
        }
        EXPECT_EQ(source.readBlock(block), 0u);
        ASSERT_EQ(got.size(), input.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), input.begin()));
    }
}

// An input without end: the reader fills the ring and waits; ending the source mid-stream stops
// it at once, whether nothing or much has been taken.
TEST(ReadAheadSource, EndsPromptlyWhileTheReaderWaitsOnAFullRing) {
    const std::vector<std::uint8_t> recording = randomBytes(10000, 6);
    for (const std::size_t taken : {std::size_t{0}, std::size_t{5'000'000}}) {
        SCOPED_TRACE(taken);
        const auto start = std::chrono::steady_clock::now();
        {
            ReadAheadSource source(std::make_unique<test::RepeatingSource>(recording));
            std::vector<std::uint8_t> block(kMaxBlockSamples);
            std::size_t done = 0;
            while (done < taken) {
                const std::size_t n = source.readBlock(block);
                ASSERT_GT(n, 0u);
                ASSERT_EQ(block[0], recording[done % recording.size()]);
                done += n;
            }
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

TEST(ReadAheadSource, AnEmptyInnerSourceEndsAtOnce) {
    ReadAheadSource source(std::make_unique<MemorySource>(std::span<const std::uint8_t>()));
    std::vector<std::uint8_t> block(100);
    EXPECT_EQ(source.readBlock(block), 0u);
    EXPECT_EQ(source.readBlock(block), 0u);
}

}  // namespace
}  // namespace keldora

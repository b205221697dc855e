#include "platform/sample_ring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace keldora {
namespace {

// Sample i of a sequence is i itself: exact in a float up to 2^24.
std::size_t pushFrom(SampleRing& ring, std::size_t first, std::size_t count) {
    return ring.push(count, [first](std::size_t i) { return static_cast<float>(first + i); });
}

std::vector<float> popAll(SampleRing& ring, std::size_t most) {
    std::vector<float> out(most);
    out.resize(ring.pop(std::span(out), [](float x) { return x; }));
    return out;
}

// Block sizes between 1 and `most`, the same in every run.
class BlockSizes {
public:
    explicit BlockSizes(std::size_t most, std::uint32_t seed) : most_(most), state_(seed) {}
    std::size_t next() {
        state_ = state_ * 1664525u + 1013904223u;
        return 1 + (state_ >> 8) % most_;
    }

private:
    std::size_t most_;
    std::uint32_t state_;
};

constexpr std::size_t kCapacity = 1024;
constexpr std::size_t kSequence = 1'000'000;

// Reads the whole sequence on this thread, by both ways of reading, in pieces of varying size;
// answers the values in the order they came.
std::vector<float> readOnThisThread(SampleRing& ring, const std::atomic<bool>& producerDone) {
    std::vector<float> seen;
    seen.reserve(kSequence);
    BlockSizes sizes(900, 7);
    std::vector<float> block(900);
    for (bool byPointer = false;; byPointer = !byPointer) {
        const bool finished = producerDone.load(std::memory_order_acquire);
        std::size_t got = 0;
        if (byPointer) {
            const std::span<const float> piece = ring.readable();
            got = std::min(piece.size(), sizes.next());
            seen.insert(seen.end(), piece.begin(),
                        piece.begin() + static_cast<std::ptrdiff_t>(got));
            ring.consume(got);
        } else {
            got = ring.pop(std::span(block).first(sizes.next()), [](float x) { return x; });
            seen.insert(seen.end(), block.begin(),
                        block.begin() + static_cast<std::ptrdiff_t>(got));
        }
        if (got == 0) {
            if (finished) {
                return seen;  // the producer had ended before this read found nothing
            }
            std::this_thread::yield();
        }
    }
}

// The producer offers blocks of up to one and a half times the ring and offers again what did
// not fit; the consumer sees every sample once and in order.
TEST(SampleRing, HandsEverySampleOnceAndInOrderAcrossThreads) {
    SampleRing ring;
    ring.resize(kCapacity);
    std::atomic<bool> producerDone{false};
    std::thread producer([&] {
        BlockSizes sizes(kCapacity * 3 / 2, 1);
        std::size_t next = 0;
        while (next < kSequence) {
            const std::size_t block = std::min(sizes.next(), kSequence - next);
            for (std::size_t done = 0; done < block;) {
                const std::size_t n = pushFrom(ring, next + done, block - done);
                done += n;
                if (n == 0) {
                    std::this_thread::yield();
                }
            }
            next += block;
        }
        producerDone.store(true, std::memory_order_release);
    });
    const std::vector<float> seen = readOnThisThread(ring, producerDone);
    producer.join();

    ASSERT_EQ(seen.size(), kSequence);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        ASSERT_EQ(seen[i], static_cast<float>(i)) << "sample " << i;
    }
}

// A producer that never waits, with blocks larger than the ring: every sample is either seen
// once, in order, or counted as dropped.
TEST(SampleRing, WhatALaggingReaderMissesIsCountedAcrossThreads) {
    SampleRing ring;
    ring.resize(kCapacity);
    std::atomic<bool> producerDone{false};
    std::thread producer([&] {
        BlockSizes sizes(kCapacity * 3 / 2, 3);
        for (std::size_t next = 0; next < kSequence;) {
            const std::size_t block = std::min(sizes.next(), kSequence - next);
            pushFrom(ring, next, block);
            next += block;
        }
        producerDone.store(true, std::memory_order_release);
    });
    const std::vector<float> seen = readOnThisThread(ring, producerDone);
    producer.join();

    EXPECT_GT(ring.dropped(), 0u);
    EXPECT_EQ(seen.size() + ring.dropped(), kSequence);
    for (std::size_t i = 1; i < seen.size(); ++i) {
        ASSERT_LT(seen[i - 1], seen[i]) << "at " << i;
    }
}

// A full ring keeps its oldest samples and drops the newest; the indices wrap around the
// storage, and a pointer reader gets the part up to the end of it first.
TEST(SampleRing, KeepsTheOldestAndDropsWhatDoesNotFit) {
    SampleRing ring;
    ring.resize(8);
    EXPECT_EQ(ring.capacity(), 8u);
    EXPECT_EQ(pushFrom(ring, 0, 5), 5u);
    EXPECT_EQ(pushFrom(ring, 5, 6), 3u);
    EXPECT_EQ(ring.dropped(), 3u);
    EXPECT_EQ(pushFrom(ring, 11, 1), 0u);
    EXPECT_EQ(ring.dropped(), 4u);

    EXPECT_EQ(popAll(ring, 3), (std::vector<float>{0, 1, 2}));
    EXPECT_EQ(pushFrom(ring, 20, 5), 3u);  // into slots 0..2, after the end of the storage
    EXPECT_EQ(ring.dropped(), 6u);
    const std::span<const float> head = ring.readable();
    EXPECT_EQ(std::vector<float>(head.begin(), head.end()), (std::vector<float>{3, 4, 5, 6, 7}));
    ring.consume(head.size());
    EXPECT_EQ(popAll(ring, 16), (std::vector<float>{20, 21, 22}));
    EXPECT_TRUE(ring.readable().empty());
    EXPECT_NE(ring.readable().data(), nullptr) << "an empty piece still points into the storage";
    EXPECT_TRUE(popAll(ring, 16).empty());

    // Made again (a device reopened): empty, and the storage kept when it is large enough.
    EXPECT_EQ(pushFrom(ring, 30, 4), 4u);
    ring.resize(4);
    EXPECT_EQ(ring.capacity(), 8u);
    EXPECT_TRUE(popAll(ring, 16).empty());
    EXPECT_EQ(pushFrom(ring, 40, 9), 8u);
    EXPECT_EQ(popAll(ring, 16), (std::vector<float>{40, 41, 42, 43, 44, 45, 46, 47}));
}

}  // namespace
}  // namespace keldora

// The key cleaner on sliced keys of known runs: what it keeps comes out a delay later with
// its edges in place, and runs shorter than the hold are taken to the other side of the slicer.
#include "signal/key_cleaner.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace keldora {
namespace {

constexpr std::uint8_t kSlicer = 149;
constexpr std::uint8_t kDown = 170;
constexpr std::uint8_t kUp = 128;

// Levels made of runs of (level, samples).
std::vector<std::uint8_t> runs(const std::vector<std::pair<std::uint8_t, std::size_t>>& parts) {
    std::vector<std::uint8_t> levels;
    for (const auto& [level, samples] : parts) {
        levels.insert(levels.end(), samples, level);
    }
    return levels;
}

struct Case {
    const char* name;
    std::size_t hold;
    std::vector<std::pair<std::uint8_t, std::size_t>> in;
    std::vector<std::pair<std::uint8_t, std::size_t>> out;  // after the hold's delay
};

TEST(KeyCleaner, KeepsLongRunsInPlaceAndTakesShortOnesForNoise) {
    const std::vector<Case> cases = {
        {"clean marks keep their levels and edges",
         10,
         {{128, 30}, {175, 25}, {131, 12}, {168, 40}, {128, 30}},
         {{128, 30}, {175, 25}, {131, 12}, {168, 40}, {128, 30}}},
        {"a mark shorter than the hold goes", 10, {{128, 30}, {160, 9}, {128, 30}}, {{128, 69}}},
        {"a gap shorter than the hold is filled",
         10,
         {{128, 30}, {172, 20}, {140, 6}, {172, 20}, {128, 30}},
         {{128, 30}, {172, 20}, {kDown, 6}, {172, 20}, {128, 30}}},
        {"a spike within a gap does not turn the key",
         10,
         {{128, 30}, {172, 20}, {130, 15}, {165, 3}, {130, 15}, {172, 20}, {128, 30}},
         {{128, 30}, {172, 20}, {130, 15}, {kUp, 3}, {130, 15}, {172, 20}, {128, 30}}},
        {"no hold hands the levels on",
         0,
         {{128, 5}, {160, 2}, {140, 1}, {170, 3}, {128, 5}},
         {{128, 5}, {160, 2}, {140, 1}, {170, 3}, {128, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyCleaner cleaner(64, kSlicer, kDown, kUp);
        cleaner.setHold(c.hold);
        std::vector<std::uint8_t> in = runs(c.in);
        in.insert(in.end(), cleaner.delay(), kUp);  // what is still in the delay at the end
        std::vector<std::uint8_t> got;
        for (const std::uint8_t level : in) {
            got.push_back(cleaner.add(level));
        }
        const std::vector<std::uint8_t> late(
            got.begin() + static_cast<std::ptrdiff_t>(cleaner.delay()), got.end());
        EXPECT_EQ(late, runs(c.out));
    }
}

// Noise that flickers across the slicer on a mark's edges turns the key once each way, about
// where the edges are.
TEST(KeyCleaner, AFlickeringEdgeTurnsTheKeyOnce) {
    KeyCleaner cleaner(64, kSlicer, kDown, kUp);
    cleaner.setHold(8);
    std::vector<std::uint8_t> in = runs({{128, 40}});
    for (int i = 0; i < 6; ++i) {
        in.insert(in.end(), {170, 128});
    }
    in.insert(in.end(), 60, 170);
    for (int i = 0; i < 6; ++i) {
        in.insert(in.end(), {128, 170});
    }
    in.insert(in.end(), 60, 128);
    int turns = 0;
    bool down = false;
    for (const std::uint8_t level : in) {
        const bool nowDown = cleaner.add(level) >= kSlicer;
        turns += nowDown != down ? 1 : 0;
        down = nowDown;
    }
    EXPECT_EQ(turns, 2);
    EXPECT_FALSE(down);
}

// A longer hold reaches further back at once; the key it holds stays.
TEST(KeyCleaner, ALongerHoldKeepsTheKeyItHolds) {
    KeyCleaner cleaner(64, kSlicer, kDown, kUp);
    cleaner.setHold(4);
    for (int i = 0; i < 20; ++i) {
        cleaner.add(170);
    }
    cleaner.setHold(12);
    // A dip shorter than the new hold is filled.
    for (int i = 0; i < 10; ++i) {
        cleaner.add(128);
    }
    for (int i = 0; i < 20; ++i) {
        EXPECT_GE(cleaner.add(170), kSlicer) << i;
    }
}

}  // namespace
}  // namespace keldora

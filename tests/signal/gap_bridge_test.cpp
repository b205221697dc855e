// The gap bridge on keys of known runs with an envelope over the floor given per run: which
// gaps it fills, where the fill lands, and the gaps it must leave.
#include "signal/gap_bridge.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace keldora {
namespace {

// A run of the key: down or up for `samples`, the envelope's square over the floor's `ratio`.
struct Part {
    bool down;
    std::size_t samples;
    double ratio;
};

// Dips below the floor between strong shoulders (GapBridge::setDeep), with a least share of the
// crests low enough for them.
struct Deep {
    double least;
    double shoulder;
};

// The key with the gaps the bridge fills filled in, as the output held for the lookahead
// would be; the key reaches the bridge `delay` samples after its envelope.
std::vector<bool> bridged(const std::vector<Part>& runs, std::size_t delay,
                          const Deep* deep = nullptr) {
    std::vector<bool> key;
    std::vector<double> ratio;
    for (const Part& r : runs) {
        key.insert(key.end(), r.samples, r.down);
        ratio.insert(ratio.end(), r.samples, r.ratio);
    }
    key.insert(key.end(), delay + 1, false);
    ratio.insert(ratio.end(), delay + 1, 0.0);
    GapBridge bridge(64, 0.15);
    bridge.setTiming(30, 160, delay);
    if (deep != nullptr) {
        bridge.setLeastShare(0.02);
        bridge.setDeep(deep->least, deep->shoulder);
    }
    std::vector<bool> out;
    for (std::size_t i = 0; i < key.size(); ++i) {
        const bool down = i >= delay && key[i - delay];
        const double r = ratio[i];
        const GapBridge::Fill fill = bridge.add(down, r);
        out.push_back(down);
        for (std::size_t k = fill.back + 1; k <= fill.back + fill.length; ++k) {
            out[out.size() - 1 - k] = true;
        }
    }
    // Back to the key's own timing.
    return std::vector<bool>(out.begin() + static_cast<std::ptrdiff_t>(delay), out.end() - 1);
}

std::vector<bool> keyOf(const std::vector<Part>& runs) {
    std::vector<bool> key;
    for (const Part& r : runs) {
        key.insert(key.end(), r.samples, r.down);
    }
    return key;
}

TEST(GapBridge, FillsAShortClearDipInsideADash) {
    // A dash of 120 samples cut by a 20-sample dip that stays 10 dB over the floor.
    const std::vector<Part> runs = {{false, 50, 0.01},
                                    {true, 50, 100.0},
                                    {false, 20, 10.0},
                                    {true, 50, 100.0},
                                    {false, 80, 0.01}};
    for (const std::size_t delay : {0u, 7u}) {
        const std::vector<bool> out = bridged(runs, delay);
        const std::vector<bool> want = keyOf({{false, 50, 0}, {true, 120, 0}, {false, 80, 0}});
        EXPECT_EQ(out, want) << "delay " << delay;
    }
}

struct Kept {
    const char* name;
    std::vector<Part> runs;
};

TEST(GapBridge, LeavesTheGapsOfTheCode) {
    const Kept cases[] = {
        // The envelope reached the noise in the gap.
        {"a gap down to the floor",
         {{false, 50, 0.01},
          {true, 40, 100.0},
          {false, 20, 0.5},
          {true, 40, 100.0},
          {false, 80, 0.01}}},
        // Clear of the floor but far below the mark before: a gap shorter than the filter.
        {"a gap deep under the mark",
         {{false, 50, 0.01},
          {true, 40, 1000.0},
          {false, 20, 10.0},
          {true, 40, 1000.0},
          {false, 80, 0.01}}},
        {"a gap deep under the mark after",
         {{false, 50, 0.01},
          {true, 40, 100.0},
          {false, 20, 10.0},
          {true, 40, 1000.0},
          {false, 80, 0.01}}},
        {"a gap longer than the longest dip",
         {{false, 50, 0.01},
          {true, 40, 100.0},
          {false, 40, 10.0},
          {true, 40, 100.0},
          {false, 80, 0.01}}},
        // Two dashes joined would be longer than any mark of the code.
        {"marks that would join longer than a dash",
         {{false, 50, 0.01},
          {true, 120, 100.0},
          {false, 20, 10.0},
          {true, 120, 100.0},
          {false, 80, 0.01}}},
    };
    for (const Kept& c : cases) {
        EXPECT_EQ(bridged(c.runs, 5), keyOf(c.runs)) << c.name;
    }
}

// A dash chopped by a short null that reaches below the floor: filled only between two marks
// that both stand well up, and only down to the deep least.
TEST(GapBridge, FillsADeepNullBetweenStrongShouldersOnly) {
    const Deep deep{0.01, 50.0};
    struct Case {
        const char* name;
        double before, dip, after;
        bool filled;
    };
    const Case cases[] = {
        {"strong shoulders", 100.0, 0.5, 100.0, true},
        {"weak shoulder before", 20.0, 0.5, 100.0, false},
        {"weak shoulder after", 100.0, 0.5, 20.0, false},
        {"below the deep least", 100.0, 0.005, 100.0, false},
    };
    for (const Case& c : cases) {
        const std::vector<Part> runs = {{false, 50, 0.001},
                                        {true, 50, c.before},
                                        {false, 20, c.dip},
                                        {true, 50, c.after},
                                        {false, 80, 0.001}};
        const std::vector<bool> filled = keyOf({{false, 50, 0}, {true, 120, 0}, {false, 80, 0}});
        EXPECT_EQ(bridged(runs, 5, &deep), c.filled ? filled : keyOf(runs)) << c.name;
        // Without the deep setting no such dip is filled.
        EXPECT_EQ(bridged(runs, 5), keyOf(runs)) << c.name;
    }
}

}  // namespace
}  // namespace keldora

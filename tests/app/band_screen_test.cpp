// The band screen's model on a generated band: the skimmer's open channels as the map shows
// them (at radio frequency, sorted, with their calls, speed and copy) and its spectrum the right
// way round on either sideband; and how fast a file plays to the map.
#include "app/band_screen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "band_signal.h"

namespace keldora {
namespace {

struct Skimmed {
    BandMapSnapshot last;        // the model at the end of the input, before the skimmer finishes
    SpectrumLevels brightest{};  // each column's highest level over the run
};

// The band skimmed in the map's blocks, the model taken every 40 ms of input.
Skimmed skimWithTheModel(const BandPlan& plan, const DialFrequency& dial) {
    const std::vector<float> samples = synthesizeBand(plan);
    Skimmer skimmer(plan.rateHz, false, 1);
    BandMapModel model(dial, false);
    Skimmed out;
    const std::size_t block = bandScreenBlockFrames(plan.rateHz);
    const auto frame = static_cast<std::size_t>(plan.rateHz / 25);
    std::size_t next = 0;
    for (std::size_t at = 0; at < samples.size(); at += block) {
        skimmer.write(std::span(samples).subspan(at, std::min(block, samples.size() - at)));
        if (at >= next) {
            model.update(skimmer);
            for (std::size_t c = 0; c < out.brightest.size(); ++c) {
                out.brightest[c] = std::max(out.brightest[c], model.map.spectrum[c]);
            }
            next += frame;
        }
    }
    model.update(skimmer);
    out.last = model.map;
    return out;
}

TEST(BandMapModel, ChannelsAtRadioFrequencySortedAndTheSpectrumOnEitherSideband) {
    BandPlan plan;
    plan.signals = {callingStation(1500.0, 26, 12, CallKind::dx, "IK2XYZ"),
                    callingStation(700.0, 22, 15, CallKind::cq, "K7GT")};
    struct Case {
        const char* name;
        DialFrequency dial;
        double lowKhz;
        double k7gtKhz;
        double ik2xyzKhz;
        int k7gtColumn;  // where 700 Hz lies on the map, from 1
    };
    const Case cases[] = {
        {"upper sideband", {14000.0, false}, 14000.0, 14000.70, 14001.50, 10},
        {"lower sideband", {7030.0, true}, 7024.0, 7029.30, 7028.50, 71},
        {"no dial", {0.0, false}, 0.0, 0.70, 1.50, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Skimmed skimmed = skimWithTheModel(plan, c.dial);
        const BandMapSnapshot& map = skimmed.last;
        EXPECT_NEAR(map.lowKhz, c.lowKhz, 1e-9);
        EXPECT_NEAR(map.highKhz, c.lowKhz + 6.0, 1e-9);
        ASSERT_EQ(map.channels.size(), 2u);
        const bool lower = c.dial.lowerSideband;
        const BandMapChannel& k7gt = map.channels[lower ? 1 : 0];
        const BandMapChannel& ik2xyz = map.channels[lower ? 0 : 1];
        EXPECT_LT(map.channels[0].frequencyKhz, map.channels[1].frequencyKhz);
        EXPECT_NEAR(k7gt.frequencyKhz, c.k7gtKhz, 0.01);
        EXPECT_NEAR(ik2xyz.frequencyKhz, c.ik2xyzKhz, 0.01);
        EXPECT_EQ(k7gt.call, "K7GT");
        EXPECT_EQ(ik2xyz.call, "IK2XYZ");
        EXPECT_NEAR(k7gt.wpm, 22, 2);
        EXPECT_NEAR(ik2xyz.snrDb, 12.0, 5.0);
        EXPECT_LE(ik2xyz.copy.size(), kCopyColumns);
        EXPECT_NE(k7gt.copy.find("K7GT"), std::string::npos) << k7gt.copy;
        EXPECT_NE(k7gt.id, ik2xyz.id);
        // The keyed tone fills its column while the band's noise stays low elsewhere.
        const auto column = static_cast<std::size_t>(c.k7gtColumn - 1);
        EXPECT_GE(skimmed.brightest[column], 6) << "the station's column";
        EXPECT_LE(skimmed.brightest[lower ? 79 - 40 : 40], 3) << "a column of noise";
    }
}

TEST(BandScreen, AFilePlaysAtItsOwnSpeedUnlessTheCommandLineSaysOtherwise) {
    struct Case {
        const char* name;
        double realtime;
        bool fast;
        bool file;
        double pacing;
    };
    const Case cases[] = {
        {"a file", 0.0, false, true, 1.0},
        {"--realtime 4", 4.0, false, true, 4.0},
        {"--fast", 0.0, true, true, 0.0},
        {"--realtime wins over --fast", 2.0, true, true, 2.0},
        {"raw I/Q on standard input", 0.0, false, false, 0.0},
        {"raw I/Q with --realtime", 8.0, false, false, 8.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CommandLine cl;
        cl.skim = true;
        cl.realtime = c.realtime;
        cl.fast = c.fast;
        EXPECT_EQ(bandScreenPacing(cl, c.file), c.pacing);
    }
    EXPECT_EQ(bandScreenBlockFrames(48000), 960u);
    EXPECT_EQ(bandScreenBlockFrames(192000), 3840u);
    EXPECT_EQ(bandScreenBlockFrames(2400000), 4096u);
    EXPECT_EQ(bandScreenBlockFrames(12000), 256u) << "no fewer than 256";
}

}  // namespace
}  // namespace keldora

// The skimmer end to end on generated bands: every station's call spotted and its copy right,
// close neighbours both copied, and nothing at all from noise and carriers.
#include "band/skimmer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "band_signal.h"
#include "skim_support.h"
#include "support/cw_decode.h"

namespace keldora {
namespace {

// Looks a station up by call alone, so the calls in a plan must differ: the first match wins. The
// pointer leads into `plan` and lasts only as long as its signals; a call that no station sent
// gives nullptr.
const BandSignal* stationOf(const BandPlan& plan, const Spot& spot) {
    for (const BandSignal& s : plan.signals) {
        if (s.call == spot.call) {
            return &s;
        }
    }
    return nullptr;
}

// The spot count must equal the station count and each spot's call must belong to a station, so a
// false call fails even when all the true ones are found.
TEST(Skimmer, SpotsEveryCallOfASmallBandAndNothingElse) {
    BandPlan plan;
    plan.signals = {callingStation(520.0, 18, 15, CallKind::cq, "K7GT"),
                    callingStation(910.0, 26, 12, CallKind::dx, "IK2XYZ"),
                    callingStation(1333.0, 22, 20, CallKind::beacon, "DL0ABC"),
                    callingStation(2150.0, 30, 10, CallKind::cq, "EA8/DL1ABC")};
    const test::SkimResult result = test::skimBand(plan);
    ASSERT_EQ(result.spots.size(), plan.signals.size());
    for (const Spot& spot : result.spots) {
        SCOPED_TRACE(spot.call);
        const BandSignal* s = stationOf(plan, spot);
        // ASSERT leaves the test here, before the lines below would read through a null pointer.
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(spotKindName(spot.kind), callKindName(s->kind));
        EXPECT_NEAR(spot.offsetHz, s->offsetHz, 10.0);
        // The speed tolerance is relative: 1.8 WPM for the station at 18, 3 WPM for the one at 30.
        EXPECT_NEAR(spot.wpm, s->wpm, 0.1 * s->wpm);
        EXPECT_NEAR(spot.snrDb, s->snrDb, 5.0);
        EXPECT_GT(spot.timeS, s->startS);
    }
    for (const BandSignal& s : plan.signals) {
        SCOPED_TRACE(s.call);
        // At most one wrong character in twenty, judged on the joined lines within 25 Hz of the
        // station.
        EXPECT_LE(test::characterErrorRate(test::copyOf(result, s.offsetHz), s.text), 0.05)
            << test::copyOf(result, s.offsetHz);
    }
    // One channel for each station: a channel opened on noise or on a signal's edge would raise
    // the count even if it never gave a spot.
    EXPECT_EQ(result.counts.channelsOpened, plan.signals.size());
}

TEST(Skimmer, SpotsAnIqBandOnBothSidesOfItsCentre) {
    // Two stations mirror each other about the centre (an I/Q mix-up would fold one onto the
    // other), one sits 250 Hz from a DC offset 25 dB over the noise, and a carrier stands by.
    BandPlan plan;
    plan.iq = true;
    // I/Q at 48000 Hz covers -24000 to 24000 Hz, so the negative offsets and the one at 15500 all
    // fit.
    plan.rateHz = 48000;
    plan.dcOffset = 0.03;
    plan.signals = {callingStation(-6000.0, 20, 15, CallKind::cq, "K7GT"),
                    callingStation(6000.0, 26, 12, CallKind::dx, "IK2XYZ"),
                    callingStation(-250.0, 24, 14, CallKind::beacon, "OH2B"),
                    callingStation(15500.0, 30, 10, CallKind::cq, "EA8/DL1ABC")};
    plan.carriers = {{-9000.0, 25.0}};
    const test::SkimResult result = test::skimBand(plan);
    ASSERT_EQ(result.spots.size(), plan.signals.size());
    for (const Spot& spot : result.spots) {
        SCOPED_TRACE(spot.call);
        const BandSignal* s = stationOf(plan, spot);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(spotKindName(spot.kind), callKindName(s->kind));
        EXPECT_NEAR(spot.offsetHz, s->offsetHz, 10.0);
        EXPECT_NEAR(spot.wpm, s->wpm, 0.1 * s->wpm);
    }
    for (const BandSignal& s : plan.signals) {
        SCOPED_TRACE(s.call);
        EXPECT_LE(test::characterErrorRate(test::copyOf(result, s.offsetHz), s.text), 0.05)
            << test::copyOf(result, s.offsetHz);
    }
    // The count stays at four, so neither the carrier at -9000 Hz nor the DC offset may open a
    // channel.
    EXPECT_EQ(result.counts.channelsOpened, plan.signals.size());
}

// The plan holds no station, so any spot, line or channel is a false one.
TEST(Skimmer, AnIqBandOfNoiseADcOffsetAndCarriersGivesNothing) {
    BandPlan plan;
    plan.iq = true;
    plan.rateHz = 96000;
    plan.tailS = 30.0;
    plan.dcOffset = 0.1;
    plan.carriers = {{-20000.0, 30.0}, {1000.0, 20.0}};
    const test::SkimResult result = test::skimBand(plan);
    EXPECT_TRUE(result.spots.empty());
    EXPECT_TRUE(result.lines.empty());
    EXPECT_EQ(result.counts.channelsOpened, 0u);
}

TEST(Skimmer, CopiesTwoSignalsEightyHertzApart) {
    BandPlan plan;
    plan.signals = {callingStation(1000.0, 22, 14, CallKind::cq, "K7GT"),
                    callingStation(1080.0, 27, 14, CallKind::cq, "OH2BH")};
    plan.signals[1].startS = 1.3;
    const test::SkimResult result = test::skimBand(plan);
    for (const BandSignal& s : plan.signals) {
        SCOPED_TRACE(s.call);
        // The default 25 Hz tolerance takes 975 to 1025 Hz for one station and 1055 to 1105 Hz for
        // the other. The windows do not overlap, so text that leaks from the neighbour counts as
        // errors.
        const std::string copy = test::copyOf(result, s.offsetHz);
        EXPECT_LE(test::characterErrorRate(copy, s.text), 0.05) << copy;
    }
    // scoreSpots accepts a repeated spot of the right call, so this asks for both stations and no
    // stray call, not for exactly two spots.
    const test::SpotScore score = test::scoreSpots(plan, result.spots);
    EXPECT_EQ(score.found, 2);
    EXPECT_EQ(score.wrong, 0);
}

TEST(Skimmer, NoiseAndCarriersGiveNothing) {
    struct Case {
        const char* name;
        std::vector<BandCarrier> carriers;
    };
    const Case cases[] = {
        {"noise alone", {}},
        {"carriers in noise", {{700.0, 25.0}, {1234.0, 15.0}, {2000.0, 35.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BandPlan plan;
        plan.tailS = 40.0;
        plan.carriers = c.carriers;
        const test::SkimResult result = test::skimBand(plan);
        EXPECT_TRUE(result.spots.empty());
        EXPECT_TRUE(result.lines.empty());
        // Stricter than the two checks above: a channel that opened and decoded nothing would
        // still fail here.
        EXPECT_EQ(result.counts.channelsOpened, 0u);
    }
}

TEST(Skimmer, CopiesAStationBesideAStrongerCarrier) {
    // The carrier is 7 dB stronger and 31 Hz away, inside the channel's band: it is cancelled.
    BandPlan plan;
    plan.signals = {callingStation(445.0, 29, 8, CallKind::dx, "LA8G")};
    plan.carriers = {{476.0, 15.0}};
    const test::SkimResult result = test::skimBand(plan);
    // The window ends at 470 Hz, so lines from a channel that settled on the carrier at 476 Hz
    // would not be counted as the station's copy.
    const std::string copy = test::copyOf(result, 445.0);
    EXPECT_LE(test::characterErrorRate(copy, plan.signals[0].text), 0.05) << copy;
    ASSERT_EQ(result.spots.size(), 1u);
    EXPECT_EQ(result.spots[0].call, "LA8G");
}

TEST(Skimmer, ABandWithoutCallsGivesCopyButNoSpot) {
    BandPlan plan;
    BandSignal rag = callingStation(800.0, 20, 15, CallKind::cq, "K7GT");
    // Replaces the calling text, leaving a call in the copy with neither CQ nor DE before it. The
    // copy must still be right, but a bare call must not become a spot.
    rag.text = "UR RST 599 599 NAME JOE QTH OHIO HW CPY K7GT BK";
    plan.signals = {rag};
    const test::SkimResult result = test::skimBand(plan);
    EXPECT_TRUE(result.spots.empty());
    EXPECT_LE(test::characterErrorRate(test::copyOf(result, 800.0), rag.text), 0.05);
}

TEST(Skimmer, TheResultDoesNotDependOnHowTheInputIsCut) {
    const BandPlan plan = randomBand(5, 400.0, 2600.0, 100.0, 8.0, 20.0, 3);
    const test::SkimResult a = test::skimBand(plan, 4096);
    // 777 does not divide 4096 (five blocks make 3885, 211 short), so the cuts fall at other
    // samples than in the first run and any state lost between writes would show.
    const test::SkimResult b = test::skimBand(plan, 777);
    ASSERT_EQ(a.spots.size(), b.spots.size());
    for (std::size_t i = 0; i < a.spots.size(); ++i) {
        EXPECT_EQ(a.spots[i].call, b.spots[i].call);
        // Offsets are compared exactly, without a tolerance: the block size may not change even
        // the rounding.
        EXPECT_EQ(a.spots[i].offsetHz, b.spots[i].offsetHz);
    }
    for (const BandSignal& s : plan.signals) {
        EXPECT_EQ(test::copyOf(a, s.offsetHz), test::copyOf(b, s.offsetHz));
    }
}

TEST(Skimmer, TheResultDoesNotDependOnTheNumberOfThreads) {
    BandPlan plan = randomBand(16, -3000.0, 3000.0, 100.0, 6.0, 25.0, 5);
    // Negative offsets need an I/Q band. These fields are set before skimBand, which synthesizes
    // from the plan and builds the skimmer with the same rate.
    plan.iq = true;
    plan.rateHz = 24000;
    const test::SkimResult one = test::skimBand(plan, 4096, 1);
    const test::SkimResult four = test::skimBand(plan, 4096, 4);
    EXPECT_EQ(one.counts.channelsOpened, four.counts.channelsOpened);
    ASSERT_EQ(one.spots.size(), four.spots.size());
    // A floor on the count, so that two empty or nearly empty results cannot pass as equal.
    EXPECT_GE(one.spots.size(), 12u);
    // Spots are compared index by index, so their order must match too: which thread ends first
    // may not show in the result.
    for (std::size_t i = 0; i < one.spots.size(); ++i) {
        EXPECT_EQ(one.spots[i].call, four.spots[i].call);
        EXPECT_EQ(one.spots[i].offsetHz, four.spots[i].offsetHz);
        EXPECT_EQ(one.spots[i].timeS, four.spots[i].timeS);
    }
    // The sizes must agree before the loop, which indexes both lists by the length of the first.
    ASSERT_EQ(one.lines.size(), four.lines.size());
    for (std::size_t i = 0; i < one.lines.size(); ++i) {
        EXPECT_EQ(one.lines[i].text, four.lines[i].text);
        EXPECT_EQ(one.lines[i].offsetHz, four.lines[i].offsetHz);
    }
}

}  // namespace
}  // namespace keldora

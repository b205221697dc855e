// The spectrum, its floor and the channel finder on generated bands: keyed tones open channels
// at their frequency, carriers and noise open none, close neighbours are two channels.
#include "band/channel_finder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "band/band_power.h"
#include "band_signal.h"

namespace keldora {
namespace {

// Each test describes a band as a BandPlan, and synthesizeBand turns it into samples for
// BandSpectrum, NoiseFloor and ChannelFinder. For the finder tests, find runs that whole chain and
// gathers the result in a FinderRun, whose opened list keeps channels that have closed again; the
// floor test drives the first two stages itself. The bin width travels with the result because the
// SNR calculation needs it.
struct FinderRun {
    std::vector<FoundChannel> opened;
    std::size_t closed = 0;
    std::size_t openAtEnd = 0;
    double binHz = 0.0;
};

FinderRun find(const BandPlan& plan) {
    const std::vector<float> band = synthesizeBand(plan);
    BandSpectrum spectrum(plan.rateHz);
    NoiseFloor floor(spectrum.bins(), spectrum.frameSeconds());
    ChannelFinder finder(spectrum.bins(), spectrum.binHz(), spectrum.frameSeconds());
    FinderRun run;
    run.binHz = spectrum.binHz();
    std::vector<std::uint32_t> closed;
    std::span<const float> rest(band);
    while (!rest.empty()) {
        // write may take only part of the span and returns how much it took, so the remainder is
        // offered again. A finished frame is handled before the next write.
        rest = rest.subspan(spectrum.write(rest));
        if (spectrum.frameReady()) {
            // The floor takes in the frame first, so the finder judges that frame against a floor
            // that already includes it.
            floor.update(spectrum.power());
            finder.update(spectrum.power(), floor.floor(), run.opened, closed);
        }
    }
    run.closed = closed.size();
    run.openAtEnd = finder.channels().size();
    return run;
}

BandSignal station(double offsetHz, double wpm, double snrDb, const char* call) {
    BandSignal s;
    s.offsetHz = offsetHz;
    s.wpm = wpm;
    s.snrDb = snrDb;
    s.call = call;
    s.text = callText(CallKind::cq, call, "");
    return s;
}

TEST(BandSpectrum, ANoiseFloorOfWhiteNoiseIsItsVariance) {
    BandPlan plan;
    plan.tailS = 5.0;
    plan.noiseRms = 0.05;
    const std::vector<float> band = synthesizeBand(plan);
    BandSpectrum spectrum(plan.rateHz);
    NoiseFloor floor(spectrum.bins(), spectrum.frameSeconds());
    EXPECT_LE(spectrum.binHz(), kWidestBinHz);
    std::span<const float> rest(band);
    while (!rest.empty()) {
        rest = rest.subspan(spectrum.write(rest));
        if (spectrum.frameReady()) {
            floor.update(spectrum.power());
        }
    }
    for (const std::size_t bin : {10u, 200u, 500u}) {
        SCOPED_TRACE(bin);
        // White noise of RMS 0.05 has a variance of 0.0025; the 20 % tolerance accepts 0.0020 to
        // 0.0030 in each of the three bins.
        EXPECT_NEAR(floor.floor()[bin], 0.05 * 0.05, 0.05 * 0.05 * 0.2);
    }
}

TEST(ChannelFinder, OpensOneChannelAtEachKeyedToneAndClosesItAfterTheSilence) {
    BandPlan plan;
    // The quiet after the last keying must be long enough for the finder to give up every channel,
    // or the closed and openAtEnd counts below fail.
    plan.tailS = 10.0;
    plan.signals = {station(700.0, 20, 10, "K7GT"), station(1530.0, 28, 20, "DL1ABC"),
                    station(2400.0, 16, 3, "W1AW")};
    const FinderRun run = find(plan);
    ASSERT_EQ(run.opened.size(), 3u);
    for (const FoundChannel& c : run.opened) {
        const bool near = std::abs(c.frequencyHz - 700.0) < 3.0 ||
                          std::abs(c.frequencyHz - 1530.0) < 3.0 ||
                          std::abs(c.frequencyHz - 2400.0) < 3.0;
        EXPECT_TRUE(near) << c.frequencyHz;
    }
    EXPECT_EQ(run.closed, 3u);
    EXPECT_EQ(run.openAtEnd, 0u);
}

TEST(ChannelFinder, SignalsSixtyHertzApartAreTwoChannels) {
    BandPlan plan;
    plan.signals = {station(1000.0, 22, 12, "K7GT"), station(1060.0, 25, 12, "DL1ABC")};
    const FinderRun run = find(plan);
    ASSERT_EQ(run.opened.size(), 2u);
    // The order in which the two channels open is not fixed, hence the absolute difference; 57 to
    // 63 Hz passes.
    EXPECT_NEAR(std::abs(run.opened[0].frequencyHz - run.opened[1].frequencyHz), 60.0, 3.0);
}

TEST(ChannelFinder, CarriersAndNoiseOpenNone) {
    struct Case {
        const char* name;
        std::vector<BandCarrier> carriers;
    };
    // Each case expects an empty opened list, so steady power must not count as keying at either
    // the weak or the strong carrier settings.
    const Case cases[] = {
        {"noise alone", {}},
        {"carriers", {{800.0, 30.0}, {1500.0, 12.0}, {2200.0, 36.0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BandPlan plan;
        plan.tailS = 30.0;
        plan.carriers = c.carriers;
        const FinderRun run = find(plan);
        EXPECT_TRUE(run.opened.empty());
        // Runs only after a failure, to print where and when the unwanted channels opened.
        for (const FoundChannel& o : run.opened)
            ADD_FAILURE() << o.frequencyHz << " " << o.keyedSinceFrame;
    }
}

TEST(ChannelFinder, ReportsTheSnrInFiveHundredHertz) {
    for (const double snrDb : {6.0, 15.0, 25.0}) {
        SCOPED_TRACE(snrDb);
        BandPlan plan;
        plan.signals = {station(1000.0, 20, snrDb, "K7GT")};
        const FinderRun run = find(plan);
        ASSERT_EQ(run.opened.size(), 1u);
        // At the opening the mark power is still settling: within a few dB.
        EXPECT_NEAR(snrIn500HzDb(run.opened[0], run.binHz), snrDb, 5.0);
    }
}

}  // namespace
}  // namespace keldora

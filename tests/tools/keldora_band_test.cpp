// The band generator run as a real program: the WAV it writes, its truth, and bad stations.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>
#include <vector>

#include "band_signal.h"
#include "support/child_process.h"
#include "support/temp_folder.h"

namespace keldora {
namespace {

// The child works in the temporary folder, so relative names such as "b.wav" end up there and are
// found again through the same folder object.
test::ChildResult runBand(const test::TempFolder& folder, const std::vector<std::string>& args) {
    test::ChildOptions options;
    options.folder = folder.path();
    return test::runChild(KELDORA_BAND, args, options);
}

// For mono files only: the buffer has one float per frame, while sf_readf_float writes one for
// each channel. If the file can't be opened the test is marked failed and rateHz keeps its old
// value.
std::vector<float> readWav(const std::string& path, int& rateHz) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        ADD_FAILURE() << path;
        return {};
    }
    std::vector<float> samples(static_cast<std::size_t>(info.frames));
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    rateHz = info.samplerate;
    return samples;
}

// Mean power of the samples at `hz` (a Goertzel-like correlation).
double powerAt(const std::vector<float>& x, int rateHz, double hz) {
    std::complex<double> sum{};
    for (std::size_t i = 0; i < x.size(); ++i) {
        sum += static_cast<double>(x[i]) *
               std::polar(1.0, -2.0 * std::numbers::pi * hz * static_cast<double>(i) / rateHz);
    }
    // std::norm is the squared magnitude, so the sum is divided by the length squared. A steady
    // sine of amplitude 0.5 sums to about a quarter of the length and gives about 0.0625, however
    // long the recording is.
    return std::norm(sum) / static_cast<double>(x.size() * x.size());
}

TEST(KeldoraBand, WritesTheStationsAndCarrierAndTheirTruth) {
    test::TempFolder folder;
    const test::ChildResult r =
        runBand(folder, {"--out", "b.wav", "--truth", "t.json", "--rate", "8000", "--signal",
                         "600:20:20:CQ:K7GT", "--signal", "1400:25:20:BEACON:DL0XYZ", "--carrier",
                         "1000:20"});
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const std::string truth = folder.read("t.json");
    // The truth is searched as plain text, so these checks also fix the order of the keys and the
    // one decimal of the numbers.
    EXPECT_NE(truth.find("\"call\":\"K7GT\",\"kind\":\"CQ\""), std::string::npos) << truth;
    EXPECT_NE(truth.find("\"offset\":1400.0,\"wpm\":25.0"), std::string::npos) << truth;
    EXPECT_NE(truth.find("\"carriers\":[{\"offset\":1000.0"), std::string::npos) << truth;
    int rateHz = 0;
    const std::vector<float> band = readWav((folder / "b.wav").string(), rateHz);
    EXPECT_EQ(rateHz, 8000);
    // No station or carrier is near 2500 Hz, so this is the noise level to compare with. A factor
    // of 100 in power is 20 dB.
    const double noise = powerAt(band, rateHz, 2500.0);
    for (const double hz : {600.0, 1000.0, 1400.0}) {
        SCOPED_TRACE(hz);
        EXPECT_GT(powerAt(band, rateHz, hz), 100.0 * noise);
    }
}

TEST(KeldoraBand, RandomBandsKeepTheirSpacingAndSendTheirCalls) {
    // Twelve stations have room: each one placed rules out less than 160 Hz, so eleven rule out
    // less than 1760 of the 2400 Hz.
    const BandPlan plan = randomBand(12, 300.0, 2700.0, 80.0, 5.0, 20.0, 7);
    ASSERT_EQ(plan.signals.size(), 12u);
    for (const BandSignal& a : plan.signals) {
        EXPECT_NE(a.text.find(" DE " + a.call + " "), std::string::npos) << a.text;
        for (const BandSignal& b : plan.signals) {
            // Compares addresses, not values, so that a station is left out only against itself.
            if (&a != &b) {
                EXPECT_GE(std::abs(a.offsetHz - b.offsetHz), 80.0);
            }
        }
    }
}

TEST(KeldoraBand, RefusesAStationItCannotKey) {
    test::TempFolder folder;
    // In turn: the call is missing, the speed is no number, the kind is unknown, and the offset is
    // too high. Each must be refused without leaving a WAV behind.
    for (const std::string bad :
         {"600:20:20:CQ", "600:x:20:CQ:K7GT", "600:20:20:QSO:K7GT", "9000:20:20:CQ:K7GT"}) {
        SCOPED_TRACE(bad);
        const test::ChildResult r =
            runBand(folder, {"--out", "b.wav", "--truth", "t.json", "--signal", bad});
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_NE(r.err.find("keldora-band: "), std::string::npos) << r.err;
        EXPECT_FALSE(folder.exists("b.wav"));
    }
}

}  // namespace
}  // namespace keldora

#include "platform/audio_capture.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"
#include "signal/keyed_tone.h"
#include "support/child_process.h"
#include "support/envelope_decoder.h"
#include "support/pulse_daemon.h"
#include "support/temp_folder.h"
#include "support/wav_file.h"

namespace keldora {
namespace {

constexpr int kRateHz = 22050;
constexpr const char* kText = "K2X 59?";

// A daemon in a temporary folder, with this process's audio clients sent to it, and a
// recording of kText keyed at 20 WPM ready to play into its sink.
class LiveCapture : public ::testing::Test {
protected:
    void SetUp() override {
        if (test::findProgram("pulseaudio").empty()) {
            GTEST_SKIP() << "pulseaudio is not installed";
        }
        daemon_ = std::make_unique<test::PulseDaemon>(folder_.path());
        ASSERT_TRUE(daemon_->ready()) << daemon_->log();
        daemon_->exportEnvironment();
        KeyedToneSettings s;
        s.sampleRateHz = kRateHz;
        s.leadingSilenceS = 0.3;
        s.trailingSilenceS = 0.3;
        const std::vector<std::uint8_t> samples = synthesizeKeyedBytes(s, kText);
        recordingS_ = static_cast<double>(samples.size()) / kRateHz;
        test::writeWavU8(folder_ / "tone.wav", samples, kRateHz);
    }

    // Starts playing the recording into the sink; it plays while the caller captures.
    std::unique_ptr<test::Child> play() const {
        test::ChildOptions options;
        options.env = daemon_->environment();
        return std::make_unique<test::Child>(
            test::findProgram("paplay"),
            std::vector<std::string>{"--device=" + std::string(test::PulseDaemon::kSinkName),
                                     (folder_ / "tone.wav").string()},
            options);
    }

    // Reads `seconds` of samples at the decoder's rate, as live capture hands them out.
    static std::vector<std::uint8_t> capture(CaptureSource& source, double seconds) {
        std::vector<std::uint8_t> samples(static_cast<std::size_t>(seconds * kRateHz));
        std::size_t done = 0;
        while (done < samples.size()) {
            const std::size_t n = source.readBlock(std::span(samples).subspan(
                done, std::min<std::size_t>(1024, samples.size() - done)));
            EXPECT_GT(n, 0u);
            if (n == 0) {
                break;
            }
            done += n;
        }
        return samples;
    }

    test::TempFolder folder_;
    std::unique_ptr<test::PulseDaemon> daemon_;
    double recordingS_ = 0.0;
};

std::unique_ptr<CaptureSource> openCapture(const CaptureOptions& options) {
    std::string line;
    std::string detail;
    std::unique_ptr<CaptureSource> source = CaptureSource::open(options, line, detail);
    EXPECT_TRUE(source) << line << " / " << detail;
    return source;
}

// What was played into the sink comes back from the default input with its keying intact,
// straight at the decoder's rate and through the resampler from a device rate of 48 kHz.
TEST_F(LiveCapture, HearsWhatIsPlayedIntoTheSink) {
    struct Case {
        const char* name;
        int deviceRateHz;
        double gainDb;
    };
    for (const Case& c : {Case{"at the decoder's rate", 0, 0.0},
                          Case{"resampled from 48 kHz, with gain", 48000, 6.0}}) {
        SCOPED_TRACE(c.name);
        CaptureOptions options;
        options.rateHz = kRateHz;
        options.deviceRateHz = c.deviceRateHz;
        options.gainDb = c.gainDb;
        std::unique_ptr<CaptureSource> source = openCapture(options);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->deviceRateHz(), c.deviceRateHz > 0 ? c.deviceRateHz : kRateHz);

        std::unique_ptr<test::Child> player = play();
        // The sink's first buffer can take up to about 2 s to come through.
        const std::vector<std::uint8_t> samples = capture(*source, recordingS_ + 3.0);
        EXPECT_EQ(player->end().exitStatus, 0);

        const std::vector<test::KeyRun> runs = test::findKeyRuns(samples, kRateHz);
        EXPECT_EQ(test::decodeKeyRuns(runs), kText);
        double shortestMarkS = 1.0;
        for (const test::KeyRun& r : runs) {
            if (r.keyDown) {
                shortestMarkS = std::min(shortestMarkS, r.lengthS);
            }
        }
        EXPECT_NEAR(shortestMarkS, 0.060, 0.006) << "a dot at 20 WPM";
        // The tone's peak is half of full scale: 64 steps, twice that with 6 dB of gain.
        int peak = 0;
        for (const std::uint8_t x : samples) {
            peak = std::max(peak, std::abs(x - 128));
        }
        EXPECT_NEAR(peak, c.gainDb > 0 ? 127 : 64, c.gainDb > 0 ? 2 : 6);
        EXPECT_EQ(source->overruns(), 0u);
        EXPECT_EQ(source->silenceSamples(), 0u);
    }
}

// A sound server that disappears: readBlock goes on with silence at the real rate, and when a
// server is back the device is reopened and what is played then is heard.
TEST_F(LiveCapture, FeedsSilenceWhileTheDeviceIsGoneAndReopensIt) {
    CaptureOptions options;
    options.rateHz = kRateHz;
    std::unique_ptr<CaptureSource> source = openCapture(options);
    ASSERT_TRUE(source);
    capture(*source, 0.5);

    daemon_->kill();
    const std::int64_t startNs = monotonicNs();
    const std::vector<std::uint8_t> gone = capture(*source, 3.0);
    const double elapsedS = static_cast<double>(monotonicNs() - startNs) * 1e-9;
    EXPECT_NEAR(elapsedS, 3.0, 0.25) << "silence comes at the real rate";
    EXPECT_GT(source->silenceSamples(), 0u);
    EXPECT_TRUE(
        std::all_of(gone.end() - kRateHz, gone.end(), [](std::uint8_t x) { return x == 128; }));

    daemon_ = std::make_unique<test::PulseDaemon>(folder_.path());
    ASSERT_TRUE(daemon_->ready()) << daemon_->log();
    capture(*source, 2.5);  // time for the next attempt to reopen
    EXPECT_GE(source->reopenings(), 1u);

    std::unique_ptr<test::Child> player = play();
    const std::vector<std::uint8_t> samples = capture(*source, recordingS_ + 3.0);
    EXPECT_EQ(player->end().exitStatus, 0);
    EXPECT_EQ(test::decodeEnvelope(samples, kRateHz), kText);
}

// A reader that falls behind by more than the ring holds (about 3 s at 22050 Hz) loses the
// oldest samples, and they are counted; what the ring kept is still handed out at once.
TEST_F(LiveCapture, CountsWhatTheRingCannotHold) {
    CaptureOptions options;
    options.rateHz = kRateHz;
    std::unique_ptr<CaptureSource> source = openCapture(options);
    ASSERT_TRUE(source);
    capture(*source, 0.2);
    EXPECT_EQ(source->overruns(), 0u);

    std::this_thread::sleep_for(std::chrono::seconds(5));
    const std::uint64_t dropped = source->overruns();
    EXPECT_GT(dropped, std::uint64_t{kRateHz} / 2);
    EXPECT_LT(dropped, std::uint64_t{kRateHz} * 3) << "5 s behind, less the ring";
    const std::int64_t startNs = monotonicNs();
    capture(*source, 2.5);
    EXPECT_LT(monotonicNs() - startNs, 500'000'000) << "the ring's samples come without waiting";
}

TEST_F(LiveCapture, NamesTheDeviceThatCannotBeFound) {
    struct Case {
        const char* device;
        const char* line;
    };
    for (const Case& c : {Case{"no such card", "Scheda audio non trovata: no such card"},
                          Case{"999", "Scheda audio non trovata: 999"}}) {
        SCOPED_TRACE(c.device);
        CaptureOptions options;
        options.device = c.device;
        std::string line;
        std::string detail;
        EXPECT_FALSE(CaptureSource::open(options, line, detail));
        EXPECT_EQ(line, c.line);
        EXPECT_FALSE(detail.empty());
    }
}

TEST_F(LiveCapture, ListsTheDevicesAndOpensOneByNameOrIndex) {
    std::string list;
    std::string detail;
    ASSERT_TRUE(listCaptureDevices(list, detail)) << detail;
    EXPECT_NE(list.find(": pulse ("), std::string::npos) << list;
    EXPECT_EQ(list.back(), '\n');

    const std::string index = list.substr(0, list.find(": pulse ("));
    const std::size_t lineStart = index.rfind('\n');
    for (const std::string& device : {std::string("pulse"), index.substr(lineStart + 1)}) {
        SCOPED_TRACE(device);
        CaptureOptions options;
        options.device = device;
        std::unique_ptr<CaptureSource> source = openCapture(options);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->deviceName(), "pulse");
    }
}

// Nothing the audio system says reaches standard error: opening, enumerating, failing to find
// a device, capturing, losing the server, failing to reopen and closing, with fd 2 sent to a
// file meanwhile.
TEST_F(LiveCapture, KeepsTheAudioSystemsChatterOffStandardError) {
    const std::string errPath = (folder_ / "stderr.txt").string();
    const int saved = ::dup(STDERR_FILENO);
    const int file = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, STDERR_FILENO);
    ::close(file);
    {
        std::string text;
        std::string detail;
        listCaptureDevices(text, detail);
        CaptureOptions missing;
        missing.device = "no such card";
        CaptureSource::open(missing, text, detail);
        CaptureOptions options;
        options.device = "hw:9";  // an ALSA card that is not there
        CaptureSource::open(options, text, detail);
        std::unique_ptr<CaptureSource> source = CaptureSource::open(CaptureOptions{}, text, detail);
        ASSERT_TRUE(source) << detail;
        capture(*source, 0.3);
        // The program's own lines still get through while the capture runs.
        std::fputs("keldora: one line of the program\n", stderr);
        std::fflush(stderr);
        // The sound server goes away under the running stream, and reopening fails.
        daemon_->kill();
        capture(*source, 3.0);
        EXPECT_GE(source->silenceSamples(), std::uint64_t{kRateHz} * 2);
        source.reset();
    }
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    EXPECT_EQ(folder_.read("stderr.txt"), "keldora: one line of the program\n");
}

// A stop signal ends capture at once. The stop flag cannot be cleared, so this runs in a
// child; a fresh one, since the audio libraries do not survive a fork of a process that used
// them. The child sets up its own daemon and stops it before it exits.
TEST_F(LiveCapture, AnswersZeroOnAStopSignal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            installStopHandlers();
            std::string line;
            std::string detail;
            std::unique_ptr<CaptureSource> source =
                CaptureSource::open(CaptureOptions{}, line, detail);
            std::vector<std::uint8_t> block(512);
            const bool flowing = source && source->readBlock(block) > 0;
            std::raise(SIGTERM);
            const std::int64_t t0 = monotonicNs();
            const bool zero = source && source->readBlock(block) == 0;
            const bool quick = monotonicNs() - t0 < 5'000'000;
            source.reset();
            daemon_.reset();
            std::filesystem::remove_all(folder_.path());
            std::exit(flowing && zero && quick ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace keldora

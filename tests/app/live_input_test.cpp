// The program on a live audio input: a PulseAudio daemon in user space with a null sink, whose
// monitor is the default input; a recording played into the sink is decoded by a headless run.
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/pulse_daemon.h"
#include "support/run_folder.h"
#include "support/temp_folder.h"
#include "support/wav_file.h"

namespace keldora {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kText = "CQ DE K2X 599";

class LiveInput : public ::testing::Test {
protected:
    void SetUp() override {
        if (test::findProgram("pulseaudio").empty()) {
            GTEST_SKIP() << "pulseaudio is not installed";
        }
        daemon_ = std::make_unique<test::PulseDaemon>(audio_.path());
        ASSERT_TRUE(daemon_->ready()) << daemon_->log();
        options_ = run_.options;
        for (const auto& variable : daemon_->environment()) {
            options_.env.push_back(variable);
        }
        options_.timeout = 60s;
        test::writeWavU8(audio_ / "tone.wav", test::keyedBytes(kText, 0.5, 1.5), 22050);
    }

    test::ChildOptions pactlOptions() const {
        test::ChildOptions options;
        options.env = daemon_->environment();
        options.timeout = 10s;
        return options;
    }

    // Waits until some program records from the sink's monitor.
    bool waitForRecording() const {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < until) {
            const test::ChildResult r = test::runChild(
                test::findProgram("pactl"), {"list", "short", "source-outputs"}, pactlOptions());
            if (r.exitStatus == 0 && !r.out.empty()) {
                return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    void play() const {
        test::ChildOptions options = pactlOptions();
        options.timeout = 60s;
        const test::ChildResult r =
            test::runChild(test::findProgram("paplay"),
                           {"--device=" + std::string(test::PulseDaemon::kSinkName),
                            (audio_ / "tone.wav").string()},
                           options);
        EXPECT_EQ(r.exitStatus, 0) << r.err;
    }

    test::TempFolder audio_;  // the daemon's files and the recording
    test::RunFolder run_;     // the program's folder
    std::unique_ptr<test::PulseDaemon> daemon_;
    test::ChildOptions options_;
};

// Capture starts first, then the recording plays; SIGTERM ends the run, which decodes the
// text to standard output and to the log, and says nothing on standard error.
TEST_F(LiveInput, DecodesWhatTheDefaultInputHears) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--headless"},
          std::vector<std::string>{"--headless", "--input", "device:pulse"}}) {
        SCOPED_TRACE(args.back());
        std::filesystem::remove(run_.folder / "keldora.txt");
        test::Child keldora(test::keldoraBinary(), args, options_);
        ASSERT_TRUE(waitForRecording());
        play();
        // The last letter ends only with the next mark, or with the stop signal.
        EXPECT_TRUE(keldora.waitForOutput(std::string(kText.substr(0, kText.size() - 1)), 10s));
        keldora.signal(SIGTERM);
        const test::ChildResult r = keldora.end();
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_NE(r.out.find(kText), std::string::npos) << r.out;
        EXPECT_EQ(r.err, "");
        ASSERT_TRUE(run_.folder.exists("keldora.txt"));
        EXPECT_NE(run_.folder.read("keldora.txt").find(kText), std::string::npos);
    }
}

// A device that is not there: a failed start like the other start-up checks. One Italian line
// naming it, the audio system's words, and the hint, all on standard error; exit status 1, and
// nothing created.
TEST_F(LiveInput, NamesADeviceThatIsNotThere) {
    const test::ChildResult r = test::runChild(
        test::keldoraBinary(), {"--headless", "--input", "device:no such card"}, options_);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "");
    const std::string line = "Scheda audio non trovata: no such card\n";
    const std::string hint =
        "keldora: keldora --list-devices names the capture devices; --input device:NAME chooses "
        "one\n";
    ASSERT_GE(r.err.size(), line.size() + hint.size()) << r.err;
    EXPECT_EQ(r.err.substr(0, line.size()), line) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - hint.size()), hint) << r.err;
    EXPECT_EQ(run_.folder.entries(), std::vector<std::string>{"keldora.doc"});
}

TEST_F(LiveInput, ListsTheCaptureDevices) {
    const test::ChildResult r = test::runChild(test::keldoraBinary(), {"--list-devices"}, options_);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_NE(r.out.find(": pulse ("), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("PULSE_SOURCE="), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace keldora

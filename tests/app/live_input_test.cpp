// The program on a live audio input: a PulseAudio daemon in user space with a null sink, whose
// monitor is the default input; a recording played into the sink is decoded by a headless run.
#include <signal.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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

// JSON lines from a live input carry the wall clock of each word, in UTC, in the order decoded.
TEST_F(LiveInput, JsonWordsCarryTheirUtcTime) {
    const auto before = std::chrono::system_clock::now();
    test::Child keldora(test::keldoraBinary(), {"--headless", "--format", "json"}, options_);
    ASSERT_TRUE(waitForRecording());
    play();
    EXPECT_TRUE(keldora.waitForOutput("\"DE\"", 10s));
    keldora.signal(SIGTERM);
    const test::ChildResult r = keldora.end();
    const auto after = std::chrono::system_clock::now();
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, "");
    std::vector<nlohmann::json> words;
    nlohmann::json end;
    std::size_t start = 0;
    while (start < r.out.size()) {
        const std::size_t stop = r.out.find('\n', start);
        ASSERT_NE(stop, std::string::npos) << r.out;
        const nlohmann::json line = nlohmann::json::parse(r.out.substr(start, stop - start));
        start = stop + 1;
        if (line.at("type") == "word") {
            words.push_back(line);
        } else {
            end = line;
        }
    }
    ASSERT_FALSE(words.empty()) << r.out;
    std::string text;
    std::string lastUtc;
    for (const nlohmann::json& word : words) {
        text += (text.empty() ? "" : " ") + word.at("text").get<std::string>();
        const std::string utc = word.at("utc").get<std::string>();
        ASSERT_EQ(utc.size(), 24u) << utc;  // 2026-12-22T09:15:02.120Z
        EXPECT_EQ(utc.back(), 'Z');
        EXPECT_GE(utc, lastUtc) << "ISO times sort as text";
        lastUtc = utc;
    }
    EXPECT_NE(text.find(kText), std::string::npos) << r.out;
    // Every time lies within the run, to the second (the text sorts like the time).
    const auto isoSecond = [](std::chrono::system_clock::time_point t) {
        const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
        std::tm parts{};
        gmtime_r(&seconds, &parts);
        char iso[32];
        std::strftime(iso, sizeof iso, "%Y-%m-%dT%H:%M:%S", &parts);
        return std::string(iso);
    };
    EXPECT_GE(words.front().at("utc").get<std::string>().substr(0, 19), isoSecond(before));
    EXPECT_LE(lastUtc.substr(0, 19), isoSecond(after));
    EXPECT_EQ(end.at("ended"), "signal");
    EXPECT_EQ(end.at("overruns"), 0);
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

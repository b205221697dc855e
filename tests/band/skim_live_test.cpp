// --skim on a live capture device: a user-space PulseAudio daemon with a null sink, a generated
// band played into it, and the skimmer reading the sink's monitor through the "pulse" device,
// as I/Q and as a receiver's audio. Spots come out with the wall clock's time, and SIGTERM ends
// the run cleanly: every spot printed and appended, the server's clients told and closed.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/pulse_daemon.h"
#include "support/tcp_client.h"
#include "support/temp_folder.h"

namespace keldora {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

constexpr int kRateHz = 48000;

std::vector<std::string> linesOf(const std::string& text, const std::string& start) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.rfind(start, 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Today's date as the "utc" texts begin, "2026-12-22T".
std::string todayUtc() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%dT", &parts);
    return text;
}

class SkimLive : public ::testing::Test {
protected:
    void SetUp() override {
        if (test::findProgram("pulseaudio").empty() || test::findProgram("paplay").empty()) {
            GTEST_SKIP() << "pulseaudio is not installed";
        }
        daemon_ = std::make_unique<test::PulseDaemon>(folder_.path() / "audio", kRateHz);
        ASSERT_TRUE(daemon_->ready()) << daemon_->log();
    }

    test::ChildOptions options() const {
        test::ChildOptions o;
        o.folder = folder_.path();
        o.env = daemon_->environment();
        return o;
    }

    void makeBand(const std::vector<std::string>& args) const {
        std::vector<std::string> all{
            "--rate", std::to_string(kRateHz), "--out", "band.wav", "--truth", "truth.json"};
        all.insert(all.end(), args.begin(), args.end());
        const test::ChildResult band = test::runChild(KELDORA_BAND, all, options());
        ASSERT_EQ(band.exitStatus, 0) << band.err;
    }

    // Starts the skimmer on the sink's monitor and waits until it says it is capturing.
    std::unique_ptr<test::Child> startSkimmer(const std::vector<std::string>& more) const {
        std::vector<std::string> args{"--skim", "--input", "device:pulse", "--rate",
                                      std::to_string(kRateHz)};
        args.insert(args.end(), more.begin(), more.end());
        auto child = std::make_unique<test::Child>(test::keldoraBinary(), args, options());
        EXPECT_TRUE(child->waitForError("keldora: skimming 'pulse' at 48000 Hz", 10s))
            << child->errorSoFar();
        return child;
    }

    std::unique_ptr<test::Child> play() const {
        return std::make_unique<test::Child>(
            test::findProgram("paplay"),
            std::vector<std::string>{"--device=" + std::string(test::PulseDaemon::kSinkName),
                                     (folder_.path() / "band.wav").string()},
            options());
    }

    test::TempFolder folder_;
    std::unique_ptr<test::PulseDaemon> daemon_;
};

// I/Q through a 2-channel device, with a spot server: the JSON run gives the two stations with
// the time of day, the client gets the cluster lines, and SIGTERM ends it all cleanly.
TEST_F(SkimLive, IqFromACaptureDeviceIsSpottedAndSigtermEndsTheRunCleanly) {
    makeBand({"--iq", "--signal=-5000:22:15:CQ:K7GT", "--signal", "3000:26:12:DX:IK2XYZ",
              "--format", "float"});
    std::unique_ptr<test::Child> child =
        startSkimmer({"--iq", "--freq", "14030", "--format", "json", "--telnet", "0"});
    ASSERT_TRUE(child->waitForError("port ", 5s));
    const std::string named = "keldora: serving spots on 127.0.0.1 port ";
    const std::size_t at = child->errorSoFar().find(named);
    ASSERT_NE(at, std::string::npos) << child->errorSoFar();
    ASSERT_TRUE(child->waitForError("\n", 5s));
    test::TcpClient client(std::stoi(child->errorSoFar().substr(at + named.size())));
    ASSERT_TRUE(client.logIn("IK2XYZ", 5s)) << client.received();

    std::unique_ptr<test::Child> player = play();
    EXPECT_EQ(player->end().exitStatus, 0);
    // Both spots come within the band's length; the second station's call ends last.
    EXPECT_TRUE(child->waitForOutput("\"call\":\"IK2XYZ\"", 20s));
    // The spot line, not the greeting that names the client's own call.
    EXPECT_TRUE(client.waitFor("  IK2XYZ ", 5s)) << client.received();
    child->signal(SIGTERM);
    EXPECT_TRUE(client.waitForClose(10s));
    const test::ChildResult r = child->end();
    ASSERT_EQ(r.exitStatus, 0) << r.err;

    std::vector<Json> spots;
    Json end;
    const std::string today = todayUtc();
    for (const std::string& line : linesOf(r.out, "{")) {
        const Json object = Json::parse(line);
        if (object.at("type") == "end") {
            end = object;
            continue;
        }
        SCOPED_TRACE(line);
        ASSERT_TRUE(object.contains("utc"));
        EXPECT_EQ(object.at("utc").get<std::string>().substr(0, 11), today);
        if (object.at("type") == "spot") {
            spots.push_back(object);
        }
    }
    ASSERT_EQ(spots.size(), 2u) << r.out;
    EXPECT_EQ(spots[0].at("call"), "K7GT");
    EXPECT_NEAR(spots[0].at("freq").get<double>(), 14025000.0, 30.0);
    EXPECT_EQ(spots[1].at("call"), "IK2XYZ");
    EXPECT_NEAR(spots[1].at("freq").get<double>(), 14033000.0, 30.0);
    EXPECT_EQ(end.at("ended"), "signal");
    EXPECT_EQ(end.at("overruns"), 0);
    EXPECT_NE(r.err.find("keldora: capture from 'pulse': 0 overruns, 0 frames (0.000 s) of input "
                         "lost\n"),
              std::string::npos)
        << r.err;

    // The cluster lines carry the time of day, in spots.txt and at the client alike.
    const std::vector<std::string> kept = linesOf(folder_.read("spots.txt"), "DX de ");
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(linesOf(client.received(), "DX de "), kept);
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    ::gmtime_r(&now, &parts);
    const int minutesNow = parts.tm_hour * 60 + parts.tm_min;
    const std::string hhmm = kept[1].substr(kept[1].size() - 5, 4);
    const int minutesSpot = std::stoi(hhmm.substr(0, 2)) * 60 + std::stoi(hhmm.substr(2));
    EXPECT_LE((minutesNow - minutesSpot + 1440) % 1440, 1) << kept[1];
    EXPECT_NE(client.received().find("The skimmer KELDORA-# is shutting down. 73.\r\n"),
              std::string::npos);
}

// A receiver's audio from a mono capture: the stations at dial + offset, printed and appended
// by the time SIGTERM ends the run.
TEST_F(SkimLive, AReceiversAudioFromACaptureDeviceIsSpotted) {
    makeBand({"--signal", "700:22:15:CQ:K7GT", "--signal", "1500:26:12:DX:IK2XYZ"});
    std::unique_ptr<test::Child> child = startSkimmer({"--freq", "7000"});
    std::unique_ptr<test::Child> player = play();
    EXPECT_EQ(player->end().exitStatus, 0);
    EXPECT_TRUE(child->waitForOutput("IK2XYZ", 20s));
    child->signal(SIGTERM);
    const test::ChildResult r = child->end();
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const std::vector<std::string> lines = linesOf(r.out, "DX de ");
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0].substr(0, 43), "DX de KELDORA-#:    7000.7  K7GT         CW");
    EXPECT_EQ(lines[1].substr(0, 43), "DX de KELDORA-#:    7001.5  IK2XYZ       CW");
    EXPECT_EQ(folder_.read("spots.txt"), r.out);
}

}  // namespace
}  // namespace keldora

// --skim --telnet as a real program fed a generated band at --realtime 8, with real TCP clients
// on 127.0.0.1: a good client gets the very lines standard output prints, and the spots that
// --format json gives for the file, while bad ones (an overlong line, garbage, a flood, a
// stalled reader, a silent one, a bad call) are cut off; and SIGTERM in the middle of the run
// ends it cleanly.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.h"
#include "support/tcp_client.h"
#include "support/temp_folder.h"

namespace keldora {
namespace {

using namespace std::chrono_literals;

// The lines of `text` that are spots, without their line ends.
std::vector<std::string> spotLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.rfind("DX de ", 0) == 0) {
            lines.push_back(line);
        }
    }
    return lines;
}

// Eight stations in 32 s of band.
void makeBand(const test::TempFolder& folder) {
    test::ChildOptions options;
    options.folder = folder.path();
    const test::ChildResult band = test::runChild(
        KELDORA_BAND,
        {"--out", "band.wav", "--truth", "truth.json", "--signals", "8", "--seed", "3"}, options);
    ASSERT_EQ(band.exitStatus, 0) << band.err;
}

// Starts the skimmer on a free port and answers the port it names on standard error.
int startSkimmer(std::unique_ptr<test::Child>& child, const test::TempFolder& folder,
                 const std::vector<std::string>& more) {
    std::vector<std::string> args{"--skim", "--input",  "band.wav", "--freq",
                                  "14000",  "--telnet", "0"};
    args.insert(args.end(), more.begin(), more.end());
    test::ChildOptions options;
    options.folder = folder.path();
    child = std::make_unique<test::Child>(test::keldoraBinary(), args, options);
    const std::string named = "keldora: serving spots on 127.0.0.1 port ";
    if (!child->waitForError("\n", 10s) || child->errorSoFar().rfind(named, 0) != 0) {
        ADD_FAILURE() << child->errorSoFar();
        return -1;
    }
    return std::stoi(child->errorSoFar().substr(named.size()));
}

// What a cluster client takes from a spot: the call, the frequency in kHz and the kind.
struct SpotSeen {
    std::string call;
    double khz = 0.0;
    std::string kind;
};

// "DX de KELDORA-#:   14025.3  K7GT         CW    7 dB  21 WPM  CQ      2259Z"
SpotSeen seenInLine(const std::string& line) {
    std::istringstream in(line);
    std::string dx, de, spotter, mode, db, wpm, unit, time;
    SpotSeen seen;
    in >> dx >> de >> spotter >> seen.khz >> seen.call >> mode >> db >> unit >> wpm >> unit >>
        seen.kind >> time;
    return seen;
}

// The spots of the same file skimmed flat out with --format json.
std::vector<SpotSeen> jsonSpots(const test::TempFolder& folder) {
    test::ChildOptions options;
    options.folder = folder.path();
    const test::ChildResult r = test::runChild(test::keldoraBinary(),
                                               {"--skim", "--input", "band.wav", "--freq", "14000",
                                                "--format", "json", "--dir", "json-run"},
                                               options);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    std::vector<SpotSeen> spots;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        const nlohmann::json object = nlohmann::json::parse(line);
        if (object.at("type") == "spot") {
            spots.push_back({object.at("call").get<std::string>(),
                             object.at("freq").get<double>() / 1000.0,
                             object.at("kind").get<std::string>()});
        }
    }
    return spots;
}

std::unique_ptr<test::TcpClient> logIn(int port, const std::string& call, int receiveBuffer = 0) {
    auto client = std::make_unique<test::TcpClient>(port, receiveBuffer);
    EXPECT_TRUE(client->logIn(call, 5s)) << client->received();
    return client;
}

TEST(SkimServer, AGoodClientGetsTheSpotsOfStdoutAndOfJsonWhileBadClientsAreCutOff) {
    test::TempFolder folder;
    makeBand(folder);
    std::unique_ptr<test::Child> child;
    const int port = startSkimmer(
        child, folder, {"--realtime", "8", "--login-timeout", "1", "--client-queue", "1024"});
    ASSERT_GT(port, 0);
    std::unique_ptr<test::TcpClient> good = logIn(port, "IK2XYZ");

    struct Bad {
        const char* name;
        std::string call;  // "" stays at the prompt
        std::string sent;
        const char* told;  // "" when a reset may eat the last line
    };
    const Bad bads[] = {
        {"a line over 256 bytes", "K7GT", std::string(300, 'A'),
         "Line longer than 256 bytes. Goodbye.\r\n"},
        {"binary garbage", "", std::string(64, '\x02'),
         "Binary input is not understood here. Goodbye.\r\n"},
        {"a flood", "W1AW", std::string(20000, '\n'), ""},
        {"a bad call", "", "N0T/A/CALL\r\n", "is not a valid amateur call. Goodbye.\r\n"},
        {"silent", "", "", "No call given in time. Goodbye.\r\n"},
    };
    std::vector<std::unique_ptr<test::TcpClient>> bad;
    for (const Bad& b : bads) {
        bad.push_back(b.call.empty() ? std::make_unique<test::TcpClient>(port)
                                     : logIn(port, b.call));
        bad.back()->send(b.sent);
    }
    // A stalled reader: its answers pile up unread until it is dropped.
    std::unique_ptr<test::TcpClient> stalled = logIn(port, "DL1ABC", 1024);
    std::string commands;
    for (int i = 0; i < 300; ++i) {
        commands += "x\r\n";
    }
    stalled->send(commands);

    for (std::size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(bads[i].name);
        EXPECT_TRUE(bad[i]->waitForClose(10s));
        EXPECT_NE(bad[i]->received().find(bads[i].told), std::string::npos) << bad[i]->received();
    }
    EXPECT_TRUE(good->waitFor("DX de ", 20s)) << "the good client is still served";
    // A client that comes later finds the spots made so far with sh/dx.
    std::unique_ptr<test::TcpClient> late = logIn(port, "EA8/DL1ABC");
    late->send("sh/dx 100\r\nset/skimmer on\r\nbye\r\n");
    EXPECT_TRUE(late->waitForClose(10s));
    EXPECT_NE(late->received().find("Sorry, SET/SKIMMER is not supported by this skimmer.\r\n"),
              std::string::npos);
    EXPECT_NE(late->received().find("73 de KELDORA-#. Goodbye.\r\n"), std::string::npos);

    EXPECT_TRUE(good->waitForClose(30s));
    const test::ChildResult r = child->end();
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    const std::vector<std::string> printed = spotLines(r.out);
    ASSERT_GE(printed.size(), 5u) << r.out;
    EXPECT_EQ(spotLines(good->received()), printed);
    EXPECT_NE(good->received().find("The skimmer KELDORA-# is shutting down. 73.\r\n"),
              std::string::npos);
    const std::vector<std::string> listed = spotLines(late->received());
    ASSERT_FALSE(listed.empty());
    EXPECT_EQ(listed,
              std::vector<std::string>(
                  printed.begin(), printed.begin() + static_cast<std::ptrdiff_t>(listed.size())));
    EXPECT_TRUE(stalled->waitForClose(5s));
    EXPECT_NE(r.err.find("keldora: spot server: 8 clients served, 1 dropped for not reading, 5 cut "
                         "off for bad input or silence, 0 turned away when full\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(folder.read("spots.txt"), r.out);

    // The client got what the JSON run of the same file gives: call, frequency and kind.
    std::filesystem::create_directory(folder.path() / "json-run");
    const std::vector<SpotSeen> json = jsonSpots(folder);
    const std::vector<std::string> served = spotLines(good->received());
    ASSERT_EQ(served.size(), json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        SCOPED_TRACE(served[i]);
        const SpotSeen seen = seenInLine(served[i]);
        EXPECT_EQ(seen.call, json[i].call);
        EXPECT_NEAR(seen.khz, json[i].khz, 0.051);
        EXPECT_EQ(seen.kind, json[i].kind);
    }
}

TEST(SkimServer, SigtermMidRunFlushesTheSpotsAndClosesTheClients) {
    test::TempFolder folder;
    makeBand(folder);
    std::unique_ptr<test::Child> child;
    const int port = startSkimmer(child, folder, {"--realtime", "2"});
    ASSERT_GT(port, 0);
    std::unique_ptr<test::TcpClient> client = logIn(port, "K7GT");
    ASSERT_TRUE(child->waitForOutput("DX de ", 20s));
    child->signal(SIGTERM);
    EXPECT_TRUE(client->waitForClose(10s));
    const test::ChildResult r = child->end();
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    const std::vector<std::string> printed = spotLines(r.out);
    EXPECT_LT(printed.size(), 8u) << "the run was cut short";
    EXPECT_EQ(spotLines(client->received()), printed);
    EXPECT_NE(client->received().find("The skimmer KELDORA-# is shutting down. 73.\r\n"),
              std::string::npos);
    EXPECT_EQ(folder.read("spots.txt"), r.out);
    EXPECT_NE(r.err.find("keldora: spot server: 1 clients served, 0 dropped"), std::string::npos)
        << r.err;
}

TEST(SkimServer, AnAddressOrPortItCannotUseIsAUsageError) {
    test::TempFolder folder;
    makeBand(folder);
    std::unique_ptr<test::Child> first;
    const int taken = startSkimmer(first, folder, {"--realtime", "2"});
    ASSERT_GT(taken, 0);
    const struct {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"--telnet", std::to_string(taken)},
         "keldora: cannot listen on 127.0.0.1 port " + std::to_string(taken) + ": "},
        {{"--telnet", "0", "--listen", "localhost"},
         "keldora: --listen localhost is not an IP address\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        std::vector<std::string> args{"--skim", "--input", "band.wav"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        test::ChildOptions options;
        options.folder = folder.path();
        const test::ChildResult r = test::runChild(test::keldoraBinary(), args, options);
        EXPECT_EQ(r.exitStatus, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(0, c.error.size()), c.error);
    }
    first->signal(SIGTERM);
    EXPECT_EQ(first->end().exitStatus, 0);
}

}  // namespace
}  // namespace keldora

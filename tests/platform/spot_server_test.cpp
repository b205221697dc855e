// The spot server with real TCP clients on 127.0.0.1: spots held for sh/dx, the limit on
// clients, a stalled client dropped while the others get every line, a silent one cut off, and
// the closing line at the end.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/spot_server.h"
#include "support/tcp_client.h"

namespace keldora {
namespace {

using namespace std::chrono_literals;

std::unique_ptr<SpotServer> startServer(SpotServerOptions options = {}) {
    std::string error;
    std::unique_ptr<SpotServer> server = SpotServer::start(options, error);
    EXPECT_NE(server, nullptr) << error;
    return server;
}

std::string spotLine(int i) {
    return "DX de KELDORA-#:   14025.3  K" + std::to_string(i) +
           "GT         CW    7 dB  21 WPM  CQ";
}

// A client that has logged in as `call`.
std::unique_ptr<test::TcpClient> logIn(int port, const std::string& call, int receiveBuffer = 0) {
    auto client = std::make_unique<test::TcpClient>(port, receiveBuffer);
    EXPECT_TRUE(client->logIn(call, 5s)) << client->received();
    return client;
}

TEST(SpotServer, SpotsMadeWhileNobodyIsConnectedAreKeptForShDx) {
    std::unique_ptr<SpotServer> server = startServer();
    ASSERT_NE(server, nullptr);
    for (int i = 1; i <= 3; ++i) {
        server->publish(spotLine(i));
    }
    std::unique_ptr<test::TcpClient> client = logIn(server->port(), "ik2xyz");
    EXPECT_NE(
        client->received().find("Hello IK2XYZ, this is KELDORA-#, a CW skimmer. 3 spots held"),
        std::string::npos)
        << client->received();
    client->send("sh/dx\r\n");
    const std::string listed = spotLine(1) + "\r\n" + spotLine(2) + "\r\n" + spotLine(3) + "\r\n";
    EXPECT_TRUE(client->waitFor(listed, 5s)) << client->received();
    server->publish(spotLine(4));
    EXPECT_TRUE(client->waitFor(listed + spotLine(4) + "\r\n", 5s)) << client->received();

    server->stop();
    EXPECT_TRUE(client->waitForClose(5s));
    EXPECT_NE(client->received().find("The skimmer KELDORA-# is shutting down. 73.\r\n"),
              std::string::npos);
    EXPECT_EQ(server->counts().served, 1u);
    EXPECT_EQ(server->counts().dropped, 0u);
}

TEST(SpotServer, TheClientBeyondMaxClientsIsToldAndClosed) {
    SpotServerOptions options;
    options.maxClients = 2;
    std::unique_ptr<SpotServer> server = startServer(options);
    ASSERT_NE(server, nullptr);
    std::unique_ptr<test::TcpClient> first = logIn(server->port(), "K7GT");
    std::unique_ptr<test::TcpClient> second = logIn(server->port(), "W1AW");
    test::TcpClient third(server->port());
    EXPECT_TRUE(third.waitForClose(5s));
    EXPECT_EQ(third.received(),
              "Sorry, this skimmer serves 2 clients at most and is full. Try again later.\r\n");

    // A place freed is a place taken.
    first->send("bye\r\n");
    EXPECT_TRUE(first->waitForClose(5s));
    EXPECT_NE(first->received().find("73 de KELDORA-#. Goodbye.\r\n"), std::string::npos);
    std::unique_ptr<test::TcpClient> fourth = logIn(server->port(), "DL1ABC");
    server->publish(spotLine(1));
    EXPECT_TRUE(fourth->waitFor(spotLine(1), 5s));
    EXPECT_TRUE(second->waitFor(spotLine(1), 5s));
    server->stop();
    EXPECT_EQ(server->counts().served, 3u);
    EXPECT_EQ(server->counts().refused, 1u);
}

TEST(SpotServer, AStalledClientIsDroppedWhileTheOthersGetEveryLine) {
    SpotServerOptions options;
    options.socketBufferBytes = 4096;
    std::unique_ptr<SpotServer> server = startServer(options);
    ASSERT_NE(server, nullptr);
    std::unique_ptr<test::TcpClient> stalled = logIn(server->port(), "K7GT", 1024);
    std::vector<std::unique_ptr<test::TcpClient>> good;
    for (const char* call : {"W1AW", "IK2XYZ", "DL1ABC"}) {
        good.push_back(logIn(server->port(), call));
    }
    // Some 200 KB, beyond what the stalled one's socket buffers and its 64 KiB queue hold, in
    // bursts of 100 lines (7 KB) that the others read before the next.
    constexpr int kSpots = 3000;
    std::string all;
    for (int i = 0; i < kSpots; ++i) {
        server->publish(spotLine(i));
        all += spotLine(i) + "\r\n";
        if (i % 100 == 99) {
            for (const auto& client : good) {
                ASSERT_TRUE(client->waitFor(spotLine(i) + "\r\n", 20s));
            }
        }
    }
    for (const auto& client : good) {
        const std::string& got = client->received();
        EXPECT_EQ(got.substr(got.find("bye ends.\r\n") + 11), all);
    }
    // The stalled client, reading at last, finds that it was cut off partway.
    EXPECT_TRUE(stalled->waitForClose(10s));
    EXPECT_EQ(stalled->received().find(spotLine(kSpots - 1)), std::string::npos);
    server->stop();
    EXPECT_EQ(server->counts().dropped, 1u);
    EXPECT_EQ(server->counts().served, 4u);
}

TEST(SpotServer, ASilentClientIsCutOffAtTheLoginTimeout) {
    SpotServerOptions options;
    options.limits.loginTimeoutS = 0.3;
    std::unique_ptr<SpotServer> server = startServer(options);
    ASSERT_NE(server, nullptr);
    test::TcpClient silent(server->port());
    EXPECT_TRUE(silent.waitForClose(5s));
    EXPECT_EQ(silent.received(), "Please enter your call: No call given in time. Goodbye.\r\n");
    server->stop();
    EXPECT_EQ(server->counts().cut, 1u);
}

TEST(SpotServer, AnAddressItCannotListenOnIsAClearError) {
    std::unique_ptr<SpotServer> taken = startServer();
    ASSERT_NE(taken, nullptr);
    const struct {
        std::string address;
        int port;
        std::string error;
    } cases[] = {
        {"localhost", 0, "--listen localhost is not an IP address"},
        {"127.0.0.1", taken->port(),
         "cannot listen on 127.0.0.1 port " + std::to_string(taken->port()) + ": "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        SpotServerOptions options;
        options.address = c.address;
        options.port = c.port;
        std::string error;
        EXPECT_EQ(SpotServer::start(options, error), nullptr);
        EXPECT_EQ(error.substr(0, c.error.size()), c.error);
    }
}

}  // namespace
}  // namespace keldora

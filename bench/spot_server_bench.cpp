// The spot server's latency: a spot line published and read by every one of N clients on
// 127.0.0.1 (one more logged in that never reads), and the decoding thread's cost of publishing.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/spot_server.h"

namespace {

using Steady = std::chrono::steady_clock;

// Opens a blocking TCP connection to the loopback address and returns a descriptor that the caller
// must close, or -1 when connect fails. A receiveBuffer of 0 keeps the system's default size.
int connectTo(int port, int receiveBuffer) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Set before connect, because TCP settles its window scaling during the handshake.
    if (receiveBuffer > 0) {
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads every client's socket on one thread and keeps the fewest line ends any has seen.
class Readers {
public:
    // The descriptors are borrowed: this class reads from them but does not close them.
    explicit Readers(std::vector<int> fds)
        : fds_(std::move(fds)), lines_(fds_.size(), 0), thread_([this] { run(); }) {}
    ~Readers() {
        // The flag has to be set before the join, or run() would never leave its loop. The 10 ms
        // limit on poll lets it notice the flag even when no client receives anything.
        done_ = true;
        thread_.join();
    }
    // A result of k means that each client has read at least k lines: counts of 5, 5 and 4 give 4.
    long fewest() const { return fewest_; }

private:
    void run() {
        std::vector<pollfd> polls;
        for (const int fd : fds_) {
            polls.push_back({fd, POLLIN, 0});
        }
        char buffer[65536];
        while (!done_) {
            if (poll(polls.data(), polls.size(), 10) <= 0) {
                continue;
            }
            for (std::size_t i = 0; i < polls.size(); ++i) {
                if ((polls[i].revents & POLLIN) == 0) {
                    continue;
                }
                const ssize_t n = recv(fds_[i], buffer, sizeof buffer, 0);
                if (n > 0) {
                    // Counting line ends rather than reads keeps the total right when one read
                    // holds several lines or a line is split over two.
                    lines_[i] += std::count(buffer, buffer + n, '\n');
                }
            }
            // Needs at least one client, since the minimum of an empty list cannot be
            // dereferenced. Only this thread touches lines_; the atomic is what the benchmark's
            // thread sees.
            fewest_ = *std::min_element(lines_.begin(), lines_.end());
        }
    }

    std::vector<int> fds_;
    std::vector<long> lines_;
    std::atomic<long> fewest_{0};
    std::atomic<bool> done_{false};
    // Declared last so that it is initialised last: the thread starts at once and uses the members
    // above.
    std::thread thread_;
};

void BM_SpotToEveryClient(benchmark::State& state) {
    const auto clients = static_cast<std::size_t>(state.range(0));
    keldora::SpotServerOptions options;
    // One place more than the readers, for the stalled client.
    options.maxClients = clients + 1;
    std::string error;
    std::unique_ptr<keldora::SpotServer> server = keldora::SpotServer::start(options, error);
    if (server == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    char prompt[64];
    // The stalled client: logged in, never read again.
    const int stalled = connectTo(server->port(), 1024);
    recv(stalled, prompt, sizeof prompt, 0);
    send(stalled, "K0GT\r\n", 6, 0);
    std::vector<int> fds;
    for (std::size_t i = 0; i < clients; ++i) {
        const int fd = connectTo(server->port(), 0);
        recv(fd, prompt, sizeof prompt, 0);
        // Client 0 is K0AA and client 27 is K7AB. Digit and letter repeat together only after 130
        // clients, so the calls differ for up to 100.
        const std::string call = "K" + std::to_string(i % 10) + "A" +
                                 std::string(1, static_cast<char>('A' + i % 26)) + "\r\n";
        send(fd, call.data(), call.size(), 0);
        fds.push_back(fd);
    }
    Readers readers(fds);
    while (readers.fewest() < 1) {  // every greeting read
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::string line =
        "DX de KELDORA-#:   14025.3  K7GT         CW    7 dB  21 WPM  CQ      2259Z";
    // The greeting's lines are already counted, so the target starts from there and rises by one
    // for each line published.
    long expected = readers.fewest();
    double publishNs = 0.0;
    for (auto _ : state) {
        ++expected;
        const Steady::time_point start = Steady::now();
        server->publish(line);
        // Taken before the wait, so it covers only the call to publish and not the delivery.
        publishNs += std::chrono::duration<double, std::nano>(Steady::now() - start).count();
        // Spins without sleeping, since a sleep would add its own delay to the latency.
        while (readers.fewest() < expected) {
        }
        // Covers publishing and the wait for the slowest reader; UseManualTime makes this the
        // reported time.
        state.SetIterationTime(std::chrono::duration<double>(Steady::now() - start).count());
    }
    state.counters["publish_ns"] =
        benchmark::Counter(publishNs, benchmark::Counter::kAvgIterations);
    server->stop();
    state.counters["dropped"] = static_cast<double>(server->counts().dropped);
    for (const int fd : fds) {
        close(fd);
    }
    close(stalled);
}
BENCHMARK(BM_SpotToEveryClient)
    ->Arg(1)
    ->Arg(64)
    ->Arg(100)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

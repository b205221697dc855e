// The spot server: DX-cluster clients over TCP, each a ClusterSession, on a thread of its own.
// The decoding thread hands it spot lines and never waits for a client: each client has a
// bounded output queue, and a client whose queue is full is disconnected.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "cluster/cluster_session.h"

namespace keldora {

struct SpotServerOptions {
    std::string address = "127.0.0.1";
    int port = 0;  // 0: any free port (see SpotServer::port)
    std::string nodeName = "KELDORA-#";
    std::size_t maxClients = 100;
    std::size_t queueBytes = 64 * 1024;  // a client's unsent output beyond this drops it
    int socketBufferBytes = 0;           // the sockets' send buffer; 0 leaves the system's
    ClusterLimits limits;
};

struct SpotServerCounts {
    std::size_t served = 0;   // clients accepted into a session
    std::size_t dropped = 0;  // disconnected because they did not read their spots
    std::size_t cut = 0;      // ended for bad input, a bad call or silence before the call
    std::size_t refused = 0;  // turned away because the server was full
};

class SpotServer {
public:
    // Listens, or answers null with `error` set.
    static std::unique_ptr<SpotServer> start(const SpotServerOptions& options, std::string& error);
    ~SpotServer();
    SpotServer(const SpotServer&) = delete;
    SpotServer& operator=(const SpotServer&) = delete;

    // The port listened on.
    int port() const;
    // A new spot line (without its line end) for every logged-in client and for sh/dx. Any
    // thread; returns at once.
    void publish(std::string line);
    // Tells every client the run is ending, gives them a moment to read it, closes them and
    // ends the thread. Called again, does nothing.
    void stop();
    // Exact once stop() has returned.
    SpotServerCounts counts() const;

    struct Impl;

private:
    explicit SpotServer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace keldora

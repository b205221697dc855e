/*
 * Serves spot lines to TCP clients from one io thread. start() opens the listening socket, queues
 * the first accept and tick, then runs the thread; from there the work goes through asio handlers
 * on Impl, which is why `clients` and `history` need no lock. publish() and stop() reach that
 * thread by posting to it. Text for a client goes through send(), which queues it, and write(),
 * which sends one string at a time; close() ends a client. The thread must be joined before Impl
 * is destroyed, which the destructor sees to by calling stop().
 */
#include "platform/spot_server.h"

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <list>
#include <thread>

#include <asio.hpp>
#include <signal.h>

namespace keldora {

namespace {

using asio::ip::tcp;
using Steady = std::chrono::steady_clock;

constexpr std::size_t kReadBytes = 512;
constexpr auto kTick = std::chrono::milliseconds(250);
// How long stop() lets the clients read the closing line.
constexpr auto kFarewell = std::chrono::milliseconds(500);

}  // namespace

// Handlers hold a shared pointer to their client, so a Client outlives its removal from `clients`
// for as long as a handler is pending.
struct SpotServer::Impl {
    struct Client {
        explicit Client(asio::io_context& io, const Impl& server)
            : socket(io), session(server.options.nodeName, server.options.limits, server.nowS()) {}
        tcp::socket socket;
        ClusterSession session;
        std::array<char, kReadBytes> input{};
        // The front string is the buffer of the running write, so it must stay in place until that
        // write completes; adding at the back does not move it.
        std::deque<std::string> queue;
        std::size_t queuedBytes = 0;
        bool writing = false;
        bool closing = false;  // close once the queue is written
        bool closed = false;
    };
    using ClientPtr = std::shared_ptr<Client>;

    explicit Impl(const SpotServerOptions& o) : options(o), acceptor(io), ticker(io) {}

    double nowS() const { return std::chrono::duration<double>(Steady::now() - started).count(); }

    void accept() {
        auto client = std::make_shared<Client>(io, *this);
        acceptor.async_accept(client->socket, [this, client](const asio::error_code& error) {
            if (error) {
                // farewell() closes the acceptor, which aborts the wait; after other errors the
                // server goes on accepting.
                if (error != asio::error::operation_aborted && !stopping) {
                    accept();
                }
                return;
            }
            welcome(client);
            accept();
        });
    }

    void welcome(const ClientPtr& client) {
        if (options.socketBufferBytes > 0) {
            asio::error_code ignored;
            client->socket.set_option(
                asio::socket_base::send_buffer_size(options.socketBufferBytes), ignored);
        }
        asio::error_code ignored;
        client->socket.set_option(tcp::no_delay(true), ignored);
        // The client was made when the accept was queued, perhaps long before anyone connected, so
        // the session is made afresh with the present time.
        client->session = ClusterSession(options.nodeName, options.limits, nowS());
        if (clients.size() >= options.maxClients) {
            ++refused;
            // Set before send(), so that the write handler closes the socket once the line is out.
            // This client never joins `clients`; the write handler alone keeps it alive.
            client->closing = true;
            send(client, serverFullLine(options.maxClients));
            return;
        }
        ++served;
        clients.push_back(client);
        send(client, ClusterSession::prompt());
        read(client);
    }

    void read(const ClientPtr& client) {
        client->socket.async_read_some(
            asio::buffer(client->input),
            [this, client](const asio::error_code& error, std::size_t n) {
                // close() cancels a pending read, but its handler still runs.
                if (client->closed) {
                    return;
                }
                if (error) {
                    close(client);
                    return;
                }
                std::string out;
                const SessionEnd end = client->session.receive(
                    std::string_view(client->input.data(), n), nowS(), history, out);
                if (!out.empty()) {
                    send(client, std::move(out));
                }
                if (end != SessionEnd::none) {
                    finish(client, end);
                    return;
                }
                // send() may have closed the client over a full queue.
                if (!client->closed) {
                    read(client);
                }
            });
    }

    // Ends a session: text still queued goes out first, and the write handler closes the client
    // when the queue is empty. Ends other than a bye count as cut.
    void finish(const ClientPtr& client, SessionEnd end) {
        if (end != SessionEnd::bye) {
            ++cut;
        }
        client->closing = true;
        if (!client->writing) {
            close(client);
        }
    }

    // Queues `text` for the client; a client that has let too much pile up is dropped.
    void send(const ClientPtr& client, std::string text) {
        if (client->closed) {
            return;
        }
        // With queueBytes 1000 and 950 bytes waiting, 50 more fit, while 51 close the client and
        // lose what was queued. The waiting text of a slow client is thus bounded, and the others
        // are not held up by it.
        if (client->queuedBytes + text.size() > options.queueBytes) {
            ++dropped;
            close(client);
            return;
        }
        client->queuedBytes += text.size();
        client->queue.push_back(std::move(text));
        if (!client->writing) {
            write(client);
        }
    }

    void write(const ClientPtr& client) {
        client->writing = true;
        asio::async_write(client->socket, asio::buffer(client->queue.front()),
                          [this, client](const asio::error_code& error, std::size_t) {
                              client->writing = false;
                              // close() has emptied the queue, so front() must not be touched.
                              if (client->closed) {
                                  return;
                              }
                              if (error) {
                                  close(client);
                                  return;
                              }
                              client->queuedBytes -= client->queue.front().size();
                              client->queue.pop_front();
                              if (!client->queue.empty()) {
                                  write(client);
                              } else if (client->closing) {
                                  close(client);
                              }
                          });
    }

    // Can be called repeatedly; only the first call acts. It alters `clients`, so loops that may
    // lead here walk a copy.
    void close(const ClientPtr& client) {
        if (client->closed) {
            return;
        }
        client->closed = true;
        asio::error_code ignored;
        client->socket.shutdown(tcp::socket::shutdown_both, ignored);
        client->socket.close(ignored);
        client->queue.clear();
        client->queuedBytes = 0;
        clients.remove(client);
    }

    void publishHere(std::string line) {
        // Stored without the line ending, which is added for sending only.
        history.add(line);
        line += "\r\n";
        // A copy of the list: send() may drop a client from it.
        const std::list<ClientPtr> now = clients;
        for (const ClientPtr& client : now) {
            if (client->session.loggedIn() && !client->closing) {
                send(client, line);
            }
        }
    }

    void tick() {
        ticker.expires_after(kTick);
        ticker.async_wait([this](const asio::error_code& error) {
            // `stopping` covers a tick that was already due when farewell() cancelled the timer.
            if (error || stopping) {
                return;
            }
            const std::list<ClientPtr> now = clients;
            for (const ClientPtr& client : now) {
                std::string out;
                if (!client->closing && client->session.tick(nowS(), out) != SessionEnd::none) {
                    send(client, std::move(out));
                    finish(client, client->session.ended());
                }
            }
            tick();
        });
    }

    void farewell() {
        stopping = true;
        asio::error_code ignored;
        acceptor.close(ignored);
        ticker.cancel();
        const std::list<ClientPtr> now = clients;
        for (const ClientPtr& client : now) {
            if (client->closing) {
                continue;
            }
            send(client, shutdownLine(options.nodeName));
            // The write that carries the closing line then closes the client when the queue is
            // empty.
            client->closing = true;
            if (!client->writing) {
                close(client);
            }
        }
    }

    SpotServerOptions options;
    asio::io_context io;
    tcp::acceptor acceptor;
    asio::steady_timer ticker;
    std::thread thread;
    Steady::time_point started = Steady::now();
    std::list<ClientPtr> clients;  // the io thread's only
    SpotHistory history;           // the io thread's only
    // `stopping` is set on the io thread, `stopped` by the caller of stop().
    bool stopping = false;
    bool stopped = false;
    std::atomic<std::size_t> served{0};
    std::atomic<std::size_t> dropped{0};
    std::atomic<std::size_t> cut{0};
    std::atomic<std::size_t> refused{0};
    int boundPort = 0;
};

SpotServer::SpotServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<SpotServer> SpotServer::start(const SpotServerOptions& options,
                                              std::string& error) {
    auto impl = std::make_unique<Impl>(options);
    asio::error_code ec;
    // Takes a numeric address only; no name is looked up.
    const asio::ip::address address = asio::ip::make_address(options.address, ec);
    if (ec) {
        error = "--listen " + options.address + " is not an IP address";
        return nullptr;
    }
    const tcp::endpoint endpoint(address, static_cast<unsigned short>(options.port));
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        // Must precede bind(): it lets a restarted server take the port while connections of the
        // last run linger.
        impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    }
    if (!ec) {
        impl->acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        error = "cannot listen on " + options.address + " port " + std::to_string(options.port) +
                ": " + ec.message() + "; choose another --telnet port or --listen address";
        return nullptr;
    }
    // With port 0 the system picks one, so the real number is asked for here.
    impl->boundPort = impl->acceptor.local_endpoint().port();
    // Queued before the thread starts, since run() returns as soon as it has no work.
    impl->accept();
    impl->tick();
    // The stop signals go to the decoding thread, whose waits they cut short; the server's
    // thread is made with them blocked.
    sigset_t stops;
    sigset_t before;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    // A new thread inherits its creator's signal mask, so the mask is changed only around the
    // thread's creation.
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->io.run(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return std::unique_ptr<SpotServer>(new SpotServer(std::move(impl)));
}

SpotServer::~SpotServer() { stop(); }

int SpotServer::port() const { return impl_->boundPort; }

void SpotServer::publish(std::string line) {
    asio::post(impl_->io, [impl = impl_.get(), line = std::move(line)]() mutable {
        impl->publishHere(std::move(line));
    });
}

void SpotServer::stop() {
    // A second call, such as the destructor's after an explicit stop(), must not join again.
    if (impl_->stopped) {
        return;
    }
    impl_->stopped = true;
    asio::post(impl_->io, [impl = impl_.get()] { impl->farewell(); });
    // Clients that read their closing line are closed by then; the rest are cut.
    const auto deadline = Steady::now() + kFarewell;
    while (Steady::now() < deadline) {
        // Asks the io thread whether clients remain: 0 not yet answered, 1 none, 2 some.
        auto answer = std::make_shared<std::atomic<int>>(0);
        // The answer is shared, since the io thread may run this after the loop has given up
        // waiting.
        asio::post(impl_->io,
                   [answer, impl = impl_.get()] { *answer = impl->clients.empty() ? 1 : 2; });
        while (*answer == 0 && Steady::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (*answer == 1) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Leaves handlers still queued unrun; join() then waits for the one in progress.
    impl_->io.stop();
    impl_->thread.join();
}

// Four separate atomic reads, not one snapshot: a count may change between them while the io
// thread runs.
SpotServerCounts SpotServer::counts() const {
    return {impl_->served, impl_->dropped, impl_->cut, impl_->refused};
}

}  // namespace keldora

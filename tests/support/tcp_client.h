// A real TCP client on 127.0.0.1 for the spot server's tests: it sends bytes, reads lines as
// they come, or does not read at all.
#pragma once

#include <chrono>
#include <string>

namespace keldora::test {

class TcpClient {
public:
    // Connects to 127.0.0.1:port; a receive buffer of `receiveBufferBytes` (0: the system's)
    // is set before the connection, so that a client that stops reading fills up soon.
    explicit TcpClient(int port, int receiveBufferBytes = 0);
    ~TcpClient();
    TcpClient(const TcpClient&) = delete;
    TcpClient& operator=(const TcpClient&) = delete;

    bool connected() const { return fd_ >= 0; }
    // False once the server has closed the connection and the send failed.
    bool send(const std::string& bytes);
    // Reads until `text` has arrived (true), the connection ends or `within` passes (false).
    bool waitFor(const std::string& text, std::chrono::milliseconds within);
    // Answers the server's prompt with `call` and waits for its greeting (true), each step
    // within `within`.
    bool logIn(const std::string& call, std::chrono::milliseconds within);
    // Reads until the server closes the connection (true) or `within` passes (false).
    bool waitForClose(std::chrono::milliseconds within);
    // Everything received so far.
    const std::string& received() const { return received_; }
    bool closedByServer() const { return closed_; }

private:
    void pump(int timeoutMs);

    int fd_ = -1;
    std::string received_;
    bool closed_ = false;
};

// A TCP port on 127.0.0.1 that nobody listens on at the moment of the call.
int freePort();

}  // namespace keldora::test

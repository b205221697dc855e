/*
 * A blocking test client for a server on the loopback address. pump is the one place that reads:
 * it adds what arrives to received_ and notes the end of the connection in closed_. The waiting
 * methods call it in short turns until their condition or deadline is met. A failed connection
 * leaves fd_ at -1, which the methods check for.
 */
#include "support/tcp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace keldora::test {

namespace {

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

TcpClient::TcpClient(int port, int receiveBufferBytes) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        return;
    }
    // Set before connect, because TCP settles its window scaling during the handshake.
    if (receiveBufferBytes > 0) {
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBufferBytes, sizeof receiveBufferBytes);
    }
    const sockaddr_in address = loopback(port);
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

TcpClient::~TcpClient() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

bool TcpClient::send(const std::string& bytes) {
    std::size_t at = 0;
    while (fd_ >= 0 && at < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the test. A send may take only part of the bytes, hence the loop.
        const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        at += static_cast<std::size_t>(n);
    }
    return fd_ >= 0;
}

void TcpClient::pump(int timeoutMs) {
    if (fd_ < 0 || closed_) {
        return;
    }
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) {
        return;
    }
    char buffer[4096];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n > 0) {
        received_.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
        closed_ = true;  // an orderly close or a reset
    }
}

bool TcpClient::waitFor(const std::string& text, std::chrono::milliseconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    std::size_t from = 0;  // what was searched already cannot hold the text's start
    // The search comes before the checks for close and deadline, so text that arrived just before
    // either still counts.
    while (received_.find(text, from) == std::string::npos) {
        // With 12 bytes received and a text of 5, the search resumes at 8: the last 4 bytes may be
        // the start of a match still arriving.
        from = received_.size() < text.size() ? 0 : received_.size() - text.size() + 1;
        if (closed_ || fd_ < 0 || std::chrono::steady_clock::now() >= until) {
            return false;
        }
        // Short turns keep the deadline check from waiting on a silent server.
        pump(20);
    }
    return true;
}

// Each wait has its own full time limit, so a login may take about twice `within`.
bool TcpClient::logIn(const std::string& call, std::chrono::milliseconds within) {
    return waitFor("Please enter your call: ", within) && send(call + "\r\n") &&
           waitFor(" bye ends.\r\n", within);
}

bool TcpClient::waitForClose(std::chrono::milliseconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    while (!closed_ && fd_ >= 0) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        pump(20);
    }
    // Also true at once for a client that never connected.
    return true;
}

int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the system choose; getsockname then tells which port it was. A failure of either
    // call returns -1.
    sockaddr_in address = loopback(0);
    socklen_t size = sizeof address;
    int port = -1;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

}  // namespace keldora::test

/*
 * One loop restarts write(2) just past the bytes already taken, so a short write costs only
 * another round.
 */
#include "platform/write_fully.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace keldora {

std::size_t writeFully(int fd, std::string_view bytes, IfWouldBlock ifWouldBlock) {
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN && ifWouldBlock == IfWouldBlock::wait) {
            struct pollfd p {};
            p.fd = fd;
            p.events = POLLOUT;
            ::poll(&p, 1, 100);
            continue;
        }
        // EAGAIN under IfWouldBlock::fail ends here as well, and so does a write of zero bytes,
        // which would otherwise repeat forever.
        if (n <= 0) {
            return written;
        }
        written += static_cast<std::size_t>(n);
    }
    return written;
}

}  // namespace keldora

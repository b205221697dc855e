// Writes a whole buffer to a file descriptor, through short writes and interruptions.
#pragma once

#include <cstddef>
#include <string_view>

namespace keldora {

// What a full non-blocking descriptor (EAGAIN) means to the caller: wait for room (a terminal
// being drawn), or a failure like any other (a pipe whose reader is not keeping up).
enum class IfWouldBlock { wait, fail };

// Calls write(2) until all of `bytes` has gone or the descriptor fails: again at once after a
// signal (EINTR) and, with IfWouldBlock::wait, after waiting up to 100 ms for room. Answers the
// bytes written, all of them unless it failed (errno then says why). Nothing but write and
// poll: safe in a signal handler.
std::size_t writeFully(int fd, std::string_view bytes, IfWouldBlock ifWouldBlock);

}  // namespace keldora

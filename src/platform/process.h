// The process's edges: stop signals, standard output as a text sink, the local clock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "pc/clock.h"
#include "pc/text_sink.h"

namespace keldora {

// SIGINT, SIGTERM and SIGHUP ask the run to stop; SIGPIPE and SIGXFSZ are ignored, so that a
// failed write is only a failed write.
void installStopHandlers();
bool stopRequested();
// Which stop signal arrived, 0 if none.
int stopSignal();

// Writes whole texts to a file descriptor: through signals (EINTR) and, on a full non-blocking
// descriptor, after waiting for room, so that no text is lost to a slow reader. Once a stop was
// asked for, a descriptor that takes nothing for kStopGraceMs is given up, so that a reader that
// stopped reading cannot keep the run from ending. The first failure ends the writing: a reader
// that went away (EPIPE) makes the sink broken(); anything else (a closed descriptor, a full
// disk, an I/O error, no room after a stop) makes it failed(), with the reason.
class FdTextSink final : public TextSink {
public:
    static constexpr int kStopGraceMs = 2000;

    explicit FdTextSink(int fd) : fd_(fd) {}
    void write(std::string_view utf8) override;
    bool broken() const { return broken_; }
    bool failed() const { return failure_ != 0; }
    // Why the writing failed, in a few English words ("it is closed", the system's text).
    std::string failureText() const;

private:
    // Waits up to kStopGraceMs for room; false when none came.
    bool roomWithinStopGrace() const;

    int fd_;
    bool broken_ = false;
    int failure_ = 0;  // errno of a failure other than EPIPE
};

// Keeps the numbers of closed standard descriptors from being taken by files the program opens
// (a log opened as descriptor 1 would receive the text meant for standard output): each of 0, 1
// and 2 that is closed is opened on /dev/null the wrong way round, standard input for writing
// and the others for reading, so that using it still fails with EBADF as a closed one does.
struct ClosedStandardStreams {
    bool input = false;
    bool output = false;
    bool error = false;
};
ClosedStandardStreams holdClosedStandardStreams();

class SystemClock final : public Clock {
public:
    LocalTime now() override;
};

// Monotonic time in nanoseconds, for pacing and frame timing.
std::int64_t monotonicNs();
// The wall clock in milliseconds since 1970-01-01 UTC.
std::int64_t utcMilliseconds();
// Sleeps until the monotonic clock reaches deadlineNs (returns early on a signal).
void sleepUntilNs(std::int64_t deadlineNs);

bool isTerminal(int fd);
// Whether `fd` is open on a regular file (not a pipe, socket, terminal or device).
bool isRegularFile(int fd);

// The standard descriptors, for callers that include no OS header.
inline constexpr int kStandardInputFd = 0;
inline constexpr int kStandardOutputFd = 1;
inline constexpr int kStandardErrorFd = 2;

}  // namespace keldora

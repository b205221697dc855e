// The process's edges: stop signals, standard output as a text sink, the local clock.
#pragma once

#include <cstdint>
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

// Writes whole texts to a file descriptor, one write call per text; remembers a broken pipe.
class FdTextSink final : public TextSink {
public:
    explicit FdTextSink(int fd) : fd_(fd) {}
    void write(std::string_view utf8) override;
    bool broken() const { return broken_; }

private:
    int fd_;
    bool broken_ = false;
};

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

// The standard descriptors, for callers that include no OS header.
inline constexpr int kStandardInputFd = 0;
inline constexpr int kStandardOutputFd = 1;
inline constexpr int kStandardErrorFd = 2;

}  // namespace keldora

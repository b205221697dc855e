#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include "platform/write_fully.h"

namespace keldora {

namespace {

// Set by the stop handlers; read between blocks of samples.
volatile std::sig_atomic_t stopSignalNumber = 0;

extern "C" void onStopSignal(int signalNumber) { stopSignalNumber = signalNumber; }

}  // namespace

void installStopHandlers() {
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read returns so the loop sees the stop
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(s, &action, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

bool stopRequested() { return stopSignalNumber != 0; }
int stopSignal() { return stopSignalNumber; }

void FdTextSink::write(std::string_view utf8) {
    if (broken_ || failure_ != 0) {
        return;
    }
    errno = 0;
    if (writeFully(fd_, utf8, IfWouldBlock::wait) < utf8.size()) {
        if (errno == EPIPE) {
            broken_ = true;
        } else {
            failure_ = errno != 0 ? errno : EIO;  // a write of 0 bytes sets none
        }
    }
}

std::string FdTextSink::failureText() const {
    if (failure_ == EBADF) {
        return "it is closed";
    }
    return std::strerror(failure_);
}

ClosedStandardStreams holdClosedStandardStreams() {
    auto hold = [](int fd, int flags) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            return false;
        }
        const int null = ::open("/dev/null", flags);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
        return true;
    };
    ClosedStandardStreams closed;
    closed.input = hold(kStandardInputFd, O_WRONLY);
    closed.output = hold(kStandardOutputFd, O_RDONLY);
    closed.error = hold(kStandardErrorFd, O_RDONLY);
    return closed;
}

LocalTime SystemClock::now() {
    struct timeval tv {};
    gettimeofday(&tv, nullptr);
    const time_t seconds = tv.tv_sec;
    struct tm local {};
    localtime_r(&seconds, &local);
    LocalTime t;
    t.year = local.tm_year + 1900;
    t.month = local.tm_mon + 1;
    t.day = local.tm_mday;
    t.hour = local.tm_hour;
    t.minute = local.tm_min;
    t.second = local.tm_sec > 59 ? 59 : local.tm_sec;
    t.hundredths = static_cast<int>(tv.tv_usec / 10000);
    return t;
}

std::int64_t monotonicNs() {
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

std::int64_t utcMilliseconds() {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

void sleepUntilNs(std::int64_t deadlineNs) {
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(deadlineNs / 1000000000);
    ts.tv_nsec = static_cast<long>(deadlineNs % 1000000000);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
}

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

}  // namespace keldora

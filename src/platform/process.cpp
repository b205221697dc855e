#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace keldora {

namespace {

// Set by the stop handlers; read between blocks of samples.
volatile std::sig_atomic_t stopSignalNumber = 0;

// Storing a sig_atomic_t is among the few things a handler may do. A later stop signal overwrites
// the number of an earlier one.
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
    std::size_t done = 0;
    while (done < utf8.size()) {
        // The grace starts anew before each write, so it limits the time without progress, not the
        // time for the whole text.
        if (stopRequested() && !roomWithinStopGrace()) {
            failure_ = ETIMEDOUT;
            return;
        }
        const ssize_t n = ::write(fd_, utf8.data() + done, utf8.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            // Going round again passes the stop check, so a signal that interrupted a blocked
            // write puts the grace into effect.
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The wait is cut at 100 ms because a stop signal may arrive just before poll, which
            // would then not be interrupted by it.
            struct pollfd p {};
            p.fd = fd_;
            p.events = POLLOUT;
            ::poll(&p, 1, 100);
        } else if (n < 0 && errno == EPIPE) {
            broken_ = true;
            return;
        } else {
            failure_ = n < 0 ? errno : EIO;  // a write of 0 bytes sets none
            return;
        }
    }
}

// The deadline is fixed once, so a wait interrupted by signals resumes with the time left, not a
// full grace.
bool FdTextSink::roomWithinStopGrace() const {
    const std::int64_t deadlineNs = monotonicNs() + std::int64_t{kStopGraceMs} * 1'000'000;
    for (;;) {
        const std::int64_t leftNs = deadlineNs - monotonicNs();
        if (leftNs <= 0) {
            return false;
        }
        struct pollfd p {};
        p.fd = fd_;
        p.events = POLLOUT;
        // Rounds up to whole milliseconds: 1 ns left gives 1 ms, where rounding down would give 0
        // and spin.
        const int ready = ::poll(&p, 1, static_cast<int>((leftNs + 999'999) / 1'000'000));
        if (ready != 0 && !(ready < 0 && errno == EINTR)) {
            return true;  // room, or a state the write itself will report
        }
        if (ready == 0) {
            return false;
        }
    }
}

std::string FdTextSink::failureText() const {
    if (failure_ == EBADF) {
        return "it is closed";
    }
    if (failure_ == ETIMEDOUT) {
        return "it took nothing for " + std::to_string(kStopGraceMs / 1000) +
               " seconds after the stop";
    }
    return std::strerror(failure_);
}

ClosedStandardStreams holdClosedStandardStreams() {
    auto hold = [](int fd, int flags) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            return false;
        }
        // open takes the lowest free number, so it normally lands on `fd` itself; otherwise dup2
        // moves it there.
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
    // A leap second can be reported as 60; it is folded into 59.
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

// The deadline is absolute and on the clock of monotonicNs(), so time lost before the call does
// not lengthen the sleep, and a past deadline returns at once. 2,500,000,000 becomes 2 s and
// 500,000,000 ns.
void sleepUntilNs(std::int64_t deadlineNs) {
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(deadlineNs / 1000000000);
    ts.tv_nsec = static_cast<long>(deadlineNs % 1000000000);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
}

bool isTerminal(int fd) { return ::isatty(fd) == 1; }

bool isRegularFile(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace keldora

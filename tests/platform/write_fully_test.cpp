#include "platform/write_fully.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <functional>
#include <string>
#include <thread>

namespace keldora {
namespace {

// A pipe of one page, so that a long text fills it many times over.
class SmallPipe {
public:
    SmallPipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe2 failed";
            return;
        }
        reader_ = fds[0];
        writer_ = fds[1];
        capacity_ = static_cast<std::size_t>(::fcntl(writer_, F_SETPIPE_SZ, 4096));
    }
    ~SmallPipe() {
        closeReader();
        closeWriter();
    }
    SmallPipe(const SmallPipe&) = delete;
    SmallPipe& operator=(const SmallPipe&) = delete;

    int writer() const { return writer_; }
    std::size_t capacity() const { return capacity_; }
    void makeWriterNonBlocking() const {
        ::fcntl(writer_, F_SETFL, ::fcntl(writer_, F_GETFL) | O_NONBLOCK);
    }
    void closeReader() {
        if (reader_ >= 0) {
            ::close(reader_);
            reader_ = -1;
        }
    }
    void closeWriter() {
        if (writer_ >= 0) {
            ::close(writer_);
            writer_ = -1;
        }
    }

    // Reads up to `size` bytes, `piece` at a time, on another thread, once `first` has
    // returned; join() ends the writing side and answers what came.
    void startReading(std::size_t size, std::size_t piece, std::function<void()> first = {}) {
        thread_ = std::thread([this, size, piece, first = std::move(first)] {
            if (first) {
                first();
            }
            std::string buffer(piece, '\0');
            while (received_.size() < size) {
                const ssize_t n = ::read(reader_, buffer.data(), buffer.size());
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    return;
                }
                received_.append(buffer, 0, static_cast<std::size_t>(n));
            }
        });
    }
    const std::string& join() {
        closeWriter();
        thread_.join();
        return received_;
    }

private:
    int reader_ = -1;
    int writer_ = -1;
    std::size_t capacity_ = 0;
    std::thread thread_;
    std::string received_;
};

// A text in which every position shows: a shifted, dropped or repeated piece changes it.
std::string numberedText(std::size_t size) {
    std::string text;
    text.reserve(size + 16);
    for (std::size_t i = 0; text.size() < size; ++i) {
        text += std::to_string(i);
        text += ' ';
    }
    text.resize(size);
    return text;
}

constexpr std::size_t kTextBytes = 1 << 20;

// A non-blocking descriptor that fills up (a terminal that draws slowly) is waited for.
TEST(WriteFully, WaitsForRoomOnAFullNonBlockingDescriptor) {
    SmallPipe pipe;
    pipe.makeWriterNonBlocking();
    const std::string text = numberedText(kTextBytes);
    pipe.startReading(text.size(), 100);
    EXPECT_EQ(writeFully(pipe.writer(), text, IfWouldBlock::wait), text.size());
    EXPECT_EQ(pipe.join(), text);
}

// Where a full pipe is a failure, what went in before it filled is answered.
TEST(WriteFully, StopsAtAFullNonBlockingDescriptorWhenAsked) {
    SmallPipe pipe;
    pipe.makeWriterNonBlocking();
    const std::string text = numberedText(3 * pipe.capacity());
    errno = 0;
    EXPECT_EQ(writeFully(pipe.writer(), text, IfWouldBlock::fail), pipe.capacity());
    EXPECT_EQ(errno, EAGAIN);
}

// A reader that is gone: nothing is written, whatever the choice, and errno says why.
TEST(WriteFully, AnswersNothingWrittenWhenTheReaderIsGone) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction before {};
    ::sigaction(SIGPIPE, &ignore, &before);
    for (const IfWouldBlock choice : {IfWouldBlock::wait, IfWouldBlock::fail}) {
        SCOPED_TRACE(choice == IfWouldBlock::wait ? "wait" : "fail");
        SmallPipe pipe;
        pipe.closeReader();
        errno = 0;
        EXPECT_EQ(writeFully(pipe.writer(), "text", choice), 0u);
        EXPECT_EQ(errno, EPIPE);
    }
    ::sigaction(SIGPIPE, &before, nullptr);
}

// Atomic, not volatile: the reader thread watches it too. Lock-free, so safe in the handler.
std::atomic<int> alarms{0};
extern "C" void countAlarm(int) { alarms.fetch_add(1); }

// Signals that interrupt a blocked write (a resize, a timer) neither end it nor lose a byte:
// a timer rings every millisecond, without SA_RESTART, and the reader starts only after a few
// alarms, so that some come while the write waits with nothing written (EINTR).
TEST(WriteFully, GoesOnThroughSignalsThatInterruptTheWrite) {
    struct sigaction onAlarm {};
    onAlarm.sa_handler = countAlarm;
    sigemptyset(&onAlarm.sa_mask);
    onAlarm.sa_flags = 0;
    struct sigaction before {};
    ::sigaction(SIGALRM, &onAlarm, &before);

    SmallPipe pipe;
    const std::string text = numberedText(kTextBytes);
    // Only this thread takes the alarms: the reader starts with them blocked.
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    ::pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
    alarms = 0;
    pipe.startReading(text.size(), 512, [] {
        while (alarms.load() < 4) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    ::pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);

    struct itimerval every {};
    every.it_interval.tv_usec = 1000;
    every.it_value.tv_usec = 1000;
    ::setitimer(ITIMER_REAL, &every, nullptr);
    const std::size_t written = writeFully(pipe.writer(), text, IfWouldBlock::fail);
    const struct itimerval off {};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    ::signal(SIGALRM, SIG_IGN);  // drops an alarm still pending, before the old action is back
    ::sigaction(SIGALRM, &before, nullptr);

    EXPECT_EQ(written, text.size());
    EXPECT_EQ(pipe.join(), text);
}

}  // namespace
}  // namespace keldora

/*
 * Redirects file descriptor 2 for a stretch of time and puts it back. MutedStderr sends it to
 * /dev/null; StderrFilter sends it into a pipe that a thread reads line by line, writing what
 * isChatter() does not recognise to the saved descriptor. Both keep the earlier fd 2 in saved_,
 * where -1 means there is nothing to undo. Objects that overlap must be destroyed in reverse
 * order, as each restores what it found.
 */
#include "platform/quiet_audio_libraries.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "platform/write_fully.h"

// The leak checker's hooks exist only in sanitizer builds, hence weak.
extern "C" void __lsan_disable() __attribute__((weak));
extern "C" void __lsan_enable() __attribute__((weak));

namespace keldora {

namespace {

// The first words of the lines that PortAudio, ALSA and JACK print.
bool isChatter(std::string_view line) {
    for (const std::string_view prefix :
         {"Expression '", "ALSA lib ", "PaAlsa", "Cannot connect to server", "jack server", "Jack",
          "JACK"}) {
        // substr() stops at the line's end, so a line shorter than the prefix compares unequal.
        if (line.substr(0, prefix.size()) == prefix) {
            return true;
        }
    }
    return false;
}

extern "C" void ignoreAlsaError(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

MutedStderr::MutedStderr() {
    saved_ = ::dup(STDERR_FILENO);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved_ >= 0 && null >= 0) {
        ::dup2(null, STDERR_FILENO);
    }
    if (null >= 0) {
        ::close(null);
    }
}

MutedStderr::~MutedStderr() {
    if (saved_ >= 0) {
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
}

StderrFilter::StderrFilter() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return;
    }
    saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (saved_ < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return;
    }
    // Text still buffered from before goes to the real standard error, not through the filter.
    std::fflush(stderr);
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[1]);
    reader_ = fds[0];
    // Started last, since forward() uses reader_ and saved_.
    thread_ = std::thread([this] { forward(); });
}

StderrFilter::~StderrFilter() {
    if (saved_ < 0) {
        return;
    }
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);  // closes the pipe's last write end: the thread sees EOF
    // forward() must finish before the two descriptors it uses are closed.
    thread_.join();
    ::close(reader_);
    ::close(saved_);
}

void StderrFilter::pass(std::string_view line) const {
    if (!isChatter(line)) {
        // Writing to fd 2 here would feed the line back into the pipe.
        writeFully(saved_, line, IfWouldBlock::fail);
    }
}

void StderrFilter::forward() const {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(reader_, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t end = 0;
        // A read may end inside a line: after "ALSA li" nothing is passed on until the rest
        // arrives with its newline, so the prefix test sees whole lines.
        while ((end = pending.find('\n')) != std::string::npos) {
            pass(std::string_view(pending).substr(0, end + 1));
            pending.erase(0, end + 1);
        }
    }
    pass(pending);
}

// Looked up at run time, since ALSA is PortAudio's dependency, not ours.
void silenceAlsaErrors() {
    using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
    using SetHandler = int (*)(Handler);
    if (void* symbol = ::dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler")) {
        reinterpret_cast<SetHandler>(symbol)(ignoreAlsaError);
    }
}

LeakCheckPause::LeakCheckPause() {
    // A weak symbol that nothing defines has a null address.
    if (__lsan_disable != nullptr) {
        __lsan_disable();
    }
}

LeakCheckPause::~LeakCheckPause() {
    if (__lsan_enable != nullptr) {
        __lsan_enable();
    }
}

}  // namespace keldora

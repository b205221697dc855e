#include "platform/terminal.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <span>
#include <string_view>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/write_fully.h"

namespace keldora {

namespace {

// Alternate screen (saving the cursor), application keypad mode, hidden cursor.
constexpr std::string_view kEnterSequence = "\x1b[?1049h\x1b=\x1b[?25l";
// Default colours, cursor shown, keypad mode off, main screen (restoring the cursor).
constexpr std::string_view kLeaveSequence = "\x1b[0m\x1b[?25h\x1b>\x1b[?1049l";

// Signals after which the process ends at once: the terminal is put back, then the signal takes
// its course (the handler that was there before, or the default action).
constexpr std::array<int, 6> kFatalSignals{SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGQUIT};
constexpr std::array<int, 9> kHandledSignals{SIGSEGV, SIGABRT, SIGBUS,  SIGFPE,  SIGILL,
                                             SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH};

constexpr std::size_t kAltStackBytes = 64 * 1024;

// What the signal handlers and the exit handler need to put the terminal back. The one piece of
// mutable state at file scope: whatever ends the program must find it.
struct SavedTerminal {
    volatile std::sig_atomic_t active = 0;   // the terminal is in raw mode on the alternate screen
    volatile std::sig_atomic_t resized = 0;  // SIGWINCH (or a resume) since the last frame
    volatile std::sig_atomic_t resumed = 0;  // SIGCONT since the last frame
    volatile std::sig_atomic_t continues = 0;  // SIGCONTs so far, to tell one during a suspend
    int ttyFd = -1;
    int outFd = -1;
    termios cooked{};
    termios raw{};
    std::array<struct sigaction, kHandledSignals.size()> previous{};
    bool exitHandlerInstalled = false;
    bool altStackInstalled = false;
    alignas(16) std::array<char, kAltStackBytes> altStack{};
};

SavedTerminal saved;

// Puts the terminal back as open() found it; async-signal-safe.
void leaveRaw() {
    if (saved.active == 0) {
        return;
    }
    const int savedErrno = errno;
    writeFully(saved.outFd, kLeaveSequence, IfWouldBlock::wait);
    ::tcsetattr(saved.ttyFd, TCSANOW, &saved.cooked);
    saved.active = 0;
    errno = savedErrno;
}

// Raw mode and the alternate screen again, after a suspend; async-signal-safe.
void enterRaw() {
    const int savedErrno = errno;
    ::tcsetattr(saved.ttyFd, TCSANOW, &saved.raw);
    writeFully(saved.outFd, kEnterSequence, IfWouldBlock::wait);
    saved.active = 1;
    errno = savedErrno;
}

std::size_t handledIndex(int signalNumber) {
    for (std::size_t i = 0; i < kHandledSignals.size(); ++i) {
        if (kHandledSignals[i] == signalNumber) {
            return i;
        }
    }
    return 0;
}

extern "C" void onFatalSignal(int signalNumber, siginfo_t* info, void* context) {
    leaveRaw();
    const struct sigaction& before = saved.previous[handledIndex(signalNumber)];
    if ((before.sa_flags & SA_SIGINFO) != 0 && before.sa_sigaction != nullptr) {
        before.sa_sigaction(signalNumber, info, context);
        return;
    }
    if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
        before.sa_handler(signalNumber);
        return;
    }
    // The default action, once this handler returns and the signal is unblocked.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signalNumber, &fallback, nullptr);
    ::raise(signalNumber);
}

extern "C" void onSuspend(int);

void installSuspendHandler() {
    struct sigaction action {};
    action.sa_handler = onSuspend;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTSTP, &action, nullptr);
}

// Ctrl-Z: the terminal goes back to the shell, the process stops; on SIGCONT it comes back here.
extern "C" void onSuspend(int) {
    const bool wasActive = saved.active != 0;
    const std::sig_atomic_t continuesBefore = saved.continues;
    leaveRaw();
    // A shell that saw the rest of the job stop may already have sent SIGCONT while the terminal
    // was being put back (a wrapper shell stops at once): then stopping now would never end.
    if (saved.continues == continuesBefore) {
        struct sigaction stop {};
        stop.sa_handler = SIG_DFL;
        sigemptyset(&stop.sa_mask);
        ::sigaction(SIGTSTP, &stop, nullptr);
        ::raise(SIGTSTP);
        sigset_t suspend;
        sigemptyset(&suspend);
        sigaddset(&suspend, SIGTSTP);
        ::pthread_sigmask(SIG_UNBLOCK, &suspend, nullptr);  // stops here until SIGCONT
        ::pthread_sigmask(SIG_BLOCK, &suspend, nullptr);
        installSuspendHandler();
    }
    if (wasActive) {
        enterRaw();
    }
    saved.resumed = 1;
    saved.resized = 1;
}

extern "C" void onContinue(int) {
    saved.continues = saved.continues + 1;
    saved.resumed = 1;
    saved.resized = 1;
}

extern "C" void onResize(int) { saved.resized = 1; }

extern "C" void restoreAtExit() { leaveRaw(); }

void installHandlers() {
    for (std::size_t i = 0; i < kHandledSignals.size(); ++i) {
        ::sigaction(kHandledSignals[i], nullptr, &saved.previous[i]);
    }
    struct sigaction fatal {};
    fatal.sa_sigaction = onFatalSignal;
    sigemptyset(&fatal.sa_mask);
    fatal.sa_flags = SA_SIGINFO | (saved.altStackInstalled ? SA_ONSTACK : 0);
    for (const int s : kFatalSignals) {
        ::sigaction(s, &fatal, nullptr);
    }
    installSuspendHandler();
    struct sigaction flag {};
    sigemptyset(&flag.sa_mask);
    flag.sa_flags = SA_RESTART;
    flag.sa_handler = onContinue;
    ::sigaction(SIGCONT, &flag, nullptr);
    flag.sa_handler = onResize;
    ::sigaction(SIGWINCH, &flag, nullptr);
}

void restoreHandlers() {
    for (std::size_t i = 0; i < kHandledSignals.size(); ++i) {
        ::sigaction(kHandledSignals[i], &saved.previous[i], nullptr);
    }
}

// A crash on an overflowed stack still needs a stack for the handler; keeps one already set.
void installAltStack() {
    if (saved.altStackInstalled) {
        return;
    }
    stack_t current{};
    if (::sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_DISABLE) == 0) {
        return;
    }
    stack_t stack{};
    stack.ss_sp = saved.altStack.data();
    stack.ss_size = saved.altStack.size();
    stack.ss_flags = 0;
    saved.altStackInstalled = ::sigaltstack(&stack, nullptr) == 0;
}

termios rawModeOf(const termios& cooked) {
    termios raw = cooked;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_cflag |= CS8;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN);  // ISIG stays
    raw.c_cc[VMIN] = 0;                                             // reads never wait
    raw.c_cc[VTIME] = 0;
    return raw;
}

// Keeps Ctrl-Z from running its handler (which writes to the terminal) in the middle of a frame.
class SuspendBlocked {
public:
    SuspendBlocked() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTSTP);
        ::pthread_sigmask(SIG_BLOCK, &set, &before_);
    }
    ~SuspendBlocked() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    SuspendBlocked(const SuspendBlocked&) = delete;
    SuspendBlocked& operator=(const SuspendBlocked&) = delete;

private:
    sigset_t before_{};
};

std::string errnoText(std::string_view what) {
    std::string text(what);
    text += ": ";
    text += std::strerror(errno);
    return text;
}

// Splits `text` into lines of at most `width` characters (ASCII) at its blanks; a word longer
// than a line is cut.
std::vector<std::string> wrapWords(std::string_view text, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        std::string_view word = text.substr(at, end - at);
        at = end + 1;
        while (!word.empty()) {
            const std::size_t room =
                line.empty() ? width : width - std::min(width, line.size() + 1);
            if (word.size() <= room) {
                line += line.empty() ? "" : " ";
                line += word;
                break;
            }
            if (!line.empty()) {
                lines.push_back(std::move(line));
                line.clear();
                continue;
            }
            lines.emplace_back(word.substr(0, width));
            word.remove_prefix(width);
        }
    }
    if (!line.empty()) {
        lines.push_back(std::move(line));
    }
    return lines;
}

// The largest full frame: every cell with both colours in 24-bit SGR and a three-byte glyph.
constexpr std::size_t kFrameBytesReserved = 128 * 1024;

}  // namespace

std::vector<std::string> smallTerminalNotice(int rows, int columns) {
    const std::size_t width = static_cast<std::size_t>(std::max(1, columns - 1));
    const std::size_t height = static_cast<std::size_t>(std::max(1, rows));
    char size[32];
    std::snprintf(size, sizeof size, "%dx%d", columns, rows);
    const std::string wordings[] = {
        std::string("Terminale di ") + size +
            " caratteri, troppo piccolo: keldora richiede almeno 80x25. Ingrandire la finestra.",
        std::string("Terminale ") + size + " troppo piccolo: servono 80x25",
        "Servono 80x25",
        "80x25",
    };
    std::vector<std::string> lines;
    for (const std::string& text : wordings) {
        lines = wrapWords(text, width);
        if (lines.size() <= height) {
            return lines;
        }
    }
    lines.resize(height);
    return lines;
}

bool Terminal::open(const TerminalOptions& options, std::string& error) {
    if (open_ || saved.active != 0) {
        error = "the terminal is already in use by this process";
        return false;
    }
    int keyFd = options.keyFd;
    bool ownsKeyFd = false;
    if (keyFd < 0) {
        keyFd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        const int openErrno = errno;
        if (keyFd >= 0) {
            ownsKeyFd = true;
        } else if (::isatty(options.outFd) == 1 &&
                   (::fcntl(options.outFd, F_GETFL) & O_ACCMODE) == O_RDWR) {
            // No controlling terminal (a process started with setsid), but the screen's own
            // terminal is open for reading too, as a shell leaves it.
            keyFd = options.outFd;
        } else {
            errno = openErrno;
            error = errnoText("cannot open the controlling terminal /dev/tty for the keys");
            return false;
        }
    }
    termios cooked{};
    if (::tcgetattr(keyFd, &cooked) != 0) {
        error = errnoText("the keys do not come from a terminal");
        if (ownsKeyFd) {
            ::close(keyFd);
        }
        return false;
    }

    SuspendBlocked blocked;
    saved.ttyFd = keyFd;
    saved.outFd = options.outFd;
    saved.cooked = cooked;
    saved.raw = rawModeOf(cooked);
    saved.resized = 0;
    saved.resumed = 0;
    if (::tcsetattr(keyFd, TCSAFLUSH, &saved.raw) != 0) {
        error = errnoText("cannot switch the terminal to raw mode");
        if (ownsKeyFd) {
            ::close(keyFd);
        }
        return false;
    }
    installAltStack();
    installHandlers();
    if (!saved.exitHandlerInstalled) {
        saved.exitHandlerInstalled = std::atexit(restoreAtExit) == 0;
    }
    saved.active = 1;
    writeFully(options.outFd, kEnterSequence, IfWouldBlock::wait);

    open_ = true;
    ownsKeyFd_ = ownsKeyFd;
    outFd_ = options.outFd;
    keyFd_ = keyFd;
    frame_ = TerminalFrame{};
    frame_.depth = options.depth;
    frame_.bytes.reserve(kFrameBytesReserved);
    decoder_ = KeyDecoder{};
    decoder_.layout = options.layout;
    nextFrameNs_ = 0;
    nextKeyPollNs_ = 0;
    noticeShown_ = false;
    outputBroken_ = false;
    notice_.reserve(256);
    bytesWritten_ = kEnterSequence.size();
    framesWritten_ = 0;
    readSize();
    return true;
}

void Terminal::close() {
    if (!open_) {
        return;
    }
    {
        SuspendBlocked blocked;
        if (saved.active != 0) {
            writeFully(saved.outFd, kLeaveSequence, IfWouldBlock::wait);
            ::tcsetattr(saved.ttyFd, TCSADRAIN, &saved.cooked);
            saved.active = 0;
        }
        restoreHandlers();
    }
    if (ownsKeyFd_) {
        ::close(keyFd_);
    }
    open_ = false;
    ownsKeyFd_ = false;
    keyFd_ = -1;
}

bool Terminal::present(TextScreen& screen, std::int64_t nowNs) {
    if (!open_ || nowNs < nextFrameNs_) {
        return false;
    }
    presentNow(screen, nowNs);
    return true;
}

void Terminal::presentNow(TextScreen& screen, std::int64_t nowNs) {
    if (!open_) {
        return;
    }
    nextFrameNs_ = nowNs + kFramePeriodNs;
    presentFrame(screen);
}

void Terminal::presentFrame(TextScreen& screen) {
    SuspendBlocked blocked;
    if (saved.resumed != 0) {
        // Back from a suspend, or from a stop by someone else: whatever the shell did to the
        // terminal meanwhile, take it over again and draw everything.
        saved.resumed = 0;
        enterRaw();
        bytesWritten_ += kEnterSequence.size();
        invalidateFrame(frame_);
        noticeShown_ = false;
    }
    if (saved.resized != 0) {
        saved.resized = 0;
        readSize();
        invalidateFrame(frame_);
        noticeShown_ = false;
    }
    if (tooSmall_) {
        screen.dacWrites.fill(DacWrites{});
        if (!noticeShown_) {
            notice_.assign("\x1b[0m\x1b[2J");
            const std::vector<std::string> lines = smallTerminalNotice(rows_, columns_);
            for (std::size_t i = 0; i < lines.size(); ++i) {
                char position[32];
                std::snprintf(position, sizeof position, "\x1b[%zu;1H", i + 1);
                notice_ += position;
                notice_ += lines[i];
            }
            writeAll(notice_.data(), notice_.size());
            noticeShown_ = true;
        }
        return;
    }
    buildFrame(frame_, screen);
    writeAll(frame_.bytes.data(), frame_.bytes.size());
}

void Terminal::pollKeys(KeyInput& keys, std::int64_t nowNs) {
    if (!open_) {
        return;
    }
    if (nowNs < nextKeyPollNs_) {
        decodeKeys(decoder_, {}, nowNs, keys);
        return;
    }
    nextKeyPollNs_ = nowNs + kKeyPollPeriodNs;
    std::array<std::uint8_t, KeyInput::kCapacity> bytes{};
    const ssize_t n = ::read(keyFd_, bytes.data(), bytes.size());
    const std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 0;
    decodeKeys(decoder_, std::span<const std::uint8_t>(bytes.data(), count), nowNs, keys);
}

void Terminal::readSize() {
    struct winsize size {};
    if (::ioctl(outFd_, TIOCGWINSZ, &size) != 0 && ::ioctl(keyFd_, TIOCGWINSZ, &size) != 0) {
        rows_ = kScreenRows;
        columns_ = kScreenColumns;
    } else if (size.ws_row == 0 || size.ws_col == 0) {
        // A terminal that does not know its size (a serial line): take it as large enough.
        rows_ = kScreenRows;
        columns_ = kScreenColumns;
    } else {
        rows_ = size.ws_row;
        columns_ = size.ws_col;
    }
    tooSmall_ = rows_ < kScreenRows || columns_ < kScreenColumns;
}

void Terminal::writeAll(const char* data, std::size_t size) {
    if (size == 0 || outputBroken_) {
        return;
    }
    const std::size_t written =
        writeFully(outFd_, std::string_view(data, size), IfWouldBlock::wait);
    bytesWritten_ += written;
    if (written < size) {
        outputBroken_ = true;  // the terminal is gone (hangup): decoding goes on unseen
        return;
    }
    ++framesWritten_;
}

}  // namespace keldora

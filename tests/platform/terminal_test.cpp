#include "platform/terminal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <optional>
#include <poll.h>
#include <pty.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "support/allocation_counter.h"
#include "support/vterm_screen.h"

namespace keldora {
namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::string_view kEnter = "\x1b[?1049h\x1b=\x1b[?25l";
constexpr std::string_view kLeave = "\x1b[0m\x1b[?25h\x1b>\x1b[?1049l";

// A pseudo-terminal: the program's side (slave) and the side that plays the user (master).
class Pty {
public:
    explicit Pty(int rows = 25, int columns = 80) {
        struct winsize size {};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(columns);
        if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) {
            ADD_FAILURE() << "openpty: " << std::strerror(errno);
        }
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~Pty() {
        ::close(master_);
        ::close(slave_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int master() const { return master_; }
    int slave() const { return slave_; }

    TerminalOptions options() const {
        TerminalOptions o;
        o.outFd = slave_;
        o.keyFd = slave_;
        return o;
    }

    // Everything the program has written so far.
    std::string drain(int quietMs = 50) {
        std::string out;
        char buffer[65536];
        for (;;) {
            struct pollfd p {};
            p.fd = master_;
            p.events = POLLIN;
            if (::poll(&p, 1, quietMs) <= 0) {
                return out;
            }
            const ssize_t n = ::read(master_, buffer, sizeof buffer);
            if (n <= 0) {
                return out;
            }
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }

    // Types `bytes` and waits until the program's side can read them.
    void type(std::string_view bytes) const {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        struct pollfd p {};
        p.fd = slave_;
        p.events = POLLIN;
        ASSERT_EQ(::poll(&p, 1, 2000), 1);
    }

    void resize(int rows, int columns) const {
        struct winsize size {};
        size.ws_row = static_cast<unsigned short>(rows);
        size.ws_col = static_cast<unsigned short>(columns);
        ::ioctl(master_, TIOCSWINSZ, &size);
    }

    termios modes() const {
        termios t{};
        ::tcgetattr(slave_, &t);
        return t;
    }

private:
    int master_ = -1;
    int slave_ = -1;
};

void expectSameModes(const termios& expected, const termios& actual) {
    EXPECT_EQ(expected.c_iflag, actual.c_iflag);
    EXPECT_EQ(expected.c_oflag, actual.c_oflag);
    EXPECT_EQ(expected.c_cflag, actual.c_cflag);
    EXPECT_EQ(expected.c_lflag, actual.c_lflag);
    EXPECT_EQ(0, std::memcmp(expected.c_cc, actual.c_cc, sizeof expected.c_cc));
    EXPECT_EQ(cfgetispeed(&expected), cfgetispeed(&actual));
    EXPECT_EQ(cfgetospeed(&expected), cfgetospeed(&actual));
}

std::vector<std::uint16_t> drain(KeyInput& keys) {
    std::vector<std::uint16_t> codes;
    while (keyWaiting(keys) != 0) {
        codes.push_back(readKey(keys));
    }
    return codes;
}

bool endsWith(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// A screen with something in every region, so that a redraw is easy to recognise.
TextScreen sampleScreen() {
    TextScreen screen;
    setColour(screen, 14, 0);
    clearScreen(screen);
    printAt(screen, "KELDORA TEST", 1, 1, 0x1B);
    printAt(screen, "trace", 10, 5, 0x0E);
    printAt(screen, "status", 25, 70, 0x1E);
    return screen;
}

TEST(Terminal, OpenSwitchesToRawModeAndCloseRestoresTheModesExactly) {
    Pty pty;
    // Start from modes that are not the defaults, so that "restored" means "these, exactly".
    termios before = pty.modes();
    before.c_lflag &= ~static_cast<tcflag_t>(ECHOE);
    before.c_iflag |= IXANY;
    before.c_cc[VINTR] = 0x05;
    before.c_cc[VMIN] = 3;
    ASSERT_EQ(::tcsetattr(pty.slave(), TCSANOW, &before), 0);
    before = pty.modes();

    Terminal terminal;
    std::string error;
    ASSERT_TRUE(terminal.open(pty.options(), error)) << error;
    const termios raw = pty.modes();
    EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_NE(raw.c_lflag & ISIG, 0u) << "Ctrl-C and Ctrl-Z keep their signals";
    EXPECT_EQ(raw.c_iflag & (ICRNL | IXON), 0u);
    EXPECT_EQ(raw.c_cc[VMIN], 0) << "a key read never waits";
    EXPECT_EQ(raw.c_cc[VTIME], 0);
    EXPECT_EQ(raw.c_cc[VINTR], 0x05);

    test::EmulatedTerminal emulator;
    std::string written = pty.drain();
    EXPECT_EQ(written, kEnter);
    emulator.feed(written);
    EXPECT_TRUE(emulator.altScreen());
    EXPECT_FALSE(emulator.cursorVisible());

    terminal.close();
    expectSameModes(before, pty.modes());
    written = pty.drain();
    EXPECT_EQ(written, kLeave);
    emulator.feed(written);
    EXPECT_FALSE(emulator.altScreen());
    EXPECT_TRUE(emulator.cursorVisible());

    terminal.close();  // a second close does nothing
    EXPECT_EQ(pty.drain(), "");
}

TEST(Terminal, DestructorRestoresAndATerminalCanBeOpenedAgain) {
    Pty pty;
    const termios before = pty.modes();
    {
        Terminal terminal;
        std::string error;
        ASSERT_TRUE(terminal.open(pty.options(), error)) << error;
        Terminal second;
        EXPECT_FALSE(second.open(pty.options(), error)) << "one terminal at a time";
        EXPECT_FALSE(error.empty());
    }
    expectSameModes(before, pty.modes());
    EXPECT_TRUE(endsWith(pty.drain(), kLeave));

    Terminal again;
    std::string error;
    EXPECT_TRUE(again.open(pty.options(), error)) << error;
}

TEST(Terminal, OpenFailsWithAReasonWhenTheKeysAreNotATerminal) {
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    Terminal terminal;
    TerminalOptions options;
    options.outFd = pipeFds[1];
    options.keyFd = pipeFds[0];
    std::string error;
    EXPECT_FALSE(terminal.open(options, error));
    EXPECT_NE(error.find("terminal"), std::string::npos) << error;
    EXPECT_FALSE(terminal.isOpen());
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
}

TEST(Terminal, WithoutAControllingTerminalTheKeysComeFromTheScreensTerminal) {
    Pty pty;
    TerminalOptions options = pty.options();
    options.keyFd = -1;
    const int master = pty.master();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();  // no controlling terminal: /dev/tty cannot be opened
        Terminal terminal;
        std::string error;
        if (!terminal.open(options, error)) {
            ::_exit(3);
        }
        if (::write(master, "]", 1) != 1) {
            ::_exit(4);
        }
        KeyInput keys;
        for (int tries = 0; tries < 200 && keyWaiting(keys) == 0; ++tries) {
            ::usleep(10'000);
            terminal.pollKeys(keys, tries * kFramePeriodNs);
        }
        ::_exit(keyWaiting(keys) != 0 && readKey(keys) == 0x1B5D ? 0 : 5);
    }
    int status = 0;
    std::string written;
    for (int tries = 0; tries < 400 && ::waitpid(pid, &status, WNOHANG) == 0; ++tries) {
        written += pty.drain();
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Terminal, KeysTypedArriveAsBiosCodes) {
    struct Case {
        const char* name;
        KeyboardLayout layout;
        std::string typed;
        std::vector<std::uint16_t> codes;
    };
    const std::vector<Case> cases = {
        {"keypad + and - in application mode",
         KeyboardLayout::us,
         "\x1bOk\x1bOm",
         {0x4E2B, 0x4A2D}},
        {"brackets, arrows in both encodings",
         KeyboardLayout::us,
         "[]\x1b[D\x1bOC",
         {0x1A5B, 0x1B5D, 0x4BE0, 0x4DE0}},
        {"Enter arrives as CR, Space, c", KeyboardLayout::us, "\r c", {0x1C0D, 0x3920, 0x2E63}},
        {"Italian e grave in UTF-8 and +", KeyboardLayout::it, "\xC3\xA8+", {0x1A8A, 0x1B2B}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty;
        Terminal terminal;
        TerminalOptions options = pty.options();
        options.layout = c.layout;
        std::string error;
        ASSERT_TRUE(terminal.open(options, error)) << error;
        pty.type(c.typed);
        KeyInput keys;
        terminal.pollKeys(keys, 1000 * kMs);
        EXPECT_EQ(drain(keys), c.codes);
    }
}

TEST(Terminal, ALoneEscapeArrivesAfterTheTimeoutAndAPollWithoutKeysGivesNothing) {
    Pty pty;
    Terminal terminal;
    std::string error;
    ASSERT_TRUE(terminal.open(pty.options(), error)) << error;
    KeyInput keys;
    terminal.pollKeys(keys, 1000 * kMs);
    EXPECT_EQ(keyWaiting(keys), 0);

    pty.type("\x1b");
    terminal.pollKeys(keys, 2000 * kMs);
    EXPECT_EQ(keyWaiting(keys), 0) << "could still be the start of a sequence";
    terminal.pollKeys(keys, 2000 * kMs + kEscapeTimeoutNs / 2);
    EXPECT_EQ(keyWaiting(keys), 0);
    terminal.pollKeys(keys, 2000 * kMs + kEscapeTimeoutNs);
    EXPECT_EQ(drain(keys), std::vector<std::uint16_t>{0x011B});
}

TEST(Terminal, KeysAreReadAtMostOncePerPollPeriod) {
    Pty pty;
    Terminal terminal;
    std::string error;
    ASSERT_TRUE(terminal.open(pty.options(), error)) << error;
    KeyInput keys;
    const std::int64_t start = 1000 * kMs;
    terminal.pollKeys(keys, start);
    pty.type("c");
    terminal.pollKeys(keys, start + kKeyPollPeriodNs - 1);
    EXPECT_EQ(keyWaiting(keys), 0) << "too soon after the last read";
    terminal.pollKeys(keys, start + kKeyPollPeriodNs);
    EXPECT_EQ(drain(keys), std::vector<std::uint16_t>{0x2E63});

    // Between reads a lone Escape still times out.
    pty.type("\x1b");
    const std::int64_t escape = start + 10 * kKeyPollPeriodNs;
    terminal.pollKeys(keys, escape);
    terminal.pollKeys(keys, escape + kEscapeTimeoutNs - 1);  // a read: nothing more came
    EXPECT_EQ(keyWaiting(keys), 0);
    terminal.pollKeys(keys, escape + kEscapeTimeoutNs);  // no read, but the timeout
    EXPECT_EQ(drain(keys), std::vector<std::uint16_t>{0x011B});
}

TEST(Terminal, FramesComeAtMostOncePerPeriodAndShowTheMeanOfTheDacWrites) {
    Pty pty;
    Terminal terminal;
    std::string error;
    ASSERT_TRUE(terminal.open(pty.options(), error)) << error;
    pty.drain();
    TextScreen screen = sampleScreen();
    test::EmulatedTerminal emulator;

    const std::int64_t start = 5000 * kMs;
    EXPECT_TRUE(terminal.present(screen, start));
    emulator.feed(pty.drain());
    EXPECT_EQ(emulator.rowText(1).substr(0, 12), "KELDORA TEST");

    // Colour 1 (the ticker's background) reaches DAC entry 1. Two writes before the next due
    // frame: the frame shows their mean, not the last one.
    setDacEntry(screen, 1, 0, 0, 0);
    EXPECT_FALSE(terminal.present(screen, start + kFramePeriodNs / 2));
    EXPECT_EQ(pty.drain(), "") << "not due: nothing written";
    setDacEntry(screen, 1, 62, 0, 0);
    EXPECT_FALSE(terminal.present(screen, start + kFramePeriodNs - 1));
    EXPECT_TRUE(terminal.present(screen, start + kFramePeriodNs));
    emulator.feed(pty.drain());
    EXPECT_EQ(emulator.cell(1, 1).background.value, 0x7D0000u) << "(31, 0, 0): red 125";

    // No writes since: the entry as last written.
    EXPECT_TRUE(terminal.present(screen, start + 2 * kFramePeriodNs));
    emulator.feed(pty.drain());
    EXPECT_EQ(emulator.cell(1, 1).background.value, 0xFB0000u) << "(62, 0, 0): red 251";

    // Nothing changed: a due frame writes nothing.
    const std::uint64_t bytes = terminal.bytesWritten();
    EXPECT_TRUE(terminal.present(screen, start + 3 * kFramePeriodNs));
    EXPECT_EQ(pty.drain(), "");
    EXPECT_EQ(terminal.bytesWritten(), bytes);
}

TEST(Terminal, FramesKeysAndRedrawsAllocateNothingOnceOpen) {
    Pty pty;
    Terminal terminal;
    std::string error;
    ASSERT_TRUE(terminal.open(pty.options(), error)) << error;
    TextScreen screen = sampleScreen();
    terminal.presentNow(screen, 0);
    pty.drain();
    KeyInput keys;
    long allocations = 0;
    for (int frame = 1; frame <= 300; ++frame) {
        if (frame % 50 == 0) {
            pty.type("\x1bOk[");
            pty.resize(25 + frame % 3, 80);
            std::raise(SIGWINCH);  // a full redraw
        }
        std::optional<test::AllocationCounter> counter(std::in_place);
        const std::int64_t now = frame * kFramePeriodNs;
        terminal.pollKeys(keys, now);
        printAt(screen, frame % 2 == 0 ? "*" : "\xFA", 2 + frame % 16, 8 + frame % 60, -1);
        setDacEntry(screen, 1, 0, 0, frame % 64);     // the ticker's background
        setDacEntry(screen, 62, 63, 63, frame % 32);  // the trace glyphs
        terminal.present(screen, now);
        while (keyWaiting(keys) != 0) {
            readKey(keys);
        }
        allocations += counter->count();
        counter.reset();
        pty.drain(0);
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(terminal.framesWritten(), 301u);
}

TEST(Terminal, ASmallTerminalGetsANoticeAndAFullRedrawOnceLargeEnough) {
    Pty pty;
    Terminal terminal;
    std::string error;
    ASSERT_TRUE(terminal.open(pty.options(), error)) << error;
    TextScreen screen = sampleScreen();
    std::int64_t now = 1000 * kMs;
    terminal.presentNow(screen, now);
    pty.drain();

    pty.resize(20, 60);
    std::raise(
        SIGWINCH);  // the pty is not this process's controlling terminal: no signal of its own
    terminal.presentNow(screen, now += kFramePeriodNs);
    EXPECT_TRUE(terminal.tooSmall());
    test::EmulatedTerminal small(20, 60);
    small.feed(pty.drain());
    const std::vector<std::string> notice = smallTerminalNotice(20, 60);
    ASSERT_FALSE(notice.empty());
    EXPECT_EQ(small.rowText(1).substr(0, notice[0].size()), notice[0]);

    // Decoding goes on meanwhile; the notice is not written again, and no frame is.
    printAt(screen, "LATER", 12, 1, 0x0E);
    setDacEntry(screen, 1, 63, 0, 0);
    terminal.presentNow(screen, now += kFramePeriodNs);
    EXPECT_EQ(pty.drain(), "");

    pty.resize(25, 80);
    std::raise(SIGWINCH);
    terminal.presentNow(screen, now += kFramePeriodNs);
    EXPECT_FALSE(terminal.tooSmall());
    const std::string redraw = pty.drain();
    EXPECT_NE(redraw.find("\x1b[2J"), std::string::npos) << "starts from a cleared terminal";
    // Into a terminal that still shows the notice (and garbage): every cell comes back.
    test::EmulatedTerminal large;
    large.feed(std::string(2000, 'X'));
    large.feed(redraw);
    EXPECT_EQ(large.rowText(1).substr(0, 12), "KELDORA TEST");
    EXPECT_EQ(large.rowText(12).substr(0, 5), "LATER");
    EXPECT_EQ(large.rowText(25).substr(69, 6), "status");
    for (int row = 1; row <= 25; ++row) {
        EXPECT_EQ(large.rowText(row).find('X'), std::string::npos) << "row " << row;
    }
    EXPECT_EQ(large.cell(1, 1).background.value, 0xFF0000u) << "the last DAC write";
}

// The words of a text, in order.
std::vector<std::string> wordsOf(const std::string& text) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while ((at = text.find_first_not_of(' ', at)) != std::string::npos) {
        const std::size_t end = std::min(text.find(' ', at), text.size());
        words.push_back(text.substr(at, end - at));
        at = end;
    }
    return words;
}

// The notice, in Italian, fits the terminal it is shown on: whole words in the rows there are,
// never in the last column (where a terminal would wrap), the size and 80x25 named whenever
// there is room for them. Shown on a terminal of each size, it reads back as it was made.
TEST(Terminal, TheSmallTerminalNoticeFitsInTheColumnsAndRowsItHas) {
    struct Case {
        int rows;
        int columns;
        const char* holds;  // a piece of the wording that fits
    };
    const Case cases[] = {
        {24, 79, "Terminale di 79x24 caratteri, troppo piccolo: keldora richiede almeno 80x25."},
        {10, 40, "Ingrandire la finestra."},
        {2, 40, "Terminale 40x2 troppo piccolo: servono"},
        {12, 20, "keldora richiede"},
        {3, 20, "troppo piccolo:"},
        {1, 20, "Servono 80x25"},
        {1, 8, "80x25"},
        {25, 3, "Te"},
        {1, 1, "8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
        const std::vector<std::string> lines = smallTerminalNotice(c.rows, c.columns);
        ASSERT_FALSE(lines.empty());
        EXPECT_LE(lines.size(), static_cast<std::size_t>(c.rows));
        std::string joined;
        for (const std::string& line : lines) {
            EXPECT_LE(line.size(), static_cast<std::size_t>(std::max(1, c.columns - 1))) << line;
            EXPECT_FALSE(line.empty());
            joined += (joined.empty() ? "" : " ") + line;
        }
        EXPECT_NE(joined.find(c.holds), std::string::npos) << joined;
        if (c.columns >= 20) {
            EXPECT_NE(joined.find("80x25"), std::string::npos) << joined;
            // Whole words: the lines hold the words of one wording, none cut.
            for (const std::string& word : wordsOf(joined)) {
                EXPECT_LE(word.size(), static_cast<std::size_t>(c.columns - 1));
            }
        }
    }

    // On a real terminal of a few of those sizes, nothing wraps or scrolls away.
    for (const auto& [rows, columns] : {std::pair{24, 79}, {10, 40}, {3, 20}}) {
        SCOPED_TRACE(std::to_string(columns) + "x" + std::to_string(rows));
        Pty pty;
        pty.resize(rows, columns);
        Terminal terminal;
        std::string error;
        ASSERT_TRUE(terminal.open(pty.options(), error)) << error;
        TextScreen screen = sampleScreen();
        terminal.presentNow(screen, 1000 * kMs);
        ASSERT_TRUE(terminal.tooSmall());
        test::EmulatedTerminal shown(rows, columns);
        shown.feed(pty.drain());
        const std::vector<std::string> lines = smallTerminalNotice(rows, columns);
        for (int row = 1; row <= rows; ++row) {
            const auto i = static_cast<std::size_t>(row - 1);
            std::string text = shown.rowText(row);
            text.erase(text.find_last_not_of(' ') + 1);
            EXPECT_EQ(text, i < lines.size() ? lines[i] : "") << "row " << row;
        }
        terminal.close();
    }
}

TEST(Terminal, AnySizeChangeRedrawsEverything) {
    Pty pty;
    Terminal terminal;
    std::string error;
    ASSERT_TRUE(terminal.open(pty.options(), error)) << error;
    TextScreen screen = sampleScreen();
    terminal.presentNow(screen, 0);
    pty.drain();
    pty.resize(40, 120);
    std::raise(SIGWINCH);
    terminal.presentNow(screen, kFramePeriodNs);
    EXPECT_FALSE(terminal.tooSmall());
    const std::string redraw = pty.drain();
    EXPECT_EQ(redraw.rfind("\x1b[0m\x1b[2J", 0), 0u);
}

// Runs `body` in a child process, in a process group of its own so that a suspend really
// stops it (the group is not orphaned: this process, its parent, is in the same session).
template <class Body>
pid_t startChild(Body body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        body();
        ::_exit(0);
    }
    return pid;
}

// Waits for the child to stop or end, reading the pty meanwhile.
int waitChild(pid_t pid, Pty& pty, std::string& written, int options) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        written += pty.drain();
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, options | WNOHANG);
        if (done == pid) {
            written += pty.drain();
            return status;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ADD_FAILURE() << "child did not finish";
            return status;
        }
    }
}

TEST(Terminal, AFatalSignalPutsTheTerminalBackBeforeTheProcessDies) {
    for (const int fatal : {SIGABRT, SIGSEGV, SIGFPE, SIGQUIT}) {
        SCOPED_TRACE(strsignal(fatal));
        Pty pty;
        const termios before = pty.modes();
        const TerminalOptions options = pty.options();
        const pid_t pid = startChild([&] {
            Terminal terminal;
            std::string error;
            if (!terminal.open(options, error)) {
                ::_exit(3);
            }
            TextScreen screen = sampleScreen();
            terminal.presentNow(screen, 0);
            std::raise(fatal);
            ::_exit(4);  // not reached: the signal ends the process
        });
        std::string written;
        const int status = waitChild(pid, pty, written, 0);
        EXPECT_FALSE(WIFEXITED(status) && (WEXITSTATUS(status) == 3 || WEXITSTATUS(status) == 4))
            << "exit " << WEXITSTATUS(status);
        // Without a sanitizer's handler in front, the process dies of the signal itself.
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), fatal);
        }
        expectSameModes(before, pty.modes());
        EXPECT_EQ(written.rfind(kEnter, 0), 0u);
        EXPECT_NE(written.find(kLeave), std::string::npos);
        test::EmulatedTerminal emulator;
        emulator.feed(written);
        EXPECT_FALSE(emulator.altScreen());
        EXPECT_TRUE(emulator.cursorVisible());
    }
}

TEST(Terminal, ExitWithoutCloseStillPutsTheTerminalBack) {
    Pty pty;
    const termios before = pty.modes();
    const TerminalOptions options = pty.options();
    const pid_t pid = startChild([&] {
        auto* terminal = new Terminal;  // never destroyed: only the exit handler can restore
        std::string error;
        if (!terminal->open(options, error)) {
            ::_exit(3);
        }
        std::exit(0);
    });
    std::string written;
    const int status = waitChild(pid, pty, written, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    expectSameModes(before, pty.modes());
    EXPECT_TRUE(endsWith(written, kLeave));
}

TEST(Terminal, SuspendGivesTheTerminalBackAndResumeRedrawsEverything) {
    Pty pty;
    const termios before = pty.modes();
    const TerminalOptions options = pty.options();
    const pid_t pid = startChild([&] {
        Terminal terminal;
        std::string error;
        if (!terminal.open(options, error)) {
            ::_exit(3);
        }
        TextScreen screen = sampleScreen();
        terminal.presentNow(screen, 0);
        std::raise(SIGTSTP);  // Ctrl-Z
        printAt(screen, "AFTER", 5, 1, 0x0E);
        terminal.presentNow(screen, kFramePeriodNs);
        terminal.close();
        ::_exit(0);
    });
    std::string beforeStop;
    int status = waitChild(pid, pty, beforeStop, WUNTRACED);
    ASSERT_TRUE(WIFSTOPPED(status));
    expectSameModes(before, pty.modes());
    EXPECT_TRUE(endsWith(beforeStop, kLeave)) << "the shell gets its screen back";

    ::kill(pid, SIGCONT);
    std::string afterResume;
    status = waitChild(pid, pty, afterResume, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(afterResume.rfind(kEnter, 0), 0u) << "raw mode and the alternate screen again";
    EXPECT_NE(afterResume.find("\x1b[2J"), std::string::npos) << "a full redraw";
    expectSameModes(before, pty.modes());

    // The resumed output alone rebuilds the whole screen.
    test::EmulatedTerminal emulator;
    emulator.feed(afterResume.substr(0, afterResume.size() - kLeave.size()));
    EXPECT_TRUE(emulator.altScreen());
    EXPECT_EQ(emulator.rowText(1).substr(0, 12), "KELDORA TEST");
    EXPECT_EQ(emulator.rowText(5).substr(0, 5), "AFTER");
    EXPECT_EQ(emulator.rowText(10).substr(4, 5), "trace");
}

}  // namespace
}  // namespace keldora

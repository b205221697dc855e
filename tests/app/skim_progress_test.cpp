// The progress line of a long skimmer run: its figures, and that it shows on a real terminal
// (a pseudo-terminal as standard error), is cleared at the end, and never reaches standard
// error that is not a terminal.
#include "app/skim_progress.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_folder.h"
#include "support/vterm_screen.h"

namespace keldora {
namespace {

// Each case pairs raw figures with the exact line expected, so a change of spacing, rounding or
// field order in formatSkimProgress fails here.
TEST(SkimProgress, GivesPercentTimeSpeedChannelsAndSpots) {
    struct Case {
        const char* name;
        SkimProgressFigures figures;
        const char* line;
    };
    // The first two figures are samples decoded and samples in total, the third the sample rate,
    // the fourth the seconds elapsed. In the first case 90 s of 360 s gives 25%, and 90 s in 2.0 s
    // gives 45.0x. 3661 s of 7200 s is 50.8%, shown rounded as 51%. A total of 0 leaves the
    // percentage out, and 200 samples of 100 stay at 100%.
    const Case cases[] = {
        {"a file",
         {48000 * 90, 48000 * 360, 48000, 2.0, 37, 12},
         " 25%  0:01:30 decoded  45.0x real time  37 channels  12 spots"},
        {"past the hour",
         {3661ull * 192000, 2 * 3600ull * 192000, 192000, 457.6, 100, 1},
         " 51%  1:01:01 decoded  8.0x real time  100 channels  1 spots"},
        {"no total known",
         {12000 * 5, 0, 12000, 0.5, 0, 0},
         "0:00:05 decoded  10.0x real time  0 channels  0 spots"},
        {"a file that grew",
         {200, 100, 100, 1.0, 1, 0},
         "100%  0:00:02 decoded  2.0x real time  1 channels  0 spots"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(formatSkimProgress(c.figures), c.line);
    }
}

// Runs the skimmer with standard error on a pseudo-terminal (standard output to a file), and
// answers what the terminal received.
std::string runOnTerminal(const test::TempFolder& folder, const std::vector<std::string>& args) {
    int master = -1;
    int slave = -1;
    // The 80 columns match the row of 80 spaces that the test below compares with.
    struct winsize size {};
    size.ws_row = 25;
    size.ws_col = 80;
    if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
        // The ASSERT macros need a function returning void, so the failure is recorded and an
        // empty string returned.
        ADD_FAILURE() << "openpty failed";
        return "";
    }
    const std::string program = test::keldoraBinary();
    const std::string out = (folder.path() / "out.txt").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::chdir(folder.path().c_str());
        const int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(file, 1);
        ::dup2(slave, 2);
        ::close(master);
        // The pointers borrow from program and args, which stay alive in the child until execv
        // replaces it.
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(slave);
    // With the parent's slave end closed, only the child's side holds the terminal open, so the
    // child's exit ends the loop below instead of the timeout.
    std::string received;
    char buffer[4096];
    for (;;) {
        struct pollfd p {};
        p.fd = master;
        p.events = POLLIN;
        // The 30 s limit is on each silence, not on the run: every chunk received starts it again.
        if (::poll(&p, 1, 30'000) <= 0) {
            break;
        }
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n <= 0) {
            break;  // EIO once the program has closed its side
        }
        received.append(buffer, static_cast<std::size_t>(n));
    }
    // The child is reaped only after its output is drained, since a full terminal buffer could
    // block it before it exits.
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << received;
    return received;
}

TEST(SkimProgress, ShowsOnATerminalOnlyAndIsClearedAtTheEnd) {
    test::TempFolder folder;
    test::ChildOptions options;
    options.folder = folder.path();
    const test::ChildResult band = test::runChild(
        KELDORA_BAND,
        {"--out", "band.wav", "--truth", "truth.json", "--signals", "8", "--seed", "3"}, options);
    ASSERT_EQ(band.exitStatus, 0) << band.err;
    // Paced to about 4 s, so that the line is drawn several times.
    const std::vector<std::string> args{"--skim", "--input", "band.wav", "--realtime", "8"};

    const std::string shown = runOnTerminal(folder, args);
    EXPECT_NE(shown.find("keldora: "), std::string::npos) << shown;
    EXPECT_NE(shown.find("% "), std::string::npos) << shown;
    EXPECT_NE(shown.find("x real time"), std::string::npos) << shown;
    EXPECT_NE(shown.find(" spots"), std::string::npos) << shown;
    // The raw bytes still hold every progress line drawn; only replaying them shows what is left
    // on the screen.
    test::EmulatedTerminal terminal;
    terminal.feed(shown);
    EXPECT_EQ(terminal.rowText(1), std::string(80, ' ')) << "the line is cleared at the end";
    // Without this check an empty file would pass the next one.
    EXPECT_FALSE(folder.read("out.txt").empty());
    EXPECT_EQ(folder.read("out.txt").find("real time"), std::string::npos);

    const test::ChildResult piped = test::runChild(test::keldoraBinary(), args, options);
    ASSERT_EQ(piped.exitStatus, 0);
    EXPECT_EQ(piped.err, "") << "nothing when standard error is not a terminal";
    // The same arguments must give the same standard output whether or not the progress line is
    // drawn.
    EXPECT_EQ(piped.out, folder.read("out.txt"));
}

}  // namespace
}  // namespace keldora

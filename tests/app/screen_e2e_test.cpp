// The program with its screen in a real terminal (tmux): decoding a keyed-tone file at its own
// speed, the operator's keys, the screen read back with capture-pane, and what a run leaves.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/run_folder.h"
#include "support/tmux_session.h"
#include "support/wav_file.h"

namespace keldora {
namespace {

using namespace std::chrono_literals;
using test::settingsFileBytes;
using test::shellQuoted;
using test::Tmux;

// Decoded at the defaults (20 WPM at 22050 Hz); the last letter stays in progress, since no
// mark window follows it.
constexpr std::string_view kText = "CQ DE IK2ABC K";
constexpr std::string_view kDecoded = "CQ DE IK2ABC";

// Whether the program running in `folder` has stopped (state T), found through /proc.
bool programStoppedIn(const std::filesystem::path& folder) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::filesystem::path cwd = std::filesystem::read_symlink(entry.path() / "cwd", ec);
        if (ec || cwd != folder) {
            continue;
        }
        std::FILE* stat = std::fopen((entry.path() / "stat").c_str(), "r");
        if (stat == nullptr) {
            continue;
        }
        char name[64] = {};
        char state = 0;
        const bool read = std::fscanf(stat, "%*d (%63[^)]) %c", name, &state) == 2;
        std::fclose(stat);
        if (read && std::string_view(name) == "keldora") {
            return state == 'T';
        }
    }
    return false;
}

// The head of a pipeline that feeds the keyed tone as raw samples, then silence at about the
// real rate for ever.
constexpr std::string_view kFeedSamples =
    "(cat tone.u8; while head -c 2205 /dev/zero | tr '\\000' '\\200'; do sleep 0.1; done) | ";

// A folder ready for a run, with the keyed-tone file and a script that starts the program with
// its pid and, at its end, its exit status left in files.
struct Session : test::RunFolder {
    Tmux tmux;

    Session() {
        const std::vector<std::uint8_t> samples = test::keyedBytes(kText, 0.5, 0.5);
        test::writeWavU8(folder / "tone.wav", samples, 22050);
        folder.write("tone.u8", std::string(samples.begin(), samples.end()));
    }

    // `environment`: variables as env(1) takes them, set or removed on top of the session's.
    void start(const std::string& arguments = "--input tone.wav",
               const std::string& environment = "") const {
        run("echo $$ > keldora.pid; exec env " + environment + " " + program() + " " + arguments);
    }
    // The program with other arguments than the recording.
    void startWith(const std::string& arguments) const {
        run("exec " + program() + " " + arguments);
    }
    // The same, with standard error sent to a file in the folder.
    void startWithErrorsTo(const std::string& file) const {
        run("exec " + program() + " --input tone.wav 2>" + file);
    }
    // The recording under a file size limit of `bytes` (a multiple of 512: sh counts blocks of
    // 512 bytes), standard error kept in errors.txt.
    void startWithFileLimit(int bytes) const {
        run("ulimit -f " + std::to_string(bytes / 512) + "; exec " + program() +
            " --input tone.wav 2> errors.txt");
    }
    // An interactive shell with job control, and the program typed at its prompt: playing the
    // file, or with the samples on standard input.
    void startFromAShell(bool samplesOnStandardInput = false) const {
        tmux.start(folder.path().string(), "env PS1='$ ' bash --norc --noprofile -i");
        const std::string command = samplesOnStandardInput
                                        ? std::string(kFeedSamples) + program() + " --input -"
                                        : program() + " --input tone.wav";
        // In a subshell, so that the stop of the job is not taken for its end.
        tmux.keys(shellQuoted("(" + command + "; echo $? > exit.status)") + " Enter");
    }
    // Raw samples on standard input: the file, then silence at about the real rate.
    void startOnStandardInput() const { run(std::string(kFeedSamples) + program() + " --input -"); }

    // The exit status once the program has ended, or -1.
    int exitStatus(std::chrono::milliseconds within = 10s) const {
        return test::exitStatusIn(folder, within);
    }

    pid_t pid() const { return static_cast<pid_t>(std::stoi(folder.read("keldora.pid"))); }

private:
    static std::string program() {
        return "env BLASTER=" + shellQuoted(test::kBlaster) + " COLORTERM=truecolor " +
               shellQuoted(test::keldoraBinary());
    }
    void run(const std::string& script) const {
        tmux.start(folder.path().string(),
                   "sh -c " + shellQuoted(script) + "; echo $? > exit.status; sleep 600");
    }
};

bool blank(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

TEST(ScreenEndToEnd, TheOperatorDecodesAFileAndDrivesEveryKey) {
    Session s;
    s.start();
    ASSERT_TRUE(s.tmux.waitForText(25, "Base tempi: 700")) << s.tmux.dump();
    EXPECT_EQ(s.tmux.pane("#{alternate_on} #{cursor_flag} #{keypad_flag}"), "1 0 1")
        << "alternate screen, hidden cursor, application keypad";

    // The frame and the status line with the defaults.
    std::vector<std::string> rows = s.tmux.screen();
    EXPECT_NE(rows[17].find("TELVARINOMESKADORYN"), std::string::npos) << s.tmux.dump();
    EXPECT_EQ(rows[18].substr(0, 13), " ESC = uscita");
    EXPECT_NE(rows[21].find("affinchè"), std::string::npos);
    EXPECT_EQ(rows[23].rfind(" ← e →", 0), 0u) << rows[23];
    EXPECT_EQ(rows[24].substr(0, 20), " + - Base tempi: 700");

    // The file plays at its own speed: the ticker fills letter by letter.
    ASSERT_TRUE(s.tmux.waitForText(1, kDecoded)) << s.tmux.dump();
    rows = s.tmux.screen();
    EXPECT_NE(rows[1].find("·"), std::string::npos) << "space windows in the trace area";
    EXPECT_NE(rows[2].find("*"), std::string::npos) << "mark windows";

    // Every setting key, each followed by a status redraw.
    struct Step {
        const char* keys;
        const char* status;
    };
    const Step steps[] = {
        {"KP+", "Base tempi: 720"},
        {"KP+ KP+ KP-", "Base tempi: 740"},
        {"'['", "Pausa: 3"},
        {"']' ']'", "Pausa: 5"},
        {"Left", "Spaziatura parole: 1"},
        {"Right Right", "Spaziatura parole: 3"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.keys);
        s.tmux.keys(step.keys);
        EXPECT_TRUE(s.tmux.waitForText(25, step.status, 5s)) << s.tmux.dump();
    }
    // The main keyboard's + and - (US layout) change nothing.
    s.tmux.keys("+ -");
    s.tmux.keys("Space");

    // c: a clean screen, a blank ticker, the frame again.
    s.tmux.keys("c");
    EXPECT_TRUE(s.tmux.waitFor([](const std::vector<std::string>& r) { return blank(r[0]); }, 5s))
        << s.tmux.dump();
    rows = s.tmux.screen();
    // Decoding goes on at row 2, column 1, without a line prefix: nothing but window glyphs.
    std::string glyphs = rows[1];
    for (std::size_t at; (at = glyphs.find("·")) != std::string::npos;) {
        glyphs.replace(at, std::string_view("·").size(), "*");
    }
    EXPECT_EQ(glyphs.find_first_not_of("* "), std::string::npos) << s.tmux.dump();
    for (int row = 3; row <= 17; ++row) {
        EXPECT_TRUE(blank(rows[static_cast<std::size_t>(row - 1)])) << "row " << row;
    }
    EXPECT_NE(rows[17].find("TELVARINOMESKADORYN"), std::string::npos);
    EXPECT_NE(rows[24].find("Base tempi: 740"), std::string::npos);

    // Enter: a separator in the log, a new page.
    s.tmux.keys("Enter");
    std::this_thread::sleep_for(300ms);
    s.tmux.keys("Escape");
    ASSERT_EQ(s.exitStatus(), 0) << s.tmux.dump();

    // The terminal is given back: main screen, cursor shown, keypad mode off.
    EXPECT_EQ(s.tmux.pane("#{alternate_on} #{cursor_flag} #{keypad_flag}"), "0 1 0");
    for (const std::string& row : s.tmux.screen()) {
        EXPECT_EQ(row.find("Base tempi"), std::string::npos) << s.tmux.dump();
    }

    const std::string log = s.folder.read("keldora.txt");
    EXPECT_NE(log.find(kDecoded), std::string::npos) << log;
    const std::size_t separator = log.find("\r\n*************** ");
    ASSERT_NE(separator, std::string::npos) << log;
    EXPECT_GT(separator, log.find(kDecoded)) << "after the decoded text";
    EXPECT_NE(log.find(" ***************\r\n", separator), std::string::npos) << log;

    // Escape saved the settings as the keys left them: 740, 5, 3, the flag meter off.
    EXPECT_EQ(s.folder.read("KELDORA.CFG"), settingsFileBytes(740, 5, 3, 0));
}

// A log that fills during the run: the status line says so at once, decoding goes on on the
// screen, the failure reaches standard error once the screen is given back, and the exit status
// is 1. What fitted stays in the log.
TEST(ScreenEndToEnd, ALogThatFillsIsShownOnTheStatusLineAndEndsWithAFailure) {
    Session s;
    const std::string old(1020, 'o');
    s.folder.write("keldora.txt", old);
    s.startWithFileLimit(1024);
    ASSERT_TRUE(s.tmux.waitForText(25, "Errore di scrittura su KELDORA.TXT")) << s.tmux.dump();
    const std::string row25 = s.tmux.screen()[24];
    EXPECT_EQ(row25.rfind(" Base tempi: 700  Pausa: 4  Parole: 2", 0), 0u) << row25;
    ASSERT_TRUE(s.tmux.waitForText(1, kDecoded)) << s.tmux.dump();
    s.tmux.keys("Escape");
    ASSERT_EQ(s.exitStatus(), 1) << s.tmux.dump();
    EXPECT_EQ(s.folder.read("errors.txt"),
              "keldora: keldora.txt could not be written (disk full or file size limit reached, "
              "error 61): text decoded from now on may be missing from it\n");
    // 1024 bytes: the old text, the leading silence's "@ " and the first two letters.
    EXPECT_EQ(s.folder.read("keldora.txt"), old + "@ CQ");
    EXPECT_EQ(s.folder.read("KELDORA.CFG"), settingsFileBytes(700, 4, 2, -1));
}

TEST(ScreenEndToEnd, ASmallWindowShowsANoticeAndStopSignalsEndTheRunAsEscapeDoes) {
    for (const int stop : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(stop));
        Session s;
        s.start();
        ASSERT_TRUE(s.tmux.waitForText(25, "Base tempi: 700")) << s.tmux.dump();
        s.tmux.keys("']'");
        ASSERT_TRUE(s.tmux.waitForText(25, "Pausa: 5", 5s)) << s.tmux.dump();

        if (stop == SIGTERM) {
            s.tmux.resize(60, 20);
            EXPECT_TRUE(s.tmux.waitForText(1, "troppo piccolo", 5s)) << s.tmux.dump();
            s.tmux.resize(80, 25);
            EXPECT_TRUE(s.tmux.waitForText(25, "Base tempi: 700", 5s)) << s.tmux.dump();
            EXPECT_TRUE(s.tmux.waitForText(18, "TELVARINOMESKADORYN", 5s)) << s.tmux.dump();
        }

        if (stop == SIGINT) {
            s.tmux.keys("C-c");  // raw mode keeps Ctrl-C as SIGINT
        } else {
            ASSERT_EQ(::kill(s.pid(), stop), 0);
        }
        ASSERT_EQ(s.exitStatus(), 0) << s.tmux.dump();
        EXPECT_EQ(s.tmux.pane("#{alternate_on} #{cursor_flag} #{keypad_flag}"), "0 1 0");
        EXPECT_EQ(s.folder.read("KELDORA.CFG"), settingsFileBytes(700, 5, 2, -1));
        EXPECT_TRUE(s.folder.exists("keldora.txt"));
    }
}

TEST(ScreenEndToEnd, CtrlZSuspendsToTheShellAndFgRedrawsTheScreen) {
    Session s;
    s.startFromAShell();
    ASSERT_TRUE(s.tmux.waitForText(25, "Base tempi: 700")) << s.tmux.dump();
    s.tmux.keys("']'");
    ASSERT_TRUE(s.tmux.waitForText(25, "Pausa: 5", 5s)) << s.tmux.dump();

    s.tmux.keys("C-z");
    // The shell reports the job stopped as soon as its subshell is, while the program may still
    // be putting the terminal back: a report written then lands on the alternate screen, which
    // the program's leaving takes away. So wait for the program itself to stop, then ask the
    // shell for its jobs.
    for (int i = 0; i < 500 && !programStoppedIn(s.folder.path()); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(programStoppedIn(s.folder.path())) << s.tmux.dump();
    EXPECT_EQ(s.tmux.pane("#{alternate_on} #{cursor_flag} #{keypad_flag}"), "0 1 0");
    s.tmux.keys("jobs Enter");
    EXPECT_TRUE(s.tmux.waitFor(
        [](const std::vector<std::string>& rows) {
            for (const std::string& row : rows) {
                if (row.find("Stopped") != std::string::npos) {
                    return true;
                }
            }
            return false;
        },
        5s))
        << s.tmux.dump();

    s.tmux.keys("fg Enter");
    ASSERT_TRUE(s.tmux.waitForText(25, "Pausa: 5", 5s)) << s.tmux.dump();
    EXPECT_TRUE(s.tmux.waitForText(18, "TELVARINOMESKADORYN", 5s)) << s.tmux.dump();
    EXPECT_EQ(s.tmux.pane("#{alternate_on} #{cursor_flag} #{keypad_flag}"), "1 0 1");
    s.tmux.keys("KP+");
    EXPECT_TRUE(s.tmux.waitForText(25, "Base tempi: 720", 5s))
        << "raw mode again: " << s.tmux.dump();

    s.tmux.keys("Escape");
    ASSERT_EQ(s.exitStatus(), 0) << s.tmux.dump();
    EXPECT_EQ(s.folder.read("KELDORA.CFG"), settingsFileBytes(720, 5, 2, -1));
}

TEST(ScreenEndToEnd, WithSamplesOnStandardInputTheKeysComeFromTheTerminal) {
    Session s;
    s.startOnStandardInput();
    ASSERT_TRUE(s.tmux.waitForText(1, kDecoded)) << s.tmux.dump();
    s.tmux.keys("']' Right");
    EXPECT_TRUE(s.tmux.waitForText(25, "Pausa: 5", 5s)) << s.tmux.dump();
    EXPECT_TRUE(s.tmux.waitForText(25, "Spaziatura parole: 3", 5s)) << s.tmux.dump();
    s.tmux.keys("Escape");
    ASSERT_EQ(s.exitStatus(), 0) << s.tmux.dump();
    EXPECT_EQ(s.tmux.pane("#{alternate_on} #{cursor_flag} #{keypad_flag}"), "0 1 0");
    EXPECT_EQ(s.folder.read("KELDORA.CFG"), settingsFileBytes(700, 5, 3, -1));
}

TEST(ScreenEndToEnd, AutomaticModeShowsTheSearchThePitchAndSpeedAndTheHandOver) {
    Session s;
    s.startWith("--auto --input tone.wav");
    // The file plays at its own speed, then silence: ten seconds are searched first.
    const std::string searching = " + - Base tempi: 700 [ ] Pausa: 4 ← → Spaziatura parole: 2" +
                                  std::string(2, ' ') + "ricerca del segnale";
    ASSERT_TRUE(s.tmux.waitForText(25, searching, 5s)) << s.tmux.dump();
    EXPECT_TRUE(blank(s.tmux.screen()[0].substr(0, 10))) << "nothing decoded meanwhile";
    ASSERT_TRUE(s.tmux.waitForText(25, "AUTO 600 Hz 20 WPM", 20s)) << s.tmux.dump();
    std::string row = s.tmux.screen()[24];
    EXPECT_EQ(row.rfind(" + - Base tempi: ", 0), 0u) << row;
    EXPECT_EQ(row.size() - row.rfind("AUTO 600 Hz 20 WPM"),
              std::string("AUTO 600 Hz 20 WPM").size())
        << "the words end the row";
    // The held seconds follow at once, decoded.
    EXPECT_TRUE(s.tmux.waitForText(1, kDecoded, 10s)) << s.tmux.dump();
    s.tmux.keys("KP+");
    EXPECT_TRUE(s.tmux.waitForText(25, "AUTO 600 Hz manuale", 5s)) << s.tmux.dump();
    s.tmux.keys("Escape");
    ASSERT_EQ(s.exitStatus(), 0) << s.tmux.dump();
    EXPECT_NE(s.folder.read("keldora.txt").find(kDecoded), std::string::npos);
}

// Resizes and a suspend interrupt the wait for samples from standard input; neither is the end
// of the input, so the run goes on through them until Escape.
TEST(ScreenEndToEnd, WithSamplesOnStandardInputResizesAndCtrlZDoNotEndTheRun) {
    Session s;
    s.startFromAShell(true);
    ASSERT_TRUE(s.tmux.waitForText(1, kDecoded)) << s.tmux.dump();

    // A notice, then a storm of resizes, then the full size again.
    s.tmux.resize(60, 20);
    EXPECT_TRUE(s.tmux.waitForText(1, "troppo piccolo", 5s)) << s.tmux.dump();
    for (int i = 0; i < 20; ++i) {
        s.tmux.resize(80 + i % 3, 25 + i % 2);
    }
    s.tmux.resize(80, 25);
    ASSERT_TRUE(s.tmux.waitForText(25, "Base tempi: 700", 5s)) << s.tmux.dump();
    std::this_thread::sleep_for(600ms);  // longer than the wait that bridges a quiet input
    s.tmux.keys("']'");
    ASSERT_TRUE(s.tmux.waitForText(25, "Pausa: 5", 5s)) << "still running: " << s.tmux.dump();

    s.tmux.keys("C-z");
    for (int i = 0; i < 500 && !programStoppedIn(s.folder.path()); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(programStoppedIn(s.folder.path())) << s.tmux.dump();
    s.tmux.keys("fg Enter");
    ASSERT_TRUE(s.tmux.waitForText(25, "Pausa: 5", 5s)) << s.tmux.dump();
    std::this_thread::sleep_for(600ms);
    s.tmux.keys("KP+");
    EXPECT_TRUE(s.tmux.waitForText(25, "Base tempi: 720", 5s))
        << "still running after fg: " << s.tmux.dump();

    s.tmux.keys("Escape");
    ASSERT_EQ(s.exitStatus(), 0) << s.tmux.dump();
    EXPECT_EQ(s.folder.read("KELDORA.CFG"), settingsFileBytes(720, 5, 2, -1));
    EXPECT_NE(s.folder.read("keldora.txt").find(kDecoded), std::string::npos);
}

// However the run ends, the last letter, complete but not yet decoded (no mark has followed it),
// reaches the log: Escape, the end of standard input, and every stop signal.
TEST(ScreenEndToEnd, EveryWayOutLogsTheLastLetter) {
    struct Case {
        const char* name;
        const char* arguments;
        int stop;  // the signal sent; 0 for Escape, or none when the input ends
    };
    const Case cases[] = {
        {"Escape", "--input tone.wav --fast", 0},
        {"end of standard input", "--input - <tone.u8", 0},
        {"SIGTERM", "--input tone.wav --fast", SIGTERM},
        {"SIGHUP", "--input tone.wav --fast", SIGHUP},
        {"SIGINT", "--input tone.wav --fast", SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        s.start(c.arguments);
        if (std::string_view(c.arguments).find("tone.wav") != std::string_view::npos) {
            // Fast: the whole file, its trailing silence with it, is decoded at once.
            ASSERT_TRUE(s.tmux.waitForText(1, kDecoded)) << s.tmux.dump();
            std::this_thread::sleep_for(300ms);
            if (c.stop == 0) {
                s.tmux.keys("Escape");
            } else {
                ASSERT_EQ(::kill(s.pid(), c.stop), 0);
            }
        }
        ASSERT_EQ(s.exitStatus(), 0) << s.tmux.dump();
        const std::string log = s.folder.read("keldora.txt");
        EXPECT_NE(log.find(std::string(kText)), std::string::npos) << log;
    }
}

// With --auto the screen shows silence while the first seconds are held for the estimates; a
// stop, or the end of the input, then decodes what was heard before the run ends.
TEST(ScreenEndToEnd, AStopWhileAutomaticModeHoldsItsFirstSecondsDecodesThem) {
    Session s;
    s.start("--auto --input tone.wav");
    ASSERT_TRUE(s.tmux.waitForText(25, "Base tempi: 700")) << s.tmux.dump();
    std::this_thread::sleep_for(4500ms);  // the file plays on: "CQ DE" has been heard
    EXPECT_EQ(s.tmux.screen()[0].find("CQ"), std::string::npos) << s.tmux.dump();
    ASSERT_EQ(::kill(s.pid(), SIGTERM), 0);
    ASSERT_EQ(s.exitStatus(), 0) << s.tmux.dump();
    const std::string log = s.folder.read("keldora.txt");
    EXPECT_NE(log.find("CQ DE"), std::string::npos) << log;

    // Input that ends within those seconds (about 9 s of samples, at once) is decoded as well.
    Session ends;
    ends.start("--auto --input - <tone.u8");
    ASSERT_EQ(ends.exitStatus(), 0) << ends.tmux.dump();
    const std::string all = ends.folder.read("keldora.txt");
    EXPECT_NE(all.find(kText), std::string::npos) << all;
}

// A terminal that cannot place the cursor cannot show the screen: the program says so, names
// --headless, and stops with a usage error before it writes anything to the terminal or the
// folder.
TEST(ScreenEndToEnd, ATerminalThatCannotPlaceTheCursorIsRefusedBeforeAnythingIsWritten) {
    struct Case {
        const char* name;
        const char* environment;
        const char* inError;
    };
    const Case cases[] = {
        {"TERM not set", "-u TERM", "TERM is not set"},
        {"TERM empty", "TERM=", "TERM is empty"},
        {"dumb", "TERM=dumb", "terminal type dumb cannot place the cursor"},
        {"no cursor addressing", "TERMINFO=terminfo TERM=keldora-nocup",
         "terminal type keldora-nocup cannot place the cursor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Session s;
        // A terminal database entry of its own: it clears the screen but cannot move the cursor.
        s.folder.write("nocup.ti",
                       "keldora-nocup|a terminal without cursor addressing,\n"
                       "\tam, cols#80, lines#25, bel=^G, clear=\\E[H\\E[2J, cr=\\r,\n");
        ASSERT_EQ(std::system(("tic -o " + (s.folder / "terminfo").string() + " " +
                               (s.folder / "nocup.ti").string())
                                  .c_str()),
                  0);
        s.start("--input tone.wav 2>err.txt", c.environment);
        ASSERT_EQ(s.exitStatus(), 2) << s.tmux.dump();
        const std::string err = s.folder.read("err.txt");
        EXPECT_NE(err.find(c.inError), std::string::npos) << err;
        EXPECT_NE(err.find("--headless"), std::string::npos) << err;
        for (const std::string& row : s.tmux.screen()) {
            EXPECT_TRUE(blank(row)) << s.tmux.dump();
        }
        EXPECT_FALSE(s.folder.exists("KELDORA.CFG"));
        EXPECT_FALSE(s.folder.exists("keldora.txt"));
    }
}

// The message and its hint go to standard error, which shows on the same terminal, and the
// start fails.
TEST(ScreenEndToEnd, AFailedStartUpCheckPrintsOnTheNormalScreenAndWritesNothing) {
    Session s;
    std::filesystem::remove(s.folder / "keldora.doc");
    s.start();
    ASSERT_EQ(s.exitStatus(), 1) << s.tmux.dump();
    EXPECT_TRUE(
        s.tmux.waitForText(1, "Impossibile eseguire il programma, manca il file KELDORA.DOC", 5s))
        << s.tmux.dump();
    EXPECT_TRUE(s.tmux.waitForText(2, "keldora: keldora.doc, the manual, must be", 5s))
        << s.tmux.dump();
    EXPECT_EQ(s.tmux.pane("#{alternate_on} #{cursor_flag}"), "0 1");
    EXPECT_FALSE(s.folder.exists("KELDORA.CFG"));
    EXPECT_FALSE(s.folder.exists("keldora.txt"));
}

// With standard error elsewhere, nothing of the failed start reaches the screen's terminal.
TEST(ScreenEndToEnd, AFailedStartUpCheckWritesOnlyToStandardError) {
    Session s;
    std::filesystem::remove(s.folder / "keldora.doc");
    s.startWithErrorsTo("errors.txt");
    ASSERT_EQ(s.exitStatus(), 1) << s.tmux.dump();
    EXPECT_EQ(s.folder.read("errors.txt"),
              "Impossibile eseguire il programma, manca il file KELDORA.DOC\n"
              "keldora: keldora.doc, the manual, must be in the run's folder (the current one, or "
              "the one --dir DIR names); keldora --init DIR writes it there\n");
    for (const std::string& row : s.tmux.screen()) {
        EXPECT_TRUE(blank(row)) << s.tmux.dump();
    }
}

// The window on the status line, or -1.
int statusWindow(const std::vector<std::string>& rows) {
    const std::string label = "Base tempi:";
    const std::size_t at = rows[24].find(label);
    if (at == std::string::npos) {
        return -1;
    }
    return std::atoi(rows[24].c_str() + at + label.size());
}

TEST(ScreenEndToEnd, TheRunsSettingsShowOnTheStatusLineAndKeysGoOnFromThem) {
    Session s;
    s.folder.write("KELDORA.CFG", settingsFileBytes(800, 5, 3, -1));
    s.startWith("--input tone.wav --time-base 500 --letter-pause 6 --flag-meter off");
    ASSERT_TRUE(s.tmux.waitForText(25, "Base tempi: 500")) << s.tmux.dump();
    EXPECT_TRUE(s.tmux.waitForText(25, "Pausa: 6", 1s)) << s.tmux.dump();
    EXPECT_TRUE(s.tmux.waitForText(25, "Spaziatura parole: 3", 1s)) << s.tmux.dump();
    s.tmux.keys("KP+ Space");
    EXPECT_TRUE(s.tmux.waitForText(25, "Base tempi: 520", 5s)) << s.tmux.dump();
    s.tmux.keys("Escape");
    ASSERT_EQ(s.exitStatus(), 0) << s.tmux.dump();
    EXPECT_EQ(s.folder.read("KELDORA.CFG"), settingsFileBytes(520, 6, 3, -1));
}

// The window automatic mode chooses shows on the status line but is not saved; once a key has
// changed it, the operator's window is.
TEST(ScreenEndToEnd, TheAutomaticWindowIsNotSavedButTheOperatorsIs) {
    for (const bool key : {false, true}) {
        SCOPED_TRACE(key ? "a key" : "no key");
        Session s;
        s.folder.write("KELDORA.CFG", settingsFileBytes(800, 5, 3, -1));
        s.startWith("--input demo --auto");
        ASSERT_TRUE(s.tmux.waitForText(25, "Base tempi: 800")) << s.tmux.dump();
        ASSERT_TRUE(s.tmux.waitFor(
            [](const std::vector<std::string>& rows) {
                const int window = statusWindow(rows);
                return window > 0 && window != 800;
            },
            40s))
            << s.tmux.dump();
        int saved = 800;
        if (key) {
            const int chosen = statusWindow(s.tmux.screen());
            s.tmux.keys("KP+");
            ASSERT_TRUE(s.tmux.waitFor(
                [&](const std::vector<std::string>& rows) { return statusWindow(rows) != chosen; },
                5s))
                << s.tmux.dump();
            std::this_thread::sleep_for(500ms);  // the next windows see the key's change
            saved = statusWindow(s.tmux.screen());
        }
        s.tmux.keys("Escape");
        ASSERT_EQ(s.exitStatus(), 0) << s.tmux.dump();
        EXPECT_EQ(s.folder.read("KELDORA.CFG"), settingsFileBytes(saved, 5, 3, -1));
    }
}

}  // namespace
}  // namespace keldora

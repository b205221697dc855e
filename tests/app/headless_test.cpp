// The program as a user runs it headless: its options, its start-up checks and what each leaves
// behind, decoding to the log and standard output, and every way a run ends.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "signal/keyed_tone.h"
#include "support/child_process.h"
#include "support/run_folder.h"
#include "support/temp_folder.h"
#include "support/wav_file.h"

namespace keldora {
namespace {

using namespace std::chrono_literals;
using test::ChildOptions;
using test::ChildResult;
using test::keyedBytes;
using test::RunFolder;
using test::TempFolder;

constexpr std::string_view kText = "CQ CQ DE IK2XYZ IK2XYZ K";

std::string asString(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The log with its CR LF line ends as LF: what a headless run echoes to standard output.
std::string logAsEcho(std::string log) {
    std::string out;
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i] == '\r' && i + 1 < log.size() && log[i + 1] == '\n') {
            continue;
        }
        out.push_back(log[i]);
    }
    return out;
}

// What a headless run that ends by itself prints: the echo, with a line end at the end.
std::string withLineEnd(std::string text) {
    if (!text.empty() && text.back() != '\n') {
        text.push_back('\n');
    }
    return text;
}

ChildResult runKeldora(const std::vector<std::string>& args, const ChildOptions& options) {
    return test::runChild(test::keldoraBinary(), args, options);
}

TEST(Program, VersionAndHelpExitAtOnce) {
    RunFolder f;
    const ChildResult version = runKeldora({"--version"}, f.options);
    EXPECT_EQ(version.exitStatus, 0);
    EXPECT_EQ(version.out.rfind("keldora ", 0), 0u) << version.out;
    const ChildResult help = runKeldora({"--help"}, f.options);
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_NE(help.out.find("--headless"), std::string::npos);
    EXPECT_EQ(f.folder.entries(), std::vector<std::string>{"keldora.doc"});
}

TEST(Program, CommandLineErrorsAndUnusableInputsStopBeforeStartUp) {
    RunFolder f;
    f.folder.write("noise.wav", "this is not audio at all, just text with an audio name");
    std::filesystem::create_directory(f.folder / "folder.wav");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* inError;
    };
    const std::vector<Case> cases = {
        {"unknown option", {"--headless", "--bogus"}, "bogus"},
        {"rate out of range", {"--headless", "--input", "-", "--rate", "10"}, "rate"},
        {"unknown layout", {"--layout", "fr", "--headless", "--input", "-"}, "layout"},
        {"missing file", {"--headless", "--input", "missing.wav"}, "missing.wav"},
        {"not audio", {"--headless", "--input", "noise.wav"}, "noise.wav"},
        {"a directory", {"--headless", "--input", "folder.wav"}, "folder.wav"},
        {"screen without a terminal", {"--input", "-"}, "terminal"},
        {"JSON lines without headless", {"--format", "json", "--input", "-"}, "--format json"},
        {"an unknown format", {"--headless", "--format", "xml", "--input", "-"}, "xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildResult r = runKeldora(c.args, f.options);
        EXPECT_EQ(r.exitStatus, 2);
        EXPECT_NE(r.err.find(c.inError), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(f.folder.entries(),
                  (std::vector<std::string>{"folder.wav", "keldora.doc", "noise.wav"}));
    }
}

// A failed start: the Italian line and an English hint on standard error, nothing on standard
// output, exit status 1, and nothing created or written.
TEST(Program, EachStartUpCheckFailsWithItsMessageAndHintAndWritesNothing) {
    enum class Manual { file, missing, folder };
    enum class Log { none, folder, readOnly };
    constexpr const char* kManualHint =
        "keldora: keldora.doc, the manual, must be in the run's folder (the current one, or the "
        "one --dir DIR names); keldora --init DIR writes it there\n";
    constexpr const char* kCardHint =
        "keldora: set BLASTER=A220, the card's port, as a Sound Blaster's setting always was: "
        "BLASTER=A220 keldora ...\n";
    constexpr const char* kLogHint =
        "keldora: the run's folder must be writable, and keldora.txt in it a regular file that "
        "can be written\n";
    struct Case {
        const char* name;
        Manual manual;
        const char* blaster;  // null: not set
        Log log;
        const char* message;
        const char* hint;
    };
    const Case cases[] = {
        {"no manual", Manual::missing, "A220", Log::none,
         "Impossibile eseguire il programma, manca il file KELDORA.DOC\n", kManualHint},
        {"no manual and no BLASTER", Manual::missing, nullptr, Log::none,
         "Impossibile eseguire il programma, manca il file KELDORA.DOC\n", kManualHint},
        {"a folder for the manual", Manual::folder, "A220", Log::none,
         "Impossibile eseguire il programma, manca il file KELDORA.DOC\n", kManualHint},
        {"no BLASTER", Manual::file, nullptr, Log::none, "Sound blaster non trovata\n", kCardHint},
        {"empty BLASTER", Manual::file, "", Log::none, "Sound blaster non trovata\n", kCardHint},
        {"a folder for the log", Manual::file, "A220", Log::folder,
         "Impossibile creare KELDORA.TXT\n", kLogHint},
        {"a read-only log", Manual::file, "A220", Log::readOnly, "Impossibile creare KELDORA.TXT\n",
         kLogHint},
    };
    const std::string settings("\x10\x27\x00\x00\x05\x00\x03\x00\x00\x00", 10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        if (c.manual == Manual::file) {
            folder.write("KELDORA.DOC", "manuale");
        } else if (c.manual == Manual::folder) {
            std::filesystem::create_directory(folder / "keldora.doc");
        }
        if (c.log == Log::folder) {
            std::filesystem::create_directory(folder / "keldora.txt");
        } else if (c.log == Log::readOnly) {
            folder.write("keldora.txt", "old\r\n");
            std::filesystem::permissions(
                folder / "keldora.txt",
                std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
        }
        folder.write("KELDORA.CFG", settings);
        const std::vector<std::string> before = folder.entries();
        ChildOptions options;
        options.folder = folder.path();
        if (c.blaster != nullptr) {
            options.env = {{"BLASTER", c.blaster}};
        } else {
            options.unsetEnv = {"BLASTER"};
        }
        options.input = asString(keyedBytes("E"));
        const ChildResult r = runKeldora({"--headless", "--input", "-"}, options);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, std::string(c.message) + c.hint);
        EXPECT_EQ(folder.entries(), before);
        EXPECT_EQ(folder.read("KELDORA.CFG"), settings);
        if (c.log == Log::readOnly) {
            EXPECT_EQ(folder.read("keldora.txt"), "old\r\n");
        }
    }
}

// Links under the program's file names, to places outside its folder: a linked log stops the
// start with the log's message; a linked or dangling settings file is neither read nor written,
// and standard error says so once. Nothing outside the folder is touched.
TEST(Program, LinkedFilesTouchNothingOutsideTheFolder) {
    TempFolder outside;
    const std::string stored("\x10\x27\x00\x00\x05\x00\x03\x00\x00\x00", 10);
    outside.write("target.txt", "outside log");
    outside.write("target.cfg", stored);
    const std::string settingsNote =
        "keldora: KELDORA.CFG was not read (a link or not a regular file, error 75): the default "
        "settings are used and the file is left as it is\n";
    struct Case {
        const char* name;
        const char* link;
        const char* target;
        bool starts;
    };
    for (const Case& c : {Case{"linked log", "keldora.txt", "target.txt", false},
                          Case{"dangling log", "keldora.txt", "missing.txt", false},
                          Case{"linked settings", "KELDORA.CFG", "target.cfg", true},
                          Case{"dangling settings", "KELDORA.CFG", "missing.cfg", true}}) {
        SCOPED_TRACE(c.name);
        RunFolder f;
        std::filesystem::create_symlink(outside / c.target, f.folder / c.link);
        f.options.input = asString(keyedBytes("E", 0.0, 1.0));
        const ChildResult r = runKeldora({"--headless", "--input", "-"}, f.options);
        if (c.starts) {
            EXPECT_EQ(r.exitStatus, 0) << r.err;
            EXPECT_EQ(r.out, "E \n");
            EXPECT_EQ(r.err, settingsNote);
            EXPECT_EQ(f.folder.read("keldora.txt"), "E ");
        } else {
            EXPECT_EQ(r.exitStatus, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(r.err.starts_with("Impossibile creare KELDORA.TXT\n")) << r.err;
            EXPECT_EQ(f.folder.entries().size(), 2u);  // the manual and the link: no settings
        }
        EXPECT_TRUE(std::filesystem::is_symlink(f.folder / c.link));
        EXPECT_EQ(outside.entries(), (std::vector<std::string>{"target.cfg", "target.txt"}));
        EXPECT_EQ(outside.read("target.txt"), "outside log");
        EXPECT_EQ(outside.read("target.cfg"), stored);
    }
}

// Two runs in one folder at the same time, both started before either writes: every byte that
// each decodes is in the log, after the old text, and the next run continues it.
TEST(Program, TwoRunsInOneFolderBothKeepEveryByteInTheLog) {
    RunFolder f;
    f.folder.write("keldora.txt", "old\r\n");
    f.options.keepInputOpen = true;
    f.options.timeout = 60s;
    test::Child first(test::keldoraBinary(), {"--headless", "--input", "-"}, f.options);
    test::Child second(test::keldoraBinary(), {"--headless", "--input", "-"}, f.options);
    // A short text each (a letter is decoded when the next mark comes), so that both have
    // opened the log before the long texts go in.
    first.sendInput(asString(keyedBytes("E E", 0.0, 0.0)));
    second.sendInput(asString(keyedBytes("T T", 0.0, 0.0)));
    ASSERT_TRUE(first.waitForOutput("E", 20s));
    ASSERT_TRUE(second.waitForOutput("T", 20s));
    const std::string text = "CQ CQ DE IK2XYZ IK2XYZ PSE K";
    first.sendInput(asString(keyedBytes(text, 0.0, 1.0)));
    second.sendInput(asString(keyedBytes(text, 0.0, 1.0)));
    first.closeInput();
    second.closeInput();
    const ChildResult a = first.end();
    const ChildResult b = second.end();
    EXPECT_EQ(a.exitStatus, 0) << a.err;
    EXPECT_EQ(b.exitStatus, 0) << b.err;
    ASSERT_NE(a.out.find(text), std::string::npos) << a.out;
    ASSERT_NE(b.out.find(text), std::string::npos) << b.out;
    const std::string log = f.folder.read("keldora.txt");
    ASSERT_EQ(log.rfind("old\r\n", 0), 0u);
    // The two outputs' bytes, each once: the log holds their letters interleaved, without the
    // line end each output ends with.
    std::string both = logAsEcho(log.substr(5)) + "\n\n";
    std::string expected = a.out + b.out;
    std::sort(both.begin(), both.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(both, expected);
}

// A log of 3 GB (sparse) is continued like any other.
TEST(Program, ALogPast2GiBIsContinued) {
    RunFolder f;
    f.folder.write("keldora.txt", "");
    constexpr std::uintmax_t kLength = 3'000'000'000;
    std::filesystem::resize_file(f.folder / "keldora.txt", kLength);
    f.options.input = asString(keyedBytes("PARIS", 0.0, 1.0));
    const ChildResult r = runKeldora({"--headless", "--input", "-"}, f.options);
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.out, "PARIS \n");
    EXPECT_EQ(std::filesystem::file_size(f.folder / "keldora.txt"), kLength + 6);
    std::ifstream in(f.folder / "keldora.txt", std::ios::binary);
    in.seekg(static_cast<std::streamoff>(kLength));
    std::string tail(6, '\0');
    in.read(tail.data(), 6);
    EXPECT_EQ(tail, "PARIS ");
}

// A settings file cut short: the fields it lacks take their defaults (here the window of 700
// decodes the text), standard error says so once, and the save makes it whole.
TEST(Program, AShortSettingsFileGivesWorkingSettingsAndOneNote) {
    RunFolder f;
    f.folder.write("KELDORA.CFG", std::string("\xBC\x02", 2));
    f.options.input = asString(keyedBytes("PARIS", 0.0, 1.0));
    const ChildResult r = runKeldora({"--headless", "--input", "-"}, f.options);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.out, "PARIS \n");
    EXPECT_EQ(r.err,
              "keldora: KELDORA.CFG is shorter than 10 bytes: the settings it lacks take their "
              "defaults\n");
    EXPECT_EQ(f.folder.read("KELDORA.CFG"),
              std::string("\xBC\x02\x00\x00\x04\x00\x02\x00\xFF\xFF", 10));
}

TEST(Program, DecodesAFileIntoTheLogAndStandardOutputAndContinuesTheLog) {
    RunFolder f;
    const std::vector<std::uint8_t> samples = keyedBytes(kText);
    test::writeWavU8(f.folder / "cq.wav", samples, 22050);
    f.folder.write("keldora.txt", "old text\r\n");

    const ChildResult r = runKeldora({"--headless", "--input", "cq.wav"}, f.options);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(kText), std::string::npos) << r.out;
    const std::string log = f.folder.read("keldora.txt");
    ASSERT_EQ(log.rfind("old text\r\n", 0), 0u);
    EXPECT_EQ(withLineEnd(logAsEcho(log.substr(10))), r.out);
    EXPECT_EQ(f.folder.read("KELDORA.CFG").size(), 10u);

    // The same samples from standard input decode to the same text.
    RunFolder g;
    g.options.input = asString(samples);
    const ChildResult fromPipe = runKeldora({"--headless", "--input", "-"}, g.options);
    EXPECT_EQ(fromPipe.exitStatus, 0);
    EXPECT_EQ(fromPipe.out, r.out);
}

TEST(Program, TheLastLetterOfAFileIsDecodedWhenCompleteAndDroppedWhenCutOff) {
    // No mark follows the K, so only the end-of-input flush can decode it, and only once a
    // letter pause of silence (4 windows, 0.13 s) has followed its last mark.
    struct Case {
        const char* name;
        double trailingS;
        const char* expected;
    };
    const Case cases[] = {
        {"complete", 0.2, "TEST K"},
        {"complete with the word end", 0.5, "TEST K "},
        {"cut off", 0.0, "TEST "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunFolder f;
        f.options.input = asString(keyedBytes("TEST K", 1.0, c.trailingS));
        const ChildResult r = runKeldora({"--headless", "--input", "-"}, f.options);
        EXPECT_EQ(r.exitStatus, 0);
        const std::string expected = std::string(c.expected) + "\n";
        ASSERT_GE(r.out.size(), expected.size());
        EXPECT_EQ(r.out.substr(r.out.size() - expected.size()), expected) << r.out;
        EXPECT_EQ(withLineEnd(logAsEcho(f.folder.read("keldora.txt"))), r.out);
    }
}

TEST(Program, StopSignalsEndTheRunCleanlyWithEveryLetterKept) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        RunFolder f;
        f.options.input = asString(keyedBytes("PARIS PARIS"));
        f.options.keepInputOpen = true;  // the run then waits for more samples
        test::Child child(test::keldoraBinary(), {"--headless", "--input", "-"}, f.options);
        // The last S ends only with the next mark, or with the stop.
        ASSERT_TRUE(child.waitForOutput("PARIS PARI", 20s));
        // Headless input is never paced: let the run take the rest of what was written, then
        // wait for more.
        std::this_thread::sleep_for(300ms);
        child.signal(sig);
        const ChildResult r = child.end();
        EXPECT_EQ(r.exitStatus, 0);
        EXPECT_FALSE(r.timedOut);
        EXPECT_NE(r.out.find("PARIS PARIS"), std::string::npos) << r.out;
        EXPECT_EQ(withLineEnd(logAsEcho(f.folder.read("keldora.txt"))), r.out);
        EXPECT_EQ(f.folder.read("KELDORA.CFG").size(), 10u);
    }
}

// --auto holds back its first seconds to find the pitch and the speed: a stop in that time
// decodes what was heard, as the end of the input would, and then ends the run.
TEST(Program, AStopWhileAutomaticModeHoldsItsFirstSecondsDecodesThem) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        RunFolder f;
        f.options.input = asString(keyedBytes("PARIS PARIS", 1.0, 1.0));  // about 7 s
        f.options.keepInputOpen = true;
        test::Child child(test::keldoraBinary(), {"--headless", "--auto", "--input", "-"},
                          f.options);
        // Nothing comes out while the samples are held; meanwhile they all reach the program.
        EXPECT_FALSE(child.waitForOutput("P", 1s));
        child.signal(sig);
        const ChildResult r = child.end();
        EXPECT_EQ(r.exitStatus, 0) << r.err;
        EXPECT_FALSE(r.timedOut);
        EXPECT_NE(r.out.find("PARIS PARIS"), std::string::npos) << r.out;
        EXPECT_EQ(withLineEnd(logAsEcho(f.folder.read("keldora.txt"))), r.out);
        EXPECT_EQ(f.folder.read("KELDORA.CFG").size(), 10u);
    }
}

TEST(Program, AKilledRunLeavesEveryLetterItDecodedInTheLog) {
    RunFolder f;
    f.options.input = asString(keyedBytes("SOS SOS"));
    f.options.keepInputOpen = true;
    test::Child child(test::keldoraBinary(), {"--headless", "--input", "-"}, f.options);
    ASSERT_TRUE(child.waitForOutput("SOS SO", 20s));
    child.signal(SIGKILL);
    const ChildResult r = child.end();
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(logAsEcho(f.folder.read("keldora.txt")), r.out);
    EXPECT_FALSE(f.folder.exists("KELDORA.CFG"));
}

TEST(Program, AReaderThatGoesAwayEndsTheRunCleanly) {
    RunFolder f;
    f.options.input = asString(keyedBytes("CQ CQ CQ", 1.0, 0.5));
    f.options.keepInputOpen = true;
    f.options.timeout = 20s;
    test::Child child(test::keldoraBinary(), {"--headless", "--input", "-"}, f.options);
    ASSERT_TRUE(child.waitForOutput("CQ CQ C", 20s));
    child.closeOutput();
    // More letters to write: the first write fails with EPIPE and the run ends, although its
    // input stays open.
    child.sendInput(asString(keyedBytes("TEST TEST", 0.0, 1.0)));
    const ChildResult r = child.end();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, "") << "a reader that went away is no error";
    // The log holds every letter decoded up to the stop, which comes with the first failed
    // write: the word gap after CQ or a letter of TEST, depending on when the reader left.
    const std::string log = f.folder.read("keldora.txt");
    const std::string all = "@ CQ CQ CQ TEST TEST ";
    EXPECT_GE(log.size(), std::string("@ CQ CQ CQ").size()) << log;
    EXPECT_EQ(all.substr(0, log.size()), log);
    EXPECT_EQ(f.folder.read("KELDORA.CFG").size(), 10u);
}

// The program started by a shell with `redirections` applied to it.
ChildResult runRedirected(const std::string& redirections, const ChildOptions& options,
                          const std::string& args = "--headless --input -") {
    const std::string command = "exec " + test::keldoraBinary() + " " + args + " " + redirections;
    return test::runChild("/bin/bash", {"-c", command}, options);
}

std::size_t occurrences(const std::string& text, std::string_view what) {
    std::size_t count = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++count;
    }
    return count;
}

// Standard output that is closed or full is an error, said once at once; decoding goes on, the
// log gets every letter and the run ends with exit status 1.
TEST(Program, StandardOutputThatCannotBeWrittenIsReportedOnceAndTheLogKeepsEverything) {
    RunFolder reference;
    reference.options.input = asString(keyedBytes(kText));
    const ChildResult plain = runKeldora({"--headless", "--input", "-"}, reference.options);
    ASSERT_NE(plain.out.find(kText), std::string::npos) << plain.out;
    struct Case {
        const char* name;
        const char* redirection;
        const char* reason;
    };
    const Case cases[] = {
        {"closed", ">&-", "(it is closed)"},
        {"full", ">/dev/full", "(No space left on device)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunFolder f;
        f.options.input = reference.options.input;
        f.folder.write("keldora.txt", "old\r\n");
        const ChildResult r = runRedirected(c.redirection, f.options);
        EXPECT_EQ(r.exitStatus, 1);
        EXPECT_EQ(occurrences(r.err, "keldora: "), 1u) << r.err;
        EXPECT_NE(r.err.find("standard output " + std::string(c.reason)), std::string::npos)
            << r.err;
        EXPECT_EQ(f.folder.read("keldora.txt"), "old\r\n" + reference.folder.read("keldora.txt"));
        EXPECT_EQ(f.folder.read("KELDORA.CFG").size(), 10u);
    }
}

// A reader that does not keep up with a non-blocking standard output makes the run wait for
// room: all the text arrives, in order, after what the pipe already held.
TEST(Program, AFullNonBlockingStandardOutputIsWaitedForAndLosesNothing) {
    RunFolder f;
    // From a file, since this test reads the program's output itself instead of the Child.
    f.folder.write("tone.u8", asString(keyedBytes(kText)));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);  // the write end is inherited, and the shell hands it over
    ASSERT_EQ(::fcntl(fds[0], F_SETFD, FD_CLOEXEC), 0);
    const int capacity = ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
    ASSERT_GT(capacity, 16);
    // Room for a few letters only, so that the run finds the pipe full almost at once.
    const std::string filler(static_cast<std::size_t>(capacity) - 8, 'x');
    ASSERT_EQ(::write(fds[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
    ASSERT_EQ(::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK), 0);
    const std::string fd = std::to_string(fds[1]);
    test::Child child("/bin/bash",
                      {"-c", "exec " + test::keldoraBinary() + " --headless --input - <tone.u8 >&" +
                                 fd + " " + fd + ">&-"},
                      f.options);
    ::close(fds[1]);
    std::this_thread::sleep_for(1s);  // the run meanwhile finds the pipe full
    std::string drained;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR) {
            continue;
        }
        ASSERT_GT(n, 0);
        drained.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    const ChildResult r = child.end();
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(drained.substr(0, filler.size()), filler);
    EXPECT_NE(drained.find(kText), std::string::npos) << drained;
    EXPECT_EQ(drained.substr(filler.size()), withLineEnd(logAsEcho(f.folder.read("keldora.txt"))));
}

// A reader that stops reading holds the run at its next letter, as any pipe does, but not past a
// stop: standard output is then given up, the log gets every letter decoded, and the run ends
// with exit status 1.
TEST(Program, AStopIsNotHeldUpByAReaderThatStoppedReading) {
    RunFolder reference;
    reference.options.input = asString(keyedBytes(kText));
    ASSERT_EQ(runKeldora({"--headless", "--input", "-"}, reference.options).exitStatus, 0);

    RunFolder f;
    f.folder.write("tone.u8", reference.options.input);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::fcntl(fds[0], F_SETFD, FD_CLOEXEC), 0);
    // Full to the last byte, and blocking again for the program.
    ASSERT_EQ(::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) | O_NONBLOCK), 0);
    const std::string filler(4096, 'x');
    while (::write(fds[1], filler.data(), filler.size()) > 0) {
    }
    ASSERT_EQ(::fcntl(fds[1], F_SETFL, ::fcntl(fds[1], F_GETFL) & ~O_NONBLOCK), 0);
    const std::string fd = std::to_string(fds[1]);
    f.options.timeout = 30s;
    test::Child child("/bin/bash",
                      {"-c", "exec " + test::keldoraBinary() + " --headless --input - <tone.u8 >&" +
                                 fd + " " + fd + ">&-"},
                      f.options);
    ::close(fds[1]);
    std::this_thread::sleep_for(1s);  // the run meanwhile waits to echo what it decoded first
    child.signal(SIGTERM);
    const ChildResult r = child.end();
    ::close(fds[0]);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.err.find("standard output (it took nothing for 2 seconds after the stop)"),
              std::string::npos)
        << r.err;
    // Every letter decoded up to the stop: the run was held at the first ones.
    const std::string log = f.folder.read("keldora.txt");
    EXPECT_GE(log.size(), 1u);
    EXPECT_EQ(reference.folder.read("keldora.txt").substr(0, log.size()), log);
}

// Standard input that is closed cannot be the samples: an unusable input, nothing written.
TEST(Program, AClosedStandardInputIsAnUnusableInput) {
    RunFolder f;
    const ChildResult r = runRedirected("<&-", f.options);
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_NE(r.err.find("standard input is closed"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(f.folder.entries(), std::vector<std::string>{"keldora.doc"});
}

TEST(Program, AFullDiskLosesOnlyWhatDidNotFitSaysSoAndTheNextRunContinues) {
    RunFolder f;
    const std::string old(1000, 'x');
    f.folder.write("keldora.txt", old);
    f.options.input = asString(keyedBytes("CQ CQ CQ DE IK2XYZ IK2XYZ IK2XYZ K"));
    // At most 1024 bytes a file: the log fills after 24 letters; writes then fail with EFBIG.
    const std::string command =
        "ulimit -f 1; exec " + test::keldoraBinary() + " --headless --input -";
    const ChildResult r = test::runChild("/bin/bash", {"-c", command}, f.options);
    // The failure is told once, decoding goes on to the end, and the exit status says it.
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_EQ(r.err,
              "keldora: keldora.txt could not be written (disk full or file size limit reached, "
              "error 61): text decoded from now on may be missing from it\n");
    EXPECT_NE(r.out.find("CQ CQ CQ DE IK2XYZ IK2XYZ IK2XYZ K"), std::string::npos) << r.out;
    const std::string log = f.folder.read("keldora.txt");
    ASSERT_EQ(log.size(), 1024u);
    EXPECT_EQ(log.substr(0, 1000), old);
    EXPECT_EQ(log.substr(1000), logAsEcho(r.out).substr(0, 24));
    EXPECT_EQ(f.folder.read("KELDORA.CFG").size(), 10u);

    f.options.input = asString(keyedBytes("TEST"));
    const ChildResult next = runKeldora({"--headless", "--input", "-"}, f.options);
    EXPECT_EQ(next.exitStatus, 0);
    // The line end at the end is standard output's alone.
    EXPECT_EQ(f.folder.read("keldora.txt") + "\n", log + next.out);
}

TEST(Program, ALogRemovedUnderTheRunDoesNotStopIt) {
    RunFolder f;
    f.options.input = asString(keyedBytes("PARIS"));
    f.options.keepInputOpen = true;
    f.options.timeout = 30s;
    test::Child child(test::keldoraBinary(), {"--headless", "--input", "-"}, f.options);
    ASSERT_TRUE(child.waitForOutput("PARI", 20s));
    std::filesystem::remove(f.folder / "keldora.txt");
    child.sendInput(asString(keyedBytes("TEST", 0.0, 1.0)));
    ASSERT_TRUE(child.waitForOutput("PARIS TES", 20s));
    child.closeInput();
    const ChildResult r = child.end();
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(f.folder.read("KELDORA.CFG").size(), 10u);
}

TEST(Program, BadAudioGetsOneMessageOrIsDecodedForWhatItHolds) {
    RunFolder f;
    f.folder.write("empty.wav", "");
    const std::vector<std::uint8_t> samples = keyedBytes("PARIS", 0.5, 0.5);
    test::writeWavU8(f.folder / "whole.wav", samples, 22050);
    // The same file cut in the middle of its samples, its header still claiming them all.
    const std::string whole = f.folder.read("whole.wav");
    f.folder.write("cut.wav", whole.substr(0, 44 + samples.size() / 2));

    const ChildResult empty = runKeldora({"--headless", "--input", "empty.wav"}, f.options);
    EXPECT_EQ(empty.exitStatus, 2);
    EXPECT_NE(empty.err.find("empty.wav"), std::string::npos) << empty.err;
    EXPECT_FALSE(f.folder.exists("KELDORA.CFG"));

    const ChildResult cut = runKeldora({"--headless", "--input", "cut.wav"}, f.options);
    EXPECT_EQ(cut.exitStatus, 0) << cut.err;
    EXPECT_NE(cut.out.find("PA"), std::string::npos) << cut.out;
    EXPECT_EQ(f.folder.read("KELDORA.CFG").size(), 10u);

    // A standard input that closes at once is a run without samples.
    RunFolder g;
    const ChildResult none = runKeldora({"--headless", "--input", "-"}, g.options);
    EXPECT_EQ(none.exitStatus, 0);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(g.folder.read("keldora.txt"), "");
    EXPECT_EQ(g.folder.read("KELDORA.CFG").size(), 10u);
}

TEST(Program, AFolderThatLosesItsWritePermissionKeepsTheLogAndReportsTheLostSave) {
    // Permissions bind only an ordinary user: the run is made as nobody in a folder of its own.
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr || (geteuid() != 0 && geteuid() != nobody->pw_uid)) {
        GTEST_SKIP() << "needs to run as root (or as nobody)";
    }
    RunFolder f;
    f.options.uid = static_cast<int>(nobody->pw_uid);
    f.options.input = asString(keyedBytes("PARIS"));
    f.options.keepInputOpen = true;
    namespace fs = std::filesystem;
    for (const auto& e : fs::directory_iterator(f.folder.path())) {
        ASSERT_EQ(chown(e.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    ASSERT_EQ(chown(f.folder.path().c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    fs::permissions(f.folder.path(), fs::perms::owner_all);

    test::Child child(test::keldoraBinary(), {"--headless", "--input", "-"}, f.options);
    ASSERT_TRUE(child.waitForOutput("PARI", 20s));
    fs::permissions(f.folder.path(), fs::perms::owner_read | fs::perms::owner_exec);
    child.sendInput(asString(keyedBytes("TEST", 0.0, 1.0)));
    ASSERT_TRUE(child.waitForOutput("PARIS TES", 20s));
    child.closeInput();
    const ChildResult r = child.end();
    fs::permissions(f.folder.path(), fs::perms::owner_all);
    // The log goes on; the settings cannot be saved any more, and that is a failure.
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_EQ(r.err, "keldora: settings were not saved: permission denied, error 75\n");
    EXPECT_EQ(withLineEnd(logAsEcho(f.folder.read("keldora.txt"))), r.out);
    EXPECT_NE(r.out.find("PARIS TEST"), std::string::npos) << r.out;
    EXPECT_EQ(f.folder.entries(), (std::vector<std::string>{"keldora.doc", "keldora.txt"}));
}

TEST(Program, AutomaticModeDecodesAWeakFastSignalAndNothingFromNoise) {
    constexpr std::string_view kTraffic = "CQ CQ DE IK2XYZ IK2XYZ PSE K = RST 579 NAME PAOLO";
    KeyedToneSettings weak;
    weak.wpm = 30;         // past what the default window follows
    weak.amplitude = 0.1;  // -20 dBFS: below the integrator's threshold
    weak.noiseRms = 0.02;
    weak.leadingSilenceS = 1.0;
    weak.trailingSilenceS = 2.0;
    RunFolder f;
    f.options.input = asString(synthesizeKeyedBytes(weak, kTraffic));
    const ChildResult plain = runKeldora({"--headless", "--input", "-"}, f.options);
    EXPECT_EQ(plain.exitStatus, 0);
    EXPECT_EQ(plain.out.find("CQ"), std::string::npos) << plain.out;

    RunFolder g;
    g.options.input = f.options.input;
    const ChildResult automatic = runKeldora({"--headless", "--auto", "--input", "-"}, g.options);
    EXPECT_EQ(automatic.exitStatus, 0) << automatic.err;
    EXPECT_EQ(automatic.err, "");
    EXPECT_NE(automatic.out.find(kTraffic), std::string::npos) << automatic.out;
    EXPECT_EQ(withLineEnd(logAsEcho(g.folder.read("keldora.txt"))), automatic.out);
    // The window found from the signal is the run's own: the defaults are saved.
    EXPECT_EQ(g.folder.read("KELDORA.CFG"),
              std::string("\xBC\x02\x00\x00\x04\x00\x02\x00\xFF\xFF", 10));

    KeyedToneSettings noise;
    noise.noiseRms = 0.2;
    noise.trailingSilenceS = 60.0;
    RunFolder h;
    h.options.input = asString(synthesizeKeyedBytes(noise, ""));
    const ChildResult quiet = runKeldora({"--headless", "--auto", "--input", "-"}, h.options);
    EXPECT_EQ(quiet.exitStatus, 0);
    EXPECT_EQ(quiet.out, "");
    // Said once, at the end, with the band searched and the way to name the pitch.
    EXPECT_EQ(quiet.err,
              "keldora: no tone found between 200 and 2500 Hz; give its pitch with --pitch HZ\n");
    // At a rate that cannot carry 2500 Hz the band searched stops lower.
    RunFolder k;
    k.options.input = asString(std::vector<std::uint8_t>(4000 * 12, 128));
    const ChildResult slow =
        runKeldora({"--headless", "--auto", "--rate", "4000", "--input", "-"}, k.options);
    EXPECT_EQ(slow.err,
              "keldora: no tone found between 200 and 1800 Hz; give its pitch with --pitch HZ\n");
    // A pitch that was given is not searched for.
    RunFolder m;
    m.options.input = h.options.input;
    const ChildResult given =
        runKeldora({"--headless", "--auto", "--pitch", "700", "--input", "-"}, m.options);
    EXPECT_EQ(given.err, "");
}

}  // namespace
}  // namespace keldora

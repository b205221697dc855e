#include "run/run.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/settings_file.h"
#include "platform/posix_file_system.h"
#include "support/faulty_file_system.h"
#include "support/memory_source.h"
#include "support/run_folder.h"
#include "support/small_disk.h"
#include "support/temp_folder.h"

namespace keldora {
namespace {

using test::FaultyFileSystem;
using test::kBlaster;
using test::keyedBytes;
using test::MemorySource;
using test::RunFolder;
using test::settingsFileBytes;
using test::TempFolder;

// Records what the surroundings of a run see.
class TestHooks final : public RunHooks {
public:
    explicit TestHooks(SampleSource* source) : source_(source) {}
    void message(std::string_view text) override { messages.emplace_back(text); }
    void note(std::string_view text) override { notes.emplace_back(text); }
    void fail(std::string_view text) override { failures.emplace_back(text); }
    bool openSource(RunState& run) override {
        run.sampler.source = source_;
        ++sourcesOpened;
        return true;
    }
    void enterScreen(RunState&) override { ++screensEntered; }
    bool betweenBlocks(RunState& run) override {
        if (onBlock) {
            onBlock(blocks);
        }
        if (memory != nullptr && memory->delivered() == escapeAfter && !escaped) {
            escaped = pushKey(run.keys, 0x011B);
        }
        ++blocks;
        return true;
    }
    void leaveScreen(RunState& run) override {
        ++screensLeft;
        screenClearedAtEnd = std::all_of(run.screen.cells.begin(), run.screen.cells.end(),
                                         [](const Cell& c) { return c.ch == ' '; });
    }

    std::vector<std::string> messages;
    std::vector<std::string> notes;
    std::vector<std::string> failures;
    int sourcesOpened = 0;
    int screensEntered = 0;
    int screensLeft = 0;
    bool screenClearedAtEnd = false;
    int blocks = 0;
    std::function<void(int)> onBlock;  // runs before the refill of each block, counted from 0
    // Escape is pressed once `memory` has handed out escapeAfter samples, before the next block.
    const MemorySource* memory = nullptr;
    std::size_t escapeAfter = test::kAnyLength;
    bool escaped = false;

private:
    SampleSource* source_;
};

// One run over `fs` with the samples given; answers how start-up went.
struct RunResult {
    StartResult started = StartResult::running;
    std::vector<std::string> messages;
    std::vector<std::string> notes;
    std::vector<std::string> failures;
    bool shutDown = false;
    std::uint16_t lastDosError = 0;
    Settings settings;
    std::string echo;  // every letter and gap decoded, as the log would hold it
};

class LogEcho final : public TextSink {
public:
    std::string text;
    void write(std::string_view utf8) override {
        for (const char ch : utf8) {
            if (ch == '\n') {
                text += "\r\n";
            } else {
                text.push_back(ch);
            }
        }
    }
};

RunResult runOver(FileSystem& fs, std::vector<std::uint8_t> samples, const char* blaster = kBlaster,
                  std::size_t escapeAfter = test::kAnyLength,
                  std::function<void(int)> onBlock = {}) {
    // Blocks of 4096 samples, and one that ends where Escape is to come.
    MemorySource source(samples, [escapeAfter](std::size_t delivered, std::size_t length) {
        length = std::min<std::size_t>(length, 4096);
        return delivered < escapeAfter ? std::min(length, escapeAfter - delivered) : length;
    });
    TestHooks hooks(&source);
    hooks.onBlock = std::move(onBlock);
    hooks.memory = &source;
    hooks.escapeAfter = escapeAfter;
    auto run = std::make_unique<RunState>();
    run->dos.fs = &fs;
    LogEcho echo;
    run->log.echo = &echo;
    StartOptions options;
    options.blaster = blaster;
    RunResult result;
    result.started = runKeldora(*run, options, hooks);
    result.messages = hooks.messages;
    result.notes = hooks.notes;
    result.failures = hooks.failures;
    result.shutDown = hooks.screensLeft == 1 && hooks.screenClearedAtEnd;
    result.lastDosError = run->dos.lastDosError;
    result.settings = run->settings;
    result.echo = echo.text;
    EXPECT_EQ(hooks.screensEntered, result.started == StartResult::running ? 1 : 0);
    EXPECT_EQ(hooks.screensLeft, result.started == StartResult::running ? 1 : 0);
    if (result.started == StartResult::running) {
        EXPECT_EQ(run->sbPort, 0x220);
    }
    return result;
}

RunResult runIn(const TempFolder& folder, std::vector<std::uint8_t> samples,
                const char* blaster = kBlaster, std::size_t escapeAfter = test::kAnyLength,
                std::function<void(int)> onBlock = {}) {
    PosixFileSystem fs(folder.path());
    return runOver(fs, std::move(samples), blaster, escapeAfter, std::move(onBlock));
}

TEST(Run, ASynthesisedTextIsDecodedIntoTheLogAndTheSettingsSaved) {
    RunFolder f;
    const RunResult result = runIn(f.folder, keyedBytes("CQ CQ DE K1ABC", 0.0, 0.2));
    EXPECT_EQ(result.started, StartResult::running);
    EXPECT_TRUE(result.messages.empty());
    EXPECT_TRUE(result.notes.empty());
    EXPECT_TRUE(result.failures.empty());
    EXPECT_TRUE(result.shutDown);
    EXPECT_EQ(f.folder.read("keldora.txt"), "CQ CQ DE K1ABC");
    EXPECT_EQ(f.folder.read("KELDORA.CFG"), settingsFileBytes());
    EXPECT_EQ(f.folder.entries(),
              (std::vector<std::string>{"KELDORA.CFG", "keldora.doc", "keldora.txt"}));
}

// The log of one fresh run for a decoded text, by the column rules: a letter that brings the
// count to 78 and a gap that brings it past 65 end the line; a break leaves the count at 1.
std::string logOfText(std::string_view text) {
    std::string log;
    int column = 0;
    for (const char ch : text) {
        ++column;
        log.push_back(ch);
        if ((ch != ' ' && column == 78) || (ch == ' ' && column > 65)) {
            log += "\r\n";
            column = 1;
        }
    }
    return log;
}

TEST(Run, ALongTextIsDecodedWithTheLogsLineBreaks) {
    const std::string text =
        "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 1234567890 TIMES AND THEN SOME "
        "PACKED0LETTERS0WITHOUT0ANY0GAP0RUN0ON0PAST0THE0LINE0LIMIT0OF0THE0LOG0FILE0AND0MORE "
        "DE K1ABC";
    RunFolder f;
    runIn(f.folder, keyedBytes(text, 0.0, 0.2));
    EXPECT_EQ(f.folder.read("keldora.txt"), logOfText(text));
    EXPECT_NE(logOfText(text).find("\r\n"), std::string::npos);
}

// At the end of input, and when Escape ends the run, a letter already complete (a mark window,
// then letterPause space windows) is decoded with its word end; a letter cut off is dropped.
TEST(Run, EveryWayOutDecodesACompleteLetterAndDropsACutOffOne) {
    struct Case {
        const char* name;
        double trailingS;
        bool escape;  // Escape, pressed after the trailing silence, with more silence to come
        const char* log;
    };
    for (const Case& c : {
             Case{"letter end, no word end", 0.2, false, "PARIS PARIS"},
             Case{"letter and word end", 0.5, false, "PARIS PARIS "},
             Case{"cut off after its last mark", 0.0, false, "PARIS PARI"},
             Case{"fewer space windows than letterPause", 0.06, false, "PARIS PARI"},
             Case{"Escape after the letter end", 0.2, true, "PARIS PARIS"},
             Case{"Escape with the letter cut off", 0.0, true, "PARIS PARI"},
         }) {
        SCOPED_TRACE(c.name);
        RunFolder f;
        std::vector<std::uint8_t> samples = keyedBytes("PARIS PARIS", 0.0, c.trailingS);
        std::size_t escapeAfter = test::kAnyLength;
        if (c.escape) {
            escapeAfter = samples.size();
            samples.resize(samples.size() + 22050, 128);
        }
        const RunResult result = runIn(f.folder, samples, kBlaster, escapeAfter);
        EXPECT_TRUE(result.shutDown);
        EXPECT_EQ(f.folder.read("keldora.txt"), c.log);
    }
}

// A run that starts in silence ends its first letter on a pattern without marks: "@". Input
// that is silence only never holds a mark, so nothing is decoded, not even at the end.
TEST(Run, SilenceDecodesNothingAndALeadingSilenceGivesTheAt) {
    {
        RunFolder f;
        runIn(f.folder, std::vector<std::uint8_t>(22050, 128));
        EXPECT_EQ(f.folder.read("keldora.txt"), "");
    }
    {
        RunFolder f;
        runIn(f.folder, std::vector<std::uint8_t>());
        EXPECT_EQ(f.folder.read("keldora.txt"), "");
        EXPECT_EQ(f.folder.read("KELDORA.CFG"), settingsFileBytes());
    }
    {
        RunFolder f;
        runIn(f.folder, keyedBytes("EE", 0.5, 0.2));
        EXPECT_EQ(f.folder.read("keldora.txt"), "@ EE");
    }
}

TEST(Run, TheLogIsContinuedAndTheSettingsAreLoadedAndSavedAsTheyStand) {
    RunFolder f;
    f.folder.write("Keldora.Txt", "OLD\r\n");
    // timeBase 600, letterPause 5, wordSpacing 3, flag 01 00
    const std::string settings("\x58\x02\x00\x00\x05\x00\x03\x00\x01\x00", 10);
    f.folder.write("keldora.cfg", settings);
    const RunResult result = runIn(f.folder, keyedBytes("TEST", 0.0, 0.3));
    EXPECT_EQ(result.settings.timeBase, 600);
    EXPECT_EQ(result.settings.letterPause, 5);
    EXPECT_EQ(f.folder.read("Keldora.Txt"), "OLD\r\nTEST");
    EXPECT_EQ(f.folder.read("keldora.cfg"), settings);
    EXPECT_EQ(f.folder.entries(),
              (std::vector<std::string>{"Keldora.Txt", "keldora.cfg", "keldora.doc"}));
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The settings file as the run finds it: its bytes, or the defaults for the fields it does not
// hold whole, and at shutdown the settings as they stand. A file that cannot be read (a link,
// anything but a regular file) is left as it is and the defaults are used; each oddity gets
// one note, and none of them is a failure.
TEST(Run, OddSettingsFilesGiveWorkingSettingsAndOneNote) {
    const std::string tenBytes("\x20\x03\x00\x00\x05\x00\x03\x00\x00\x00", 10);
    TempFolder outside;
    outside.write("target.cfg", tenBytes);
    enum class Kind { file, readOnly, folder, link, dangling };
    struct Case {
        const char* name;
        Kind kind;
        std::string file;
        Settings loaded;
        std::string after;  // the file at the end (empty: not a regular file)
        const char* note;   // a part of the one note, or null for none
    };
    const Case cases[] = {
        {"read-only", Kind::readOnly, tenBytes, {800, 5, 3, 0}, tenBytes, nullptr},
        {"short",
         Kind::file,
         std::string("\x58\x02\x00\x00\x06\x00", 6),
         {600, 6, 2, -1},
         std::string("\x58\x02\x00\x00\x06\x00\x02\x00\xFF\xFF", 10),
         "shorter than 10 bytes"},
        {"short and read-only",
         Kind::readOnly,
         std::string("\x58\x02", 2),
         {700, 4, 2, -1},
         std::string("\x58\x02", 2),
         "shorter than 10 bytes"},
        {"long", Kind::file, tenBytes + "\x01\x02", {800, 5, 3, 0}, tenBytes, nullptr},
        {"empty", Kind::file, "", {700, 4, 2, -1}, settingsFileBytes(), "shorter"},
        {"a folder", Kind::folder, "", {700, 4, 2, -1}, "", "not a regular file"},
        {"a link", Kind::link, "", {700, 4, 2, -1}, "", "a link"},
        {"a dangling link", Kind::dangling, "", {700, 4, 2, -1}, "", "a link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunFolder f;
        switch (c.kind) {
            case Kind::file:
            case Kind::readOnly: f.folder.write("KELDORA.CFG", c.file); break;
            case Kind::folder: std::filesystem::create_directory(f.folder / "KELDORA.CFG"); break;
            case Kind::link:
                std::filesystem::create_symlink(outside / "target.cfg", f.folder / "KELDORA.CFG");
                break;
            case Kind::dangling:
                std::filesystem::create_symlink(outside / "new.cfg", f.folder / "KELDORA.CFG");
                break;
        }
        if (c.kind == Kind::readOnly) {
            std::filesystem::permissions(f.folder / "KELDORA.CFG",
                                         std::filesystem::perms::owner_read);
        }
        const RunResult result = runIn(f.folder, keyedBytes("EE", 0.0, 0.2));
        EXPECT_EQ(result.started, StartResult::running);
        EXPECT_TRUE(result.shutDown);
        EXPECT_EQ(result.settings, c.loaded);
        EXPECT_EQ(f.folder.read("keldora.txt"), "EE");
        EXPECT_TRUE(result.failures.empty()) << result.failures[0];
        if (c.note == nullptr) {
            EXPECT_TRUE(result.notes.empty()) << result.notes[0];
        } else {
            ASSERT_EQ(result.notes.size(), 1u);
            EXPECT_TRUE(contains(result.notes[0], c.note)) << result.notes[0];
            EXPECT_TRUE(contains(result.notes[0], "KELDORA.CFG")) << result.notes[0];
        }
        if (!c.after.empty()) {
            EXPECT_EQ(f.folder.read("KELDORA.CFG"), c.after);
        }
        EXPECT_EQ(f.folder.entries(),
                  (std::vector<std::string>{"KELDORA.CFG", "keldora.doc", "keldora.txt"}));
        EXPECT_EQ(std::filesystem::is_symlink(f.folder / "KELDORA.CFG"),
                  c.kind == Kind::link || c.kind == Kind::dangling);
        EXPECT_EQ(outside.entries(), std::vector<std::string>{"target.cfg"});
        EXPECT_EQ(outside.read("target.cfg"), tenBytes);
    }
}

// A read-only settings file is the operator's choice: a run that changed nothing says nothing,
// one that changed a setting says once that it was not saved; neither is a failure.
TEST(Run, AReadOnlySettingsFileIsKeptAndAChangeNotSavedIsNoted) {
    const std::string tenBytes("\x20\x03\x00\x00\x05\x00\x03\x00\x00\x00", 10);
    for (const bool changed : {false, true}) {
        SCOPED_TRACE(changed ? "changed" : "unchanged");
        RunFolder f;
        f.folder.write("KELDORA.CFG", tenBytes);
        ASSERT_EQ(::chmod((f.folder / "KELDORA.CFG").c_str(), 0444), 0);
        PosixFileSystem fs(f.folder.path());
        MemorySource source({});
        TestHooks hooks(&source);
        auto run = std::make_unique<RunState>();
        run->dos.fs = &fs;
        StartOptions options;
        options.blaster = kBlaster;
        ASSERT_EQ(startUp(*run, options, hooks), StartResult::running);
        EXPECT_EQ(run->settings.timeBase, 800);
        if (changed) {
            run->settings.timeBase += 20;
        }
        shutDown(*run, hooks);
        EXPECT_EQ(f.folder.read("KELDORA.CFG"), tenBytes);
        EXPECT_TRUE(hooks.failures.empty());
        EXPECT_EQ(hooks.notes.size(), changed ? 1u : 0u);
        if (changed) {
            EXPECT_TRUE(contains(hooks.notes[0], "read-only")) << hooks.notes[0];
        }
    }
}

// Settings that cannot be saved at shutdown (the file size limit, for real in a child): one
// failure that says so, and the old file whole.
TEST(Run, SettingsThatCannotBeSavedAreAFailureAndTheOldFileStays) {
    RunFolder f;
    const std::string tenBytes("\x20\x03\x00\x00\x05\x00\x03\x00\x00\x00", 10);
    f.folder.write("KELDORA.CFG", tenBytes);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{4, 4};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            ::_exit(10);
        }
        const RunResult result = runIn(f.folder, std::vector<std::uint8_t>(22050, 128));
        const bool reported = result.failures.size() == 1 &&
                              result.failures[0].rfind("settings were not saved: ", 0) == 0 &&
                              result.notes.empty();
        ::_exit(result.shutDown && reported ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(f.folder.read("KELDORA.CFG"), tenBytes);
    EXPECT_EQ(f.folder.entries(),
              (std::vector<std::string>{"KELDORA.CFG", "keldora.doc", "keldora.txt"}));
}

// The log removed, or moved away and replaced, while the run goes on: the run's letters all
// reach the file it opened, the run ends as usual, and the next run continues the log that
// stands under the name.
TEST(Run, ALogRemovedOrReplacedUnderTheRunLosesNothingItHolds) {
    const std::vector<std::uint8_t> samples = keyedBytes("CQ CQ CQ DE K1ABC", 0.0, 0.2);
    {
        RunFolder f;
        f.folder.write("keldora.txt", "OLD ");
        const RunResult result =
            runIn(f.folder, samples, kBlaster, test::kAnyLength, [&](int block) {
                if (block == 10) {
                    std::filesystem::rename(f.folder / "keldora.txt", f.folder / "moved.txt");
                    f.folder.write("keldora.txt", "NEW ");
                }
            });
        EXPECT_TRUE(result.shutDown);
        EXPECT_EQ(f.folder.read("moved.txt"), "OLD CQ CQ CQ DE K1ABC");
        EXPECT_EQ(f.folder.read("keldora.txt"), "NEW ");
        EXPECT_EQ(f.folder.read("KELDORA.CFG"), settingsFileBytes());
        runIn(f.folder, keyedBytes("EE", 0.0, 0.2));
        EXPECT_EQ(f.folder.read("keldora.txt"), "NEW EE");
    }
    {
        RunFolder f;
        const RunResult result =
            runIn(f.folder, samples, kBlaster, test::kAnyLength, [&](int block) {
                if (block == 10) {
                    std::filesystem::remove(f.folder / "keldora.txt");
                }
            });
        EXPECT_TRUE(result.shutDown);
        EXPECT_EQ(result.echo, "CQ CQ CQ DE K1ABC");
        EXPECT_FALSE(f.folder.exists("keldora.txt"));
        EXPECT_EQ(f.folder.read("KELDORA.CFG"), settingsFileBytes());
    }
}

// A disk that fills during the run, made real with the file size limit in a child process:
// the letters that fit are in the log, the failure is reported once as it happens, and the
// run goes on decoding to its end and saves the settings.
TEST(Run, ADiskThatFillsKeepsWhatFitReportsItOnceAndTheRunGoesOn) {
    RunFolder f;
    const std::string old = "0123456789";
    f.folder.write("keldora.txt", old);
    const std::vector<std::uint8_t> samples = keyedBytes("CQ CQ CQ DE K1ABC", 0.0, 0.2);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{old.size() + 7, old.size() + 7};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            ::_exit(10);
        }
        const RunResult result = runIn(f.folder, samples);
        const bool clean = result.started == StartResult::running && result.shutDown &&
                           result.echo == "CQ CQ CQ DE K1ABC" && result.lastDosError == 0;
        const bool reported = result.failures.size() == 1 &&
                              contains(result.failures[0], "keldora.txt could not be written") &&
                              contains(result.failures[0], "error 61");
        ::_exit(clean && reported ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(f.folder.read("keldora.txt"), old + "CQ CQ C");
    EXPECT_EQ(f.folder.read("KELDORA.CFG"), settingsFileBytes());
}

// A real full disk: a small tmpfs of its own, nearly full. The log keeps what fitted, the
// failure of the log and that of the settings are each reported once, the old settings file
// stays whole and no stray file is left. Needs the right to mount (root).
TEST(Run, AFullDiskFailsTheLogAndTheSaveAndKeepsWhatWasThere) {
    const test::SmallDisk disk;
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.whyNot();
    }
    // The default timing, the flag meter off.
    const std::string tenBytes("\xBC\x02\x00\x00\x04\x00\x02\x00\x00\x00", 10);
    disk.write("keldora.doc", "");
    disk.write("KELDORA.CFG", tenBytes);
    // A log that fills its last page: the next byte needs a page of its own.
    disk.write("keldora.txt", std::string(4096, 'O'));
    disk.fill();
    PosixFileSystem fs(disk.path());
    const RunResult result = runOver(fs, keyedBytes("CQ CQ CQ DE K1ABC", 0.0, 0.2));
    EXPECT_TRUE(result.shutDown);
    EXPECT_EQ(result.echo, "CQ CQ CQ DE K1ABC");
    ASSERT_EQ(result.failures.size(), 2u);
    EXPECT_TRUE(contains(result.failures[0], "keldora.txt could not be written"))
        << result.failures[0];
    EXPECT_TRUE(contains(result.failures[1], "settings were not saved")) << result.failures[1];
    EXPECT_EQ(disk.read("keldora.txt"), std::string(4096, 'O'));
    EXPECT_EQ(disk.read("KELDORA.CFG"), tenBytes);
    EXPECT_EQ(disk.entries(),
              (std::vector<std::string>{"KELDORA.CFG", "filler", "keldora.doc", "keldora.txt"}));
}

TEST(Run, StartUpLeavesTheBannerTheFirstTracePrefixAndTheDecoderUntouched) {
    EXPECT_EQ(kBanner.size(), 79u);
    EXPECT_EQ(kBanner.find_first_not_of(' '), 17u);
    EXPECT_EQ(kBanner.find_last_not_of(' '), 76u);
    RunFolder f;
    PosixFileSystem fs(f.folder.path());
    MemorySource source({});
    TestHooks hooks(&source);
    auto run = std::make_unique<RunState>();
    run->dos.fs = &fs;
    StartOptions options;
    options.blaster = "I7 A240 D3";
    ASSERT_EQ(startUp(*run, options, hooks), StartResult::running);
    EXPECT_EQ(run->sbPort, 0x240);
    EXPECT_EQ(run->ticker, kBanner);
    EXPECT_NE(run->log.handle, kNoFile);
    EXPECT_EQ(run->log.logColumn, 0);
    const CursorPosition cursor = getCursor(run->screen);
    EXPECT_EQ(cursor.row, 2);
    EXPECT_EQ(cursor.column, 8);
    std::string row2;
    for (int column = 1; column <= 7; ++column) {
        row2.push_back(static_cast<char>(cellAt(run->screen, 2, column).ch));
    }
    EXPECT_EQ(row2, ".      ");
    EXPECT_EQ(run->decoder.level, 0);
    EXPECT_EQ(run->decoder.sampleCount, 0);
    EXPECT_EQ(run->decoder.spaceRun, 0);
    EXPECT_TRUE(run->decoder.pattern.empty());
    EXPECT_EQ(run->settings.timeBase, 700);
    shutDown(*run, hooks);
    EXPECT_EQ(f.folder.read("keldora.txt"), "");
    EXPECT_EQ(f.folder.read("KELDORA.CFG"), settingsFileBytes());
    EXPECT_TRUE(hooks.screenClearedAtEnd);
}

// Each start-up check ends the run with its one message, before the screen, and writes nothing.
TEST(Run, EachStartUpCheckEndsWithItsMessageAndWritesNothing) {
    const std::string settings("\x20\x03\x00\x00\x05\x00\x03\x00\x00\x00", 10);
    struct Case {
        const char* name;
        bool doc;
        bool docFolder;
        const char* blaster;
        enum { none, folder, readOnly, link, dangling, fifo } log;
        StartResult result;
        std::string_view message;
    };
    for (const Case& c : {
             Case{"no documentation", false, false, "A220", Case::none,
                  StartResult::noDocumentation, kNoDocumentationMessage},
             Case{"documentation is a folder", false, true, "A220", Case::none,
                  StartResult::noDocumentation, kNoDocumentationMessage},
             Case{"neither documentation nor BLASTER", false, false, nullptr, Case::none,
                  StartResult::noDocumentation, kNoDocumentationMessage},
             Case{"BLASTER unset", true, false, nullptr, Case::none, StartResult::noCard,
                  kNoCardMessage},
             Case{"BLASTER empty", true, false, "", Case::none, StartResult::noCard,
                  kNoCardMessage},
             Case{"log is a folder", true, false, "A220", Case::folder, StartResult::noLog,
                  kNoLogMessage},
             Case{"log is read-only", true, false, "A220", Case::readOnly, StartResult::noLog,
                  kNoLogMessage},
             Case{"log is a link", true, false, "A220", Case::link, StartResult::noLog,
                  kNoLogMessage},
             Case{"log is a dangling link", true, false, "A220", Case::dangling, StartResult::noLog,
                  kNoLogMessage},
             Case{"log is a FIFO", true, false, "A220", Case::fifo, StartResult::noLog,
                  kNoLogMessage},
         }) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        TempFolder outside;
        outside.write("target.txt", "outside");
        if (c.log == Case::link) {
            std::filesystem::create_symlink(outside / "target.txt", folder / "keldora.txt");
        }
        if (c.log == Case::dangling) {
            std::filesystem::create_symlink(outside / "new.txt", folder / "keldora.txt");
        }
        if (c.log == Case::fifo) {
            ASSERT_EQ(::mkfifo((folder / "keldora.txt").c_str(), 0666), 0);
        }
        if (c.doc) {
            folder.write("keldora.doc", "");
        }
        if (c.docFolder) {
            std::filesystem::create_directory(folder / "keldora.doc");
        }
        folder.write("KELDORA.CFG", settings);
        if (c.log == Case::folder) {
            std::filesystem::create_directory(folder / "keldora.txt");
        }
        if (c.log == Case::readOnly) {
            folder.write("keldora.txt", "old log");
            std::filesystem::permissions(folder / "keldora.txt",
                                         std::filesystem::perms::owner_read);
        }
        const auto before = std::filesystem::last_write_time(folder / "KELDORA.CFG");
        const RunResult result = runIn(folder, keyedBytes("E", 0.0, 0.2), c.blaster);
        EXPECT_EQ(result.started, c.result);
        EXPECT_EQ(result.messages, std::vector<std::string>{std::string(c.message)});
        EXPECT_EQ(folder.read("KELDORA.CFG"), settings);
        EXPECT_EQ(std::filesystem::last_write_time(folder / "KELDORA.CFG"), before);
        if (c.log == Case::none) {
            EXPECT_FALSE(folder.exists("keldora.txt"));
        }
        if (c.log == Case::readOnly) {
            EXPECT_EQ(folder.read("keldora.txt"), "old log");
        }
        EXPECT_EQ(outside.entries(), std::vector<std::string>{"target.txt"});
        EXPECT_EQ(outside.read("target.txt"), "outside");
    }
}

// The manual is only looked for: a link to it, as an installed layout may have, counts.
TEST(Run, ALinkedManualCounts) {
    TempFolder folder;
    TempFolder installed;
    installed.write("keldora.doc", "manuale");
    std::filesystem::create_symlink(installed / "keldora.doc", folder / "keldora.doc");
    const RunResult result = runIn(folder, keyedBytes("E", 0.0, 0.2));
    EXPECT_EQ(result.started, StartResult::running);
    EXPECT_EQ(folder.read("keldora.txt"), "E");
    std::filesystem::remove(installed / "keldora.doc");
    const RunResult dangling = runIn(folder, keyedBytes("E", 0.0, 0.2));
    EXPECT_EQ(dangling.started, StartResult::noDocumentation);
}

// `got` is `full` with at most one piece of at most `most` bytes left out.
bool missesAtMostOnePiece(std::string_view full, std::string_view got, std::size_t most) {
    if (got.size() > full.size() || full.size() - got.size() > most) {
        return false;
    }
    std::size_t front = 0;
    while (front < got.size() && got[front] == full[front]) {
        ++front;
    }
    return full.substr(full.size() - (got.size() - front)) == got.substr(front);
}

// What a folder holds before a run of the sweep: the log and the settings file, when present.
struct Before {
    const char* name;
    std::optional<std::string> log;
    std::optional<std::string> settings;
};

// Every file operation of a run fails in turn, once or from then on (a medium that dies), with
// the failures that an I/O error, a full disk and a refused permission give. Each time the run
// ends as start-up or shutdown would, no file is written over, the log holds the old text and
// then the decoded letters (all but the one failed write, or those before the medium died),
// the settings file is the old one or the new one whole, and every loss is reported. Answers
// the runs made.
int sweepFileFaults(const Before& before) {
    SCOPED_TRACE(before.name);
    const std::vector<std::uint8_t> samples = keyedBytes("CQ DE K1ABC", 0.0, 0.5);
    const std::string oldLog = before.log.value_or("");
    // What a clean run saves: the settings it loaded.
    const std::string newSettings = before.settings.value_or(settingsFileBytes());
    auto prepare = [&](const TempFolder& folder) {
        folder.write("keldora.doc", "");
        if (before.log) {
            folder.write("keldora.txt", *before.log);
        }
        if (before.settings) {
            folder.write("KELDORA.CFG", *before.settings);
        }
    };

    TempFolder cleanFolder;
    prepare(cleanFolder);
    PosixFileSystem cleanPosix(cleanFolder.path());
    FaultyFileSystem cleanFs(cleanPosix);
    const RunResult clean = runOver(cleanFs, samples);
    EXPECT_EQ(clean.started, StartResult::running);
    EXPECT_EQ(clean.echo, "CQ DE K1ABC ");
    EXPECT_EQ(cleanFolder.read("keldora.txt"), oldLog + clean.echo);
    EXPECT_EQ(cleanFolder.read("KELDORA.CFG"), newSettings);
    const std::uint64_t operations = cleanFs.operations();
    const auto firstWrite = static_cast<std::uint64_t>(
        std::find(cleanFs.calls().begin(), cleanFs.calls().end(), test::FsOperation::write) -
        cleanFs.calls().begin());
    EXPECT_GT(operations, 15u);

    int runs = 0;
    for (const int errnoValue : {EIO, ENOSPC, EACCES}) {
        const FsError error = fsErrorFromErrno(errnoValue);
        const std::uint16_t number = dosErrorNumber(error);
        for (const bool fromThenOn : {false, true}) {
            for (std::uint64_t n = 1; n <= operations; ++n) {
                SCOPED_TRACE("errno " + std::to_string(errnoValue) + ", operation " +
                             std::to_string(n) + (fromThenOn ? " and after" : " alone"));
                TempFolder folder;
                prepare(folder);
                PosixFileSystem posix(folder.path());
                FaultyFileSystem fs(posix);
                fs.failAt(n, error, fromThenOn);
                const RunResult result = runOver(fs, samples);
                ++runs;
                EXPECT_GE(fs.failures(), 1u);
                const std::string log = folder.read("keldora.txt");
                const std::string cfg = folder.read("KELDORA.CFG");
                if (result.started != StartResult::running) {
                    // Only the documentation check and the log can end start-up here; a log
                    // that was missing may stay behind empty.
                    EXPECT_TRUE(result.started == StartResult::noDocumentation ||
                                result.started == StartResult::noLog);
                    EXPECT_EQ(result.messages.size(), 1u);
                    EXPECT_EQ(log, oldLog);
                    EXPECT_EQ(cfg, before.settings.value_or(""));
                    EXPECT_EQ(folder.exists("KELDORA.CFG"), before.settings.has_value());
                    EXPECT_EQ(result.echo, "");
                    continue;
                }
                EXPECT_TRUE(result.shutDown);
                EXPECT_TRUE(result.messages.empty());
                EXPECT_LE(result.failures.size(), 2u);
                const auto reported = [&](std::string_view part) {
                    return std::any_of(result.failures.begin(), result.failures.end(),
                                       [&](const std::string& t) { return contains(t, part); }) ||
                           std::any_of(result.notes.begin(), result.notes.end(),
                                       [&](const std::string& t) { return contains(t, part); });
                };
                // Nothing is lost in silence: text missing from the log and settings not saved
                // are each reported.
                if (log != oldLog + clean.echo) {
                    EXPECT_TRUE(reported("keldora.txt could not be written")) << log;
                }
                if (cfg != newSettings) {
                    EXPECT_TRUE(reported("settings were not saved") || reported("KELDORA.CFG"))
                        << cfg.size();
                }
                if (!startsWith(log, oldLog)) {
                    ADD_FAILURE() << "old log lost: " << log;
                    continue;
                }
                const std::string tail = log.substr(oldLog.size());
                if (fromThenOn) {
                    EXPECT_TRUE(startsWith(result.echo, tail)) << tail;
                } else {
                    EXPECT_TRUE(missesAtMostOnePiece(result.echo, tail, 2)) << tail;
                }
                // Once the letters flow, file faults change nothing in the decoding.
                if (n > firstWrite) {
                    EXPECT_EQ(result.echo, clean.echo);
                }
                // Either the old file, untouched, or the new one whole; nothing else is left.
                EXPECT_TRUE(cfg == before.settings.value_or("") || cfg == newSettings)
                    << cfg.size();
                for (const std::string& name : folder.entries()) {
                    EXPECT_TRUE(name == "KELDORA.CFG" || name == "keldora.doc" ||
                                name == "keldora.txt")
                        << name;
                }
                if (fromThenOn) {
                    EXPECT_EQ(result.lastDosError, number);
                } else {
                    if (n == fs.operations()) {
                        EXPECT_EQ(result.lastDosError, number);
                    }
                    // A failed search changes no decision: the settings are kept.
                    if (fs.calls()[n - 1] == test::FsOperation::find) {
                        EXPECT_EQ(cfg, newSettings);
                    }
                }
            }
        }
    }
    EXPECT_EQ(runs, static_cast<int>(operations) * 6);
    return runs;
}

TEST(RunFaultSweep, AFailureOfAnyFileOperationNeverStopsTheRunOrLosesWhatWasWritten) {
    int runs = 0;
    for (const Before& before : {
             Before{"existing log and settings", "OLD LOG\r\nLAST LINE ",
                    std::string("\xBD\x02\x00\x00\x04\x00\x02\x00\xFF\xFF", 10)},
             Before{"only the documentation", std::nullopt, std::nullopt},
         }) {
        runs += sweepFileFaults(before);
    }
    RecordProperty("runs", runs);
}

}  // namespace
}  // namespace keldora

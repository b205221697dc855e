#include "files/decoded_log.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix_file_system.h"
#include "support/faulty_file_system.h"
#include "support/odd_entries.h"
#include "support/temp_folder.h"

namespace keldora {
namespace {

using test::FaultyFileSystem;
using test::FsOperation;
using test::oddEntries;
using test::OddEntry;
using test::TempFolder;

class FixedClock final : public Clock {
public:
    LocalTime time;
    int readings = 0;
    LocalTime now() override {
        ++readings;
        return time;
    }
};

class StringSink final : public TextSink {
public:
    std::string text;
    int calls = 0;
    void write(std::string_view utf8) override {
        text += utf8;
        ++calls;
    }
};

// A log over a real folder, through a fault injector, with a clock and an echo.
struct Fixture {
    TempFolder folder;
    PosixFileSystem posix{folder.path()};
    FaultyFileSystem fs{posix};
    DosFile dos{&fs, 0};
    FixedClock clock;
    StringSink echo;
    DecodedLog log{kNoFile, 0, &clock, &echo};

    void letter(char ch) { logLetter(log, dos, std::string("ticker") + ch); }
    void letters(std::string_view text) {
        for (const char ch : text) {
            if (ch == ' ') {
                logWordGap(log, dos);
            } else {
                letter(ch);
            }
        }
    }
    std::string content() { return folder.read("keldora.txt"); }
};

const std::string kCrLf = "\r\n";

TEST(DecodedLog, ANewLogIsCreatedAndItsFirstByteIsTheFirstLetter) {
    Fixture f;
    ASSERT_TRUE(openLog(f.log, f.dos));
    EXPECT_TRUE(f.folder.exists("keldora.txt"));
    EXPECT_EQ(f.content(), "");
    EXPECT_EQ(f.log.logColumn, 0);
    f.letter('E');
    EXPECT_EQ(f.content(), "E");  // each letter reaches the file as it is logged
    closeLog(f.log, f.dos);
    EXPECT_EQ(f.log.handle, kNoFile);
    EXPECT_EQ(f.content(), "E");
}

TEST(DecodedLog, AnExistingLogOfAnyCaseIsContinuedAtItsEnd) {
    Fixture f;
    const std::string old(100, 'o');
    f.folder.write("KELDORA.TXT", old);
    ASSERT_TRUE(openLog(f.log, f.dos));
    f.letters("AB");
    closeLog(f.log, f.dos);
    EXPECT_EQ(f.folder.read("KELDORA.TXT"), old + "AB");
    EXPECT_FALSE(std::filesystem::exists(f.folder / "keldora.txt"));  // no second log
}

// The first line of a run takes 78 letters, every later one 77, each ended by CR LF.
TEST(DecodedLog, LettersWithoutGapsBreakAt78ThenEvery77) {
    Fixture f;
    ASSERT_TRUE(openLog(f.log, f.dos));
    f.letters(std::string(78 + 77 + 3, 'K'));
    closeLog(f.log, f.dos);
    EXPECT_EQ(f.content(),
              std::string(78, 'K') + kCrLf + std::string(77, 'K') + kCrLf + std::string(3, 'K'));
    EXPECT_EQ(f.log.logColumn, 4);
}

TEST(DecodedLog, AGapBreaksTheLineOnlyPast65) {
    struct Case {
        std::size_t lettersBefore;
        bool breaks;
    };
    for (const Case& c : {Case{64, false}, Case{65, true}, Case{10, false}, Case{76, true}}) {
        SCOPED_TRACE(c.lettersBefore);
        Fixture f;
        ASSERT_TRUE(openLog(f.log, f.dos));
        f.letters(std::string(c.lettersBefore, 'T') + " ");
        const std::string line = std::string(c.lettersBefore, 'T') + " ";
        EXPECT_EQ(f.content(), c.breaks ? line + kCrLf : line);
        EXPECT_EQ(f.log.logColumn, c.breaks ? 1 : static_cast<int>(c.lettersBefore) + 1);
    }
}

TEST(DecodedLog, ALetterAt78FollowedByAGapOpensTheNewLineWithTheBlank) {
    Fixture f;
    ASSERT_TRUE(openLog(f.log, f.dos));
    f.letters(std::string(78, 'M') + " ");
    EXPECT_EQ(f.content(), std::string(78, 'M') + kCrLf + " ");
    EXPECT_EQ(f.log.logColumn, 2);
}

TEST(DecodedLog, TheLastCharacterOfTheTickerIsLoggedByteForByte) {
    Fixture f;
    ASSERT_TRUE(openLog(f.log, f.dos));
    f.letter('@');
    f.letter('\x85');
    f.letter('\x9A');
    EXPECT_EQ(f.content(), "@\x85\x9A");
}

TEST(DecodedLog, TheEchoIsUtf8WithLineFeedsOnly) {
    Fixture f;
    ASSERT_TRUE(openLog(f.log, f.dos));
    f.letters(
        "\x85"
        "B ");
    f.letters(std::string(75, 'C'));  // the 78th character of the line breaks it
    f.clock.time = LocalTime{2001, 5, 17, 9, 3, 7, 50};
    logSeparator(f.log, f.dos);
    EXPECT_EQ(f.echo.text,
              "\xC3\xA0"
              "B " +
                  std::string(75, 'C') +
                  "\n\n*************** 05-17-2001 09:03:08 ***************\n");
    // One call per log step: two letters and a gap, 75 letters, one separator.
    EXPECT_EQ(f.echo.calls, 3 + 75 + 1);
}

TEST(DecodedLog, WithoutAnEchoNothingIsEchoed) {
    Fixture f;
    f.log.echo = nullptr;
    ASSERT_TRUE(openLog(f.log, f.dos));
    f.letters("A B");
    EXPECT_EQ(f.content(), "A B");
}

TEST(DecodedLog, TheSeparatorIs55BytesFromOneClockReadingAndLeavesTheColumn) {
    Fixture f;
    ASSERT_TRUE(openLog(f.log, f.dos));
    f.letters(std::string(60, 'S'));
    f.clock.time = LocalTime{2001, 5, 17, 9, 3, 7, 50};
    const std::uint64_t writesBefore = f.fs.operations();
    logSeparator(f.log, f.dos);
    EXPECT_EQ(f.fs.operations(), writesBefore + 1);  // a single write
    EXPECT_EQ(f.clock.readings, 1);
    EXPECT_EQ(f.log.logColumn, 60);
    const std::string separator = "\r\n*************** 05-17-2001 09:03:08 ***************\r\n";
    EXPECT_EQ(separator.size(), 55u);
    // Two words of three letters after it: the second word's blank brings the count to 68.
    f.letters("ABC DEF ");
    closeLog(f.log, f.dos);
    EXPECT_EQ(f.content(), std::string(60, 'S') + separator + "ABC DEF " + kCrLf);
}

TEST(DecodedLog, SeparatorTimesAreRoundedAndCarriedIntoTheDate) {
    struct Case {
        const char* name;
        LocalTime time;
        const char* text;
    };
    for (const Case& c : {
             Case{"49 hundredths", {2001, 5, 17, 9, 3, 7, 49}, "05-17-2001 09:03:07"},
             Case{"50 hundredths", {2001, 5, 17, 9, 3, 7, 50}, "05-17-2001 09:03:08"},
             Case{"into the hour", {2001, 5, 17, 9, 59, 59, 60}, "05-17-2001 10:00:00"},
             Case{"into the minute", {2001, 5, 17, 9, 3, 59, 99}, "05-17-2001 09:04:00"},
             Case{"last whole second", {2001, 5, 17, 23, 59, 59, 49}, "05-17-2001 23:59:59"},
             Case{"into the next day", {2001, 5, 17, 23, 59, 59, 50}, "05-18-2001 00:00:00"},
             Case{"30-day month", {2001, 4, 30, 23, 59, 59, 50}, "05-01-2001 00:00:00"},
             Case{"31-day month", {2001, 1, 31, 23, 59, 59, 50}, "02-01-2001 00:00:00"},
             Case{"year end", {1999, 12, 31, 23, 59, 59, 75}, "01-01-2000 00:00:00"},
             Case{"leap year 28 Feb", {2024, 2, 28, 23, 59, 59, 50}, "02-29-2024 00:00:00"},
             Case{"leap year 29 Feb", {2024, 2, 29, 23, 59, 59, 50}, "03-01-2024 00:00:00"},
             Case{"common year", {2023, 2, 28, 23, 59, 59, 50}, "03-01-2023 00:00:00"},
             Case{"century, common", {1900, 2, 28, 23, 59, 59, 50}, "03-01-1900 00:00:00"},
             Case{"400th year, leap", {2000, 2, 28, 23, 59, 59, 50}, "02-29-2000 00:00:00"},
             Case{"small numbers", {987, 1, 2, 3, 4, 5, 0}, "01-02-0987 03:04:05"},
         }) {
        SCOPED_TRACE(c.name);
        const std::string line = separatorLine(c.time);
        EXPECT_EQ(line, std::string("\r\n*************** ") + c.text + " ***************\r\n");
        EXPECT_EQ(line.size(), 55u);
    }
}

// Two runs, each with its own column count: the second continues the first's unfinished line.
TEST(DecodedLog, ALaterRunContinuesTheLogAtItsEnd) {
    TempFolder folder;
    for (const std::string_view text : {std::string_view("CQ CQ"), std::string_view(" DE K")}) {
        PosixFileSystem fs(folder.path());
        DosFile dos{&fs, 0};
        DecodedLog log;
        ASSERT_TRUE(openLog(log, dos));
        for (const char ch : text) {
            if (ch == ' ') {
                logWordGap(log, dos);
            } else {
                logLetter(log, dos, std::string(1, ch));
            }
        }
        closeLog(log, dos);
    }
    EXPECT_EQ(folder.read("keldora.txt"), "CQ CQ DE K");
}

// The log is open for appending: whatever moves the position, a write lands at the end.
TEST(DecodedLog, EveryWriteLandsAtTheEndWhateverMovesThePosition) {
    Fixture f;
    f.folder.write("keldora.txt", "old text");
    ASSERT_TRUE(openLog(f.log, f.dos));
    EXPECT_EQ(f.fs.operations(), 1u);  // one open: no search, no create that could cut it
    seekFile(f.dos, f.log.handle, 0);
    f.letter('N');
    {
        std::ofstream editor(f.folder / "keldora.txt", std::ios::binary | std::ios::app);
        editor << "+";
    }
    f.letter('O');
    closeLog(f.log, f.dos);
    EXPECT_EQ(f.content(), "old textN+O");
}

// Two real processes open one log, and only then write it letter by letter at the same time:
// every byte of both is in it, after the old text, and neither writes over the other.
TEST(DecodedLog, TwoProcessesAppendingToOneLogLoseNothing) {
    TempFolder folder;
    folder.write("keldora.txt", "old\r\n");
    constexpr int kLetters = 3000;
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (const char letter : {'A', 'B'}) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            PosixFileSystem fs(folder.path());
            DosFile dos{&fs, 0};
            DecodedLog log;
            const bool opened = openLog(log, dos);
            char byte = 'r';
            if (::write(ready[1], &byte, 1) != 1 || ::read(go[0], &byte, 1) != 1 || !opened) {
                ::_exit(1);
            }
            for (int i = 0; i < kLetters; ++i) {
                logLetter(log, dos, std::string(1, letter));
            }
            closeLog(log, dos);
            ::_exit(log.writeError == 0 ? 0 : 2);
        }
        children.push_back(pid);
    }
    char both[2];
    ASSERT_EQ(::read(ready[0], both, 1) + ::read(ready[0], both + 1, 1), 2);
    ASSERT_EQ(::write(go[1], "gg", 2), 2);
    for (const int fd : {ready[0], ready[1], go[0], go[1]}) {
        ::close(fd);
    }
    for (const pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    const std::string log = folder.read("keldora.txt");
    ASSERT_EQ(log.substr(0, 5), "old\r\n");
    EXPECT_EQ(std::count(log.begin(), log.end(), 'A'), kLetters);
    EXPECT_EQ(std::count(log.begin(), log.end(), 'B'), kLetters);
    // Each run's line breaks: 78 letters, then 77 a line.
    const auto breaks = static_cast<std::size_t>(1 + (kLetters - 78) / 77);
    EXPECT_EQ(log.size(), 5 + 2 * (kLetters + 2 * breaks));
}

// A link, a link that leads nowhere, a FIFO, a device or a folder under the log's name is
// refused at once, and nothing is written or created where a link points.
TEST(DecodedLog, ALinkOrAnythingButARegularFileIsRefused) {
    TempFolder outside;
    outside.write("target.txt", "outside");
    for (const OddEntry& entry : oddEntries(outside, "target.txt")) {
        for (const std::string name : {"keldora.txt", "KELDORA.TXT"}) {
            SCOPED_TRACE(std::string(entry.kind) + " as " + name);
            Fixture f;
            if (!entry.make(f.folder, name)) {
                ADD_FAILURE() << "cannot make it: " << std::strerror(errno);
                continue;
            }
            EXPECT_FALSE(openLog(f.log, f.dos));
            EXPECT_EQ(f.log.handle, kNoFile);
            EXPECT_EQ(f.dos.lastDosError, 75);
            EXPECT_EQ(f.folder.entries().size(), 1u);
            EXPECT_EQ(outside.entries(), std::vector<std::string>{"target.txt"});
            EXPECT_EQ(outside.read("target.txt"), "outside");
        }
    }
}

// A log of 2 GiB or more (a sparse one of 3 GB) opens, and the next letter follows its end.
TEST(DecodedLog, ALogPast2GiBIsAppendedTo) {
    Fixture f;
    constexpr off_t kLength = 3'000'000'000;
    {
        const int fd = ::open((f.folder / "keldora.txt").c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, kLength), 0);
        ::close(fd);
    }
    ASSERT_TRUE(openLog(f.log, f.dos));
    EXPECT_EQ(fileLength(f.dos, f.log.handle), kLength);
    f.letters("K");
    closeLog(f.log, f.dos);
    EXPECT_EQ(f.log.writeError, 0);
    EXPECT_EQ(std::filesystem::file_size(f.folder / "keldora.txt"),
              static_cast<std::uintmax_t>(kLength) + 1);
    std::ifstream in(f.folder / "keldora.txt", std::ios::binary);
    in.seekg(kLength - 1);
    char last[2] = {};
    in.read(last, 2);
    EXPECT_EQ(std::string(last, 2), std::string("\0K", 2));
}

TEST(DecodedLog, ALogThatCannotBeOpenedIsRefused) {
    {
        Fixture f;
        std::filesystem::create_directory(f.folder / "keldora.txt");
        EXPECT_FALSE(openLog(f.log, f.dos));
    }
    {
        Fixture f;
        f.folder.write("keldora.txt", "kept");
        std::filesystem::permissions(f.folder / "keldora.txt", std::filesystem::perms::owner_read);
        EXPECT_FALSE(openLog(f.log, f.dos));
        EXPECT_EQ(f.content(), "kept");
    }
    {
        // The open that would create a missing log fails.
        Fixture f;
        f.fs.failAt(1, FsError::directoryFull);
        EXPECT_FALSE(openLog(f.log, f.dos));
        EXPECT_EQ(f.dos.lastDosError, 67);
        EXPECT_FALSE(f.folder.exists("keldora.txt"));
    }
}

// A failed write is not retried and the column counts on; later writes are tried as usual. The
// first failure is kept for the report, and the status line then has its warning.
TEST(DecodedLog, AFailedWriteIsRecordedSkippedAndTheCountGoesOn) {
    Fixture f;
    ASSERT_TRUE(openLog(f.log, f.dos));
    f.letters(std::string(77, 'A'));
    EXPECT_EQ(logStatusAlert(f.log), "");
    f.fs.failAt(f.fs.operations() + 1, FsError::ioError);  // the 78th letter
    f.letter('B');
    EXPECT_EQ(f.dos.lastDosError, 0);  // the line end after it went through
    EXPECT_EQ(f.log.logColumn, 1);
    EXPECT_EQ(f.log.writeError, 57);
    EXPECT_EQ(f.log.writeFailure, FsError::ioError);
    f.fs.failAt(f.fs.operations() + 1, FsError::diskFull);
    f.letter('C');
    EXPECT_EQ(f.log.writeError, 57);  // the first failure stays
    f.letter('D');
    EXPECT_EQ(logStatusAlert(f.log), kLogWriteFailedStatus);
    closeLog(f.log, f.dos);
    EXPECT_EQ(f.content(), std::string(77, 'A') + kCrLf + "D");
    // The next open starts clean.
    ASSERT_TRUE(openLog(f.log, f.dos));
    EXPECT_EQ(f.log.writeError, 0);
}

// The file size limit, for real in a child process: a write that only partly fits is recorded
// as short (61), and what fitted stays.
TEST(DecodedLog, AWriteCutShortByTheFileSizeLimitIsRecorded) {
    TempFolder folder;
    folder.write("keldora.txt", "0123456789");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{89, 89};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            ::_exit(10);
        }
        PosixFileSystem fs(folder.path());
        DosFile dos{&fs, 0};
        DecodedLog log;
        if (!openLog(log, dos)) {
            ::_exit(11);
        }
        // 78 letters: the 78th brings the line end, of which one byte fits.
        for (int i = 0; i < 78; ++i) {
            logLetter(log, dos, "M");
        }
        const bool shortRecorded = log.writeError == 61 && log.writeFailure == FsError::none;
        logLetter(log, dos, "X");
        const bool fullRecorded = log.writeError == 61 && dos.lastFailure == FsError::diskFull;
        closeLog(log, dos);
        ::_exit(shortRecorded && fullRecorded ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(folder.read("keldora.txt"), "0123456789" + std::string(78, 'M') + "\r");
}

}  // namespace
}  // namespace keldora

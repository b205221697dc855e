#include "files/decoded_log.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/posix_file_system.h"
#include "support/faulty_file_system.h"
#include "support/temp_folder.h"

namespace keldora {
namespace {

using test::FaultyFileSystem;
using test::FsOperation;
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

// Where the log's end cannot be found or reached, the log is refused rather than written over.
TEST(DecodedLog, ALogWhoseEndCannotBeReachedIsNeverWrittenOver) {
    // The operations of openLog on an existing log: find, open, three seeks of fileLength and
    // the seek to the end.
    for (std::uint64_t failing = 3; failing <= 6; ++failing) {
        SCOPED_TRACE(failing);
        Fixture f;
        f.folder.write("keldora.txt", "old text");
        f.fs.failAt(failing, FsError::ioError);
        EXPECT_FALSE(openLog(f.log, f.dos));
        EXPECT_EQ(f.fs.calls()[failing - 1], FsOperation::seek);
        EXPECT_EQ(f.log.handle, kNoFile);
        EXPECT_EQ(f.fs.calls().back(), FsOperation::close);  // nothing stays open
        f.letters("XY");
        EXPECT_EQ(f.content(), "old text");
    }
}

// A search that fails says nothing of the log: it is not created anew over the old one.
TEST(DecodedLog, AFailedSearchNeverCutsAnExistingLog) {
    for (const FsError error : {FsError::ioError, FsError::accessDenied, FsError::notReady}) {
        SCOPED_TRACE(static_cast<int>(error));
        Fixture f;
        f.folder.write("keldora.txt", "old text");
        f.fs.failAt(1, error);
        ASSERT_TRUE(openLog(f.log, f.dos));
        f.letter('N');
        closeLog(f.log, f.dos);
        EXPECT_EQ(f.content(), "old textN");
        EXPECT_EQ(f.fs.calls()[1], FsOperation::open);
    }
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
        // The create of a missing log fails: the open after it fails too.
        Fixture f;
        f.fs.failAt(2, FsError::diskFull);
        EXPECT_FALSE(openLog(f.log, f.dos));
        EXPECT_FALSE(f.folder.exists("keldora.txt"));
    }
}

// A failed write is not retried and the column counts on; later writes are tried as usual.
TEST(DecodedLog, AFailedWriteIsSkippedAndTheCountGoesOn) {
    Fixture f;
    ASSERT_TRUE(openLog(f.log, f.dos));
    f.letters(std::string(77, 'A'));
    f.fs.failAt(f.fs.operations() + 1, FsError::diskFull);  // the 78th letter
    f.letter('B');
    EXPECT_EQ(f.dos.lastDosError, 0);  // the line end after it went through
    EXPECT_EQ(f.log.logColumn, 1);
    f.letter('C');
    EXPECT_EQ(f.content(), std::string(77, 'A') + kCrLf + "C");
}

}  // namespace
}  // namespace keldora

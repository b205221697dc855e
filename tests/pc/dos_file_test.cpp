/*
 * Checks the DOS-style file services: the handle or length they return, the error number they
 * leave in lastDosError, and the requests they pass down. Calls go from DosFile through a fault
 * injector, which counts and logs requests and can fail a chosen one, to a file system held in
 * memory. Tests look at both ends, since the same error number can come from a check made up front
 * or from a request that failed. Most state lives in a Fixture, built anew wherever request counts
 * or file contents must start fresh.
 */
#include "pc/dos_file.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "pc/file_system.h"
#include "support/faulty_file_system.h"
#include "support/memory_file_system.h"

namespace keldora {
namespace {

using test::FaultyFileSystem;
using test::FsOperation;

using test::MemoryFileSystem;

// The span refers to the characters of text and owns nothing, so the text has to outlive it.
std::span<const std::byte> bytesOf(std::string_view text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

// A memory file system behind a fault injector, and the services over both.
struct Fixture {
    // The order of these members matters: faulty is built on memory and dos holds the address of
    // faulty. A copied Fixture would still have its dos pointing at the first one's injector.
    MemoryFileSystem memory;
    FaultyFileSystem faulty{memory};
    DosFile dos{&faulty, 0};

    // The content is put straight into the memory file system, so the open is the one request
    // counted here. Tests that pick a request to fail start from that count of 1.
    FileHandle openWith(std::string_view name, std::string_view content) {
        memory.files[std::string(name)] = std::string(content);
        return openFile(dos, name);
    }
};

TEST(DosErrorTables, ConditionCodesGiveTheirErrorNumbers) {
    // The index is the condition code, so code 2 gives 53 and code 3 gives 76. Codes without a
    // number of their own give 127.
    constexpr std::array<std::uint16_t, 34> kExpected = {
        0,  127, 53, 76, 78, 75, 52, 127, 127, 127, 127, 127, 127, 127, 127, 77, 75,
        74, 53,  64, 58, 61, 67, 62, 80,  81,  82,  83,  84,  73,  85,  86,  87, 127};
    for (std::size_t i = 0; i < kExpected.size(); ++i) {
        const auto code = static_cast<std::uint16_t>(i);
        SCOPED_TRACE(code);
        EXPECT_EQ(conditionErrorNumber(code), kExpected[i]);
    }
    // 34 is the first code past the table; 65535 is the largest a 16-bit code can hold.
    for (const int code : {34, 35, 59, 255, 65535}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(conditionErrorNumber(static_cast<std::uint16_t>(code)), 127);
    }
}

TEST(DosErrorTables, DeviceErrorCodesGiveTheirErrorNumbers) {
    // Here too the index is the code: 0 gives 70, 7 gives 72, and 57 serves for several codes at
    // once.
    constexpr std::array<std::uint16_t, 13> kExpected = {70, 68, 71, 57, 57, 57, 57,
                                                         72, 57, 27, 25, 57, 57};
    for (std::size_t i = 0; i < kExpected.size(); ++i) {
        const auto code = static_cast<std::uint16_t>(i);
        SCOPED_TRACE(code);
        EXPECT_EQ(deviceErrorNumber(code), kExpected[i]);
    }
    // 13 is the first code past the table, and the fallback is 127 as for condition codes, not the
    // common 57.
    for (const int code : {13, 14, 100, 65535}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(deviceErrorNumber(static_cast<std::uint16_t>(code)), 127);
    }
}

// One file system failure with the error number it must record. The table built from it leaves out
// FsError::none, which stands for success and is checked on its own.
struct FailureCase {
    FsError error;
    std::uint16_t number;
};

// Each failure of the file system, and the number it records.
constexpr std::array<FailureCase, kFsErrorCount - 1> kFailures = {{
    {FsError::notFound, 53},       {FsError::noMoreFiles, 53},
    {FsError::pathNotFound, 76},   {FsError::tooManyOpen, 78},
    {FsError::accessDenied, 75},   {FsError::badHandle, 52},
    {FsError::outOfMemory, 127},   {FsError::invalid, 127},
    {FsError::badName, 64},        {FsError::diskFull, 61},
    {FsError::directoryFull, 67},  {FsError::readOnly, 87},
    {FsError::lockViolation, 85},  {FsError::sharingViolation, 86},
    {FsError::writeProtected, 70}, {FsError::deviceUnavailable, 68},
    {FsError::notReady, 71},       {FsError::mediaError, 72},
    {FsError::ioError, 57},        {FsError::notRegularFile, 75},
    {FsError::other, 127},
}};

TEST(DosErrorTables, EveryFileSystemFailureHasItsNumber) {
    EXPECT_EQ(dosErrorNumber(FsError::none), 0);
    // Numbers are shared: notFound and noMoreFiles both give 53, and 127 covers outOfMemory,
    // invalid and other. A number alone therefore does not identify the failure.
    for (const FailureCase& c : kFailures) {
        SCOPED_TRACE(static_cast<int>(c.error));
        EXPECT_EQ(dosErrorNumber(c.error), c.number);
    }
}

// Every operation, failing at its first request with every failure, records that failure's
// number, and a successful call right after clears it.
TEST(DosFile, EveryOperationRecordsTheFailureOfItsRequestAndTheNextSuccessClearsIt) {
    struct Operation {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing; what they
        // need comes in as the fixture and the open handle.
        void (*run)(Fixture&, FileHandle);
    };
    const std::array<Operation, 8> operations = {{
        {"openFile", [](Fixture& f, FileHandle) { EXPECT_EQ(openFile(f.dos, "A.TXT"), kNoFile); }},
        {"createFile", [](Fixture& f, FileHandle) { createFile(f.dos, "A.TXT"); }},
        {"closeFile", [](Fixture& f, FileHandle h) { closeFile(f.dos, h); }},
        {"readBytes",
         [](Fixture& f, FileHandle h) {
             // The buffer starts with a value other than zero, so a failed read that cleared or
             // filled it would show.
             std::array<std::byte, 2> dest{std::byte{7}, std::byte{7}};
             readBytes(f.dos, h, dest);
             EXPECT_EQ(dest[0], std::byte{7});
         }},
        {"writeBytes", [](Fixture& f, FileHandle h) { writeBytes(f.dos, h, bytesOf("xy")); }},
        {"writeString", [](Fixture& f, FileHandle h) { writeString(f.dos, h, "xy"); }},
        {"fileLength", [](Fixture& f, FileHandle h) { EXPECT_EQ(fileLength(f.dos, h), -1); }},
        {"seekFile", [](Fixture& f, FileHandle h) { seekFile(f.dos, h, 1); }},
    }};
    for (const Operation& op : operations) {
        for (const FailureCase& c : kFailures) {
            SCOPED_TRACE(std::string(op.name) + " failing with " +
                         std::to_string(static_cast<int>(c.error)));
            // A fresh fixture for each pair keeps the request count, the file and the recorded
            // error from leaking into the next pair.
            Fixture f;
            const FileHandle handle = f.openWith("A.TXT", "abc");
            ASSERT_NE(handle, kNoFile);
            // The open was request 1, so the fault falls on request 2, the first one the operation
            // makes.
            f.faulty.failAt(f.faulty.operations() + 1, c.error);
            op.run(f, handle);
            EXPECT_EQ(f.dos.lastDosError, c.number);
            // Holds for createFile and both writes as well: a request that fails must not have
            // truncated or changed the file.
            EXPECT_EQ(f.memory.files["A.TXT"], "abc");
            // The fault strikes once, so the seeks of fileLength go through. The handle must still
            // work even after the failed closeFile, as the injected failure takes the place of the
            // real close.
            EXPECT_EQ(fileLength(f.dos, handle), 3);
            EXPECT_EQ(f.dos.lastDosError, 0);
        }
    }
}

TEST(DosFile, FileExistsAnswersForFilesOnlyAndRecordsAllButNotFound) {
    for (const FailureCase& c : kFailures) {
        SCOPED_TRACE(static_cast<int>(c.error));
        Fixture f;
        // Nothing has been requested yet in this fixture, so request 1 is the one fileExists
        // makes.
        f.faulty.failAt(1, c.error);
        EXPECT_FALSE(fileExists(f.dos, "A.TXT"));
        // "No such file" is an answer; every other failure, "no more files" included, a fault.
        EXPECT_EQ(f.dos.lastDosError, c.error == FsError::notFound ? 0 : c.number);
    }
    Fixture f;
    // An empty file still exists: the answer must not depend on its length.
    f.memory.files["A.TXT"] = "";
    EXPECT_TRUE(fileExists(f.dos, "A.TXT"));
    EXPECT_FALSE(fileExists(f.dos, "B.TXT"));
    EXPECT_EQ(f.dos.lastDosError, 0);
}

// Names of 0 or more than 78 bytes are refused with 64 before any request; 1 and 78 bytes pass.
TEST(DosFile, NameLengthIsCheckedBeforeAnyRequest) {
    // Parentheses pick the constructor taking a count and a character; braces would make a string
    // of two characters.
    const std::string tooLong(79, 'N');
    for (const std::string& name : {std::string(), tooLong}) {
        SCOPED_TRACE(name.size());
        Fixture f;
        EXPECT_FALSE(fileExists(f.dos, name));
        EXPECT_EQ(f.dos.lastDosError, 64);
        // Without this reset the 64 left by the call before would satisfy the next check by
        // itself.
        f.dos.lastDosError = 0;
        createFile(f.dos, name);
        EXPECT_EQ(f.dos.lastDosError, 64);
        f.dos.lastDosError = 0;
        EXPECT_EQ(openFile(f.dos, name), kNoFile);
        EXPECT_EQ(f.dos.lastDosError, 64);
        // Three refusals and still no request: the length check comes before the file system is
        // reached.
        EXPECT_EQ(f.faulty.operations(), 0u);
        EXPECT_TRUE(f.memory.files.empty());
    }
    for (const std::string& name : {std::string("X"), std::string(78, 'N')}) {
        SCOPED_TRACE(name.size());
        Fixture f;
        // The file has to be created first, since openFile in its default mode does not make a
        // missing one.
        createFile(f.dos, name);
        EXPECT_EQ(f.dos.lastDosError, 0);
        EXPECT_TRUE(fileExists(f.dos, name));
        const FileHandle handle = openFile(f.dos, name);
        EXPECT_NE(handle, kNoFile);
    }
}

TEST(DosFile, CreateLeavesAnEmptyFileAndNoHandleOpen) {
    Fixture f;
    f.memory.files["A.TXT"] = "old content";
    createFile(f.dos, "A.TXT");
    EXPECT_EQ(f.dos.lastDosError, 0);
    EXPECT_EQ(f.memory.files["A.TXT"], "");
    EXPECT_EQ(f.memory.openCount(), 0u);
    // Create hands back no handle, so it has to close the file itself; the log shows that close
    // directly after the create.
    EXPECT_EQ(f.faulty.calls(), (std::vector{FsOperation::create, FsOperation::close}));
}

TEST(DosFile, CreateIgnoresAFailedCloseOfTheNewFile) {
    Fixture f;
    // Request 1 is the create and request 2 the close, so the file is already there when the fault
    // strikes.
    f.faulty.failAt(2, FsError::ioError);
    createFile(f.dos, "A.TXT");
    EXPECT_EQ(f.dos.lastDosError, 0);
    EXPECT_EQ(f.memory.files.count("A.TXT"), 1u);
}

// The same read-only file gives two numbers: 87 when it is to be created anew, 75 when it is to be
// opened for reading and writing.
TEST(DosFile, CreateOfAReadOnlyFileChangesNothingAndRecords87) {
    Fixture f;
    f.memory.files["A.TXT"] = "kept";
    f.memory.readOnly["A.TXT"] = true;
    createFile(f.dos, "A.TXT");
    EXPECT_EQ(f.dos.lastDosError, 87);
    EXPECT_EQ(f.memory.files["A.TXT"], "kept");
    EXPECT_EQ(openFile(f.dos, "A.TXT"), kNoFile);
    EXPECT_EQ(f.dos.lastDosError, 75);
}

TEST(DosFile, OpenGivesAHandleAtPositionZeroOrNoFile) {
    Fixture f;
    const FileHandle handle = f.openWith("A.TXT", "abc");
    ASSERT_NE(handle, kNoFile);
    EXPECT_EQ(f.memory.position(handle), 0u);
    EXPECT_EQ(f.memory.files["A.TXT"], "abc");
    EXPECT_EQ(openFile(f.dos, "MISSING"), kNoFile);
    EXPECT_EQ(f.dos.lastDosError, 53);
    // Checks that the failed open did not leave an empty file behind.
    EXPECT_EQ(f.memory.files.count("MISSING"), 0u);
}

// closeFile refuses 0 to 4 (without sign, so -1 goes through); seekFile refuses only 0; the
// transfers and fileLength refuse none.
TEST(DosFile, HandleChecksDifferByOperation) {
    for (const int number : {0, 1, 2, 3, 4}) {
        const auto handle = static_cast<FileHandle>(number);
        SCOPED_TRACE(handle);
        Fixture f;
        closeFile(f.dos, handle);
        EXPECT_EQ(f.dos.lastDosError, 52);
        // No request was made, so the 52 comes from the check in closeFile and not from the file
        // system.
        EXPECT_EQ(f.faulty.operations(), 0u);
    }
    {
        Fixture f;
        closeFile(f.dos, kNoFile);
        EXPECT_EQ(f.dos.lastDosError, 52);
        // Taken without sign, -1 is a huge number and passes the check for 0 to 4. The error is 52
        // either way, so only the call log tells the two paths apart.
        EXPECT_EQ(f.faulty.calls(), std::vector{FsOperation::close});
    }
    {
        Fixture f;
        seekFile(f.dos, 0, 10);
        EXPECT_EQ(f.dos.lastDosError, 52);
        EXPECT_EQ(f.faulty.operations(), 0u);
    }
    for (const int number : {-1, 1, 2, 3, 4}) {
        const auto handle = static_cast<FileHandle>(number);
        SCOPED_TRACE(handle);
        Fixture f;
        seekFile(f.dos, handle, 10);
        EXPECT_EQ(f.dos.lastDosError, 52);
        EXPECT_EQ(f.faulty.calls(), std::vector{FsOperation::seek});
    }
    for (const int number : {-1, 0, 3}) {
        const auto handle = static_cast<FileHandle>(number);
        SCOPED_TRACE(handle);
        Fixture f;
        // One byte rather than none, because a zero count is refused with 83 before any request is
        // made.
        std::array<std::byte, 1> one{};
        readBytes(f.dos, handle, one);
        writeBytes(f.dos, handle, one);
        writeString(f.dos, handle, "x");
        EXPECT_EQ(fileLength(f.dos, handle), -1);
        // fileLength adds a single seek to the log: it gives up at the first of its three moves
        // that fails.
        EXPECT_EQ(f.faulty.calls(), (std::vector{FsOperation::read, FsOperation::write,
                                                 FsOperation::write, FsOperation::seek}));
    }
}

TEST(DosFile, CloseReleasesTheHandleAndAnotherCloseFails) {
    Fixture f;
    const FileHandle handle = f.openWith("A.TXT", "abc");
    // This works because the memory file system hands out handles above 4; closeFile would refuse
    // lower ones before asking it.
    closeFile(f.dos, handle);
    EXPECT_EQ(f.dos.lastDosError, 0);
    EXPECT_FALSE(f.memory.isOpen(handle));
    closeFile(f.dos, handle);
    EXPECT_EQ(f.dos.lastDosError, 52);
}

TEST(DosFile, ShortReadFillsTheFrontAndRecords62) {
    Fixture f;
    const FileHandle handle = f.openWith("A.TXT", "\x11");
    std::array<std::byte, 4> dest{std::byte{0xAA}, std::byte{0xBB}, std::byte{0xCC},
                                  std::byte{0xDD}};
    // One byte is there and four are wanted: 0x11 is stored, the other three places keep their old
    // values, and 62 reports the shortfall.
    readBytes(f.dos, handle, dest);
    EXPECT_EQ(f.dos.lastDosError, 62);
    EXPECT_EQ(dest,
              (std::array{std::byte{0x11}, std::byte{0xBB}, std::byte{0xCC}, std::byte{0xDD}}));
    // The position is now at the end, so nothing is read, and that counts as a short read too.
    readBytes(f.dos, handle, dest);
    EXPECT_EQ(f.dos.lastDosError, 62);
    EXPECT_EQ(dest[0], std::byte{0x11});
}

TEST(DosFile, ReadMovesThePositionOn) {
    Fixture f;
    const FileHandle handle = f.openWith("A.TXT", "abcdef");
    std::array<std::byte, 4> first{};
    std::array<std::byte, 2> second{};
    readBytes(f.dos, handle, first);
    // Reads exactly the last two bytes. Reaching the end is no error as long as the full count
    // arrived.
    readBytes(f.dos, handle, second);
    EXPECT_EQ(f.dos.lastDosError, 0);
    EXPECT_EQ(second, (std::array{std::byte{'e'}, std::byte{'f'}}));
}

TEST(DosFile, ZeroCountsRecord83AndTransferNothing) {
    Fixture f;
    const FileHandle handle = f.openWith("A.TXT", "abc");
    // Taken after the open, so the comparison below covers just the three refused calls.
    const std::uint64_t before = f.faulty.operations();
    readBytes(f.dos, handle, std::span<std::byte>());
    EXPECT_EQ(f.dos.lastDosError, 83);
    writeBytes(f.dos, handle, std::span<const std::byte>());
    EXPECT_EQ(f.dos.lastDosError, 83);
    writeString(f.dos, handle, "");
    EXPECT_EQ(f.dos.lastDosError, 83);
    EXPECT_EQ(f.faulty.operations(), before);
    EXPECT_EQ(f.memory.files["A.TXT"], "abc");
}

TEST(DosFile, ShortWriteRecords61AndAFullMediumItsOwnFailure) {
    Fixture f;
    const FileHandle handle = f.openWith("A.TXT", "abc");
    f.memory.capacity = 5;
    // A fresh handle stands at 0, so without this seek the write would replace abc instead of
    // following it.
    seekFile(f.dos, handle, 3);
    // With room for 5 bytes and 3 in use, two of the three fit: xy is stored and the short count
    // gives 61.
    writeString(f.dos, handle, "xyz");
    EXPECT_EQ(f.dos.lastDosError, 61);
    EXPECT_EQ(f.memory.files["A.TXT"], "abcxy");
    // Now no byte fits, and the file system is expected to fail outright; that is recorded as 61
    // as well.
    writeString(f.dos, handle, "z");
    EXPECT_EQ(f.dos.lastDosError, 61);
    EXPECT_EQ(f.memory.files["A.TXT"], "abcxy");
}

TEST(DosFile, WritesGoAtThePositionAndLengthenTheFile) {
    Fixture f;
    const FileHandle handle = f.openWith("A.TXT", "abcdef");
    seekFile(f.dos, handle, 2);
    // The second write carries on where the first stopped: abcdef becomes abXYef, then abXYZf.
    writeString(f.dos, handle, "XY");
    writeBytes(f.dos, handle, bytesOf("Z"));
    EXPECT_EQ(f.memory.files["A.TXT"], "abXYZf");
    // The file has 6 bytes, so writing at 8 leaves a gap at offsets 6 and 7, which must read as
    // zero bytes. The expected string needs its explicit length of 9, or it would end at the first
    // of them.
    seekFile(f.dos, handle, 8);
    writeString(f.dos, handle, "!");
    EXPECT_EQ(f.dos.lastDosError, 0);
    EXPECT_EQ(f.memory.files["A.TXT"], std::string("abXYZf\0\0!", 9));
}

// Finding the length takes a trip to the end, so fileLength must also learn the old position and
// return to it. A caller can therefore ask for the length between two reads or writes.
TEST(DosFile, FileLengthKeepsThePosition) {
    Fixture f;
    const FileHandle handle = f.openWith("A.TXT", "abcdefgh");
    seekFile(f.dos, handle, 3);
    EXPECT_EQ(fileLength(f.dos, handle), 8);
    EXPECT_EQ(f.memory.position(handle), 3u);
    EXPECT_EQ(f.faulty.calls().size(), 5u);  // open, seek, and three seeks of fileLength
}

// A failure of any of the three moves gives -1 with the move's number.
TEST(DosFile, FileLengthFailsWithEachOfItsThreeMoves) {
    // Even the last move counts: the length is known by then, but the position could not be
    // restored, so the answer is still -1.
    for (std::uint64_t move = 1; move <= 3; ++move) {
        SCOPED_TRACE(move);
        Fixture f;
        const FileHandle handle = f.openWith("A.TXT", "abcdefgh");
        f.faulty.failAt(f.faulty.operations() + move, FsError::ioError);
        EXPECT_EQ(fileLength(f.dos, handle), -1);
        EXPECT_EQ(f.dos.lastDosError, 57);
    }
}

// Lengths and positions are 64-bit: a file of 2 GiB or more has its length, and a seek there
// goes through.
TEST(DosFile, FileLengthAndSeekReachPast32Bits) {
    Fixture f;
    const FileHandle handle = f.openWith("A.TXT", "abcdefgh");
    seekFile(f.dos, handle, 2);
    // Raises the reported length without storing the bytes. The result, 3221225480, is above the
    // signed 32-bit limit of 2147483647.
    f.memory.extraLength = std::int64_t{3} << 30;
    EXPECT_EQ(fileLength(f.dos, handle), (std::int64_t{3} << 30) + 8);
    EXPECT_EQ(f.dos.lastDosError, 0);
    EXPECT_EQ(f.memory.position(handle), 2u);
    // 5 << 30 is 5368709120, past the unsigned 32-bit range too. The shift starts from a 64-bit
    // value because a plain int would overflow.
    seekFile(f.dos, handle, std::int64_t{5} << 30);
    EXPECT_EQ(f.dos.lastDosError, 0);
    EXPECT_EQ(f.memory.position(handle), std::size_t{5} << 30);
}

TEST(DosFile, SeekBeyondTheEndIsAllowedAndANegativeOneFails) {
    Fixture f;
    const FileHandle handle = f.openWith("A.TXT", "abc");
    seekFile(f.dos, handle, 100);
    EXPECT_EQ(f.dos.lastDosError, 0);
    EXPECT_EQ(f.memory.position(handle), 100u);
    seekFile(f.dos, handle, -1);
    // 127 is the number listed above for FsError::invalid, among others.
    EXPECT_EQ(f.dos.lastDosError, 127);
}

// The three modes: read-write at 0, read-only (a read-only file opens, writes are refused),
// and append (created when missing, every write at the end).
TEST(DosFile, OpenModesGiveTheirAccess) {
    Fixture f;
    f.memory.files["RO"] = "abc";
    f.memory.readOnly["RO"] = true;
    // The default mode asks for write access as well, which a read-only file does not grant.
    EXPECT_EQ(openFile(f.dos, "RO"), kNoFile);
    EXPECT_EQ(f.dos.lastDosError, 75);
    const FileHandle reading = openFile(f.dos, "RO", OpenMode::readOnly);
    ASSERT_NE(reading, kNoFile);
    std::array<std::byte, 3> three{};
    readBytes(f.dos, reading, three);
    EXPECT_EQ(f.dos.lastDosError, 0);
    writeString(f.dos, reading, "x");
    EXPECT_EQ(f.dos.lastDosError, 75);
    EXPECT_EQ(f.memory.files["RO"], "abc");
    EXPECT_EQ(openFile(f.dos, "MISSING", OpenMode::readOnly), kNoFile);
    EXPECT_EQ(f.dos.lastDosError, 53);

    const FileHandle appending = openFile(f.dos, "LOG", OpenMode::append);
    ASSERT_NE(appending, kNoFile);
    writeString(f.dos, appending, "one");
    // The seek must have no effect on where append writes go; otherwise "two" would replace "one".
    seekFile(f.dos, appending, 0);
    writeString(f.dos, appending, "two");
    EXPECT_EQ(f.memory.files["LOG"], "onetwo");
    // Append needs write access, so the read-only file is refused here although OpenMode::readOnly
    // opened it.
    EXPECT_EQ(openFile(f.dos, "RO", OpenMode::append), kNoFile);
}

// A replacement is whole or not at all; a read-only file records 87 and keeps its bytes.
TEST(DosFile, ReplaceIsWholeOrNothing) {
    Fixture f;
    replaceFile(f.dos, "CFG", bytesOf("0123456789"));
    EXPECT_EQ(f.dos.lastDosError, 0);
    EXPECT_EQ(f.memory.files["CFG"], "0123456789");
    // The new content has 21 bytes and the medium takes 15, so the replacement fails and the old
    // 10 bytes must survive.
    f.memory.capacity = 15;
    replaceFile(f.dos, "CFG", bytesOf("a much longer content"));
    EXPECT_EQ(f.dos.lastDosError, 61);
    // lastFailure keeps the file system's own reason, which 61 alone would not separate from a
    // short write.
    EXPECT_EQ(f.dos.lastFailure, FsError::diskFull);
    EXPECT_EQ(f.memory.files["CFG"], "0123456789");
    f.memory.readOnly["CFG"] = true;
    replaceFile(f.dos, "CFG", bytesOf("new"));
    EXPECT_EQ(f.dos.lastDosError, 87);
    EXPECT_EQ(f.memory.files["CFG"], "0123456789");
    replaceFile(f.dos, std::string(79, 'N'), bytesOf("new"));
    EXPECT_EQ(f.dos.lastDosError, 64);
    // Three replacements made three requests. Each goes down as a single one, so replacing all or
    // nothing is left to the file system.
    EXPECT_EQ(f.faulty.calls().size(), 3u);  // the long name made no request
    EXPECT_EQ(f.memory.openCount(), 0u);
}

TEST(DosFile, FailuresAreDescribedInWordsWithTheirNumber) {
    struct Case {
        std::uint16_t number;
        FsError failure;
        const char* text;
    };
    // The two rows for 61 show why both arguments are needed: a short write records a number with
    // FsError::none, while a full medium has a failure of its own and gets other words.
    for (const Case& c : {
             Case{61, FsError::diskFull, "disk full or file size limit reached, error 61"},
             Case{61, FsError::none, "short write, disk full, error 61"},
             Case{57, FsError::ioError, "input/output error, error 57"},
             Case{75, FsError::notRegularFile, "a link or not a regular file, error 75"},
             Case{127, FsError::none, "failure, error 127"},
         }) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(describeDosError(c.number, c.failure), c.text);
    }
}

}  // namespace
}  // namespace keldora

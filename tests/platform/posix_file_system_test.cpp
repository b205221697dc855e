#include "platform/posix_file_system.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "pc/dos_file.h"
#include "pc/file_system.h"
#include "support/temp_folder.h"

namespace keldora {
namespace {

using test::TempFolder;

void makeReadOnly(const std::filesystem::path& path) { ASSERT_EQ(::chmod(path.c_str(), 0444), 0); }

// Runs `body` in a child process and answers its exit status (-1 when a signal ended it), for
// what must not touch this process: its descriptors, its limits, its user.
int inChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Fixture {
    TempFolder folder;
    PosixFileSystem fs{folder.path()};
    DosFile dos{&fs, 0};
};

TEST(PosixFileSystem, NamesMatchWithoutRegardToCase) {
    Fixture f;
    f.folder.write("KELDORA.DOC", "doc");
    f.folder.write("Keldora.Cfg", "cfg");
    f.folder.write("keldora.TXT", "txt");
    struct Case {
        const char* asked;
        const char* content;
    };
    for (const Case& c : {Case{"keldora.doc", "doc"}, Case{"KELDORA.CFG", "cfg"},
                          Case{"keldora.txt", "txt"}, Case{"KeLdOrA.dOc", "doc"}}) {
        SCOPED_TRACE(c.asked);
        EXPECT_TRUE(fileExists(f.dos, c.asked));
        const FileHandle handle = openFile(f.dos, c.asked);
        ASSERT_NE(handle, kNoFile);
        std::array<std::byte, 3> bytes{};
        readBytes(f.dos, handle, bytes);
        EXPECT_EQ(f.dos.lastDosError, 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), 3), c.content);
        closeFile(f.dos, handle);
    }
    EXPECT_FALSE(fileExists(f.dos, "keldora.do"));
    EXPECT_EQ(f.dos.lastDosError, 0);
}

TEST(PosixFileSystem, CreateCutsTheFileOfAnotherCaseAndANewFileGetsTheAskedSpelling) {
    Fixture f;
    f.folder.write("Keldora.Cfg", "old settings");
    createFile(f.dos, "KELDORA.CFG");
    EXPECT_EQ(f.dos.lastDosError, 0);
    EXPECT_EQ(f.folder.entries(), std::vector<std::string>{"Keldora.Cfg"});
    EXPECT_EQ(f.folder.read("Keldora.Cfg"), "");

    createFile(f.dos, "keldora.txt");
    EXPECT_EQ(f.dos.lastDosError, 0);
    EXPECT_EQ(f.folder.entries(), (std::vector<std::string>{"Keldora.Cfg", "keldora.txt"}));
    const auto status = std::filesystem::status(f.folder / "keldora.txt");
    EXPECT_TRUE(std::filesystem::is_regular_file(status));
    EXPECT_NE(status.permissions() & std::filesystem::perms::owner_write,
              std::filesystem::perms::none);
}

TEST(PosixFileSystem, FoldersAreNotFilesButDoNotHideAFileOfAnotherCase) {
    Fixture f;
    std::filesystem::create_directory(f.folder / "keldora.doc");
    EXPECT_FALSE(fileExists(f.dos, "keldora.doc"));
    EXPECT_EQ(f.dos.lastDosError, 53);  // found, but not a file: "no more files"
    EXPECT_EQ(openFile(f.dos, "keldora.doc"), kNoFile);
    EXPECT_EQ(f.dos.lastDosError, 75);
    createFile(f.dos, "KELDORA.DOC");
    EXPECT_EQ(f.dos.lastDosError, 75);
    EXPECT_TRUE(std::filesystem::is_directory(f.folder / "keldora.doc"));

    f.folder.write("KELDORA.DOC", "doc");
    EXPECT_TRUE(fileExists(f.dos, "keldora.doc"));
    const FileHandle handle = openFile(f.dos, "keldora.doc");
    EXPECT_NE(handle, kNoFile);
    closeFile(f.dos, handle);
}

TEST(PosixFileSystem, HiddenFilesCount) {
    Fixture f;
    f.folder.write(".hidden", "");
    EXPECT_TRUE(fileExists(f.dos, ".HIDDEN"));
}

// A file without any write bit carries DOS's read-only attribute, for root too.
TEST(PosixFileSystem, AFileWithoutWriteBitsIsReadOnlyForEveryUser) {
    Fixture f;
    f.folder.write("KELDORA.CFG", "0123456789");
    makeReadOnly(f.folder / "KELDORA.CFG");
    EXPECT_TRUE(fileExists(f.dos, "keldora.cfg"));
    EXPECT_EQ(openFile(f.dos, "keldora.cfg"), kNoFile);
    EXPECT_EQ(f.dos.lastDosError, 75);
    createFile(f.dos, "KELDORA.CFG");
    EXPECT_EQ(f.dos.lastDosError, 87);
    EXPECT_EQ(f.folder.read("KELDORA.CFG"), "0123456789");

    // One write bit, of any class, makes the file writable again.
    ASSERT_EQ(::chmod((f.folder / "KELDORA.CFG").c_str(), 0404 | S_IWOTH), 0);
    if (::geteuid() == 0) {
        const FileHandle handle = openFile(f.dos, "keldora.cfg");
        EXPECT_NE(handle, kNoFile);
        closeFile(f.dos, handle);
    }
}

TEST(PosixFileSystem, MissingFoldersOfAPathGive76AndMissingFiles53) {
    Fixture f;
    f.folder.write("plain", "");
    std::filesystem::create_directory(f.folder / "Sub");
    struct Case {
        const char* name;
        std::uint16_t number;
    };
    for (const Case& c : {Case{"nowhere/X.TXT", 76}, Case{"plain/X.TXT", 76}, Case{"Sub/X.TXT", 53},
                          Case{"X.TXT", 53}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(openFile(f.dos, c.name), kNoFile);
        EXPECT_EQ(f.dos.lastDosError, c.number);
    }
    createFile(f.dos, "Sub/New.Txt");
    EXPECT_EQ(f.dos.lastDosError, 0);
    EXPECT_TRUE(f.folder.exists("Sub/New.Txt"));
    EXPECT_TRUE(fileExists(f.dos, "Sub/NEW.TXT"));
}

TEST(PosixFileSystem, HandlesAreTheSystemsDescriptorsAndOnlyItsOwnAreTaken) {
    Fixture f;
    f.folder.write("A", "abc");
    const FileHandle handle = openFile(f.dos, "A");
    ASSERT_GE(handle, 5);
    EXPECT_GE(::fcntl(handle, F_GETFD), 0);
    EXPECT_NE(::fcntl(handle, F_GETFD) & FD_CLOEXEC, 0);

    // A descriptor that this file system did not open is refused, and stays open.
    const int foreign = ::fcntl(handle, F_DUPFD_CLOEXEC, 5);
    ASSERT_GE(foreign, 5);
    closeFile(f.dos, static_cast<FileHandle>(foreign));
    EXPECT_EQ(f.dos.lastDosError, 52);
    EXPECT_GE(::fcntl(foreign, F_GETFD), 0);
    ::close(foreign);

    PosixFileSystem other(f.folder.path());
    DosFile otherDos{&other, 0};
    EXPECT_EQ(fileLength(otherDos, handle), -1);
    EXPECT_EQ(otherDos.lastDosError, 52);

    closeFile(f.dos, handle);
    EXPECT_EQ(f.dos.lastDosError, 0);
    EXPECT_LT(::fcntl(handle, F_GETFD), 0);
}

// With descriptors 0 to 4 free, a new file still gets 5 or more, so that closeFile and
// seekFile never refuse a handle of ours.
TEST(PosixFileSystem, HandlesNeverTakeTheNumbers0To4) {
    TempFolder folder;
    folder.write("A", "abc");
    const int status = inChild([&] {
        for (int fd = 0; fd <= 4; ++fd) {
            ::close(fd);
        }
        PosixFileSystem fs(folder.path());
        DosFile dos{&fs, 0};
        const FileHandle opened = openFile(dos, "A");
        createFile(dos, "B");
        const FileHandle created = openFile(dos, "B");
        if (opened < 5 || created < 5 || dos.lastDosError != 0) {
            return 1;
        }
        seekFile(dos, opened, 1);
        std::array<std::byte, 2> two{};
        readBytes(dos, opened, two);
        if (dos.lastDosError != 0 || two[0] != std::byte{'b'}) {
            return 2;
        }
        closeFile(dos, opened);
        closeFile(dos, created);
        return dos.lastDosError == 0 ? 0 : 3;
    });
    EXPECT_EQ(status, 0);
}

TEST(PosixFileSystem, ThePositionFollowsReadsWritesAndSeeks) {
    Fixture f;
    f.folder.write("A", "abcdef");
    const FileHandle handle = openFile(f.dos, "A");
    EXPECT_EQ(fileLength(f.dos, handle), 6);
    writeString(f.dos, handle, "XY");  // at position 0: the file is not cut
    EXPECT_EQ(fileLength(f.dos, handle), 6);
    std::array<std::byte, 1> one{};
    readBytes(f.dos, handle, one);
    EXPECT_EQ(one[0], std::byte{'c'});  // fileLength kept the position at 2
    seekFile(f.dos, handle, 8);
    writeString(f.dos, handle, "!");
    EXPECT_EQ(f.dos.lastDosError, 0);
    closeFile(f.dos, handle);
    EXPECT_EQ(f.folder.read("A"), std::string("XYcdef\0\0!", 9));
}

TEST(PosixFileSystem, TheDestructorClosesWhatIsStillOpen) {
    TempFolder folder;
    folder.write("A", "");
    FileHandle handle = kNoFile;
    {
        PosixFileSystem fs(folder.path());
        DosFile dos{&fs, 0};
        handle = openFile(dos, "A");
        ASSERT_NE(handle, kNoFile);
    }
    EXPECT_LT(::fcntl(handle, F_GETFD), 0);
}

TEST(PosixFileSystem, AFolderThatCannotBeOpenedFailsEveryOperation) {
    TempFolder folder;
    PosixFileSystem fs(folder / "missing");
    DosFile dos{&fs, 0};
    EXPECT_FALSE(fileExists(dos, "A"));
    EXPECT_EQ(dos.lastDosError, 76);
    createFile(dos, "A");
    EXPECT_EQ(dos.lastDosError, 76);
    EXPECT_EQ(openFile(dos, "A"), kNoFile);
    EXPECT_EQ(dos.lastDosError, 76);
}

TEST(PosixFileSystem, ErrnoValuesMapOntoTheirFailures) {
    struct Case {
        int errnoValue;
        std::uint16_t number;
    };
    const std::array cases = {
        Case{ENOENT, 53},       Case{ENOTDIR, 76}, Case{ELOOP, 76},     Case{EMFILE, 78},
        Case{ENFILE, 78},       Case{EACCES, 75},  Case{EPERM, 75},     Case{EISDIR, 75},
        Case{EBADF, 52},        Case{ENOMEM, 127}, Case{EINVAL, 127},   Case{ESPIPE, 127},
        Case{ENAMETOOLONG, 64}, Case{ENOSPC, 61},  Case{EDQUOT, 61},    Case{EFBIG, 61},
        Case{EAGAIN, 85},       Case{ETXTBSY, 86}, Case{EBUSY, 86},     Case{EROFS, 70},
        Case{ENXIO, 68},        Case{ENODEV, 68},  Case{ENOMEDIUM, 71}, Case{ETIMEDOUT, 71},
        Case{EMEDIUMTYPE, 72},  Case{EIO, 57},     Case{EXDEV, 127},    Case{0, 127},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.errnoValue);
        EXPECT_EQ(dosErrorNumber(fsErrorFromErrno(c.errnoValue)), c.number);
    }
    // A create refused for want of room: no room for the new entry.
    EXPECT_EQ(dosErrorNumber(createErrorFromErrno(ENOSPC)), 67);
    EXPECT_EQ(dosErrorNumber(createErrorFromErrno(EDQUOT)), 67);
    EXPECT_EQ(dosErrorNumber(createErrorFromErrno(EACCES)), 75);
}

// The file size limit stands for a full disk: a write that only partly fits records 61, and
// one that gets no byte in (EFBIG) records 61 too. Run in a child, whose limit goes with it.
TEST(PosixFileSystem, AFullMediumGivesShortWritesAndThen61) {
    TempFolder folder;
    folder.write("LOG", "0123");
    const int status = inChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{10, 10};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            return 10;
        }
        PosixFileSystem fs(folder.path());
        DosFile dos{&fs, 0};
        const FileHandle handle = openFile(dos, "log");
        seekFile(dos, handle, fileLength(dos, handle));
        writeString(dos, handle, "456789AB");  // 6 of 8 bytes fit
        if (dos.lastDosError != 61) {
            return 1;
        }
        writeString(dos, handle, "C");
        if (dos.lastDosError != 61) {
            return 2;
        }
        closeFile(dos, handle);
        return dos.lastDosError == 0 ? 0 : 3;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(folder.read("LOG"), "0123456789");
}

// Permission refused by the system (EACCES), seen by a user that may not search the folder.
TEST(PosixFileSystem, AFolderThatMayNotBeSearchedGives75) {
    TempFolder folder;
    folder.write("A", "abc");
    std::filesystem::create_directory(folder / "locked");
    folder.write("locked/B", "b");
    ASSERT_EQ(::chmod((folder / "locked").c_str(), 0), 0);
    const int status = inChild([&] {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            return 10;
        }
        PosixFileSystem fs(folder.path());
        DosFile dos{&fs, 0};
        if (fileExists(dos, "locked/B") || dos.lastDosError != 75) {
            return 1;
        }
        if (openFile(dos, "locked/B") != kNoFile || dos.lastDosError != 75) {
            return 2;
        }
        createFile(dos, "locked/C");
        return dos.lastDosError == 75 ? 0 : 3;
    });
    EXPECT_EQ(status, 0);
    ::chmod((folder / "locked").c_str(), 0700);
}

// Links: the search follows them (a linked manual is there), nothing else ever does. Open in
// every mode, create and replace refuse a link with 75, and nothing is created or written where
// it points, even when it points nowhere.
TEST(PosixFileSystem, OnlyTheSearchFollowsALink) {
    Fixture f;
    TempFolder outside;
    outside.write("file", "outside");
    std::filesystem::create_symlink(outside / "file", f.folder / "LINKED");
    std::filesystem::create_symlink(outside / "nowhere", f.folder / "DANGLING");
    std::filesystem::create_symlink("LOOP", f.folder / "LOOP");
    EXPECT_TRUE(fileExists(f.dos, "linked"));
    EXPECT_FALSE(fileExists(f.dos, "dangling"));
    EXPECT_EQ(f.dos.lastDosError, 53);  // found, but not a file
    EXPECT_FALSE(fileExists(f.dos, "loop"));
    EXPECT_EQ(f.dos.lastDosError, 53);
    for (const char* name : {"LINKED", "DANGLING", "LOOP"}) {
        SCOPED_TRACE(name);
        for (const OpenMode mode : {OpenMode::readWrite, OpenMode::readOnly, OpenMode::append}) {
            EXPECT_EQ(openFile(f.dos, name, mode), kNoFile);
            EXPECT_EQ(f.dos.lastDosError, 75);
            EXPECT_EQ(f.dos.lastFailure, FsError::notRegularFile);
        }
        createFile(f.dos, name);
        EXPECT_EQ(f.dos.lastDosError, 75);
        const std::string bytes = "new";
        replaceFile(f.dos, name, std::as_bytes(std::span(bytes.data(), bytes.size())));
        EXPECT_EQ(f.dos.lastDosError, 75);
        EXPECT_TRUE(std::filesystem::is_symlink(f.folder / name));
    }
    EXPECT_EQ(outside.entries(), std::vector<std::string>{"file"});
    EXPECT_EQ(outside.read("file"), "outside");
    EXPECT_EQ(f.folder.entries(), (std::vector<std::string>{"DANGLING", "LINKED", "LOOP"}));
}

// A FIFO under the name is refused at once in every mode, with no reader or writer at the
// other end (nothing waits).
TEST(PosixFileSystem, AFifoIsRefusedWithoutWaiting) {
    Fixture f;
    ASSERT_EQ(::mkfifo((f.folder / "PIPE").c_str(), 0666), 0);
    EXPECT_FALSE(fileExists(f.dos, "pipe"));
    for (const OpenMode mode : {OpenMode::readWrite, OpenMode::readOnly, OpenMode::append}) {
        EXPECT_EQ(openFile(f.dos, "pipe", mode), kNoFile);
        EXPECT_EQ(f.dos.lastDosError, 75);
    }
}

// Append creates a missing file, never cuts one, and puts every write at the end; read-only
// opens a read-only file and the system refuses writes through it.
TEST(PosixFileSystem, OpenModesDoWhatTheySay) {
    Fixture f;
    const FileHandle created = openFile(f.dos, "NEW.TXT", OpenMode::append);
    ASSERT_NE(created, kNoFile);
    writeString(f.dos, created, "ab");
    seekFile(f.dos, created, 0);
    writeString(f.dos, created, "cd");
    closeFile(f.dos, created);
    EXPECT_EQ(f.folder.read("NEW.TXT"), "abcd");
    const FileHandle again = openFile(f.dos, "new.txt", OpenMode::append);
    writeString(f.dos, again, "e");
    closeFile(f.dos, again);
    EXPECT_EQ(f.folder.entries(), std::vector<std::string>{"NEW.TXT"});
    EXPECT_EQ(f.folder.read("NEW.TXT"), "abcde");

    makeReadOnly(f.folder / "NEW.TXT");
    EXPECT_EQ(openFile(f.dos, "NEW.TXT", OpenMode::append), kNoFile);
    EXPECT_EQ(f.dos.lastDosError, 75);
    const FileHandle reading = openFile(f.dos, "NEW.TXT", OpenMode::readOnly);
    ASSERT_NE(reading, kNoFile);
    writeString(f.dos, reading, "x");
    EXPECT_EQ(f.dos.lastDosError, 52);  // EBADF: not open for writing
    std::array<std::byte, 5> five{};
    readBytes(f.dos, reading, five);
    EXPECT_EQ(f.dos.lastDosError, 0);
    closeFile(f.dos, reading);
    EXPECT_EQ(f.folder.read("NEW.TXT"), "abcde");
}

// A replacement leaves no file but the one it replaces, of the spelling already there.
TEST(PosixFileSystem, ReplaceLeavesOnlyTheFile) {
    Fixture f;
    const std::string bytes = "0123456789";
    const auto span = std::as_bytes(std::span(bytes.data(), bytes.size()));
    replaceFile(f.dos, "Sub/../KELDORA.CFG", span);
    EXPECT_EQ(f.dos.lastDosError, 76);  // no such folder
    replaceFile(f.dos, "KELDORA.CFG", span);
    EXPECT_EQ(f.dos.lastDosError, 0);
    f.folder.write("other.cfg", "x");
    std::filesystem::rename(f.folder / "KELDORA.CFG", f.folder / "Keldora.Cfg");
    replaceFile(f.dos, "KELDORA.CFG", span.first(4));
    EXPECT_EQ(f.dos.lastDosError, 0);
    EXPECT_EQ(f.folder.entries(), (std::vector<std::string>{"Keldora.Cfg", "other.cfg"}));
    EXPECT_EQ(f.folder.read("Keldora.Cfg"), "0123");
}

}  // namespace
}  // namespace keldora

#include "files/settings_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/posix_file_system.h"
#include "support/faulty_file_system.h"
#include "support/odd_entries.h"
#include "support/small_disk.h"
#include "support/temp_folder.h"

namespace keldora {
namespace {

using test::oddEntries;
using test::OddEntry;
using test::SmallDisk;
using test::TempFolder;

struct Fixture {
    TempFolder folder;
    PosixFileSystem fs{folder.path()};
    DosFile dos{&fs, 0};
};

std::string bytes(std::initializer_list<int> values) {
    std::string text;
    for (const int v : values) {
        text.push_back(static_cast<char>(v));
    }
    return text;
}

const std::string kStored = bytes({0x20, 0x03, 0, 0, 0x05, 0, 0x03, 0, 0, 0});
const std::string kDefaultBytes = bytes({0xBC, 0x02, 0, 0, 0x04, 0, 0x02, 0, 0xFF, 0xFF});

void expectSettings(const Settings& s, std::int32_t timeBase, std::int16_t letterPause,
                    std::int16_t wordSpacing, std::int16_t flagMeter) {
    EXPECT_EQ(s.timeBase, timeBase);
    EXPECT_EQ(s.letterPause, letterPause);
    EXPECT_EQ(s.wordSpacing, wordSpacing);
    EXPECT_EQ(s.flagMeter, flagMeter);
}

TEST(SettingsFile, WithoutAFileTheDefaultsAreUsedAndSavedAs10Bytes) {
    Fixture f;
    Settings settings{1, 2, 3, 4};
    const SettingsLoad load = loadSettings(settings, f.dos);
    EXPECT_EQ(load.source, SettingsSource::defaults);
    expectSettings(settings, 700, 4, 2, -1);
    EXPECT_FALSE(f.folder.exists("KELDORA.CFG"));
    EXPECT_EQ(saveSettings(settings, f.dos), SaveResult::saved);
    EXPECT_EQ(f.dos.lastDosError, 0);
    EXPECT_EQ(f.folder.read("KELDORA.CFG"), kDefaultBytes);
    EXPECT_EQ(f.folder.entries(), std::vector<std::string>{"KELDORA.CFG"});
}

// The file's bytes go into the fields from the least significant byte up; a field that the
// file does not hold whole takes its default. Saved back, it is exactly 10 bytes, and a file of
// 10 or more keeps its first 10 byte for byte.
TEST(SettingsFile, WholeFieldsAreLoadedAsTheyLieAndTheOthersTakeTheirDefaults) {
    struct Case {
        const char* name;
        std::string file;
        Settings loaded;
        bool shortFile;
    };
    const Case cases[] = {
        {"10 bytes", kStored, {800, 5, 3, 0}, false},
        {"empty", "", {700, 4, 2, -1}, true},
        {"1 byte", bytes({0x58}), {700, 4, 2, -1}, true},
        {"3 bytes", bytes({0x58, 0x02, 0x01}), {700, 4, 2, -1}, true},
        {"4 bytes", bytes({0x58, 0x02, 0, 0}), {600, 4, 2, -1}, true},
        {"5 bytes", bytes({0x58, 0x02, 0, 0, 0x07}), {600, 4, 2, -1}, true},
        {"6 bytes", bytes({0x58, 0x02, 0, 0, 0x06, 0}), {600, 6, 2, -1}, true},
        {"9 bytes", bytes({1, 0, 0, 0, 2, 0, 3, 0, 0xFE}), {1, 2, 3, -1}, true},
        {"12 bytes", bytes({1, 0, 0, 0, 2, 0, 3, 0, 4, 0, 9, 9}), {1, 2, 3, 4}, false},
        {"flag 01 00", bytes({0xBC, 0x02, 0, 0, 4, 0, 2, 0, 1, 0}), {700, 4, 2, 1}, false},
        {"zeros", std::string(10, '\0'), {0, 0, 0, 0}, false},
        {"all ones",
         bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         {-1, -1, -1, -1},
         false},
        {"extremes",
         bytes({0, 0, 0, 0x80, 0, 0x80, 0xFF, 0x7F, 0, 0x80}),
         {INT32_MIN, INT16_MIN, INT16_MAX, INT16_MIN},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.folder.write("KELDORA.CFG", c.file);
        Settings settings{9, 9, 9, 9};
        const SettingsLoad load = loadSettings(settings, f.dos);
        expectSettings(settings, c.loaded.timeBase, c.loaded.letterPause, c.loaded.wordSpacing,
                       c.loaded.flagMeter);
        EXPECT_EQ(load.source, c.shortFile ? SettingsSource::shortFile : SettingsSource::file);
        EXPECT_EQ(load.loaded, settings);
        EXPECT_EQ(f.dos.lastDosError, 0);  // the close came last
        EXPECT_EQ(f.folder.read("KELDORA.CFG"), c.file);
        EXPECT_EQ(saveSettings(settings, f.dos), SaveResult::saved);
        const std::string saved = f.folder.read("KELDORA.CFG");
        ASSERT_EQ(saved.size(), 10u);
        if (c.file.size() >= 10) {
            EXPECT_EQ(saved, c.file.substr(0, 10));
        }
        Settings again;
        EXPECT_EQ(loadSettings(again, f.dos).source, SettingsSource::file);
        EXPECT_EQ(again, settings);
        EXPECT_EQ(f.folder.entries(), std::vector<std::string>{"KELDORA.CFG"});
    }
}

TEST(SettingsFile, AFileOfAnotherCaseIsReadAndRewrittenInPlace) {
    Fixture f;
    f.folder.write("keldora.cfg", kStored);
    Settings settings;
    loadSettings(settings, f.dos);
    expectSettings(settings, 800, 5, 3, 0);
    settings.flagMeter = -1;
    EXPECT_EQ(saveSettings(settings, f.dos), SaveResult::saved);
    EXPECT_EQ(f.folder.entries(), std::vector<std::string>{"keldora.cfg"});
    EXPECT_EQ(f.folder.read("keldora.cfg"),
              bytes({0x20, 0x03, 0, 0, 0x05, 0, 0x03, 0, 0xFF, 0xFF}));
}

// A read-only file is read for its values and never written: rename would not ask its mode.
TEST(SettingsFile, AReadOnlyFileIsReadAndKeepsItsBytes) {
    Fixture f;
    f.folder.write("KELDORA.CFG", kStored);
    ASSERT_EQ(::chmod((f.folder / "KELDORA.CFG").c_str(), 0440), 0);
    Settings settings = kDefaultSettings;
    EXPECT_EQ(loadSettings(settings, f.dos).source, SettingsSource::file);
    expectSettings(settings, 800, 5, 3, 0);
    EXPECT_EQ(saveSettings(kDefaultSettings, f.dos), SaveResult::readOnly);
    EXPECT_EQ(f.dos.lastDosError, 87);
    EXPECT_EQ(f.folder.read("KELDORA.CFG"), kStored);
    EXPECT_EQ(f.folder.entries(), std::vector<std::string>{"KELDORA.CFG"});
}

// The new file takes the old one's permissions; the old one is replaced, not written into, so
// a second name for it (a hard link) keeps the old bytes.
TEST(SettingsFile, TheSaveReplacesTheFileAndKeepsItsPermissions) {
    Fixture f;
    f.folder.write("KELDORA.CFG", kStored);
    ASSERT_EQ(::chmod((f.folder / "KELDORA.CFG").c_str(), 0604), 0);
    std::filesystem::create_hard_link(f.folder / "KELDORA.CFG", f.folder / "old.cfg");
    EXPECT_EQ(saveSettings(kDefaultSettings, f.dos), SaveResult::saved);
    EXPECT_EQ(f.folder.read("KELDORA.CFG"), kDefaultBytes);
    EXPECT_EQ(f.folder.read("old.cfg"), kStored);
    struct stat status {};
    ASSERT_EQ(::stat((f.folder / "KELDORA.CFG").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0604u);
    EXPECT_EQ(f.folder.entries(), (std::vector<std::string>{"KELDORA.CFG", "old.cfg"}));
}

// A link (to a file outside, leading nowhere, to a folder), a FIFO, a device or a folder under
// the name: neither read nor written, the defaults, and nothing created where a link points.
TEST(SettingsFile, ALinkOrAnythingButARegularFileIsNeitherReadNorWritten) {
    TempFolder outside;
    outside.write("target.cfg", kStored);
    for (const OddEntry& entry : oddEntries(outside, "target.cfg")) {
        for (const std::string name : {"KELDORA.CFG", "keldora.cfg"}) {
            SCOPED_TRACE(std::string(entry.kind) + " as " + name);
            Fixture f;
            if (!entry.make(f.folder, name)) {
                ADD_FAILURE() << "cannot make it: " << std::strerror(errno);
                continue;
            }
            const auto kind =
                std::filesystem::symlink_status(f.folder / f.folder.entries()[0]).type();
            Settings settings{1, 2, 3, 4};
            const SettingsLoad load = loadSettings(settings, f.dos);
            EXPECT_EQ(load.source, SettingsSource::refused);
            EXPECT_EQ(load.error, 75);
            EXPECT_EQ(load.failure, FsError::notRegularFile);
            expectSettings(settings, 700, 4, 2, -1);
            // The file layer refuses the save too; the run does not even ask.
            EXPECT_EQ(saveSettings(settings, f.dos), SaveResult::failed);
            EXPECT_EQ(f.dos.lastDosError, 75);
            EXPECT_EQ(f.folder.entries().size(), 1u);
            EXPECT_EQ(std::filesystem::symlink_status(f.folder / f.folder.entries()[0]).type(),
                      kind);
            EXPECT_EQ(outside.entries(), std::vector<std::string>{"target.cfg"});
            EXPECT_EQ(outside.read("target.cfg"), kStored);
        }
    }
}

// A search that fails says nothing of the file: it is read if it opens. When it does not open
// either, or a read fails, the file is refused: defaults, and it is not written over.
TEST(SettingsFile, AFailedSearchStillReadsTheFileAndAFailedReadRefusesIt) {
    for (const FsError error : {FsError::ioError, FsError::accessDenied, FsError::notReady}) {
        SCOPED_TRACE(static_cast<int>(error));
        Fixture f;
        f.folder.write("KELDORA.CFG", kStored);
        test::FaultyFileSystem faulty(f.fs);
        DosFile dos{&faulty, 0};
        faulty.failAt(1, error);
        Settings settings;
        EXPECT_EQ(loadSettings(settings, dos).source, SettingsSource::file);
        expectSettings(settings, 800, 5, 3, 0);
    }
    struct Case {
        const char* name;
        std::uint64_t failAt;
        bool fromThenOn;
    };
    for (const Case& c : {Case{"nothing opens", 1, true}, Case{"the open fails", 2, false},
                          Case{"the second read fails", 4, false}}) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.folder.write("KELDORA.CFG", kStored);
        test::FaultyFileSystem faulty(f.fs);
        DosFile dos{&faulty, 0};
        faulty.failAt(c.failAt, FsError::ioError, c.fromThenOn);
        Settings settings;
        const SettingsLoad load = loadSettings(settings, dos);
        EXPECT_EQ(load.source, SettingsSource::refused);
        EXPECT_EQ(load.error, 57);
        expectSettings(settings, 700, 4, 2, -1);
        faulty.heal();
        if (c.failAt == 4) {
            EXPECT_EQ(faulty.calls().back(), test::FsOperation::close);  // nothing stays open
        }
    }
}

// A save that fails (here refused by the file system) reports it and changes nothing.
TEST(SettingsFile, AFailedReplaceLeavesTheOldFile) {
    Fixture f;
    f.folder.write("KELDORA.CFG", kStored);
    test::FaultyFileSystem faulty(f.fs);
    DosFile dos{&faulty, 0};
    faulty.failAt(1, FsError::ioError);
    EXPECT_EQ(saveSettings(kDefaultSettings, dos), SaveResult::failed);
    EXPECT_EQ(dos.lastDosError, 57);
    EXPECT_EQ(faulty.calls(), std::vector<test::FsOperation>{test::FsOperation::replace});
    EXPECT_EQ(f.folder.read("KELDORA.CFG"), kStored);
}

// Runs `body` in a child process and answers its exit status (-1 when a signal ended it).
int inChild(const std::function<int()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The file size limit, for real: the new file cannot take its 10 bytes, the old file stays
// whole and the half-written new one is gone.
TEST(SettingsFile, ASaveCutShortByTheFileSizeLimitLeavesTheOldFileWhole) {
    for (const rlim_t limit : {rlim_t{0}, rlim_t{6}}) {
        SCOPED_TRACE(limit);
        TempFolder folder;
        folder.write("KELDORA.CFG", kStored);
        const int status = inChild([&] {
            ::signal(SIGXFSZ, SIG_IGN);
            const rlimit size{limit, limit};
            if (::setrlimit(RLIMIT_FSIZE, &size) != 0) {
                return 10;
            }
            PosixFileSystem fs(folder.path());
            DosFile dos{&fs, 0};
            const SaveResult saved = saveSettings(kDefaultSettings, dos);
            return saved == SaveResult::failed && dos.lastDosError == 61 ? 0 : 1;
        });
        EXPECT_EQ(status, 0);
        EXPECT_EQ(folder.read("KELDORA.CFG"), kStored);
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"KELDORA.CFG"});
    }
}

// A small file system of its own, filled to the last block: the save fails, the old file stays
// whole, and no new file is left behind. Needs the right to mount (root).
TEST(SettingsFile, ASaveOnAFullDiskLeavesTheOldFileWhole) {
    const SmallDisk disk;
    if (!disk.mounted()) {
        GTEST_SKIP() << disk.whyNot();
    }
    disk.write("KELDORA.CFG", kStored);
    disk.fill();
    PosixFileSystem fs(disk.path());
    DosFile dos{&fs, 0};
    EXPECT_EQ(saveSettings(kDefaultSettings, dos), SaveResult::failed);
    EXPECT_EQ(dos.lastFailure, FsError::diskFull);
    EXPECT_EQ(disk.read("KELDORA.CFG"), kStored);
    EXPECT_EQ(disk.entries(), (std::vector<std::string>{"KELDORA.CFG", "filler"}));
    // Room again: the save goes through.
    std::filesystem::remove(disk.path() / "filler");
    EXPECT_EQ(saveSettings(kDefaultSettings, dos), SaveResult::saved);
}

}  // namespace
}  // namespace keldora

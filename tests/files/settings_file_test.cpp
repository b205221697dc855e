#include "files/settings_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/posix_file_system.h"
#include "support/faulty_file_system.h"
#include "support/temp_folder.h"

namespace keldora {
namespace {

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
    loadSettings(settings, f.dos);
    expectSettings(settings, 700, 4, 2, -1);
    EXPECT_FALSE(f.folder.exists("KELDORA.CFG"));
    saveSettings(settings, f.dos);
    EXPECT_EQ(f.dos.lastDosError, 0);
    EXPECT_EQ(f.folder.read("KELDORA.CFG"),
              bytes({0xBC, 0x02, 0x00, 0x00, 0x04, 0x00, 0x02, 0x00, 0xFF, 0xFF}));
}

// The file's bytes go into the fields from the least significant byte up; where the file
// has none, the fields keep zero, whatever they held before.
TEST(SettingsFile, TheFilesBytesAreLoadedAsTheyLieAndMissingOnesAreZero) {
    struct Case {
        const char* name;
        std::string file;
        Settings loaded;
    };
    const Case cases[] = {
        {"10 bytes", bytes({0x20, 0x03, 0, 0, 0x05, 0, 0x03, 0, 0, 0}), {800, 5, 3, 0}},
        {"empty", "", {0, 0, 0, 0}},
        {"1 byte", bytes({0x58}), {0x58, 0, 0, 0}},
        {"3 bytes", bytes({0x58, 0x02, 0x01}), {0x010258, 0, 0, 0}},
        {"5 bytes", bytes({0x58, 0x02, 0, 0, 0x07}), {600, 7, 0, 0}},
        {"6 bytes", bytes({0x58, 0x02, 0, 0, 0x06, 0}), {600, 6, 0, 0}},
        {"9 bytes", bytes({1, 0, 0, 0, 2, 0, 3, 0, 0xFE}), {1, 2, 3, 0xFE}},
        {"12 bytes", bytes({1, 0, 0, 0, 2, 0, 3, 0, 4, 0, 9, 9}), {1, 2, 3, 4}},
        {"flag 01 00", bytes({0xBC, 0x02, 0, 0, 4, 0, 2, 0, 1, 0}), {700, 4, 2, 1}},
        {"all ones",
         bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}),
         {-1, -1, -1, -1}},
        {"extremes",
         bytes({0, 0, 0, 0x80, 0, 0x80, 0xFF, 0x7F, 0, 0x80}),
         {INT32_MIN, INT16_MIN, INT16_MAX, INT16_MIN}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.folder.write("KELDORA.CFG", c.file);
        Settings settings = kDefaultSettings;
        loadSettings(settings, f.dos);
        expectSettings(settings, c.loaded.timeBase, c.loaded.letterPause, c.loaded.wordSpacing,
                       c.loaded.flagMeter);
        EXPECT_EQ(f.dos.lastDosError, 0);  // the close came last
        // Written back as loaded: exactly 10 bytes, however long the file was.
        saveSettings(settings, f.dos);
        const std::string saved = f.folder.read("KELDORA.CFG");
        ASSERT_EQ(saved.size(), 10u);
        if (c.file.size() >= 10) {
            EXPECT_EQ(saved, c.file.substr(0, 10));
        }
        Settings again;
        loadSettings(again, f.dos);
        expectSettings(again, settings.timeBase, settings.letterPause, settings.wordSpacing,
                       settings.flagMeter);
    }
}

TEST(SettingsFile, AFileOfAnotherCaseIsReadAndRewrittenInPlace) {
    Fixture f;
    f.folder.write("keldora.cfg", bytes({0x20, 0x03, 0, 0, 0x05, 0, 0x03, 0, 0, 0}));
    Settings settings;
    loadSettings(settings, f.dos);
    expectSettings(settings, 800, 5, 3, 0);
    settings.flagMeter = -1;
    saveSettings(settings, f.dos);
    EXPECT_FALSE(std::filesystem::exists(f.folder / "KELDORA.CFG"));
    EXPECT_EQ(f.folder.read("keldora.cfg"),
              bytes({0x20, 0x03, 0, 0, 0x05, 0, 0x03, 0, 0xFF, 0xFF}));
}

// A read-only file is found but cannot be opened: zeros, and at shutdown it keeps its bytes.
TEST(SettingsFile, AReadOnlyFileGivesZerosAndKeepsItsBytes) {
    Fixture f;
    const std::string old = bytes({0x20, 0x03, 0, 0, 0x05, 0, 0x03, 0, 0, 0});
    f.folder.write("KELDORA.CFG", old);
    std::filesystem::permissions(f.folder / "KELDORA.CFG", std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::group_read);
    Settings settings = kDefaultSettings;
    loadSettings(settings, f.dos);
    expectSettings(settings, 0, 0, 0, 0);
    EXPECT_EQ(f.dos.lastDosError, 52);  // closing the handle -1
    saveSettings(kDefaultSettings, f.dos);
    EXPECT_EQ(f.folder.read("KELDORA.CFG"), old);
}

// A folder of that name is no file: the defaults, and the save changes nothing.
TEST(SettingsFile, AFolderOfThatNameGivesTheDefaultsAndStays) {
    Fixture f;
    std::filesystem::create_directory(f.folder / "KELDORA.CFG");
    Settings settings;
    loadSettings(settings, f.dos);
    expectSettings(settings, 700, 4, 2, -1);
    saveSettings(settings, f.dos);
    EXPECT_TRUE(std::filesystem::is_directory(f.folder / "KELDORA.CFG"));
    EXPECT_TRUE(std::filesystem::is_empty(f.folder / "KELDORA.CFG"));
}

// A search that fails says nothing of the file: the file is read if it opens, so that the
// save at shutdown never puts the defaults over the stored settings.
TEST(SettingsFile, AFailedSearchStillReadsTheFileThatOpens) {
    const std::string stored = bytes({0x20, 0x03, 0, 0, 0x05, 0, 0x03, 0, 0, 0});
    for (const FsError error : {FsError::ioError, FsError::accessDenied, FsError::notReady}) {
        SCOPED_TRACE(static_cast<int>(error));
        Fixture f;
        f.folder.write("KELDORA.CFG", stored);
        test::FaultyFileSystem faulty(f.fs);
        DosFile dos{&faulty, 0};
        faulty.failAt(1, error);
        Settings settings;
        loadSettings(settings, dos);
        expectSettings(settings, 800, 5, 3, 0);
        saveSettings(settings, dos);
        EXPECT_EQ(f.folder.read("KELDORA.CFG"), stored);
    }
    // Nothing opens either: the defaults, as without a file.
    Fixture f;
    test::FaultyFileSystem faulty(f.fs);
    DosFile dos{&faulty, 0};
    faulty.failAt(1, FsError::ioError, true);
    Settings settings;
    loadSettings(settings, dos);
    expectSettings(settings, 700, 4, 2, -1);
}

}  // namespace
}  // namespace keldora

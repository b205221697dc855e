// The settings loader on any file of 0 to 64 bytes: each field takes the file's bytes at its
// offset, least significant first, zeros where the file ends; bytes past the tenth are ignored.
// Saving writes exactly those 10 bytes, and loading them again gives the same settings. The
// same file made read-only loads as zeros and keeps its bytes through the save.
#include <cstddef>
#include <cstdint>
#include <string>

#include "files/settings_file.h"
#include "fuzz_check.h"
#include "support/memory_file_system.h"

namespace {

using keldora::Settings;
using keldora::fuzz::require;

constexpr std::size_t kRecordBytes = 10;
constexpr std::size_t kLargestFile = 64;

// The little-endian value of `width` bytes at `offset`, zeros past the end of `bytes`.
std::uint32_t fieldBits(const std::string& bytes, std::size_t offset, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        const std::size_t at = offset + i;
        const std::uint32_t byte = at < bytes.size() ? static_cast<std::uint8_t>(bytes[at]) : 0u;
        value |= byte << (8 * i);
    }
    return value;
}

Settings expectedSettings(const std::string& file) {
    Settings s;
    s.timeBase = static_cast<std::int32_t>(fieldBits(file, 0, 4));
    s.letterPause = static_cast<std::int16_t>(fieldBits(file, 4, 2));
    s.wordSpacing = static_cast<std::int16_t>(fieldBits(file, 6, 2));
    s.flagMeter = static_cast<std::int16_t>(fieldBits(file, 8, 2));
    return s;
}

bool sameSettings(const Settings& a, const Settings& b) {
    return a.timeBase == b.timeBase && a.letterPause == b.letterPause &&
           a.wordSpacing == b.wordSpacing && a.flagMeter == b.flagMeter;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kLargestFile) {
        return 0;
    }
    const std::string file(reinterpret_cast<const char*>(data), size);
    keldora::test::MemoryFileSystem fs;
    fs.files[std::string(keldora::kSettingsFileName)] = file;
    keldora::DosFile dos{&fs};

    Settings loaded{1, 2, 3, 4};  // whatever the fields held before, the file decides
    keldora::loadSettings(loaded, dos);
    require(sameSettings(loaded, expectedSettings(file)), "fields are the file's bytes or zeros");
    require(fs.openCount() == 0, "load leaves no file open");
    require(fs.files.at(std::string(keldora::kSettingsFileName)) == file, "load changes no byte");

    keldora::saveSettings(loaded, dos);
    const std::string saved = fs.files.at(std::string(keldora::kSettingsFileName));
    std::string record = file.substr(0, kRecordBytes);
    record.resize(kRecordBytes, '\0');
    require(saved == record, "save writes the 10-byte record, zeros where the file was short");
    require(fs.openCount() == 0, "save leaves no file open");

    Settings reloaded;
    keldora::loadSettings(reloaded, dos);
    require(sameSettings(reloaded, loaded), "save then load gives the same settings");

    keldora::test::MemoryFileSystem lockedFs;
    lockedFs.files[std::string(keldora::kSettingsFileName)] = file;
    lockedFs.readOnly[std::string(keldora::kSettingsFileName)] = true;
    keldora::DosFile lockedDos{&lockedFs};
    Settings locked{1, 2, 3, 4};
    keldora::loadSettings(locked, lockedDos);
    require(sameSettings(locked, Settings{}), "a file that cannot be opened loads as zeros");
    keldora::saveSettings(reloaded, lockedDos);
    require(lockedFs.files.at(std::string(keldora::kSettingsFileName)) == file,
            "a read-only file keeps its bytes through the save");
    require(lockedDos.lastDosError != 0, "the failed save is recorded");
    return 0;
}

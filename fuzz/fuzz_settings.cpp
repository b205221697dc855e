// The settings loader on any file of 0 to 64 bytes: each field takes the file's bytes at its
// offset, least significant first, or its default where the file does not hold it whole; bytes
// past the tenth are ignored. Saving writes exactly those 10 bytes, and loading them again gives
// the same settings. The same file made read-only loads the same and keeps its bytes through
// the save.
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

// The little-endian value of `width` bytes at `offset`, or `fallback` when the file ends first.
std::uint32_t fieldBits(const std::string& bytes, std::size_t offset, std::size_t width,
                        std::uint32_t fallback) {
    if (offset + width > bytes.size()) {
        return fallback;
    }
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value |= std::uint32_t{static_cast<std::uint8_t>(bytes[offset + i])} << (8 * i);
    }
    return value;
}

Settings expectedSettings(const std::string& file) {
    const Settings d = keldora::kDefaultSettings;
    Settings s;
    s.timeBase =
        static_cast<std::int32_t>(fieldBits(file, 0, 4, static_cast<std::uint32_t>(d.timeBase)));
    s.letterPause =
        static_cast<std::int16_t>(fieldBits(file, 4, 2, static_cast<std::uint16_t>(d.letterPause)));
    s.wordSpacing =
        static_cast<std::int16_t>(fieldBits(file, 6, 2, static_cast<std::uint16_t>(d.wordSpacing)));
    s.flagMeter =
        static_cast<std::int16_t>(fieldBits(file, 8, 2, static_cast<std::uint16_t>(d.flagMeter)));
    return s;
}

// The 10 bytes a save writes for `s`.
std::string recordOf(const Settings& s) {
    std::string record;
    const auto put = [&](std::uint32_t value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i) {
            record.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        }
    };
    put(static_cast<std::uint32_t>(s.timeBase), 4);
    put(static_cast<std::uint16_t>(s.letterPause), 2);
    put(static_cast<std::uint16_t>(s.wordSpacing), 2);
    put(static_cast<std::uint16_t>(s.flagMeter), 2);
    return record;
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
    const keldora::SettingsLoad load = keldora::loadSettings(loaded, dos);
    require(loaded == expectedSettings(file), "fields are the file's bytes or their defaults");
    require(load.loaded == loaded, "the load keeps what it loaded");
    require((load.source == keldora::SettingsSource::shortFile) == (file.size() < kRecordBytes),
            "a file shorter than the record is reported as short");
    require(fs.openCount() == 0, "load leaves no file open");
    require(fs.files.at(std::string(keldora::kSettingsFileName)) == file, "load changes no byte");

    require(keldora::saveSettings(loaded, dos) == keldora::SaveResult::saved, "the save works");
    const std::string saved = fs.files.at(std::string(keldora::kSettingsFileName));
    require(saved == recordOf(loaded), "save writes the 10-byte record");
    if (file.size() >= kRecordBytes) {
        require(saved == file.substr(0, kRecordBytes), "a whole record keeps its bytes");
    }
    require(fs.openCount() == 0, "save leaves no file open");

    Settings reloaded;
    keldora::loadSettings(reloaded, dos);
    require(reloaded == loaded, "save then load gives the same settings");

    keldora::test::MemoryFileSystem lockedFs;
    lockedFs.files[std::string(keldora::kSettingsFileName)] = file;
    lockedFs.readOnly[std::string(keldora::kSettingsFileName)] = true;
    keldora::DosFile lockedDos{&lockedFs};
    Settings locked{1, 2, 3, 4};
    keldora::loadSettings(locked, lockedDos);
    require(locked == loaded, "a read-only file loads as a writable one does");
    require(keldora::saveSettings(reloaded, lockedDos) == keldora::SaveResult::readOnly,
            "the save of a read-only file is refused");
    require(lockedFs.files.at(std::string(keldora::kSettingsFileName)) == file,
            "a read-only file keeps its bytes through the save");
    return 0;
}

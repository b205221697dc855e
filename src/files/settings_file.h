// The settings file: the four settings as 10 bytes, least significant byte first.
#pragma once

#include <cstdint>
#include <string_view>

#include "decoder/settings.h"
#include "pc/dos_file.h"
#include "pc/file_system.h"

namespace keldora {

inline constexpr std::string_view kSettingsFileName = "KELDORA.CFG";

// Where the settings of a run came from.
enum class SettingsSource : std::uint8_t {
    defaults,   // no file: the defaults
    file,       // a file of 10 bytes or more: its first 10
    shortFile,  // a file of fewer: each field it does not hold whole took its default
    refused,    // a file that could not be read (a link, a folder, a device, a failed read):
                // the defaults, and the file is never written
};

struct SettingsLoad {
    SettingsSource source = SettingsSource::defaults;
    Settings loaded = kDefaultSettings;  // the settings as loaded
    // Why a file was refused: the error number and the file system's failure.
    std::uint16_t error = 0;
    FsError failure{};
};

// The file's bytes into the fields, or the defaults where it has none; opened for reading
// only, so a read-only file is read too. Never goes through a link.
SettingsLoad loadSettings(Settings& settings, DosFile& dos);

enum class SaveResult : std::uint8_t {
    saved,
    readOnly,  // the file is read-only: left as it is
    failed,    // the old file (or none) stays whole; dos.lastDosError says why
};

// Replaces the file's content with the 10 bytes in one step: the file afterwards holds either
// its old bytes or the new ones.
SaveResult saveSettings(const Settings& settings, DosFile& dos);

}  // namespace keldora

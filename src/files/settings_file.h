// The settings file: the four settings as 10 bytes, least significant byte first.
#pragma once

#include <string_view>

#include "decoder/settings.h"
#include "pc/dos_file.h"

namespace keldora {

inline constexpr std::string_view kSettingsFileName = "KELDORA.CFG";

// Defaults without a file; otherwise the file's bytes into the fields, zeros where it has none.
// When the search for the file fails, the file is read if it opens, else the defaults hold.
void loadSettings(Settings& settings, DosFile& dos);
void saveSettings(const Settings& settings, DosFile& dos);

}  // namespace keldora

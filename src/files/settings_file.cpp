#include "files/settings_file.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace keldora {

namespace {

// Reads straight into a field's bytes from the least significant one up: a short read fills
// only the low bytes and leaves the others as they were.
template <class Field>
void readField(DosFile& dos, FileHandle handle, Field& field) {
    using Unsigned = std::make_unsigned_t<Field>;
    std::array<std::byte, sizeof(Field)> bytes{};
    auto value = static_cast<Unsigned>(field);
    for (std::size_t i = 0; i < sizeof(Field); ++i) {
        bytes[i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
    }
    readBytes(dos, handle, bytes);
    value = 0;
    for (std::size_t i = 0; i < sizeof(Field); ++i) {
        value = static_cast<Unsigned>(value | (static_cast<Unsigned>(bytes[i]) << (8 * i)));
    }
    field = static_cast<Field>(value);
}

template <class Field>
void writeField(DosFile& dos, FileHandle handle, Field field) {
    using Unsigned = std::make_unsigned_t<Field>;
    std::array<std::byte, sizeof(Field)> bytes{};
    const auto value = static_cast<Unsigned>(field);
    for (std::size_t i = 0; i < sizeof(Field); ++i) {
        bytes[i] = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
    }
    writeBytes(dos, handle, bytes);
}

}  // namespace

void loadSettings(Settings& settings, DosFile& dos) {
    const bool exists = fileExists(dos, kSettingsFileName);
    // A search that failed says nothing of the file: it is read if it opens, so that the save
    // at shutdown does not put the defaults over the operator's settings.
    const bool searchFailed = !exists && dos.lastDosError != 0;
    if (!exists && !searchFailed) {
        settings = kDefaultSettings;
        return;
    }
    const FileHandle handle = openFile(dos, kSettingsFileName);
    if (searchFailed && handle == kNoFile) {
        settings = kDefaultSettings;
        return;
    }
    settings = Settings{};  // the reads fill zeroed fields
    readField(dos, handle, settings.timeBase);
    readField(dos, handle, settings.letterPause);
    readField(dos, handle, settings.wordSpacing);
    readField(dos, handle, settings.flagMeter);
    closeFile(dos, handle);
}

void saveSettings(const Settings& settings, DosFile& dos) {
    createFile(dos, kSettingsFileName);
    const FileHandle handle = openFile(dos, kSettingsFileName);
    writeField(dos, handle, settings.timeBase);
    writeField(dos, handle, settings.letterPause);
    writeField(dos, handle, settings.wordSpacing);
    writeField(dos, handle, settings.flagMeter);
    closeFile(dos, handle);
}

}  // namespace keldora

/*
 * Turns the four settings into an untagged little-endian record and back, through file calls that
 * report in lastDosError and lastFailure. Loading puts the defaults in place first, then reads
 * field by field and stops at the first one that does not arrive whole. Saving packs the fields in
 * memory and hands them over in a single replaceFile call. Both directions must take the fields in
 * the same order, since only position tells them apart.
 */
#include "files/settings_file.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace keldora {

namespace {

constexpr std::size_t kRecordBytes = 10;
// The number readBytes leaves in lastDosError when fewer bytes arrive than asked; it must agree
// with the condition table in dos_file.cpp.
constexpr std::uint16_t kShortReadError = 62;

enum class FieldRead : std::uint8_t { whole, cut, failed };

// Reads a field's bytes from the least significant one up. A field that the file does not hold
// whole keeps the value it has (its default).
template <class Field>
FieldRead readField(DosFile& dos, FileHandle handle, Field& field) {
    using Unsigned = std::make_unsigned_t<Field>;
    std::array<std::byte, sizeof(Field)> bytes{};
    readBytes(dos, handle, bytes);
    // Tested ahead of the general check, because a short read is a non-zero error too.
    if (dos.lastDosError == kShortReadError) {
        return FieldRead::cut;
    }
    if (dos.lastDosError != 0) {
        return FieldRead::failed;
    }
    Unsigned value = 0;
    for (std::size_t i = 0; i < sizeof(Field); ++i) {
        // Bytes 0x34, 0x12 give 0x34 | 0x1200 = 0x1234.
        value = static_cast<Unsigned>(value | (static_cast<Unsigned>(bytes[i]) << (8 * i)));
    }
    field = static_cast<Field>(value);
    return FieldRead::whole;
}

// Returns the position just past the field, so that calls chain; the caller provides room for
// sizeof(Field) bytes.
template <class Field>
std::byte* putField(std::byte* out, Field field) {
    using Unsigned = std::make_unsigned_t<Field>;
    const auto value = static_cast<Unsigned>(field);
    for (std::size_t i = 0; i < sizeof(Field); ++i) {
        *out++ = static_cast<std::byte>((value >> (8 * i)) & 0xFF);
    }
    return out;
}

SettingsLoad refusedLoad(Settings& settings, const DosFile& dos) {
    settings = kDefaultSettings;
    return {SettingsSource::refused, kDefaultSettings, dos.lastDosError, dos.lastFailure};
}

}  // namespace

SettingsLoad loadSettings(Settings& settings, DosFile& dos) {
    settings = kDefaultSettings;
    // A search that failed (an entry that is no regular file, say) says nothing for sure: the
    // open that follows decides.
    if (!fileExists(dos, kSettingsFileName) && dos.lastDosError == 0) {
        return {};
    }
    const FileHandle handle = openFile(dos, kSettingsFileName, OpenMode::readOnly);
    if (handle == kNoFile) {
        // An entry missing at the open means defaults, not a refusal, whatever the search
        // answered.
        if (dos.lastFailure == FsError::notFound) {
            return {};
        }
        return refusedLoad(settings, dos);
    }
    SettingsLoad load{SettingsSource::file, kDefaultSettings, 0, FsError::none};
    FieldRead read = readField(dos, handle, settings.timeBase);
    if (read == FieldRead::whole) {
        read = readField(dos, handle, settings.letterPause);
    }
    if (read == FieldRead::whole) {
        read = readField(dos, handle, settings.wordSpacing);
    }
    if (read == FieldRead::whole) {
        read = readField(dos, handle, settings.flagMeter);
    }
    if (read == FieldRead::failed) {
        // Built before closeFile, which resets lastDosError and lastFailure. Fields already read
        // go back to their defaults as well.
        const SettingsLoad refused = refusedLoad(settings, dos);
        closeFile(dos, handle);
        return refused;
    }
    closeFile(dos, handle);
    load.source = read == FieldRead::cut ? SettingsSource::shortFile : SettingsSource::file;
    load.loaded = settings;
    return load;
}

SaveResult saveSettings(const Settings& settings, DosFile& dos) {
    std::array<std::byte, kRecordBytes> record{};
    std::byte* out = record.data();
    out = putField(out, settings.timeBase);
    out = putField(out, settings.letterPause);
    out = putField(out, settings.wordSpacing);
    putField(out, settings.flagMeter);
    replaceFile(dos, kSettingsFileName, record);
    if (dos.lastDosError == 0) {
        return SaveResult::saved;
    }
    return dos.lastFailure == FsError::readOnly ? SaveResult::readOnly : SaveResult::failed;
}

}  // namespace keldora

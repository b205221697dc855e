// MS-DOS handle file services over a FileSystem: every failure lands in lastDosError,
// nothing ever ends the process or asks the operator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace keldora {

class FileSystem;
enum class FsError : std::uint8_t;

using FileHandle = std::int16_t;
inline constexpr FileHandle kNoFile = -1;

struct DosFile {
    FileSystem* fs = nullptr;
    std::uint16_t lastDosError = 0;
};

// True exactly when a file (not a directory) of that name exists; names match without regard
// to case.
bool fileExists(DosFile& dos, std::string_view name);
// A new empty file, or an existing one cut to length 0; no handle stays open.
void createFile(DosFile& dos, std::string_view name);
// An existing file open for reading and writing at position 0, or kNoFile.
FileHandle openFile(DosFile& dos, std::string_view name);
void closeFile(DosFile& dos, FileHandle handle);
// Reads up to dest.size() bytes (a 16-bit count) into the front of dest.
void readBytes(DosFile& dos, FileHandle handle, std::span<std::byte> dest);
void writeBytes(DosFile& dos, FileHandle handle, std::span<const std::byte> source);
void writeString(DosFile& dos, FileHandle handle, std::string_view text);
// The length in bytes, or -1; the position is unchanged.
std::int32_t fileLength(DosFile& dos, FileHandle handle);
void seekFile(DosFile& dos, FileHandle handle, std::int32_t position);

// The error number of a condition code; every code above 33 counts as 33.
std::uint16_t conditionErrorNumber(std::uint16_t condition);
// The error number of a device-error code; every code from 13 up gives 127.
std::uint16_t deviceErrorNumber(std::uint16_t code);
// The error number that a failure of the file system records in lastDosError.
std::uint16_t dosErrorNumber(FsError error);

}  // namespace keldora

// MS-DOS handle file services over a FileSystem: every failure lands in lastDosError,
// nothing ever ends the process or asks the operator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace keldora {

class FileSystem;
enum class FsError : std::uint8_t;

using FileHandle = std::int16_t;
inline constexpr FileHandle kNoFile = -1;

struct DosFile {
    FileSystem* fs = nullptr;
    std::uint16_t lastDosError = 0;
    // The file system's failure behind lastDosError; none when the services' own check failed
    // (a short write, a bad name) or nothing did.
    FsError lastFailure{};
};

// How openFile opens an existing file.
enum class OpenMode : std::uint8_t {
    readWrite,  // reading and writing at position 0; a read-only file is refused
    readOnly,   // reading only at position 0; a read-only file opens
    append,     // writing only, every write at the end whatever else writes there; a file is
                // created empty when no entry of that name exists
};

// True exactly when a file (not a directory) of that name exists; names match without regard
// to case.
bool fileExists(DosFile& dos, std::string_view name);
// A new empty file, or an existing one cut to length 0; no handle stays open.
void createFile(DosFile& dos, std::string_view name);
// An existing file opened as `mode` says (for reading and writing at position 0 by default),
// or kNoFile.
FileHandle openFile(DosFile& dos, std::string_view name, OpenMode mode = OpenMode::readWrite);
void closeFile(DosFile& dos, FileHandle handle);
// Reads up to dest.size() bytes (a 16-bit count) into the front of dest.
void readBytes(DosFile& dos, FileHandle handle, std::span<std::byte> dest);
void writeBytes(DosFile& dos, FileHandle handle, std::span<const std::byte> source);
void writeString(DosFile& dos, FileHandle handle, std::string_view text);
// The length in bytes, or -1; the position is unchanged. Lengths and positions are 64-bit.
std::int64_t fileLength(DosFile& dos, FileHandle handle);
void seekFile(DosFile& dos, FileHandle handle, std::int64_t position);
// Makes `bytes` the file's whole content in one step: afterwards it holds either the old
// content or the new one. A read-only file is refused with 87, and no handle stays open.
void replaceFile(DosFile& dos, std::string_view name, std::span<const std::byte> bytes);

// The error number of a condition code; every code above 33 counts as 33.
std::uint16_t conditionErrorNumber(std::uint16_t condition);
// The error number of a device-error code; every code from 13 up gives 127.
std::uint16_t deviceErrorNumber(std::uint16_t code);
// The error number that a failure of the file system records in lastDosError.
std::uint16_t dosErrorNumber(FsError error);
// A failure in a few English words for a report, with its error number: "input/output error,
// error 57". `failure` is the file system's (none for the services' own conditions).
std::string describeDosError(std::uint16_t number, FsError failure);
// The same for the last operation of `dos`.
std::string describeDosError(const DosFile& dos);

}  // namespace keldora

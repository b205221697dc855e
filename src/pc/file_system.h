// The file operations under DosFile, one virtual call each, with one platform-neutral error enum.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "pc/dos_file.h"

namespace keldora {

// Why an operation failed. DosFile turns each value into an error number (dosErrorNumber).
enum class FsError : std::uint8_t {
    none,
    notFound,      // no entry of that name
    noMoreFiles,   // an entry of that name exists but is not a regular file (find only)
    pathNotFound,  // a folder of the path is missing or is not a folder
    tooManyOpen,   // no descriptor left
    accessDenied,  // permission refused, a read-only file opened, a folder opened as a file
    badHandle,     // not a handle that is open in this file system
    outOfMemory,
    invalid,            // a request the file cannot take: a negative position, a seek on a pipe
    badName,            // a name the file system cannot hold
    diskFull,           // no room for the bytes of a write
    directoryFull,      // no room for a new entry
    readOnly,           // create refused: the existing file of that name is read-only
    lockViolation,      // a lock held elsewhere
    sharingViolation,   // the file is busy elsewhere
    writeProtected,     // the medium is read-only (device error)
    deviceUnavailable,  // no such device (device error)
    notReady,           // the device does not answer (device error)
    mediaError,         // the medium is of a kind the device cannot read (device error)
    ioError,            // the device failed (device error)
    other,              // anything else
};

inline constexpr std::size_t kFsErrorCount = static_cast<std::size_t>(FsError::other) + 1;

enum class SeekFrom : std::uint8_t { start, current, end };

// A value, meaningful only when `error` is FsError::none.
template <class T>
struct FsResult {
    T value{};
    FsError error = FsError::none;
};

// Names are the caller's bytes (1 to 78 of them, checked by DosFile); a handle is one this file
// system handed out, never 0 to 4.
class FileSystem {
public:
    virtual ~FileSystem() = default;

    // none when a regular file of that name exists, notFound when no entry of that name does,
    // noMoreFiles when the entry is something else (a folder, a device).
    virtual FsError find(std::string_view name) = 0;
    // A new empty file, or the existing one cut to length 0, open for reading and writing.
    virtual FsResult<FileHandle> create(std::string_view name) = 0;
    // An existing file open for reading and writing at position 0; never created or cut.
    virtual FsResult<FileHandle> open(std::string_view name) = 0;
    virtual FsError close(FileHandle handle) = 0;
    // Bytes read into the front of `dest`; fewer than asked at the end of the file.
    virtual FsResult<std::size_t> read(FileHandle handle, std::span<std::byte> dest) = 0;
    // Bytes written from the front of `source`; fewer than asked when the medium is full.
    virtual FsResult<std::size_t> write(FileHandle handle, std::span<const std::byte> source) = 0;
    // The new position in bytes from the start of the file.
    virtual FsResult<std::int64_t> seek(FileHandle handle, std::int64_t offset, SeekFrom from) = 0;
};

}  // namespace keldora

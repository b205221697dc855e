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
    notRegularFile,     // open, create or replace refused: a link, a folder, a FIFO, a device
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

    // none when a regular file of that name exists (a link to one counts), notFound when no
    // entry of that name does, noMoreFiles when the entry is something else (a folder, a
    // device, a link that leads nowhere).
    virtual FsError find(std::string_view name) = 0;
    // A new empty file, or the existing one cut to length 0, open for reading and writing.
    // Create, open and replace never go through a link: a link or any other entry that is not
    // a regular file is refused with notRegularFile, and nothing is created where it points.
    virtual FsResult<FileHandle> create(std::string_view name) = 0;
    // An existing file opened as `mode` says; never cut. Only OpenMode::append creates it.
    virtual FsResult<FileHandle> open(std::string_view name, OpenMode mode) = 0;
    virtual FsError close(FileHandle handle) = 0;
    // Bytes read into the front of `dest`; fewer than asked at the end of the file.
    virtual FsResult<std::size_t> read(FileHandle handle, std::span<std::byte> dest) = 0;
    // Bytes written from the front of `source`; fewer than asked when the medium is full.
    virtual FsResult<std::size_t> write(FileHandle handle, std::span<const std::byte> source) = 0;
    // The new position in bytes from the start of the file.
    virtual FsResult<std::int64_t> seek(FileHandle handle, std::int64_t offset, SeekFrom from) = 0;
    // Makes `bytes` the whole content of the file of that name in one step, so that whatever
    // happens the file holds either its old content or the new one, never a mix: a new file
    // when none exists. Refused with readOnly for a read-only file and notRegularFile for an
    // entry that is not a regular file; on any failure the old file is as it was.
    virtual FsError replace(std::string_view name, std::span<const std::byte> bytes) = 0;
};

}  // namespace keldora

#include "pc/dos_file.h"

#include <array>
#include <cassert>
#include <limits>
#include <string>

#include "pc/file_system.h"

namespace keldora {

namespace {

constexpr std::size_t kMaxNameBytes = 78;

// The condition codes that the services raise themselves.
constexpr std::uint16_t kBadHandleCondition = 6;
constexpr std::uint16_t kBadNameCondition = 19;
constexpr std::uint16_t kShortWriteCondition = 21;
constexpr std::uint16_t kShortReadCondition = 23;
constexpr std::uint16_t kZeroCountCondition = 27;
constexpr std::uint16_t kOtherCondition = 33;

// Error number of each condition code, 0 to 33.
constexpr std::array<std::uint16_t, kOtherCondition + 1> kConditionErrors = {
    0,    // 0  no failure
    127,  // 1  invalid function
    53,   // 2  file not found
    76,   // 3  path not found
    78,   // 4  no handle left
    75,   // 5  access denied
    52,   // 6  invalid handle, or one the services refuse
    127,  // 7  memory control blocks destroyed
    127,  // 8  insufficient memory
    127,  // 9  invalid memory block address
    127,  // 10 invalid environment
    127,  // 11 invalid format
    127,  // 12 invalid access code
    127,  // 13 invalid data
    127,  // 14 reserved
    77,   // 15 invalid drive
    75,   // 16 attempt to remove the current directory
    74,   // 17 not the same device
    53,   // 18 no more files
    64,   // 19 name empty or longer than 78 bytes
    58,   // 20 access denied and a file of that name exists
    61,   // 21 fewer bytes written than asked
    67,   // 22 create refused, no file of that name (directory full)
    62,   // 23 fewer bytes read than asked
    80,   // 24
    81,   // 25
    82,   // 26
    83,   // 27 a count of zero, or an empty string to write
    84,   // 28
    73,   // 29 function not supported
    85,   // 30 lock violation
    86,   // 31 sharing violation
    87,   // 32 create refused, the existing file is read-only
    127,  // 33 any other code
};

// Error number of each device-error code, 0 to 12.
constexpr std::array<std::uint16_t, 13> kDeviceErrors = {
    70,  // 0  write-protected medium
    68,  // 1  unit not recognised
    71,  // 2  drive not ready
    57,  // 3  command not recognised
    57,  // 4  data error
    57,  // 5  bad request structure length
    57,  // 6  seek error
    72,  // 7  media type not recognised
    57,  // 8  sector not found
    27,  // 9  printer out of paper
    25,  // 10 write fault
    57,  // 11 read fault
    57,  // 12 general failure
};
constexpr std::uint16_t kOtherDeviceError = 127;

// Which table, and which row of it, each failure of the file system goes through.
struct FsErrorRow {
    FsError error;
    bool device;
    std::uint16_t code;
};

constexpr std::array<FsErrorRow, kFsErrorCount> kFsErrorRows = {{
    {FsError::none, false, 0},
    {FsError::notFound, false, 2},
    {FsError::noMoreFiles, false, 18},
    {FsError::pathNotFound, false, 3},
    {FsError::tooManyOpen, false, 4},
    {FsError::accessDenied, false, 5},
    {FsError::badHandle, false, 6},
    {FsError::outOfMemory, false, 8},
    {FsError::invalid, false, 1},
    {FsError::badName, false, 19},
    {FsError::diskFull, false, 21},
    {FsError::directoryFull, false, 22},
    {FsError::readOnly, false, 32},
    {FsError::lockViolation, false, 30},
    {FsError::sharingViolation, false, 31},
    {FsError::writeProtected, true, 0},
    {FsError::deviceUnavailable, true, 1},
    {FsError::notReady, true, 2},
    {FsError::mediaError, true, 7},
    {FsError::ioError, true, 12},
    {FsError::notRegularFile, false, 5},  // access denied, as DOS answers for a folder
    {FsError::other, false, kOtherCondition},
}};

constexpr bool rowsInEnumOrder() {
    for (std::size_t i = 0; i < kFsErrorRows.size(); ++i) {
        if (static_cast<std::size_t>(kFsErrorRows[i].error) != i) {
            return false;
        }
    }
    return true;
}
static_assert(rowsInEnumOrder(), "one row per FsError, in the enum's order");

void recordCondition(DosFile& dos, std::uint16_t condition) {
    dos.lastDosError = conditionErrorNumber(condition);
}

void recordFailure(DosFile& dos, FsError error) {
    dos.lastDosError = dosErrorNumber(error);
    dos.lastFailure = error;
}

// Every operation starts from a clean error.
FileSystem& beginOperation(DosFile& dos) {
    assert(dos.fs != nullptr);
    dos.lastDosError = 0;
    dos.lastFailure = FsError::none;
    return *dos.fs;
}

// A few words for each failure of the file system, in the enum's order.
constexpr std::array<std::string_view, kFsErrorCount> kFsErrorWords = {
    "no failure",
    "no such file",
    "not a regular file",
    "no such folder",
    "too many open files",
    "permission denied",
    "bad handle",
    "out of memory",
    "invalid request",
    "bad file name",
    "disk full or file size limit reached",
    "no room for a new file",
    "the file is read-only",
    "locked by another program",
    "in use by another program",
    "read-only file system",
    "device unavailable",
    "device not ready",
    "unreadable medium",
    "input/output error",
    "a link or not a regular file",
    "failure",
};

// The same for the error numbers that the services record of their own.
struct NumberWords {
    std::uint16_t number;
    std::string_view words;
};
constexpr std::array<NumberWords, 5> kConditionWords = {{
    {52, "bad handle"},
    {61, "short write, disk full"},
    {62, "short read"},
    {64, "bad file name"},
    {83, "nothing to transfer"},
}};

bool nameFits(DosFile& dos, std::string_view name) {
    if (name.empty() || name.size() > kMaxNameBytes) {
        recordCondition(dos, kBadNameCondition);
        return false;
    }
    return true;
}

}  // namespace

std::uint16_t conditionErrorNumber(std::uint16_t condition) {
    return kConditionErrors[condition < kOtherCondition ? condition : kOtherCondition];
}

std::uint16_t deviceErrorNumber(std::uint16_t code) {
    return code < kDeviceErrors.size() ? kDeviceErrors[code] : kOtherDeviceError;
}

std::uint16_t dosErrorNumber(FsError error) {
    const FsErrorRow& row = kFsErrorRows[static_cast<std::size_t>(error)];
    return row.device ? deviceErrorNumber(row.code) : conditionErrorNumber(row.code);
}

std::string describeDosError(std::uint16_t number, FsError failure) {
    std::string_view words = "failure";
    if (failure != FsError::none) {
        words = kFsErrorWords[static_cast<std::size_t>(failure)];
    } else {
        for (const NumberWords& row : kConditionWords) {
            if (row.number == number) {
                words = row.words;
            }
        }
    }
    std::string text(words);
    text += ", error ";
    text += std::to_string(number);
    return text;
}

std::string describeDosError(const DosFile& dos) {
    return describeDosError(dos.lastDosError, dos.lastFailure);
}

bool fileExists(DosFile& dos, std::string_view name) {
    FileSystem& fs = beginOperation(dos);
    if (!nameFits(dos, name)) {
        return false;
    }
    const FsError error = fs.find(name);
    if (error == FsError::none) {
        return true;
    }
    // "No such file" is an answer, not a failure; anything else is recorded.
    if (error != FsError::notFound) {
        recordFailure(dos, error);
    }
    return false;
}

void createFile(DosFile& dos, std::string_view name) {
    FileSystem& fs = beginOperation(dos);
    if (!nameFits(dos, name)) {
        return;
    }
    const FsResult<FileHandle> created = fs.create(name);
    if (created.error != FsError::none) {
        recordFailure(dos, created.error);
        return;
    }
    // The file is there and empty; a failure to close it changes nothing for the caller.
    static_cast<void>(fs.close(created.value));
}

FileHandle openFile(DosFile& dos, std::string_view name, OpenMode mode) {
    FileSystem& fs = beginOperation(dos);
    if (!nameFits(dos, name)) {
        return kNoFile;
    }
    const FsResult<FileHandle> opened = fs.open(name, mode);
    if (opened.error != FsError::none) {
        recordFailure(dos, opened.error);
        return kNoFile;
    }
    return opened.value;
}

void closeFile(DosFile& dos, FileHandle handle) {
    FileSystem& fs = beginOperation(dos);
    // The standard handles 0 to 4 are never released; compared without sign, -1 is not one.
    if (static_cast<std::uint16_t>(handle) <= 4) {
        recordCondition(dos, kBadHandleCondition);
        return;
    }
    const FsError error = fs.close(handle);
    if (error != FsError::none) {
        recordFailure(dos, error);
    }
}

void readBytes(DosFile& dos, FileHandle handle, std::span<std::byte> dest) {
    FileSystem& fs = beginOperation(dos);
    assert(dest.size() <= std::numeric_limits<std::uint16_t>::max());
    if (dest.empty()) {
        recordCondition(dos, kZeroCountCondition);
        return;
    }
    const FsResult<std::size_t> got = fs.read(handle, dest);
    if (got.error != FsError::none) {
        recordFailure(dos, got.error);
    } else if (got.value < dest.size()) {
        recordCondition(dos, kShortReadCondition);
    }
}

void writeBytes(DosFile& dos, FileHandle handle, std::span<const std::byte> source) {
    FileSystem& fs = beginOperation(dos);
    assert(source.size() <= std::numeric_limits<std::uint16_t>::max());
    if (source.empty()) {
        recordCondition(dos, kZeroCountCondition);
        return;
    }
    const FsResult<std::size_t> put = fs.write(handle, source);
    if (put.error != FsError::none) {
        recordFailure(dos, put.error);
    } else if (put.value < source.size()) {
        recordCondition(dos, kShortWriteCondition);
    }
}

void writeString(DosFile& dos, FileHandle handle, std::string_view text) {
    writeBytes(dos, handle, std::as_bytes(std::span(text.data(), text.size())));
}

std::int64_t fileLength(DosFile& dos, FileHandle handle) {
    FileSystem& fs = beginOperation(dos);
    const FsResult<std::int64_t> here = fs.seek(handle, 0, SeekFrom::current);
    if (here.error != FsError::none) {
        recordFailure(dos, here.error);
        return -1;
    }
    const FsResult<std::int64_t> end = fs.seek(handle, 0, SeekFrom::end);
    if (end.error != FsError::none) {
        recordFailure(dos, end.error);
        return -1;
    }
    const FsResult<std::int64_t> back = fs.seek(handle, here.value, SeekFrom::start);
    if (back.error != FsError::none) {
        recordFailure(dos, back.error);
        return -1;
    }
    return end.value;
}

void seekFile(DosFile& dos, FileHandle handle, std::int64_t position) {
    FileSystem& fs = beginOperation(dos);
    if (handle == 0) {
        recordCondition(dos, kBadHandleCondition);
        return;
    }
    const FsResult<std::int64_t> moved = fs.seek(handle, position, SeekFrom::start);
    if (moved.error != FsError::none) {
        recordFailure(dos, moved.error);
    }
}

void replaceFile(DosFile& dos, std::string_view name, std::span<const std::byte> bytes) {
    FileSystem& fs = beginOperation(dos);
    if (!nameFits(dos, name)) {
        return;
    }
    const FsError error = fs.replace(name, bytes);
    if (error != FsError::none) {
        recordFailure(dos, error);
    }
}

}  // namespace keldora

// DosFile's files over POSIX, relative to one folder: names match without regard to case,
// handles are the system's own descriptors, 5 and up, and no file is opened, created or replaced
// through a symbolic link.
#pragma once

#include <filesystem>
#include <vector>

#include "pc/file_system.h"

namespace keldora {

class PosixFileSystem final : public FileSystem {
public:
    // Names are relative to `folder` (the current directory by default), fixed at construction.
    // A folder that cannot be opened makes every operation fail with the reason.
    explicit PosixFileSystem(const std::filesystem::path& folder = ".");
    // Closes the handles still open.
    ~PosixFileSystem() override;
    PosixFileSystem(const PosixFileSystem&) = delete;
    PosixFileSystem& operator=(const PosixFileSystem&) = delete;

    FsError find(std::string_view name) override;
    FsResult<FileHandle> create(std::string_view name) override;
    FsResult<FileHandle> open(std::string_view name, OpenMode mode) override;
    FsError close(FileHandle handle) override;
    FsResult<std::size_t> read(FileHandle handle, std::span<std::byte> dest) override;
    FsResult<std::size_t> write(FileHandle handle, std::span<const std::byte> source) override;
    FsResult<std::int64_t> seek(FileHandle handle, std::int64_t offset, SeekFrom from) override;
    FsError replace(std::string_view name, std::span<const std::byte> bytes) override;

private:
    bool owns(FileHandle handle) const;
    FsResult<FileHandle> adopt(int descriptor);

    int folder_ = -1;
    FsError folderError_ = FsError::none;
    // The descriptors this file system opened and has not closed. Any other number is refused,
    // so a stray handle never reaches the process's own descriptors or another instance's.
    std::vector<FileHandle> handles_;
};

// The failure an errno value stands for (the table is in the source file).
FsError fsErrorFromErrno(int errnoValue);
// The same for a refused create, where a full medium means no room for the new entry.
FsError createErrorFromErrno(int errnoValue);

}  // namespace keldora

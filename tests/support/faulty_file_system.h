// A FileSystem in front of another that counts the operations and fails the chosen ones, for
// tests that sweep a fault over every file operation of a run.
#pragma once

#include <cstdint>
#include <vector>

#include "pc/file_system.h"

namespace keldora::test {

enum class FsOperation : std::uint8_t { find, create, open, close, read, write, seek, replace };

class FaultyFileSystem final : public FileSystem {
public:
    explicit FaultyFileSystem(FileSystem& inner) : inner_(inner) {}

    // Fails operation number `n` (counted from 1 since construction) with `error`, and every
    // one after it too when `fromThenOn`. A failed operation never reaches the inner system.
    void failAt(std::uint64_t n, FsError error, bool fromThenOn = false);
    // Lets every later operation through.
    void heal() { failFrom_ = 0; }

    std::uint64_t operations() const { return calls_.size(); }
    std::uint64_t failures() const { return failures_; }
    // Every operation asked so far, in order, failed ones included.
    const std::vector<FsOperation>& calls() const { return calls_; }

    FsError find(std::string_view name) override;
    FsResult<FileHandle> create(std::string_view name) override;
    FsResult<FileHandle> open(std::string_view name, OpenMode mode) override;
    FsError close(FileHandle handle) override;
    FsResult<std::size_t> read(FileHandle handle, std::span<std::byte> dest) override;
    FsResult<std::size_t> write(FileHandle handle, std::span<const std::byte> source) override;
    FsResult<std::int64_t> seek(FileHandle handle, std::int64_t offset, SeekFrom from) override;
    FsError replace(std::string_view name, std::span<const std::byte> bytes) override;

private:
    // Counts one operation; the error it fails with, or FsError::none to let it through.
    FsError count(FsOperation operation);

    FileSystem& inner_;
    std::vector<FsOperation> calls_;
    std::uint64_t failFrom_ = 0;  // 0: nothing fails
    bool fromThenOn_ = false;
    FsError error_ = FsError::none;
    std::uint64_t failures_ = 0;
};

}  // namespace keldora::test

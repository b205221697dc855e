/*
 * Passes file operations on to an inner file system, or answers them with a chosen error instead.
 * Each operation first goes through count(), which records it, numbers it and decides whether it
 * fails, so all kinds share one numbering. A run without faults thus shows how many operations a
 * sweep has to cover.
 */
#include "support/faulty_file_system.h"

namespace keldora::test {

// Replaces any earlier choice. Numbers already used still count: after 10 operations, n = 11 hits
// the next one, while n = 5 fails something only with fromThenOn.
void FaultyFileSystem::failAt(std::uint64_t n, FsError error, bool fromThenOn) {
    failFrom_ = n;
    error_ = error;
    fromThenOn_ = fromThenOn;
}

FsError FaultyFileSystem::count(FsOperation operation) {
    // Recorded before the decision, so a failed operation uses up a number too: with n = 3 alone,
    // the third fails and the fourth passes.
    calls_.push_back(operation);
    const std::uint64_t number = calls_.size();
    const bool fails =
        failFrom_ != 0 && (number == failFrom_ || (fromThenOn_ && number > failFrom_));
    if (!fails) {
        return FsError::none;
    }
    ++failures_;
    return error_;
}

FsError FaultyFileSystem::find(std::string_view name) {
    const FsError fault = count(FsOperation::find);
    return fault != FsError::none ? fault : inner_.find(name);
}

FsResult<FileHandle> FaultyFileSystem::create(std::string_view name) {
    const FsError fault = count(FsOperation::create);
    return fault != FsError::none ? FsResult<FileHandle>{kNoFile, fault} : inner_.create(name);
}

FsResult<FileHandle> FaultyFileSystem::open(std::string_view name, OpenMode mode) {
    const FsError fault = count(FsOperation::open);
    return fault != FsError::none ? FsResult<FileHandle>{kNoFile, fault} : inner_.open(name, mode);
}

FsError FaultyFileSystem::close(FileHandle handle) {
    const FsError fault = count(FsOperation::close);
    // On a fault the inner handle stays open, since the inner close is not called.
    return fault != FsError::none ? fault : inner_.close(handle);
}

FsResult<std::size_t> FaultyFileSystem::read(FileHandle handle, std::span<std::byte> dest) {
    const FsError fault = count(FsOperation::read);
    return fault != FsError::none ? FsResult<std::size_t>{0, fault} : inner_.read(handle, dest);
}

FsResult<std::size_t> FaultyFileSystem::write(FileHandle handle,
                                              std::span<const std::byte> source) {
    const FsError fault = count(FsOperation::write);
    return fault != FsError::none ? FsResult<std::size_t>{0, fault} : inner_.write(handle, source);
}

FsResult<std::int64_t> FaultyFileSystem::seek(FileHandle handle, std::int64_t offset,
                                              SeekFrom from) {
    const FsError fault = count(FsOperation::seek);
    return fault != FsError::none ? FsResult<std::int64_t>{0, fault}
                                  : inner_.seek(handle, offset, from);
}

FsError FaultyFileSystem::replace(std::string_view name, std::span<const std::byte> bytes) {
    const FsError fault = count(FsOperation::replace);
    return fault != FsError::none ? fault : inner_.replace(name, bytes);
}

}  // namespace keldora::test

// A FileSystem of files held as byte strings in memory, for tests and fuzz targets that go
// through DosFile without touching the disk: exact names, handles from 5 up, read-only files,
// the three open modes, whole-file replacement, and a medium that holds only so many bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "pc/file_system.h"

namespace keldora::test {

// Keeps two maps that a test may fill and read directly, file contents by name and read-only marks
// by name, and a private table of open handles. create and open both end in adopt, which enters a
// name, a position and a mode in that table; read, write and seek look the handle up and reach the
// bytes through the stored name. Two handles on one name therefore share the bytes but not the
// position. find and replace work by name alone and leave the handle table as it is.
class MemoryFileSystem final : public FileSystem {
public:
    std::map<std::string, std::string, std::less<>> files;
    // A name absent from this map counts as writable, as does one mapped to false.
    std::map<std::string, bool, std::less<>> readOnly;
    std::size_t capacity = 1 << 20;  // bytes the medium holds over all files

    FsError find(std::string_view name) override {
        return files.find(name) != files.end() ? FsError::none : FsError::notFound;
    }
    FsResult<FileHandle> create(std::string_view name) override {
        if (isReadOnly(name)) {
            return {kNoFile, FsError::readOnly};
        }
        // operator[] makes a missing file and clear() empties an existing one, so both cases start
        // at length 0.
        files[std::string(name)].clear();
        return adopt(name);
    }
    FsResult<FileHandle> open(std::string_view name, OpenMode mode) override {
        if (files.find(name) == files.end()) {
            if (mode != OpenMode::append) {
                return {kNoFile, FsError::notFound};
            }
            files[std::string(name)];
        }
        // The mark matters only to modes that can write, so a marked file still opens for reading.
        if (mode != OpenMode::readOnly && isReadOnly(name)) {
            return {kNoFile, FsError::accessDenied};
        }
        return adopt(name, mode);
    }
    FsError close(FileHandle handle) override {
        // erase gives the number of entries removed, so closing a handle twice yields badHandle
        // the second time.
        return open_.erase(handle) == 1 ? FsError::none : FsError::badHandle;
    }
    FsResult<std::size_t> read(FileHandle handle, std::span<std::byte> dest) override {
        const auto it = open_.find(handle);
        if (it == open_.end()) {
            return {0, FsError::badHandle};
        }
        const std::string& bytes = files[it->second.name];
        std::size_t got = 0;
        // Ends at whichever runs out first: with 10 bytes and position 8, a larger dest gets 2,
        // and the next read gives 0 without an error.
        while (got < dest.size() && it->second.position < bytes.size()) {
            dest[got++] = static_cast<std::byte>(bytes[it->second.position++]);
        }
        return {got, FsError::none};
    }
    FsResult<std::size_t> write(FileHandle handle, std::span<const std::byte> source) override {
        const auto it = open_.find(handle);
        if (it == open_.end()) {
            return {0, FsError::badHandle};
        }
        if (it->second.mode == OpenMode::readOnly) {
            return {0, FsError::accessDenied};
        }
        std::string& bytes = files[it->second.name];
        // Append goes to the current end on every write, whatever an earlier seek set or another
        // handle added.
        if (it->second.mode == OpenMode::append) {
            it->second.position = bytes.size();
        }
        std::size_t put = 0;
        for (; put < source.size(); ++put) {
            // Only a byte that lengthens the file needs room, so overwriting still works on a full
            // medium.
            if (it->second.position >= bytes.size() && used() >= capacity) {
                break;
            }
            if (it->second.position >= bytes.size()) {
                // After a seek past the end the gap becomes zeros: length 4 and position 6 give
                // length 7, with bytes 4 and 5 zero.
                bytes.resize(it->second.position + 1, '\0');
            }
            bytes[it->second.position++] = static_cast<char>(source[put]);
        }
        // A short write shows only in its count: 5 bytes appended with room for 3 return 3 and no
        // error. An empty source returns 0 and no error.
        if (put == 0 && !source.empty()) {
            return {0, FsError::diskFull};
        }
        return {put, FsError::none};
    }
    FsResult<std::int64_t> seek(FileHandle handle, std::int64_t offset, SeekFrom from) override {
        const auto it = open_.find(handle);
        if (it == open_.end()) {
            return {0, FsError::badHandle};
        }
        std::int64_t base = 0;
        if (from == SeekFrom::current) {
            base = static_cast<std::int64_t>(it->second.position);
        } else if (from == SeekFrom::end) {
            base = static_cast<std::int64_t>(files[it->second.name].size()) + extraLength;
        }
        // Checked before the position is stored, so a refused seek moves nothing. Positions past
        // the end are accepted.
        if (base + offset < 0) {
            return {0, FsError::invalid};
        }
        it->second.position = static_cast<std::size_t>(base + offset);
        return {base + offset, FsError::none};
    }

    FsError replace(std::string_view name, std::span<const std::byte> bytes) override {
        const auto it = files.find(name);
        if (it != files.end() && isReadOnly(name)) {
            return FsError::readOnly;
        }
        const std::size_t old = it != files.end() ? it->second.size() : 0;
        // The old contents make room for the new: at capacity 100 with 90 used, 30 of them here,
        // 40 bytes just fit (90 - 30 + 40). A refusal leaves the old contents whole.
        if (used() - old + bytes.size() > capacity) {
            return FsError::diskFull;
        }
        files[std::string(name)].assign(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return FsError::none;
    }

    // Throws std::out_of_range for a handle that is not open.
    std::size_t position(FileHandle handle) const { return open_.at(handle).position; }
    bool isOpen(FileHandle handle) const { return open_.count(handle) == 1; }
    std::size_t openCount() const { return open_.size(); }
    std::int64_t extraLength = 0;  // added to every length that a seek from the end sees

private:
    struct Open {
        std::string name;
        std::size_t position = 0;
        OpenMode mode = OpenMode::readWrite;
    };
    bool isReadOnly(std::string_view name) const {
        const auto it = readOnly.find(name);
        return it != readOnly.end() && it->second;
    }
    std::size_t used() const {
        std::size_t total = 0;
        for (const auto& [name, bytes] : files) {
            total += bytes.size();
        }
        return total;
    }
    FsResult<FileHandle> adopt(std::string_view name, OpenMode mode = OpenMode::readWrite) {
        const FileHandle handle = nextHandle_++;
        open_[handle] = Open{std::string(name), 0, mode};
        return {handle, FsError::none};
    }
    std::map<FileHandle, Open> open_;
    // Only counts up, so a closed handle's number does not come back for another file.
    FileHandle nextHandle_ = 5;
};

}  // namespace keldora::test

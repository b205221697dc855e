#include "platform/posix_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <random>
#include <string>
#include <utility>

namespace keldora {

namespace {

static_assert(sizeof(off_t) == sizeof(std::int64_t), "positions are 64-bit");

// The standard handles 0 to 4 are never released, so no handle of ours may take their numbers.
constexpr int kFirstHandle = 5;

struct ErrnoRow {
    int errnoValue;
    FsError error;
};

// How the system's errors reach lastDosError. Beside this table, DosFile itself records a short
// write (61), a short read (62), a count of zero (83), a name of 0 or more than 78 bytes (64) and a
// refused handle (52); create of a read-only file gives 87 and open of one 75 (see below).
//
//   errno          failure             number  when
constexpr std::array kErrnoRows = {
    ErrnoRow{ENOENT, FsError::notFound},           // 53  no such file (no such folder: 76)
    ErrnoRow{ENOTDIR, FsError::pathNotFound},      // 76  a folder of the path is a file
    ErrnoRow{ELOOP, FsError::pathNotFound},        // 76  symbolic links in a loop
    ErrnoRow{EMFILE, FsError::tooManyOpen},        // 78
    ErrnoRow{ENFILE, FsError::tooManyOpen},        // 78
    ErrnoRow{EACCES, FsError::accessDenied},       // 75
    ErrnoRow{EPERM, FsError::accessDenied},        // 75
    ErrnoRow{EISDIR, FsError::accessDenied},       // 75  a folder opened as a file, as on DOS
    ErrnoRow{EBADF, FsError::badHandle},           // 52
    ErrnoRow{ESTALE, FsError::badHandle},          // 52  the file is gone from its server
    ErrnoRow{ENOMEM, FsError::outOfMemory},        // 127
    ErrnoRow{EINVAL, FsError::invalid},            // 127 a negative position
    ErrnoRow{EOVERFLOW, FsError::invalid},         // 127
    ErrnoRow{ESPIPE, FsError::invalid},            // 127
    ErrnoRow{ENAMETOOLONG, FsError::badName},      // 64
    ErrnoRow{EILSEQ, FsError::badName},            // 64  bytes the file system cannot store
    ErrnoRow{ENOSPC, FsError::diskFull},           // 61  (create: directoryFull, 67)
    ErrnoRow{EDQUOT, FsError::diskFull},           // 61  (create: directoryFull, 67)
    ErrnoRow{EFBIG, FsError::diskFull},            // 61  the file size limit
    ErrnoRow{EAGAIN, FsError::lockViolation},      // 85  a mandatory lock (EWOULDBLOCK too)
    ErrnoRow{EDEADLK, FsError::lockViolation},     // 85
    ErrnoRow{ENOLCK, FsError::lockViolation},      // 85
    ErrnoRow{ETXTBSY, FsError::sharingViolation},  // 86  the file of a running program
    ErrnoRow{EBUSY, FsError::sharingViolation},    // 86
    ErrnoRow{EROFS, FsError::writeProtected},      // 70  read-only file system
    ErrnoRow{ENXIO, FsError::deviceUnavailable},   // 68
    ErrnoRow{ENODEV, FsError::deviceUnavailable},  // 68
    ErrnoRow{ENOMEDIUM, FsError::notReady},        // 71  no medium in the drive
    ErrnoRow{ETIMEDOUT, FsError::notReady},        // 71  a network file system not answering
    ErrnoRow{EMEDIUMTYPE, FsError::mediaError},    // 72
    ErrnoRow{EIO, FsError::ioError},               // 57
};                                                 // anything else: other, 127

// A descriptor closed when it goes out of scope.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    int fd_;
};

// What a name stands for: the folder that holds the entry, and the entry's spelling there.
struct Entry {
    Descriptor ownedFolder;  // open when the name has a folder part
    int folder = -1;
    std::string leaf;
    bool exists = false;
    struct stat status {};
    FsError error = FsError::none;
};

FsError folderErrorFromErrno(int errnoValue) {
    return errnoValue == ENOENT ? FsError::pathNotFound : fsErrorFromErrno(errnoValue);
}

char upperAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return upperAscii(x) == upperAscii(y);
           });
}

// DOS's read-only attribute: no write permission bit at all. The kernel would let root write
// anyway, so the bits are checked here.
bool readOnly(const struct stat& status) {
    return (status.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// Whether links are followed when an entry is looked at: find follows them (a linked manual is
// there), every operation that opens, creates or replaces a file never does.
enum class Links : std::uint8_t { follow, refuse };

// The status of `name` in `folder`. Following links, a link that leads nowhere still counts as
// an entry (a link), so that nothing takes it for a free name.
bool statusOf(int folder, const char* name, Links links, struct stat& status) {
    if (links == Links::follow && ::fstatat(folder, name, &status, 0) == 0) {
        return true;
    }
    if (links == Links::follow && errno != ENOENT && errno != ELOOP) {
        return false;
    }
    return ::fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0;
}

// Looks for the entry whose name equals entry.leaf without regard to ASCII case. Among several, a
// regular file wins, then the lowest name in byte order, so the choice never depends on the
// order of the folder. A folder that cannot be listed has no such entry.
void findIgnoringCase(Entry& entry, Links links) {
    const int listing = ::openat(entry.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) {
        return;
    }
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return;
    }
    while (const dirent* item = ::readdir(dir)) {
        const std::string_view name(item->d_name);
        struct stat status {};
        if (!sameIgnoringCase(name, entry.leaf) ||
            !statusOf(listing, item->d_name, links, status)) {
            continue;
        }
        const bool regular = S_ISREG(status.st_mode);
        const bool bestRegular = entry.exists && S_ISREG(entry.status.st_mode);
        if (!entry.exists || (regular && !bestRegular) ||
            (regular == bestRegular && name < entry.leaf)) {
            entry.leaf = name;
            entry.status = status;
            entry.exists = true;
        }
    }
    ::closedir(dir);
}

// Splits the name at its last '/', opens the folder part and finds the entry: the exact
// spelling if it exists, else one that differs only in case. Only the last part is matched so.
void resolve(int base, std::string_view name, Links links, Entry& entry) {
    // The name ends at its first zero byte, as the name of a DOS request does.
    const std::string path(name.substr(0, name.find('\0')));
    if (path.empty()) {
        entry.error = FsError::notFound;
        return;
    }
    entry.folder = base;
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        entry.leaf = path;
    } else {
        entry.leaf = path.substr(slash + 1);
        const std::string folderPart = path.substr(0, slash == 0 ? 1 : slash);
        entry.ownedFolder =
            Descriptor(::openat(base, folderPart.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (entry.ownedFolder.get() < 0) {
            entry.error = folderErrorFromErrno(errno);
            return;
        }
        entry.folder = entry.ownedFolder.get();
    }
    if (entry.leaf.empty()) {
        entry.leaf.assign(1, '.');  // "sub/" names the folder itself
    }
    if (statusOf(entry.folder, entry.leaf.c_str(), links, entry.status)) {
        entry.exists = true;
        // A folder or a link of the exact spelling does not hide a file that differs only in
        // case: the file is what a caseless file system would find.
        if (!S_ISREG(entry.status.st_mode)) {
            findIgnoringCase(entry, links);
        }
        return;
    }
    if (errno != ENOENT) {
        entry.error = fsErrorFromErrno(errno);
        return;
    }
    findIgnoringCase(entry, links);
}

// What a refused open of the last part of a name means: it was never followed, so ELOOP says
// the entry is a link.
FsError openErrorFromErrno(int errnoValue, bool creating) {
    if (errnoValue == ELOOP) {
        return FsError::notRegularFile;
    }
    return creating ? createErrorFromErrno(errnoValue) : fsErrorFromErrno(errnoValue);
}

// Every open of a file: never through a link, never as the controlling terminal, and without
// waiting (a FIFO put under the name must not hold the program up). What opened is checked
// again, since the entry may have changed since it was looked at; answers the descriptor in
// blocking mode, or -1 with `error` set.
int openRegular(int folder, const char* leaf, int flags, FsError& error) {
    const bool creating = (flags & O_CREAT) != 0;
    int fd = -1;
    do {
        fd = ::openat(folder, leaf, flags | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = openErrorFromErrno(errno, creating);
        return -1;
    }
    Descriptor opened(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        error = fsErrorFromErrno(errno);
        return -1;
    }
    if (!S_ISREG(status.st_mode)) {
        error = FsError::notRegularFile;
        return -1;
    }
    const int statusFlags = ::fcntl(fd, F_GETFL);
    if (statusFlags < 0 || ::fcntl(fd, F_SETFL, statusFlags & ~O_NONBLOCK) != 0) {
        error = fsErrorFromErrno(errno);
        return -1;
    }
    return opened.release();
}

// Writes all of `bytes`, retrying short writes; false with errno set when one fails.
bool writeAll(int fd, std::span<const std::byte> bytes) {
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            if (put == 0) {
                errno = ENOSPC;
            }
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(put));
    }
    return true;
}

bool syncRetrying(int fd) {
    int result = 0;
    do {
        result = ::fsync(fd);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

}  // namespace

FsError fsErrorFromErrno(int errnoValue) {
    for (const ErrnoRow& row : kErrnoRows) {
        if (row.errnoValue == errnoValue) {
            return row.error;
        }
    }
    return FsError::other;
}

FsError createErrorFromErrno(int errnoValue) {
    if (errnoValue == ENOSPC || errnoValue == EDQUOT) {
        return FsError::directoryFull;
    }
    return fsErrorFromErrno(errnoValue);
}

PosixFileSystem::PosixFileSystem(const std::filesystem::path& folder)
    : folder_(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {
    if (folder_ < 0) {
        folderError_ = folderErrorFromErrno(errno);
    }
}

PosixFileSystem::~PosixFileSystem() {
    for (const FileHandle handle : handles_) {
        ::close(handle);
    }
    if (folder_ >= 0) {
        ::close(folder_);
    }
}

bool PosixFileSystem::owns(FileHandle handle) const {
    return std::find(handles_.begin(), handles_.end(), handle) != handles_.end();
}

FsResult<FileHandle> PosixFileSystem::adopt(int descriptor) {
    Descriptor opened(descriptor);
    if (descriptor < kFirstHandle) {
        const int moved = ::fcntl(descriptor, F_DUPFD_CLOEXEC, kFirstHandle);
        if (moved < 0) {
            // EINVAL: the process may not hold a descriptor numbered 5.
            return {kNoFile, errno == EINVAL ? FsError::tooManyOpen : fsErrorFromErrno(errno)};
        }
        opened = Descriptor(moved);
    }
    if (opened.get() > std::numeric_limits<FileHandle>::max()) {
        return {kNoFile, FsError::tooManyOpen};  // no 16-bit handle for it
    }
    const auto handle = static_cast<FileHandle>(opened.release());
    handles_.push_back(handle);
    return {handle, FsError::none};
}

FsError PosixFileSystem::find(std::string_view name) {
    if (folder_ < 0) {
        return folderError_;
    }
    Entry entry;
    resolve(folder_, name, Links::follow, entry);
    if (entry.error != FsError::none) {
        return entry.error;
    }
    if (!entry.exists) {
        return FsError::notFound;
    }
    // Folders, devices and links that lead nowhere are left out, as the DOS search leaves out
    // folders.
    return S_ISREG(entry.status.st_mode) ? FsError::none : FsError::noMoreFiles;
}

FsResult<FileHandle> PosixFileSystem::create(std::string_view name) {
    if (folder_ < 0) {
        return {kNoFile, folderError_};
    }
    Entry entry;
    resolve(folder_, name, Links::refuse, entry);
    if (entry.error != FsError::none) {
        return {kNoFile, entry.error};
    }
    if (entry.exists && !S_ISREG(entry.status.st_mode)) {
        return {kNoFile, FsError::notRegularFile};
    }
    if (entry.exists && readOnly(entry.status)) {
        return {kNoFile, FsError::readOnly};
    }
    // A new file gets the spelling it was asked for: an ordinary file that may be written.
    FsError error = FsError::none;
    const int fd = openRegular(entry.folder, entry.leaf.c_str(), O_RDWR | O_CREAT | O_TRUNC, error);
    if (fd < 0) {
        return {kNoFile, error};
    }
    return adopt(fd);
}

FsResult<FileHandle> PosixFileSystem::open(std::string_view name, OpenMode mode) {
    if (folder_ < 0) {
        return {kNoFile, folderError_};
    }
    Entry entry;
    resolve(folder_, name, Links::refuse, entry);
    if (entry.error != FsError::none) {
        return {kNoFile, entry.error};
    }
    if (!entry.exists && mode != OpenMode::append) {
        return {kNoFile, FsError::notFound};
    }
    if (entry.exists && !S_ISREG(entry.status.st_mode)) {
        return {kNoFile, FsError::notRegularFile};
    }
    if (entry.exists && mode != OpenMode::readOnly && readOnly(entry.status)) {
        return {kNoFile, FsError::accessDenied};
    }
    constexpr std::array<int, 3> kFlags = {O_RDWR, O_RDONLY, O_WRONLY | O_APPEND};
    int flags = kFlags[static_cast<std::size_t>(mode)];
    // Never O_TRUNC nor O_EXCL: a file that another program creates meanwhile is appended to.
    if (!entry.exists) {
        flags |= O_CREAT;
    }
    FsError error = FsError::none;
    const int fd = openRegular(entry.folder, entry.leaf.c_str(), flags, error);
    if (fd < 0) {
        return {kNoFile, error};
    }
    return adopt(fd);
}

FsError PosixFileSystem::close(FileHandle handle) {
    const auto it = std::find(handles_.begin(), handles_.end(), handle);
    if (it == handles_.end()) {
        return FsError::badHandle;
    }
    handles_.erase(it);
    // The descriptor is released even when close reports an error, so it is never retried.
    if (::close(handle) != 0 && errno != EINTR) {
        return fsErrorFromErrno(errno);
    }
    return FsError::none;
}

FsResult<std::size_t> PosixFileSystem::read(FileHandle handle, std::span<std::byte> dest) {
    if (!owns(handle)) {
        return {0, FsError::badHandle};
    }
    ssize_t got = 0;
    do {
        got = ::read(handle, dest.data(), dest.size());
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        return {0, fsErrorFromErrno(errno)};
    }
    return {static_cast<std::size_t>(got), FsError::none};
}

// One write(2) of the caller's bytes, nothing kept back: a short count is the caller's to see.
FsResult<std::size_t> PosixFileSystem::write(FileHandle handle, std::span<const std::byte> source) {
    if (!owns(handle)) {
        return {0, FsError::badHandle};
    }
    ssize_t put = 0;
    do {
        put = ::write(handle, source.data(), source.size());
    } while (put < 0 && errno == EINTR);
    if (put < 0) {
        return {0, fsErrorFromErrno(errno)};
    }
    return {static_cast<std::size_t>(put), FsError::none};
}

FsResult<std::int64_t> PosixFileSystem::seek(FileHandle handle, std::int64_t offset,
                                             SeekFrom from) {
    if (!owns(handle)) {
        return {0, FsError::badHandle};
    }
    constexpr std::array<int, 3> kWhence = {SEEK_SET, SEEK_CUR, SEEK_END};
    const off_t moved = ::lseek(handle, offset, kWhence[static_cast<std::size_t>(from)]);
    if (moved < 0) {
        return {0, fsErrorFromErrno(errno)};
    }
    return {moved, FsError::none};
}

// The new content goes into a file of a fresh name beside the old one, reaches the disk, and
// is renamed over it; the folder is then flushed so that the rename itself lasts. Until the
// rename the old file is untouched, and a failure removes the new one.
FsError PosixFileSystem::replace(std::string_view name, std::span<const std::byte> bytes) {
    if (folder_ < 0) {
        return folderError_;
    }
    Entry entry;
    resolve(folder_, name, Links::refuse, entry);
    if (entry.error != FsError::none) {
        return entry.error;
    }
    if (entry.exists && !S_ISREG(entry.status.st_mode)) {
        return FsError::notRegularFile;
    }
    // A rename would ignore the old file's mode: read-only is checked here.
    if (entry.exists && readOnly(entry.status)) {
        return FsError::readOnly;
    }
    const Descriptor folder(::openat(entry.folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0) {
        return folderErrorFromErrno(errno);
    }
    std::random_device random;
    std::string temporary;
    Descriptor file;
    for (int attempt = 0; attempt < 100 && file.get() < 0; ++attempt) {
        temporary = "." + entry.leaf + "." + std::to_string(::getpid()) + "." +
                    std::to_string(random() % 1000000);
        file = Descriptor(::openat(folder.get(), temporary.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                                   0666));
        if (file.get() < 0 && errno != EEXIST && errno != EINTR) {
            return createErrorFromErrno(errno);
        }
    }
    if (file.get() < 0) {
        return FsError::directoryFull;
    }
    if (entry.exists) {
        // The new file keeps the old one's permissions and, where allowed, its owner.
        static_cast<void>(::fchown(file.get(), entry.status.st_uid, entry.status.st_gid));
        static_cast<void>(::fchmod(file.get(), entry.status.st_mode & 07777));
    }
    FsError error = FsError::none;
    if (!writeAll(file.get(), bytes) || !syncRetrying(file.get())) {
        error = fsErrorFromErrno(errno);
    } else if (::close(file.release()) != 0 && errno != EINTR) {
        error = fsErrorFromErrno(errno);
    } else if (::renameat(folder.get(), temporary.c_str(), folder.get(), entry.leaf.c_str()) != 0) {
        error = fsErrorFromErrno(errno);
    } else {
        // Some file systems cannot flush a folder (EINVAL): the rename is then as lasting as
        // they make it.
        if (!syncRetrying(folder.get()) && errno != EINVAL) {
            return fsErrorFromErrno(errno);
        }
        return FsError::none;
    }
    file = Descriptor();
    ::unlinkat(folder.get(), temporary.c_str(), 0);
    return error;
}

}  // namespace keldora

/*
 * Puts a text file into a folder without ever overwriting what is already there. installManual
 * makes and opens the folder, then searches it for the name in any case. A match is compared with
 * the text and left untouched; without one, a new file is created, written and flushed. The
 * outcome goes back as a result value, with a sentence for the user in `detail`. The steps after
 * the opening work relative to that one descriptor, so they stay in the same folder even if its
 * path is renamed meanwhile.
 */
#include "platform/program_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "platform/write_fully.h"

namespace keldora {
namespace {

// Closes a descriptor at the end of its scope.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would close the same number twice, perhaps after another open had taken it.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

std::string reason(int errnoValue) { return std::strerror(errnoValue); }

// The entry of `folder` whose name matches `name` without regard to case, as the runs find it.
std::optional<std::string> entryLike(int folder, std::string_view name) {
    // closedir closes the descriptor it was given, so it gets a duplicate and the caller's stays
    // open. Both share one listing position: a second search through the same `folder` would go on
    // where this one stopped.
    const int copy = ::dup(folder);
    if (copy < 0) {
        return std::nullopt;
    }
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        return std::nullopt;
    }
    std::optional<std::string> found;
    const std::string wanted(name);
    while (const dirent* entry = ::readdir(dir)) {
        if (::strcasecmp(entry->d_name, wanted.c_str()) == 0) {
            found = entry->d_name;
            break;
        }
    }
    ::closedir(dir);
    return found;
}

// Whether the regular file `name` in `folder` holds exactly `text`, read without following a
// link; nullopt with `error` when it cannot be read.
std::optional<bool> holdsExactly(int folder, const std::string& name, std::string_view text,
                                 int& error) {
    // If the entry became a link after checkExisting looked at it, this open fails instead of
    // reading the link's target.
    const Descriptor file(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (file.get() < 0) {
        error = errno;
        return std::nullopt;
    }
    std::string bytes;
    std::array<char, 65536> block{};
    for (;;) {
        const ssize_t n = ::read(file.get(), block.data(), block.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = errno;
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        bytes.append(block.data(), static_cast<std::size_t>(n));
        // A longer file already differs, so a huge one is not read to its end; at most the text's
        // length plus one block is held.
        if (bytes.size() > text.size()) {
            return false;
        }
    }
    return bytes == text;
}

// The status is taken of the entry itself, so a link is seen as a link and not as its target.
// `refused` means that something else holds the name, `failed` that the system reported an error.
ManualInstall checkExisting(int folder, const std::filesystem::path& path, const std::string& name,
                            std::string_view text, std::string& detail) {
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        detail = path.string() + ": " + reason(errno);
        return ManualInstall::failed;
    }
    if (S_ISLNK(st.st_mode)) {
        detail = path.string() + " is a symbolic link; it was left as it is";
        return ManualInstall::refused;
    }
    if (!S_ISREG(st.st_mode)) {
        detail = path.string() + " is not a regular file; it was left as it is";
        return ManualInstall::refused;
    }
    int error = 0;
    const std::optional<bool> same = holdsExactly(folder, name, text, error);
    // An empty optional means the file could not be read; a false inside it means the content
    // differs.
    if (!same) {
        detail = path.string() + ": " + reason(error);
        return ManualInstall::failed;
    }
    if (!*same) {
        detail = path.string() + " differs from this version's manual; it was left as it is";
        return ManualInstall::refused;
    }
    detail = path.string() + " is already this version's manual";
    return ManualInstall::alreadyThere;
}

}  // namespace

// Opening for reading shows that the folder exists and may be listed, not that files can be
// created in it.
bool folderUsable(const std::filesystem::path& folder, std::string& error) {
    const Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
        error = errno == ENOTDIR ? "not a folder" : reason(errno);
        return false;
    }
    return true;
}

ManualInstall installManual(const std::filesystem::path& folder, std::string_view name,
                            std::string_view text, std::string& detail) {
    // Missing parents are created too, and a folder that already exists is no error.
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        detail = folder.string() + ": " + ec.message();
        return ManualInstall::failed;
    }
    const Descriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) {
        detail = folder.string() + ": " + reason(errno);
        return ManualInstall::failed;
    }
    // The path is built from the spelling found, so the message names the entry as it stands in
    // the folder.
    if (const std::optional<std::string> existing = entryLike(dir.get(), name)) {
        return checkExisting(dir.get(), folder / *existing, *existing, text, detail);
    }
    const std::string fileName(name);
    const std::filesystem::path path = folder / fileName;
    // With O_EXCL an existing entry is never opened or truncated, and the unlink after a failed
    // write removes a name that this call created.
    const Descriptor file(::openat(dir.get(), fileName.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (file.get() < 0) {
        // Kept at once, since building the message may change errno.
        const int error = errno;
        detail = path.string() + ": " + reason(error);
        // EEXIST here means that the search did not report the name, for instance because the
        // entry appeared after it.
        return error == EEXIST ? ManualInstall::refused : ManualInstall::failed;
    }
    // The file counts as written once fsync succeeds. A partial one is removed, or the next
    // install would find it, see that it differs and refuse.
    if (writeFully(file.get(), text, IfWouldBlock::wait) != text.size() ||
        ::fsync(file.get()) != 0) {
        detail = path.string() + ": " + reason(errno == 0 ? EIO : errno);
        ::unlinkat(dir.get(), fileName.c_str(), 0);
        return ManualInstall::failed;
    }
    detail = path.string() + " written";
    return ManualInstall::written;
}

}  // namespace keldora

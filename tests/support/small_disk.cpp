/*
 * Mounts a tiny tmpfs inside a temporary folder and offers plain file access to it, so that writes
 * can really run out of space. The other methods use the path alone and do not check that the
 * mount worked; a test asks mounted() first.
 */
#include "support/small_disk.h"

#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace keldora::test {

SmallDisk::SmallDisk() : disk_(folder_ / "disk") {
    std::filesystem::create_directory(disk_);
    mounted_ = ::mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=64k") == 0;
    if (!mounted_) {
        whyNot_ = std::string("cannot mount a small tmpfs: ") + std::strerror(errno);
    }
}

SmallDisk::~SmallDisk() {
    // MNT_DETACH takes the mount away even while files on it are open. This body runs before
    // folder_ is destroyed.
    if (mounted_) {
        ::umount2(disk_.c_str(), MNT_DETACH);
    }
}

void SmallDisk::write(std::string_view name, std::string_view bytes) const {
    std::ofstream(disk_ / name, std::ios::binary) << bytes;
}

std::string SmallDisk::read(std::string_view name) const {
    std::ifstream in(disk_ / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> SmallDisk::entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(disk_)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified; sorting makes the result comparable.
    std::sort(names.begin(), names.end());
    return names;
}

void SmallDisk::fill() const {
    std::ofstream filler(disk_ / "filler", std::ios::binary);
    const std::string block(4096, 'f');
    // 64 blocks of 4096 bytes are 256 KiB, four times the disk, so a failed flush normally ends
    // the loop. The bound limits the file if nothing was mounted.
    for (int i = 0; i < 64 && filler; ++i) {
        filler << block << std::flush;
    }
}

}  // namespace keldora::test

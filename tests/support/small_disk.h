// A small tmpfs of its own under a temporary folder, for tests of a full disk. Mounting needs
// the right to (root): `mounted()` says whether it worked, and why not.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_folder.h"

namespace keldora::test {

class SmallDisk {
public:
    SmallDisk();   // 64 KiB
    ~SmallDisk();  // unmounted whatever ends the test, before the folder goes
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& whyNot() const { return whyNot_; }
    const std::filesystem::path& path() const { return disk_; }

    void write(std::string_view name, std::string_view bytes) const;
    std::string read(std::string_view name) const;
    std::vector<std::string> entries() const;
    // Fills the disk to its last block with a file named "filler".
    void fill() const;

private:
    TempFolder folder_;
    std::filesystem::path disk_;
    bool mounted_ = false;
    std::string whyNot_;
};

}  // namespace keldora::test

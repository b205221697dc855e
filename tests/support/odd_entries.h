// Entries under a file's name that are not a regular file of the folder: links (to a file
// outside it, leading nowhere, to a folder), a FIFO, a character device and a folder.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace keldora::test {

struct OddEntry {
    const char* kind;
    // Makes the entry `name` in `folder`; false (errno set) when it cannot be made here.
    std::function<bool(const TempFolder& folder, const std::string& name)> make;
};

// The links lead to `target` in `outside` (which the dangling link's target is not) and to
// `outside` itself.
std::vector<OddEntry> oddEntries(const TempFolder& outside, const std::string& target);

}  // namespace keldora::test

// The folder a run keeps its files in: whether one can be used, and writing the manual into a
// new one.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace keldora {

// Whether `folder` can hold a run's files: a folder that exists and can be entered. When not,
// `error` says why, in a few words without the folder's name.
bool folderUsable(const std::filesystem::path& folder, std::string& error);

enum class ManualInstall {
    written,       // the file is new
    alreadyThere,  // a file of that name (in any case) already holds exactly these bytes
    refused,       // something else is there: other bytes, a link, not a regular file
    failed,        // the folder or the file could not be made or written
};

// Creates `folder` and its parents if needed and writes `text` there as the file `name`. Never
// follows a link at `name` and never replaces a file; a file that failed halfway is removed.
// `detail` says what was refused or failed, naming the path.
ManualInstall installManual(const std::filesystem::path& folder, std::string_view name,
                            std::string_view text, std::string& detail);

}  // namespace keldora

/*
 * Builds a table of named makers, each of which puts one kind of non-regular entry into a folder
 * when it is called. Nothing is created while the table is built; the caller picks the folder and
 * the name later.
 */
#include "support/odd_entries.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>

namespace keldora::test {

std::vector<OddEntry> oddEntries(const TempFolder& outside, const std::string& target) {
    namespace fs = std::filesystem;
    // The makers capture these paths by value, so they do not depend on the lifetime of the
    // arguments, only on what lies at the paths when a link is followed.
    const fs::path file = outside / target;
    const fs::path missing = outside / ("missing-" + target);
    const fs::path folder = outside.path();
    return {
        {"link to a file",
         [file](const TempFolder& f, const std::string& name) {
             fs::create_symlink(file, f / name);
             return true;
         }},
        {"dangling link",
         [missing](const TempFolder& f, const std::string& name) {
             fs::create_symlink(missing, f / name);
             return true;
         }},
        {"link to a folder",
         [folder](const TempFolder& f, const std::string& name) {
             fs::create_directory_symlink(folder, f / name);
             return true;
         }},
        {"FIFO", [](const TempFolder& f,
                    const std::string& name) { return ::mkfifo((f / name).c_str(), 0666) == 0; }},
        {"device",
         [](const TempFolder& f, const std::string& name) {
             // Making a device node takes a privilege that ordinary users lack, so false is an
             // expected result here.
             return ::mknod((f / name).c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
         }},
        {"folder", [](const TempFolder& f,
                      const std::string& name) { return fs::create_directory(f / name); }},
    };
}

}  // namespace keldora::test

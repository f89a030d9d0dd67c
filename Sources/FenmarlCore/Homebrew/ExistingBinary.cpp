/*
 * Answers questions about files by asking the system anew on each call: whether a path exists,
 * whether it can be executed, and which candidate under a root is the first that can.
 */
#include "FenmarlCore/Homebrew/ExistingBinary.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fenmarl {

bool existsOnDisk(const std::string& path) {
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

bool isExecutableFile(const std::string& path) {
    struct stat status {};
    // Folders are ruled out because their execute permission means search and would pass the check
    // below.
    if (path.empty() || ::stat(path.c_str(), &status) != 0 || S_ISDIR(status.st_mode)) {
        return false;
    }
    // The effective ids decide, as they do when the program is started.
    return ::faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

std::optional<std::string> existingBinary(const std::string& root, const std::vector<std::string>& candidates) {
    for (const std::string& candidate : candidates) {
        std::string path = root + "/" + candidate;
        if (isExecutableFile(path)) {
            return path;
        }
    }
    return std::nullopt;
}

} // namespace fenmarl

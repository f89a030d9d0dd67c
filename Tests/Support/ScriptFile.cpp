/*
 * Writes a shell script and gives it mode 0755.
 */
#include "Support/ScriptFile.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <filesystem>

namespace fenmarl::testing {

std::string writeScript(const std::string& path, const std::string& body) {
    writeFile(path, "#!/bin/sh\n" + body);
    namespace fs = std::filesystem;
    // By default permissions replaces the whole mode, so the result does not depend on the umask
    // the file was created under.
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    return path;
}

} // namespace fenmarl::testing

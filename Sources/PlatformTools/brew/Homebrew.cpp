/*
 * Derives the prefix from the kernel's link to the running executable and reads environment
 * switches. For /opt/homebrew/bin/brew the folder is /opt/homebrew/bin and the prefix
 * /opt/homebrew.
 */
#include "Homebrew.hpp"

#include "Files.hpp"
#include "ToolError.hpp"

#include <cstdlib>

namespace fenmarl::brewtool {

Homebrew Homebrew::ofRunningExecutable() {
    const std::string executable = readLink("/proc/self/exe");
    if (executable.empty() || executable[0] != '/') {
        throw ToolError("brew could not read its own location.");
    }
    const std::string bin = parentOf(executable);
    // /bin/brew is refused as well, since its prefix would be the file system root.
    if (baseName(bin) != "bin" || parentOf(bin) == "/") {
        throw ToolError("brew must live in the bin folder of its prefix, not at " + executable + ".");
    }
    return Homebrew{parentOf(bin)};
}

bool environmentFlag(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

} // namespace fenmarl::brewtool

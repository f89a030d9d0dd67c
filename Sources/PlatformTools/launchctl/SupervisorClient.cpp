/*
 * Finds the platform root by reading the link to the running executable and cutting off the fixed
 * "/bin/launchctl" ending, so the name used to start the program plays no part.
 */
#include "SupervisorClient.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

namespace fenmarl::launchctl {

std::string platformRoot() {
    char buffer[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) {
        throw ClientError(1, std::string("launchctl: cannot read its own location: ") + std::strerror(errno));
    }
    const std::string executable(buffer, static_cast<std::size_t>(length));
    const std::string suffix = "/bin/launchctl";
    // The length is tested first so that the subtraction cannot wrap around on a shorter path.
    if (executable.size() < suffix.size() ||
        executable.compare(executable.size() - suffix.size(), suffix.size(), suffix) != 0) {
        throw ClientError(1, "launchctl: it must live at <platform root>/bin/launchctl, not at " + executable + ".");
    }
    return executable.substr(0, executable.size() - suffix.size());
}

} // namespace fenmarl::launchctl

/*
 * Checks on the machine that a test asks before it relies on it.
 */
#include "Support/HostChecks.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fenmarl::testing {

bool etcIsPrivateCopy() {
    struct statx info {};
    // The mask says whether the kernel reports this attribute at all; without it, a clear bit
    // proves nothing.
    return ::statx(AT_FDCWD, "/etc", 0, STATX_BASIC_STATS, &info) == 0 &&
           (info.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 &&
           (info.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

bool installed(const std::string& program) {
    return ::access(program.c_str(), X_OK) == 0;
}

} // namespace fenmarl::testing

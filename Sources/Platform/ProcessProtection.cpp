#include "Platform/ProcessProtection.hpp"

#include <sys/prctl.h>

namespace fenmarl {

void makeProcessUndumpable() {
    // Cannot fail for these arguments.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

} // namespace fenmarl

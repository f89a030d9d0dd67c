#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace fenmarl::testing {

// Root only: `count` connections to the Unix socket at `path`, each made while one thread of this
// process acts as the user id `uid` (its effective id alone, so the kernel records `uid` as the
// peer), in this process's own user namespace. They stay silent; the caller closes them. A
// connection that fails is left out.
std::vector<int> connectionsUnderId(const std::string& path, uid_t uid, int count);

} // namespace fenmarl::testing

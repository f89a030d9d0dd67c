#pragma once

#include "GrantStore.hpp"

#include <string>
#include <vector>

namespace fenmarl::authorization {

// The whole program on the command line `arguments` (without the program name), its rights timed
// by `clock`: the exit status. 1 at once unless the effective user is root; 64 for a wrong command
// line; 1 with one line on standard error when the service socket cannot be set up. Otherwise
// serves until the process is stopped.
int runAuthorizationDaemon(const std::vector<std::string>& arguments, GrantStore::Clock clock);

} // namespace fenmarl::authorization

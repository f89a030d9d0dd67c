#pragma once

#include "AuthorizationService.hpp"
#include "GrantStore.hpp"

#include <chrono>
#include <string>
#include <vector>

namespace fenmarl::authorization {

// The whole program on the command line `arguments` (without the program name), its rights timed
// by `clock`, its credentials checked by `check` and its declines waited out by `pause`: the exit
// status. 1 at once unless the effective
// user is root; 64 for a wrong command line; 1 with one line on standard error when the service
// socket cannot be set up. Otherwise serves until the process is stopped.
int runAuthorizationDaemon(const std::vector<std::string>& arguments, GrantStore::Clock clock,
                           AuthorizationService::Pause pause, AuthorizationService::Check check);

// The pause of the program as it ships: the calling thread sleeps until `delay` after `from`.
void sleepPause(std::chrono::steady_clock::time_point from, std::chrono::milliseconds delay);

} // namespace fenmarl::authorization

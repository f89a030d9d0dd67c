#pragma once

#include "Supervisor.hpp"

#include <string>
#include <vector>

namespace fenmarl::launchd {

// The whole program on its arguments (those after its name), with `clock` as its calendar time;
// returns the exit status.
int runLaunchd(const std::vector<std::string>& arguments, WallClock clock);

} // namespace fenmarl::launchd

#pragma once

#include "Homebrew.hpp"

#include <string>
#include <vector>

namespace fenmarl::brewtool {

// The subcommands. Each takes the arguments after its own name, prints Homebrew's answer and
// returns the exit status; a ToolError ends it with "Error: …" and status 1.
int runInfo(const Homebrew& homebrew, const std::vector<std::string>& arguments);
int runOutdated(const Homebrew& homebrew, const std::vector<std::string>& arguments);
int runServices(const Homebrew& homebrew, const std::vector<std::string>& arguments);
int runInstall(const Homebrew& homebrew, const std::vector<std::string>& arguments);
int runUpgrade(const Homebrew& homebrew, const std::vector<std::string>& arguments);
int runUpdate(const Homebrew& homebrew, const std::vector<std::string>& arguments);
int runPrefix(const Homebrew& homebrew, const std::vector<std::string>& arguments);

} // namespace fenmarl::brewtool

#pragma once

#include <string>
#include <vector>

namespace fenmarl::testing {

// Runs a system program by absolute path through the core's runner, with a time limit, and returns
// its standard output. Throws std::runtime_error naming the program and its error output when it
// cannot start, times out or exits with a status other than 0.
std::string runTool(const std::string& program, const std::vector<std::string>& arguments);

// The lower-case hex SHA-256 of a file, by coreutils' sha256sum.
std::string sha256Of(const std::string& path);

} // namespace fenmarl::testing

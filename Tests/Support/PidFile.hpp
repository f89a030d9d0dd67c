#pragma once

#include <string>

namespace fenmarl::testing {

// The process id a server wrote into its pid file, waiting up to 5 seconds for the file to appear
// (a server may accept connections a moment before it writes the file). Throws std::runtime_error.
int pidFromFile(const std::string& path);

} // namespace fenmarl::testing

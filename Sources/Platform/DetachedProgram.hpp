#pragma once

#include <string>
#include <vector>

namespace fenmarl {

// Starts `program` (an absolute path) with `arguments` (without the program name) in a session of
// its own, as a grandchild the caller never has to reap: the caller waits only for a short-lived
// intermediate process. The program inherits the caller's environment, gets /dev/null as standard
// input, keeps standard output and error and, when `inherited` is a descriptor above 2, that one under
// its number; no other descriptor. True once the program has been executed; false when any step up to
// the exec failed.
bool startDetachedProgram(const std::string& program, const std::vector<std::string>& arguments, int inherited = -1);

} // namespace fenmarl

#pragma once

#include <optional>
#include <string>

namespace fenmarl {

// A small file the kernel makes (under /proc), read whole; none when it cannot be opened or read, as
// when the process it describes is gone.
std::optional<std::string> readKernelFile(const std::string& path);

// Whether the process behind `pidfd` still runs: a pidfd becomes readable when its process exits,
// before it is reaped. A closed descriptor (-1) has no process.
bool pidfdProcessAlive(int pidfd);

} // namespace fenmarl

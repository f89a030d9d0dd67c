#pragma once

#include "Job.hpp"

#include <string>

namespace fenmarl::launchd {

// The text of "launchctl print <domain>/<label>". Readers look for these lines (each at the start of
// a line after white space): "path = ", "state = ", "program = ", an "arguments = {" block with one
// argument per line, an "environment = {" block ("NAME => value" lines, the job's own variables),
// "pid = " while a process runs, and "last exit code = N" or "last exit code = (never exited)".
// Control characters in values are escaped, so a value can never forge a line of its own.
// `userName` names the account the job runs as.
std::string printService(const Job& job, const std::string& userName);

} // namespace fenmarl::launchd

#pragma once

#include <string>
#include <vector>

namespace fenmarl::brewtool {

struct SubprocessResult {
    int status = -1;    // exit status, or 128 + signal number
    std::string output; // standard output and error together, when captured
};

// Runs a program by absolute path with the stand-in's own environment and waits for it.
// `capture` collects both output streams; otherwise the child writes to brew's own streams,
// as Homebrew's install steps do. Throws ToolError when the program cannot be started.
SubprocessResult runProgram(const std::string& program, const std::vector<std::string>& arguments, bool capture);

} // namespace fenmarl::brewtool

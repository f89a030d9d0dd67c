#pragma once

#include "Descriptor.hpp"

#include <optional>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <vector>

namespace fenmarl::launchd {

// A job could not be started; the message names the step and the cause.
class SpawnError : public std::runtime_error {
public:
    explicit SpawnError(const std::string& message) : std::runtime_error(message) {}
};

// The exit status a job gets when it could not be started (a configuration error, as launchd says).
inline constexpr int spawnFailureStatus = 78;

struct Credentials {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

// Everything a child needs, prepared before the fork so that the child only makes system calls.
struct SpawnPlan {
    std::string executable; // a path; a relative one is taken from the working directory
    std::vector<std::string> arguments;
    std::vector<std::string> environment; // "NAME=value" entries, LISTEN_PID excepted
    std::string workingDirectory;
    std::optional<std::string> standardOutPath;
    std::optional<std::string> standardErrorPath;
    std::vector<int> sockets;               // handed over as descriptors 3, 4, ...
    std::optional<Credentials> credentials; // absent: the supervisor's own
};

struct SpawnedProcess {
    pid_t pid = -1;
    // The read end of the child's failure report, readable once the child has ended.
    Descriptor report;
};

// Starts a detached child: a new session, the signal mask and dispositions reset, stdin the null
// device, stdout and stderr the log files (appended) or the null device, the plan's sockets as 3 on
// with LISTEN_PID set to the child's own pid, every other descriptor closed. Throws SpawnError when
// no child could be made; a failure inside the child ends it with `spawnFailureStatus` and a report.
SpawnedProcess spawnProcess(const SpawnPlan& plan);

// What a child that ended reported on `report`: the failed step and the cause, or nothing when its
// program started.
std::optional<std::string> spawnFailure(int report);

// The program to run: `program` itself when it holds a "/", else the first executable file of that
// name in `searchPath` (":"-separated). Absent when none is found.
std::optional<std::string> resolveExecutable(const std::string& program, const std::string& searchPath);

} // namespace fenmarl::launchd

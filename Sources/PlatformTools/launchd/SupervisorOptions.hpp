#pragma once

#include <optional>
#include <string>
#include <vector>

namespace fenmarl::launchd {

// Exit statuses of the supervisor.
namespace exitStatus {
inline constexpr int stopped = 0;           // stopped cleanly on SIGTERM or SIGINT
inline constexpr int failed = 1;            // cannot run here (unsafe folders, unreadable status file...)
inline constexpr int usage = 64;            // a wrong command line
inline constexpr int temporaryFailure = 75; // another supervisor holds the root, or a resource is busy
} // namespace exitStatus

struct SupervisorOptions {
    std::string root;        // the platform root: <root>/Library/LaunchDaemons, <root>/var/run/launchd.sock
    std::string home;        // the user whose <home>/Library/LaunchAgents make up the gui domain
    double throttle = 10;    // seconds between automatic starts of one job
    double exitTimeout = 10; // seconds a stopping job gets between SIGTERM and SIGKILL

    bool operator==(const SupervisorOptions&) const = default;
};

inline constexpr const char* supervisorUsage =
    "usage: launchd --root DIRECTORY --home DIRECTORY [--throttle SECONDS] [--exit-timeout SECONDS]\n";

// Absent with `problem` set for a wrong command line; `help` set for --help.
std::optional<SupervisorOptions> parseSupervisorOptions(const std::vector<std::string>& arguments, std::string& problem,
                                                        bool& help);

} // namespace fenmarl::launchd

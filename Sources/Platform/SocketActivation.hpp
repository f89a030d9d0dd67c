#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace fenmarl {

// The sockets a service supervisor opened for this process and handed over at its start: descriptors
// from 3 on, announced by LISTEN_FDS (their count), LISTEN_PID (the process meant to take them, so a
// child that inherited the environment takes nothing) and LISTEN_FDNAMES (one name per descriptor,
// colon-separated).
struct SocketActivation {
    static constexpr int firstDescriptor = 3;
    // More than any supervisor hands one process; a larger count is taken for a damaged environment.
    static constexpr int maxDescriptors = 1024;

    // The three variables as they were found; absent ones stay empty.
    struct Environment {
        std::optional<std::string> pid;   // LISTEN_PID
        std::optional<std::string> count; // LISTEN_FDS
        std::optional<std::string> names; // LISTEN_FDNAMES

        static Environment current();
    };

    struct Result {
        // 0; ESRCH when nothing was handed to this process (no or another LISTEN_PID, no LISTEN_FDS);
        // EINVAL when the variables are malformed or a descriptor they announce is not open; ENOENT
        // when no descriptor carries the name; ENOTSOCK when one that does is not a socket.
        int error = 0;
        std::vector<int> descriptors; // those carrying the name, in order; empty unless error is 0
    };

    // The descriptors handed over under `name`, checked against the current environment and process.
    // Every announced descriptor is made close-on-exec, so no program this one starts inherits them.
    // What a descriptor is bound to is the caller's to check.
    static Result activate(std::string_view name);
    static Result activate(std::string_view name, const Environment& environment, pid_t self);
};

} // namespace fenmarl

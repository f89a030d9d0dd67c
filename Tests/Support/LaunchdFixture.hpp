#pragma once

#include "FenmarlCore/Command/CommandRunner.hpp"
#include "Platform/PlatformPaths.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <string>
#include <sys/types.h>
#include <vector>

namespace fenmarl::testing {

struct LaunchdOptions {
    double throttle = 1;    // seconds between automatic starts of a job
    double exitTimeout = 3; // seconds between SIGTERM and SIGKILL when a job stops
};

// The launchd stand-in under a temporary platform root: launchctl installed at <root>/bin/launchctl
// (where PlatformPaths::linux(root) expects it), a temporary home, and the supervisor started on
// construction and stopped (with every job) on destruction. Its standard error goes to log().
class LaunchdFixture {
public:
    explicit LaunchdFixture(LaunchdOptions options = {});
    ~LaunchdFixture();
    LaunchdFixture(const LaunchdFixture&) = delete;
    LaunchdFixture& operator=(const LaunchdFixture&) = delete;

    // The temporary folder that holds root, home and log; scratch files may go there too.
    const std::string& base() const { return base_.path(); }
    const std::string& root() const { return root_; }
    const std::string& home() const { return home_; }
    PlatformPaths paths() const { return PlatformPaths::linux(root_); }
    // "gui/<uid>" for the user the tests run as.
    std::string guiDomain() const;
    pid_t supervisorPid() const { return pid_; }

    // The supervisor program and the arguments it is started with.
    static std::string supervisorProgram();
    std::vector<std::string> supervisorArguments() const;

    // Starts the supervisor (again) and waits until it accepts connections; throws when it exits first
    // or does not become ready within 10 seconds.
    void start();
    // SIGTERM, then waits (SIGKILL after 30 seconds). Returns the exit status, or 128 + the signal.
    int stop();

    // Runs <root>/bin/launchctl with the arguments (10 seconds, 2,000,000 bytes per stream).
    CommandResult launchctl(const std::vector<std::string>& arguments) const;
    const CommandRunner& runner() const { return runner_; }
    std::string log() const;

    // A TCP port on 127.0.0.1 that nothing listened on a moment ago.
    static int freePort();

private:
    LaunchdOptions options_;
    TemporaryDirectory base_;
    std::string root_;
    std::string home_;
    std::string log_;
    CommandRunner runner_;
    pid_t pid_ = -1;
};

} // namespace fenmarl::testing

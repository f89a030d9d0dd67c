#pragma once

#include "FenmarlCore/Command/CommandRunner.hpp"
#include "Platform/PlatformPaths.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace fenmarl::testing {

struct LaunchdOptions {
    double throttle = 1;    // seconds between automatic starts of a job
    double exitTimeout = 3; // seconds between SIGTERM and SIGKILL when a job stops
    // When set, the test build of the supervisor runs, its calendar clock ahead of the real one by the
    // seconds written to this file (see `shiftClock`).
    std::string clockFile = {};
    // The platform root and the home, when they are to lie elsewhere than in the temporary folder:
    // folders the user running the tests may change (made when missing).
    std::string root = {};
    std::string home = {};
};

// The launchd stand-in under a temporary platform root (or the one its options place): launchctl
// installed at <root>/bin/launchctl (where PlatformPaths::linux(root) expects it), a temporary home
// (or the placed one), and the supervisor started on construction and stopped (with every job) on
// destruction. Its standard error goes to log().
class LaunchdFixture {
public:
    explicit LaunchdFixture(LaunchdOptions options = {});
    ~LaunchdFixture();
    LaunchdFixture(const LaunchdFixture&) = delete;
    LaunchdFixture& operator=(const LaunchdFixture&) = delete;

    // The temporary folder that holds the log (and root and home unless placed); scratch files may go
    // there too.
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
    // Sets the calendar clock of a supervisor started with `clockFile` `ahead` of the real one.
    void shiftClock(std::chrono::seconds ahead) const;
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

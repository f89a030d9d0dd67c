#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "FenmarlCore/Command/OwnedDescriptor.hpp"

namespace fenmarl {

// Everything a child needs, checked and prepared before any process exists.
struct LaunchPlan {
    std::string executable;
    std::vector<std::string> arguments;   // the argument vector without the program name
    std::vector<std::string> environment; // "NAME=value", the child's whole environment
    std::string directory;

    bool operator==(const LaunchPlan&) const = default;
};

// The descriptors that become the child's standard input, output and error.
struct StandardStreams {
    int input = -1;
    int output = -1;
    int error = -1;

    bool operator==(const StandardStreams&) const = default;
};

// One started child, reached through its pidfd so that no signal or wait can ever hit a process that
// took over a reused process id. Move-only. A child still unreaped on destruction is killed and
// reaped (waiting at most one second); hand it to a `CommandReaper` instead to let it end in time.
class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;

    // Starts the plan: the child resets its signal dispositions and mask, takes the three streams,
    // closes every other descriptor, enters the directory and executes the program. A failure of any of
    // these steps is thrown as the platform's error text, after the failed child has been reaped.
    static ChildProcess spawn(const LaunchPlan& plan, const StandardStreams& streams);

    ChildProcess(ChildProcess&& other) noexcept = default;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Waits until the child has ended and reaps it; nullopt waits without limit. True once reaped.
    bool waitUntil(std::optional<Clock::time_point> deadline);
    // Reaps the child if it has ended, without waiting.
    bool tryReap();
    // Sends a signal to this child only (not its process group); nothing once it has been reaped.
    void signal(int number) const;

    bool reaped() const { return code_.has_value(); }
    // The exit status, or the number of the signal that ended the child; -1 while it runs.
    std::int32_t code() const { return code_.value_or(-1); }
    int descriptor() const { return pidfd_.get(); }

private:
    explicit ChildProcess(OwnedDescriptor pidfd);
    void abandon();

    OwnedDescriptor pidfd_;
    std::optional<std::int32_t> code_;
};

} // namespace fenmarl

#pragma once

#include "ControlProtocol.hpp"
#include "Descriptor.hpp"
#include "JobDefinition.hpp"
#include "ListeningSockets.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace fenmarl::launchd {

using Clock = std::chrono::steady_clock;

// Where a loaded job stands:
//   idle       loaded, no process (never started, ended, or waiting for a connection on its sockets)
//   running    its process runs
//   stopping   its process was asked to end (SIGTERM; SIGKILL to its process group at the deadline)
//   throttled  it ended too soon after its last start; it starts again at the deadline
enum class JobPhase { idle, running, stopping, throttled };

// Why a stopping job's process is being ended, in rising precedence: what happens once it has.
enum class StopIntent { none, restart, shutdown, remove };

struct JobPhaseEntry {
    JobPhase phase;
    const char* display; // the "state = " of print
};
inline constexpr JobPhaseEntry jobPhaseTable[] = {
    {JobPhase::idle, "not running"},
    {JobPhase::running, "running"},
    {JobPhase::stopping, "running"},
    {JobPhase::throttled, "spawn scheduled"},
};
const char* displayText(JobPhase phase);

// A control connection waiting for a job to finish what its request started.
struct Waiter {
    std::uint64_t connection = 0;
    Verb verb = Verb::bootout; // bootout waits for the unload, kickstart -k for the new process
};

struct Job {
    Domain domain;
    JobDefinition definition;
    std::vector<ListeningSocket> sockets;

    JobPhase phase = JobPhase::idle;
    StopIntent intent = StopIntent::none;
    pid_t pid = -1;
    std::optional<unsigned long long> startTime;
    Descriptor report; // the running child's start-failure report
    bool killed = false;

    int runs = 0;
    std::optional<int> lastExitCode;
    std::optional<int> lastSignal;
    std::optional<Clock::time_point> lastSpawn;
    std::optional<Clock::time_point> deadline; // throttle end or stop grace end

    std::vector<Waiter> waiters;

    bool hasProcess() const { return phase == JobPhase::running || phase == JobPhase::stopping; }
    ServiceTarget target() const { return ServiceTarget{domain, definition.label}; }
};

} // namespace fenmarl::launchd

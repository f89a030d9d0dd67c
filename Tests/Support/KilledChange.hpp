#pragma once

#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"
#include "FenmarlCore/Configuration/TransactionStep.hpp"

#include <functional>
#include <string>

namespace fenmarl::testing {

// How a forked child that makes a change ended: killed by SIGKILL at the step its observer waits for,
// or with the change's own error.
struct ChildRun {
    bool killed = false;
    std::string error; // what the change threw; empty when it threw nothing

    // The failure text of a child that was not killed.
    std::string why() const;
};

// Forks a child that runs `change` (which installs an observer raising SIGKILL at its step) and then
// exits; the error the change throws comes back through a pipe, so that a step never reached says why.
ChildRun runChangeInChild(const std::function<void()>& change);

// Forks a child that makes `change` with a copy of `configuration` whose observer raises SIGKILL when
// `step` is announced: a change cut short just before that step, as by a crash or a forced quit.
ChildRun changeKilledBefore(const ProjectConfiguration& configuration, TransactionStep step,
                            const std::function<void(const ProjectConfiguration&)>& change);

} // namespace fenmarl::testing

#pragma once

#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"
#include "Platform/WatchedProcess.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace fenmarl {

// The proof that a reload took. The answer of a site's health location cannot give it when the block
// before the change answers it as well, so it is read from the running Nginx itself: a master that
// re-read its configuration starts a new generation of worker processes and tells the old ones to
// leave, while a master that failed to load it, never got the signal or is gone keeps (or leaves
// behind) the old ones serving.

// Reads between the signal and the proof, and the longest the proof is waited for.
inline constexpr std::chrono::milliseconds generationPause{2};
inline constexpr std::chrono::milliseconds generationWait{5'000};

// The title nginx gives a worker that closed its listeners and finishes its last requests.
inline constexpr std::string_view leavingTitleSuffix = " is shutting down";

// True when `now`, the master's children after the signal, holds a child that was not among `before`
// (the children just before it) and every child from before is leaving: shutting down, or exited
// (an unreaped child has an empty title).
bool reloadTook(const std::set<pid_t>& before, const std::vector<RunningChild>& now);

// The running Nginx's master and its children just before a reload.
class NginxGeneration {
public:
    // The master pinned and its children read; a master that is not running (or no ID at all) is kept
    // as such, and no reload of it can be proven.
    static NginxGeneration before(std::optional<int> master);

    // Whether the same master now serves with a new generation (`reloadTook`).
    bool replaced() const;

private:
    std::shared_ptr<const WatchedProcess> master_;
    std::set<pid_t> children_;
};

// Until `generation.replaced()`, with `pause(generationPause)` after each read that is not, for at most
// `generationWait` on the monotonic clock; then throws "The reloaded Nginx did not return this
// project’s expected response.", the failure of a reload the transaction already restores from.
void waitForNewGeneration(const NginxGeneration& generation, const Pause& pause);

} // namespace fenmarl

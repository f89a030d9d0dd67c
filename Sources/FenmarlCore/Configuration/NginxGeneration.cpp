/*
 * Proves a reload by comparing the worker IDs recorded beforehand with the children the same
 * master has later. `before` has to run ahead of the signal: taken afterwards, it could record the
 * new workers as old ones, and the proof would never come.
 */
#include "FenmarlCore/Configuration/NginxGeneration.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Configuration/SiteProbes.hpp"

#include <algorithm>

namespace fenmarl {

namespace {

bool leaving(const RunningChild& child) {
    return child.title.empty() || child.title.ends_with(leavingTitleSuffix);
}

} // namespace

// With 10 and 11 before, a later 10 shutting down beside a serving 12 is proof; if 11 still
// serves, it is not.
bool reloadTook(const std::set<pid_t>& before, const std::vector<RunningChild>& now) {
    const auto isNew = [&](const RunningChild& child) { return !before.contains(child.pid) && !leaving(child); };
    const auto oldServing = [&](const RunningChild& child) { return before.contains(child.pid) && !leaving(child); };
    return std::any_of(now.begin(), now.end(), isNew) && std::none_of(now.begin(), now.end(), oldServing);
}

NginxGeneration NginxGeneration::before(std::optional<int> master) {
    NginxGeneration generation;
    if (!master) {
        return generation;
    }
    std::optional<WatchedProcess> watched = WatchedProcess::of(*master);
    if (!watched) {
        return generation;
    }
    for (const RunningChild& child : watched->children()) {
        generation.children_.insert(child.pid);
    }
    generation.master_ = std::make_shared<const WatchedProcess>(std::move(*watched));
    return generation;
}

bool NginxGeneration::replaced() const {
    return master_ && reloadTook(children_, master_->children());
}

// The state is read before the clock, so a finished reload returns without a pause. A generation
// without a master can only end in the throw.
void waitForNewGeneration(const NginxGeneration& generation, const Pause& pause) {
    const auto deadline = std::chrono::steady_clock::now() + generationWait;
    while (!generation.replaced()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            throw FenmarlError(reloadFailure);
        }
        pause(generationPause);
    }
}

} // namespace fenmarl

/*
 * Passes a finished flag from a worker thread to its owner, who can query it, wait for it or
 * register a callback. One mutex guards both flag and callback, so a registration racing with
 * finish is either run or refused.
 */
#include "FenmarlCore/Command/BackgroundWork.hpp"

#include <utility>

namespace fenmarl {

void Completion::finish() {
    std::function<void()> callback;
    {
        const std::lock_guard guard(mutex_);
        finished_ = true;
        // Taken out under the lock but run after its release, so the callback may query this
        // object without deadlock.
        callback = std::move(onFinish_);
    }
    changed_.notify_all();
    if (callback) {
        callback();
    }
}

bool Completion::finished() const {
    const std::lock_guard guard(mutex_);
    return finished_;
}

bool Completion::waitUntil(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock guard(mutex_);
    return changed_.wait_until(guard, deadline, [this] { return finished_; });
}

bool Completion::notifyOnFinish(std::function<void()> callback) {
    const std::lock_guard guard(mutex_);
    if (finished_) {
        return false;
    }
    onFinish_ = std::move(callback);
    return true;
}

} // namespace fenmarl

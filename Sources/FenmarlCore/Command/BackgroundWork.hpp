#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace fenmarl {

// Work of a run that may go on after the run has returned (a reader draining a pipe that a grandchild
// holds open, lines still on their way to a slow sink). Whoever holds it last stops it; destroying it
// stops it and joins its thread.
class BackgroundWork {
public:
    virtual ~BackgroundWork() = default;

    virtual bool finished() const = 0;
    // Registers the callback run on the work's thread when it finishes, for an owner that wants to know
    // when to destroy it. Returns false, registering nothing, when the work already finished.
    virtual bool notifyOnFinish(std::function<void()> callback) = 0;
    // Asks the work to end soon, dropping what it has not done yet.
    virtual void stop() = 0;
};

// Whether a background thread has finished, shared between the thread and its owner.
class Completion {
public:
    // Called once by the thread as its last step; runs the registered callback outside the lock.
    void finish();
    bool finished() const;
    bool waitUntil(std::chrono::steady_clock::time_point deadline) const;
    bool notifyOnFinish(std::function<void()> callback);

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool finished_ = false;
    std::function<void()> onFinish_;
};

} // namespace fenmarl

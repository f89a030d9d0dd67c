#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

class QObject;

namespace fenmarl {

// Carries calls from any thread to the thread of one object, for as long as the object lets it: after
// `close` every call is dropped, and so is every call still waiting. Workers and line sinks hold it
// by shared pointer, so a line that a program prints after the model is gone reaches nothing.
// Calls run in the order they were posted, through one queue, in turns of at most `turn`: a flood of
// progress lines never keeps the GUI thread from its other events for longer than that.
class MainThreadRelay : public std::enable_shared_from_this<MainThreadRelay> {
public:
    static constexpr std::chrono::milliseconds turn{4};

    explicit MainThreadRelay(QObject* target) : target_(target) {}

    // Queues `call` to run on the target's thread; callable from any thread. A dropped call is
    // destroyed without running, which is how a worker waiting for its answer learns of it.
    void post(std::function<void()> call);
    // Called by the target's owner on the target's thread before the target goes away: refuses new
    // calls and destroys the waiting ones, so no worker stays blocked on a call that will never run.
    void close();

private:
    // One turn on the target's thread; queues the next turn when calls are left.
    void drain();
    // Queues a turn as a queued call tied to the target; called with the lock held.
    void schedule();

    std::mutex mutex_;
    QObject* target_;
    std::deque<std::function<void()>> calls_;
    bool scheduled_ = false;
};

} // namespace fenmarl

#pragma once

#include <functional>
#include <mutex>

class QObject;

namespace fenmarl {

// Carries calls from any thread to the thread of one object, as queued calls tied to that object, for
// as long as the object lets it: after `close` every call is dropped, and so is every call still
// queued. Workers and line sinks hold it by shared pointer, so a line that a program prints after the
// model is gone reaches nothing.
class MainThreadRelay {
public:
    explicit MainThreadRelay(QObject* target) : target_(target) {}

    // Queues `call` to run on the target's thread; callable from any thread. A dropped call is
    // destroyed without running, which is how a worker waiting for its answer learns of it.
    void post(std::function<void()> call);
    // Called by the target's owner on the target's thread before the target goes away: refuses new
    // calls and destroys the queued ones, so no worker stays blocked on a call that will never run.
    void close();

private:
    std::mutex mutex_;
    QObject* target_;
};

} // namespace fenmarl

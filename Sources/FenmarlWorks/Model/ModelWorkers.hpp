#pragma once

#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace fenmarl {

// The threads on which the model's core work runs, so that the GUI thread never waits for a program.
// Every job gets a thread of its own at once: a discovery, the site scans beside it and an operation
// may all block on programs at the same time, and none may wait behind another. Destroying the owner
// waits for every job that runs (jobs are never cancelled) and joins its thread.
class ModelWorkers {
public:
    ModelWorkers() = default;
    ~ModelWorkers();
    ModelWorkers(const ModelWorkers&) = delete;
    ModelWorkers& operator=(const ModelWorkers&) = delete;

    // Starts `job` on a new thread; called on the owner's thread only. An exception that escapes the
    // job is swallowed: the job reports its outcome itself, through the model's relay.
    void run(std::function<void()> job);

private:
    struct Job {
        std::jthread thread;
        bool finished = false;
    };

    // Joins the threads of jobs that have ended; called with the lock held.
    void reapFinished();

    std::mutex mutex_;
    std::list<Job> jobs_;
};

} // namespace fenmarl

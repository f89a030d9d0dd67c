#include "FenmarlWorks/Model/ModelWorkers.hpp"

#include <utility>

namespace fenmarl {

ModelWorkers::~ModelWorkers() {
    std::list<Job> jobs;
    {
        std::lock_guard lock(mutex_);
        jobs.swap(jobs_);
    }
    for (Job& job : jobs) {
        job.thread.join();
    }
}

void ModelWorkers::run(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    reapFinished();
    Job& slot = jobs_.emplace_back();
    // The thread marks its own slot when done; list nodes stay where they are while others come and go.
    slot.thread = std::jthread([this, &slot, job = std::move(job)] {
        try {
            job();
        } catch (...) {
        }
        std::lock_guard done(mutex_);
        slot.finished = true;
    });
}

void ModelWorkers::reapFinished() {
    for (auto job = jobs_.begin(); job != jobs_.end();) {
        if (job->finished) {
            job->thread.join();
            job = jobs_.erase(job);
        } else {
            ++job;
        }
    }
}

} // namespace fenmarl

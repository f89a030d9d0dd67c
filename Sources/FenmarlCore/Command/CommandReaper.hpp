#pragma once

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "FenmarlCore/Command/BackgroundWork.hpp"
#include "FenmarlCore/Command/ChildProcess.hpp"
#include "FenmarlCore/Command/OwnedDescriptor.hpp"

namespace fenmarl {

// Owner of what outlives a run: a killed child whose end was not yet seen, output readers still
// draining a pipe that a grandchild holds open, and lines still on their way to a slow sink. One
// thread, started on the first adoption, reaps the children as they end and joins the work as it
// finishes. Shared by all copies of one runner; destroying it stops the work, kills what is left and
// joins everything, so nothing hangs at exit.
class CommandReaper {
public:
    CommandReaper();
    ~CommandReaper();

    CommandReaper(const CommandReaper&) = delete;
    CommandReaper& operator=(const CommandReaper&) = delete;

    void adoptChild(ChildProcess child);
    // Work that has finished meanwhile is joined at once.
    void adoptWork(std::unique_ptr<BackgroundWork> work);

private:
    void startIfNeeded();
    void wake() const;
    void loop();
    void collect();

    std::mutex mutex_; // guards everything below but wake_
    bool stopping_ = false;
    std::vector<ChildProcess> children_;
    std::vector<std::unique_ptr<BackgroundWork>> work_;
    OwnedDescriptor wake_; // eventfd, made with the thread: new work, finished work, or the end
    std::thread thread_;
};

} // namespace fenmarl

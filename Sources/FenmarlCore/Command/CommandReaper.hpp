#pragma once

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "FenmarlCore/Command/ChildProcess.hpp"
#include "FenmarlCore/Command/OutputReader.hpp"
#include "FenmarlCore/Command/OwnedDescriptor.hpp"

namespace fenmarl {

// Owner of what outlives a run: a killed child whose end was not yet seen, and output readers still
// draining a pipe that a grandchild holds open. One thread, started on the first adoption, reaps the
// children as they end and joins the readers as they finish. Shared by all copies of one runner;
// destroying it stops the readers, kills what is left and joins everything, so nothing hangs at exit.
class CommandReaper {
public:
    CommandReaper();
    ~CommandReaper();

    CommandReaper(const CommandReaper&) = delete;
    CommandReaper& operator=(const CommandReaper&) = delete;

    void adoptChild(ChildProcess child);
    // A reader that has finished meanwhile is joined at once.
    void adoptReader(std::unique_ptr<OutputReader> reader);

private:
    void startIfNeeded();
    void wake() const;
    void loop();
    void collect();

    std::mutex mutex_; // guards everything below but wake_
    bool stopping_ = false;
    std::vector<ChildProcess> children_;
    std::vector<std::unique_ptr<OutputReader>> readers_;
    OwnedDescriptor wake_; // eventfd, made with the thread: new work, a finished reader, or the end
    std::thread thread_;
};

} // namespace fenmarl

/*
 * Takes over children and background work that outlive their run and disposes of them on one
 * thread, started at the first adoption. Adopting stores the item under mutex_ and wakes the loop
 * through an eventfd; the loop polls that together with the children's pidfds, then collect reaps
 * and destroys what has ended. The destructor joins the thread before it touches the lists without
 * the lock.
 */
#include "FenmarlCore/Command/CommandReaper.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Command/SystemErrorText.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <utility>

namespace fenmarl {

CommandReaper::CommandReaper() = default;

CommandReaper::~CommandReaper() {
    {
        const std::lock_guard guard(mutex_);
        stopping_ = true;
    }
    wake();
    if (thread_.joinable()) {
        thread_.join();
    }
    // Ask all lingering work to stop before joining any, so it all ends together.
    for (const auto& work : work_) {
        work->stop();
    }
    work_.clear();
    // All are signalled before any is destroyed, since each destructor may wait up to a second for
    // its child.
    for (const auto& child : children_) {
        child.signal(SIGKILL);
    }
    children_.clear();
}

void CommandReaper::adoptChild(ChildProcess child) {
    {
        const std::lock_guard guard(mutex_);
        startIfNeeded();
        children_.push_back(std::move(child));
    }
    wake();
}

void CommandReaper::adoptWork(std::unique_ptr<BackgroundWork> work) {
    {
        const std::lock_guard guard(mutex_);
        startIfNeeded();
        // Registering and storing share one hold of mutex_: if the work finishes in between, the
        // woken loop blocks in collect until the work is listed.
        if (!work->notifyOnFinish([this] { wake(); })) {
            work.reset();
            return;
        }
        work_.push_back(std::move(work));
    }
    wake();
}

void CommandReaper::startIfNeeded() {
    if (thread_.joinable()) {
        return;
    }
    OwnedDescriptor event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!event.valid()) {
        throw FenmarlError(systemErrorText(errno));
    }
    // Set before the thread starts, because loop polls this descriptor at once.
    wake_ = std::move(event);
    thread_ = std::thread(&CommandReaper::loop, this);
}

void CommandReaper::wake() const {
    if (wake_.valid()) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake_.get(), &one, sizeof one);
    }
}

void CommandReaper::loop() {
    for (;;) {
        std::vector<pollfd> watched{{wake_.get(), POLLIN, 0}};
        {
            const std::lock_guard guard(mutex_);
            if (stopping_) {
                return;
            }
            for (const auto& child : children_) {
                watched.push_back({child.descriptor(), POLLIN, 0});
            }
        }
        ::poll(watched.data(), watched.size(), -1);
        // Reading resets the counter, so several wakes merge into one pass; left unread, it would
        // make every later poll return immediately.
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t read = ::read(wake_.get(), &count, sizeof count);
        collect();
    }
}

void CommandReaper::collect() {
    // Finished work is moved here so that its destructors, which join threads, run after mutex_ is
    // released.
    std::vector<std::unique_ptr<BackgroundWork>> finished;
    {
        const std::lock_guard guard(mutex_);
        std::erase_if(children_, [](ChildProcess& child) { return child.tryReap(); });
        const auto running =
            std::stable_partition(work_.begin(), work_.end(), [](const auto& work) { return !work->finished(); });
        std::move(running, work_.end(), std::back_inserter(finished));
        work_.erase(running, work_.end());
    }
    // Each has ended its read: joining is immediate.
    finished.clear();
}

} // namespace fenmarl

#include "FenmarlCore/LoopbackHTTPRelay/RelayWorkers.hpp"

#include <system_error>

namespace fenmarl {

RelayWorkers::~RelayWorkers() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    // Work still running may submit more (a connection's second direction), starting a thread.
    while (true) {
        std::thread thread;
        {
            std::lock_guard lock(mutex_);
            if (threads_.empty()) {
                return;
            }
            thread = std::move(threads_.back());
            threads_.pop_back();
        }
        thread.join();
    }
}

bool RelayWorkers::submit(std::function<void()> work) {
    std::unique_lock lock(mutex_);
    // Each idle thread takes one queued item, so only the work beyond them needs a new thread.
    if (idle_ <= queue_.size()) {
        try {
            threads_.emplace_back([this] { serve(); });
        } catch (const std::system_error&) {
            return false;
        }
        ++idle_;
    }
    queue_.push_back(std::move(work));
    lock.unlock();
    changed_.notify_one();
    return true;
}

void RelayWorkers::serve() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) {
            return; // stopping, and nothing left to run
        }
        auto work = std::move(queue_.front());
        queue_.pop_front();
        --idle_;
        lock.unlock();
        work();
        lock.lock();
        ++idle_;
    }
}

} // namespace fenmarl

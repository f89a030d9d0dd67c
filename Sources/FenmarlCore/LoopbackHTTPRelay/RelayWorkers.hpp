#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace fenmarl {

// The threads the relay's connection work runs on. A thread is started only when none is idle, and a
// thread whose work is done waits for the next instead of ending: a new thread waits longest for a
// processor on a busy machine, and every connection would otherwise start two. The relay's admission
// bounds the work running at once, and so the number of threads. Destruction lets the queued and
// running work finish (the relay cuts its connections first) and joins every thread.
class RelayWorkers {
public:
    RelayWorkers() = default;
    ~RelayWorkers();
    RelayWorkers(const RelayWorkers&) = delete;
    RelayWorkers& operator=(const RelayWorkers&) = delete;

    // False, running nothing, when no thread is idle and none can be started.
    bool submit(std::function<void()> work);

private:
    void serve();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

} // namespace fenmarl

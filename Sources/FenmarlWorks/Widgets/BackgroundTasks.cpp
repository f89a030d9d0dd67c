#include "FenmarlWorks/Widgets/BackgroundTasks.hpp"

#include "FenmarlWorks/Model/MainThreadRelay.hpp"

namespace fenmarl {

BackgroundTasks::BackgroundTasks(QObject* owner) : relay_(std::make_shared<MainThreadRelay>(owner)) {}

BackgroundTasks::~BackgroundTasks() {
    // Closing first releases a task waiting in `ask`; then each thread is told to stop and joined.
    relay_->close();
    std::list<std::jthread> threads;
    {
        std::lock_guard lock(mutex_);
        threads.swap(threads_);
    }
    for (auto& thread : threads) {
        thread.request_stop();
    }
    threads.clear();
}

void BackgroundTasks::start(std::function<void(std::stop_token)> job) {
    std::lock_guard lock(mutex_);
    threads_.emplace_back(std::move(job));
}

void BackgroundTasks::post(std::function<void()> call) {
    relay_->post(std::move(call));
}

} // namespace fenmarl

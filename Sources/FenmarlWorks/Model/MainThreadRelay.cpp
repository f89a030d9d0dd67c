#include "FenmarlWorks/Model/MainThreadRelay.hpp"

#include <utility>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

namespace fenmarl {

void MainThreadRelay::post(std::function<void()> call) {
    std::unique_lock lock(mutex_);
    if (target_ == nullptr) {
        lock.unlock(); // destroying the call may wake a waiting worker; not under the lock
        call = nullptr;
        return;
    }
    calls_.push_back(std::move(call));
    if (!scheduled_) {
        schedule();
    }
}

void MainThreadRelay::schedule() {
    scheduled_ = true;
    // The target cannot be destroyed while the lock is held: its owner closes the relay first. The
    // turn runs only while the target exists.
    QMetaObject::invokeMethod(
        target_, [relay = shared_from_this()] { relay->drain(); }, Qt::QueuedConnection);
}

void MainThreadRelay::drain() {
    const auto end = std::chrono::steady_clock::now() + turn;
    while (true) {
        std::function<void()> call;
        {
            std::lock_guard lock(mutex_);
            if (target_ == nullptr || calls_.empty()) {
                scheduled_ = false;
                return;
            }
            if (std::chrono::steady_clock::now() >= end) {
                // Posted from within the event loop's pass, so it runs in the next one, after the
                // events that came in meanwhile.
                schedule();
                return;
            }
            call = std::move(calls_.front());
            calls_.pop_front();
        }
        call();
    }
}

void MainThreadRelay::close() {
    std::deque<std::function<void()>> dropped;
    QObject* target = nullptr;
    {
        std::lock_guard lock(mutex_);
        target = target_;
        target_ = nullptr;
        dropped.swap(calls_);
    }
    dropped.clear();
    if (target != nullptr) {
        QCoreApplication::removePostedEvents(target, QEvent::MetaCall);
    }
}

} // namespace fenmarl

#include "FenmarlWorks/Model/MainThreadRelay.hpp"

#include <utility>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>

namespace fenmarl {

void MainThreadRelay::post(std::function<void()> call) {
    std::lock_guard lock(mutex_);
    if (target_ != nullptr) {
        // The target cannot be destroyed while the lock is held: its owner closes the relay first.
        QMetaObject::invokeMethod(target_, std::move(call), Qt::QueuedConnection);
    }
}

void MainThreadRelay::close() {
    QObject* target = nullptr;
    {
        std::lock_guard lock(mutex_);
        target = target_;
        target_ = nullptr;
    }
    if (target != nullptr) {
        // Nothing can be posted any more; what was posted is destroyed here, before the workers join.
        QCoreApplication::removePostedEvents(target);
    }
}

} // namespace fenmarl

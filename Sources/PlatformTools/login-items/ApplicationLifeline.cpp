/*
 * Watches a process descriptor through Qt's event loop and runs a callback when it becomes
 * readable, which means the process has ended. checkLifeline turns text into such a descriptor,
 * the kind the constructor expects.
 */
#include "ApplicationLifeline.hpp"

#include <cerrno>
#include <charconv>
#include <csignal>

#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fenmarl {

ApplicationLifeline::ApplicationLifeline(int descriptor, std::function<void()> ended, QObject* parent)
    : QObject(parent), descriptor_(descriptor), ended_(std::move(ended)),
      notifier_(new QSocketNotifier(descriptor, QSocketNotifier::Read, this)) {
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        // It stays readable: once is enough.
        notifier_->setEnabled(false);
        if (ended_) {
            ended_();
        }
    });
}

ApplicationLifeline::~ApplicationLifeline() {
    // The notifier goes first, so that it never watches a closed descriptor number.
    delete notifier_;
    ::close(descriptor_);
}

LifelineCheck checkLifeline(const std::string& text, int& descriptor) {
    int number = -1;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // The whole text must be the number: "7x" stops before its end and is refused, as are 0 to 2,
    // the standard streams.
    if (error != std::errc() || end != text.data() + text.size() || number <= 2) {
        return LifelineCheck::invalid;
    }
    // Signal 0 asks only whether the process is there; anything but a process descriptor is refused.
    const bool signalled = ::syscall(SYS_pidfd_send_signal, number, 0, nullptr, 0) == 0;
    const int failure = signalled ? 0 : errno;
    // EPERM still proves a process descriptor: the process exists but may not be signalled, so it
    // counts as alive.
    if (!signalled && failure != ESRCH && failure != EPERM) {
        return LifelineCheck::invalid;
    }
    const bool ended = failure == ESRCH;
    ::fcntl(number, F_SETFD, FD_CLOEXEC);
    // Set for an ended process too, and left untouched when the text is invalid.
    descriptor = number;
    return ended ? LifelineCheck::ended : LifelineCheck::alive;
}

} // namespace fenmarl

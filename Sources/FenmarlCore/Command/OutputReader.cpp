#include "FenmarlCore/Command/OutputReader.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Command/SystemErrorText.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace fenmarl {

namespace {

OwnedDescriptor makeStopEvent() {
    OwnedDescriptor event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!event.valid()) {
        throw FenmarlError(systemErrorText(errno));
    }
    return event;
}

} // namespace

OutputReader::OutputReader(OwnedDescriptor pipe, std::shared_ptr<PipeCapture> capture)
    : state_(std::make_shared<State>()) {
    state_->stop = makeStopEvent();
    thread_ = std::thread(&OutputReader::read, std::move(pipe), std::move(capture), state_);
}

OutputReader::~OutputReader() {
    stop();
    join();
}

void OutputReader::read(OwnedDescriptor pipe, std::shared_ptr<PipeCapture> capture, std::shared_ptr<State> state) {
    capture->drain(pipe.get(), state->stop.get());
    // Let go of the pipe and the capture (and with it the caller's sink) before anyone may join us.
    pipe.reset();
    capture.reset();
    std::function<void()> callback;
    {
        const std::lock_guard guard(state->mutex);
        state->finished = true;
        callback = std::move(state->onFinish);
    }
    state->changed.notify_all();
    if (callback) {
        callback();
    }
}

bool OutputReader::waitUntil(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock guard(state_->mutex);
    return state_->changed.wait_until(guard, deadline, [this] { return state_->finished; });
}

bool OutputReader::finished() const {
    const std::lock_guard guard(state_->mutex);
    return state_->finished;
}

bool OutputReader::notifyOnFinish(std::function<void()> callback) {
    const std::lock_guard guard(state_->mutex);
    if (state_->finished) {
        return false;
    }
    state_->onFinish = std::move(callback);
    return true;
}

void OutputReader::stop() {
    const std::uint64_t one = 1;
    // The counter only ever grows, so the event stays readable; a full counter is readable too.
    [[maybe_unused]] const ssize_t written = ::write(state_->stop.get(), &one, sizeof one);
}

void OutputReader::join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

} // namespace fenmarl

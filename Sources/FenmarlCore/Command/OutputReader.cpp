/*
 * Runs the drain of one capture on a thread of its own and reports its end through a shared
 * completion. The thread takes over the pipe and the capture, but gets only the bare number of the
 * stop event, which the reader must keep open until the join. `stop` merely makes that event
 * readable; the waiting methods look at the completion alone.
 */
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
    // Non-blocking, so that `stop` writing to a full counter fails at once instead of hanging the
    // destructor.
    OwnedDescriptor event(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!event.valid()) {
        throw FenmarlError(systemErrorText(errno));
    }
    return event;
}

} // namespace

OutputReader::OutputReader(OwnedDescriptor pipe, std::shared_ptr<PipeCapture> capture)
    : stop_(makeStopEvent()), completion_(std::make_shared<Completion>()) {
    // Started last, since the thread needs both the stop event and the completion.
    thread_ = std::thread(&OutputReader::read, std::move(pipe), std::move(capture), completion_, stop_.get());
}

OutputReader::~OutputReader() {
    // Stop comes before the join, which could otherwise last until the pipe's end of file.
    stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void OutputReader::read(OwnedDescriptor pipe, std::shared_ptr<PipeCapture> capture,
                        std::shared_ptr<Completion> completion, int stop) {
    capture->drain(pipe.get(), stop);
    // Let go of the pipe and the capture before anyone may join us.
    pipe.reset();
    capture.reset();
    completion->finish();
}

bool OutputReader::waitUntil(std::chrono::steady_clock::time_point deadline) const {
    return completion_->waitUntil(deadline);
}

bool OutputReader::finished() const {
    return completion_->finished();
}

bool OutputReader::notifyOnFinish(std::function<void()> callback) {
    return completion_->notifyOnFinish(std::move(callback));
}

void OutputReader::stop() {
    const std::uint64_t one = 1;
    // The counter only ever grows, so the event stays readable; a full counter is readable too.
    [[maybe_unused]] const ssize_t written = ::write(stop_.get(), &one, sizeof one);
}

} // namespace fenmarl

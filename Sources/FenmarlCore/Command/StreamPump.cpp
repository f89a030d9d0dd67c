/*
 * Serves both output streams and the child's exit on the calling thread through one poll loop.
 * awaitChild and drainUntil share pump: with a child it runs until the child is reaped, without
 * one until both pipes have ended, and false means that the deadline passed or poll failed. Bytes
 * go through one shared buffer into each stream's PipeCapture. Pipes still open afterwards can
 * leave through handOver.
 */
#include "FenmarlCore/Command/StreamPump.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string_view>
#include <utility>

namespace fenmarl {

namespace {

constexpr std::size_t bufferBytes = 65536;

// Rounds up: with 0.3 ms left it gives 1, where 0 would make pump spin until the deadline. A wait
// beyond INT_MAX milliseconds is cut to that, and pump then polls again.
int millisecondsUntil(StreamPump::Clock::time_point deadline) {
    const auto left = deadline - StreamPump::Clock::now();
    if (left <= StreamPump::Clock::duration::zero()) {
        return 0;
    }
    const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<decltype(milliseconds)>(milliseconds, INT_MAX));
}

} // namespace

StreamPump::StreamPump(OwnedDescriptor output, std::shared_ptr<PipeCapture> outputCapture, OwnedDescriptor error,
                       std::shared_ptr<PipeCapture> errorCapture)
    : streams_{Stream{std::move(output), std::move(outputCapture)}, Stream{std::move(error), std::move(errorCapture)}},
      buffer_(new char[bufferBytes]) {}

bool StreamPump::awaitChild(ChildProcess& child, std::optional<Clock::time_point> deadline) {
    return pump(&child, deadline);
}

bool StreamPump::drainUntil(Clock::time_point deadline) {
    return pump(nullptr, deadline);
}

// Only streams still open get a reader. Pipe and capture move out together, so the reader does the
// draining from then on.
std::vector<std::unique_ptr<OutputReader>> StreamPump::handOver() {
    std::vector<std::unique_ptr<OutputReader>> readers;
    for (auto& stream : streams_) {
        if (stream.pipe.valid()) {
            readers.push_back(std::make_unique<OutputReader>(std::move(stream.pipe), std::move(stream.capture)));
        }
    }
    return readers;
}

bool StreamPump::pump(ChildProcess* child, std::optional<Clock::time_point> deadline) {
    for (;;) {
        std::array<pollfd, 3> watched{};
        std::array<Stream*, 2> polled{};
        std::size_t count = 0;
        for (auto& stream : streams_) {
            if (stream.pipe.valid()) {
                polled[count] = &stream;
                watched[count++] = {stream.pipe.get(), POLLIN, 0};
            }
        }
        // The child's descriptor, when there is one, comes right after the pipes, at this index.
        const std::size_t pipes = count;
        if (child != nullptr) {
            // The child's exit ends the wait even with pipes open, since its descendants can keep
            // them open.
            if (child->reaped()) {
                return true;
            }
            watched[count++] = {child->descriptor(), POLLIN, 0};
        } else if (pipes == 0) {
            return true;
        }
        const int ready = ::poll(watched.data(), count, deadline ? millisecondsUntil(*deadline) : -1);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (ready == 0) {
            if (deadline && Clock::now() >= *deadline) {
                return false;
            }
            continue;
        }
        for (std::size_t index = 0; index < pipes; ++index) {
            if (watched[index].revents != 0) {
                readOnce(*polled[index]);
            }
        }
        if (child != nullptr && watched[pipes].revents != 0) {
            child->tryReap();
        }
    }
}

void StreamPump::readOnce(Stream& stream) {
    const ssize_t count = ::read(stream.pipe.get(), buffer_.get(), bufferBytes);
    if (count > 0) {
        stream.capture->consume(std::string_view(buffer_.get(), static_cast<std::size_t>(count)));
        return;
    }
    if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
        return;
    }
    // End of file, or a pipe that cannot be read any more.
    stream.capture->finish();
    // Takes the stream out of the next poll set, where an ended pipe would be reported ready every
    // time.
    stream.pipe.reset();
}

} // namespace fenmarl

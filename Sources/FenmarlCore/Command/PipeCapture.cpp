/*
 * Feeds one output stream into two places: a capture with a byte limit and, when there is a queue,
 * completed lines. Bytes enter through consume, called by drain or directly by another reader, and
 * pass through keep, then split, which holds an unfinished line in pending_ between chunks. finish
 * queues that last line and abandon drops it; ended_ makes sure the queue gets endStream only
 * once.
 */
#include "FenmarlCore/Command/PipeCapture.hpp"

#include "FenmarlCore/Unicode/Text.hpp"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

namespace fenmarl {

PipeCapture::PipeCapture(std::size_t limit, std::shared_ptr<LineQueue> lines)
    : limit_(limit), lines_(std::move(lines)) {}

void PipeCapture::drain(int pipe, int stop) {
    std::array<char, 65536> buffer{};
    std::array<pollfd, 2> watched{{{pipe, POLLIN, 0}, {stop, POLLIN, 0}}};
    for (;;) {
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // Tested before the pipe, so a stop wins even when output is waiting to be read.
        if (watched[1].revents != 0) {
            abandon();
            return;
        }
        if (watched[0].revents == 0) {
            continue;
        }
        const ssize_t count = ::read(pipe, buffer.data(), buffer.size());
        if (count < 0 && (errno == EINTR || errno == EAGAIN)) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        consume(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
    }
    finish();
}

void PipeCapture::consume(std::string_view chunk) {
    if (chunk.empty()) {
        return;
    }
    keep(chunk);
    if (lines_) {
        split(chunk);
    }
}

void PipeCapture::finish() {
    if (lines_ && !ended_ && !pending_.empty()) {
        endLine();
    }
    abandon();
}

void PipeCapture::abandon() {
    if (lines_ && !ended_) {
        lines_->endStream();
    }
    ended_ = true;
}

CaptureSnapshot PipeCapture::snapshot() const {
    const std::lock_guard guard(lock_);
    return {text::decodeUTF8(captured_), omitted_};
}

void PipeCapture::keep(std::string_view chunk) {
    const std::lock_guard guard(lock_);
    // With a limit of 10 and 8 bytes held, a 5-byte chunk adds 2 and sets omitted_.
    const std::size_t room = limit_ > captured_.size() ? limit_ - captured_.size() : 0;
    captured_.append(chunk.substr(0, room));
    omitted_ = omitted_ || room < chunk.size();
}

void PipeCapture::split(std::string_view chunk) {
    while (!chunk.empty()) {
        // Either byte ends a line. In "a\r\nb" the "\n" closes an empty line, which endLine does
        // not queue, and "b" waits in pending_.
        const std::size_t end = chunk.find_first_of("\r\n");
        const std::string_view part = chunk.substr(0, end);
        // Bytes past the 8192nd of a line are dropped: the line is reported as omitted anyway.
        const std::size_t room = longLineBytes > pending_.size() ? longLineBytes - pending_.size() : 0;
        pending_.append(part.substr(0, room));
        if (end == std::string_view::npos) {
            return;
        }
        endLine();
        chunk.remove_prefix(end + 1);
    }
}

void PipeCapture::endLine() {
    if (pending_.size() >= longLineBytes) {
        lines_->push({{}, true});
    } else if (!pending_.empty()) {
        lines_->push({std::move(pending_), false});
    }
    // A moved-from string has an unspecified value, so it must be emptied before the next line.
    pending_.clear();
}

} // namespace fenmarl

#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "FenmarlCore/Command/BackgroundWork.hpp"
#include "FenmarlCore/Command/CommandRunner.hpp"

namespace fenmarl {

// The output lines of one run on their way from the readers to the sink, unmasked. The readers only
// append, and never wait: masking and a slow sink cannot hold up the draining of a pipe, so they cannot
// change what the capture keeps. Memory stays bounded: a line arriving while `byteBound` bytes of lines
// are still queued is dropped, and the sink sees one note counting such lines in their place.
class LineQueue {
public:
    static constexpr std::size_t byteBound = std::size_t{4} << 20;

    struct Line {
        std::string bytes;
        bool tooLong = false; // a line of 8192 bytes or more, reported as "[long line omitted]"
        // Set on the note that stands where lines were dropped for a full queue: how many.
        std::size_t omitted = 0;
    };

    // The note handed to the sink in place of `count` dropped lines.
    static std::string omittedText(std::size_t count);

    // `streams`: how many readers feed the queue; it ends once each has called `endStream`.
    explicit LineQueue(int streams);

    void push(Line line);
    void endStream();

    // Every waiting line, waiting for one; empty once every stream ended and every line was taken, or
    // once the queue was stopped. Taking them all at once, rather than one at a time, spares the
    // reader and the delivery a wake-up and a lock for every line. Their room is given back as they
    // are taken, so the lines in memory are at most twice `byteBound`: waiting ones and taken ones.
    std::deque<Line> take();
    // True once `stop` was called: taken lines are then no longer to be delivered.
    bool stopped() const;
    // Drops what is queued and every later line; `next` gives nothing from now on.
    void stop();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Line> lines_;
    std::size_t bytes_ = 0;
    int openStreams_;
    std::atomic<bool> stopped_ = false;
};

// One thread that masks the lines of one run's queue and hands them to the run's sink, in the order
// the readers completed them, one call at a time. It owns the sink and lets go of it when it finishes.
// Destruction stops the queue and joins the thread (after the sink call in progress, if any).
class LineDelivery : public BackgroundWork {
public:
    LineDelivery(std::shared_ptr<LineQueue> queue, LineSink sink);
    ~LineDelivery() override;

    LineDelivery(const LineDelivery&) = delete;
    LineDelivery& operator=(const LineDelivery&) = delete;

    // True once every line was handed to the sink (or the delivery was stopped) before `deadline`.
    bool waitUntil(std::chrono::steady_clock::time_point deadline) const;

    bool finished() const override;
    bool notifyOnFinish(std::function<void()> callback) override;
    void stop() override;

private:
    static void deliver(std::shared_ptr<LineQueue> queue, LineSink sink, std::shared_ptr<Completion> completion);

    std::shared_ptr<LineQueue> queue_;
    std::shared_ptr<Completion> completion_;
    std::thread thread_;
};

} // namespace fenmarl

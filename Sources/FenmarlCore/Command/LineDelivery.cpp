#include "FenmarlCore/Command/LineDelivery.hpp"

#include "FenmarlCore/Command/PipeCapture.hpp"
#include "FenmarlCore/Command/Redaction.hpp"

#include <string>
#include <utility>

namespace fenmarl {

namespace {

// What a queued line costs beyond its bytes, so that a flood of tiny lines is bounded as well.
constexpr std::size_t lineOverhead = 64;

} // namespace

std::string LineQueue::omittedText(std::size_t count) {
    return "[" + std::to_string(count) + (count == 1 ? " line" : " lines") +
           " omitted: the output came faster than it could be shown]";
}

LineQueue::LineQueue(int streams) : openStreams_(streams) {}

void LineQueue::push(Line line) {
    bool wasEmpty = false;
    {
        const std::lock_guard guard(mutex_);
        const std::size_t cost = line.bytes.size() + lineOverhead;
        if (stopped_) {
            return;
        }
        if (bytes_ + cost > byteBound) {
            // A stuck sink must not lose lines without a word: one note, outside the bound, counts the
            // lines dropped in a row and takes their place.
            if (lines_.empty() || lines_.back().omitted == 0) {
                lines_.push_back(Line{.bytes = {}, .tooLong = false, .omitted = 0});
            }
            ++lines_.back().omitted;
            return;
        }
        bytes_ += cost;
        wasEmpty = lines_.empty();
        lines_.push_back(std::move(line));
    }
    // The delivery waits only for an empty queue.
    if (wasEmpty) {
        changed_.notify_one();
    }
}

void LineQueue::endStream() {
    {
        const std::lock_guard guard(mutex_);
        --openStreams_;
    }
    changed_.notify_one();
}

std::deque<LineQueue::Line> LineQueue::take() {
    std::unique_lock guard(mutex_);
    changed_.wait(guard, [this] { return stopped_ || !lines_.empty() || openStreams_ <= 0; });
    std::deque<Line> taken;
    if (!stopped_) {
        taken.swap(lines_);
        bytes_ = 0;
    }
    return taken;
}

bool LineQueue::stopped() const {
    return stopped_;
}

void LineQueue::stop() {
    {
        const std::lock_guard guard(mutex_);
        stopped_ = true;
        lines_.clear();
        bytes_ = 0;
    }
    changed_.notify_all();
}

LineDelivery::LineDelivery(std::shared_ptr<LineQueue> queue, LineSink sink)
    : queue_(std::move(queue)), completion_(std::make_shared<Completion>()) {
    thread_ = std::thread(&LineDelivery::deliver, queue_, std::move(sink), completion_);
}

LineDelivery::~LineDelivery() {
    stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void LineDelivery::deliver(std::shared_ptr<LineQueue> queue, LineSink sink, std::shared_ptr<Completion> completion) {
    for (bool running = true; running;) {
        std::deque<LineQueue::Line> lines = queue->take();
        running = !lines.empty();
        for (const LineQueue::Line& line : lines) {
            if (queue->stopped()) {
                running = false;
                break;
            }
            const std::string text = line.omitted > 0 ? LineQueue::omittedText(line.omitted)
                                     : line.tooLong   ? std::string(PipeCapture::longLineText)
                                                      : Redaction::clean(line.bytes);
            // A failing sink must not end the process from this thread, nor stop the lines after it.
            try {
                sink(text);
            } catch (...) {
            }
        }
    }
    // Let go of the sink, and what it holds, before anyone may learn that we are done.
    sink = nullptr;
    queue.reset();
    completion->finish();
}

bool LineDelivery::waitUntil(std::chrono::steady_clock::time_point deadline) const {
    return completion_->waitUntil(deadline);
}

bool LineDelivery::finished() const {
    return completion_->finished();
}

bool LineDelivery::notifyOnFinish(std::function<void()> callback) {
    return completion_->notifyOnFinish(std::move(callback));
}

void LineDelivery::stop() {
    queue_->stop();
}

} // namespace fenmarl

#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "FenmarlCore/Command/LineDelivery.hpp"

namespace fenmarl {

// What one output stream of one run kept: the decoded bytes and whether any byte was dropped.
struct CaptureSnapshot {
    std::string text;
    bool omitted = false;

    bool operator==(const CaptureSnapshot&) const = default;
};

// The capture of one output stream of one run. Shared by the run, which takes the snapshot, and
// whoever drains the stream: the run's own thread, or a reader that goes on after the run returned.
// The bytes go into the capture as they are read; completed lines go, unmasked, to the run's line
// queue (when it has a sink), so nothing done with a line can slow the draining down.
class PipeCapture {
public:
    // A line handed to the sink in place of one of 8192 bytes or more.
    static constexpr std::string_view longLineText = "[long line omitted]";
    static constexpr std::size_t longLineBytes = 8192;

    // `lines` is null when the run has no sink.
    PipeCapture(std::size_t limit, std::shared_ptr<LineQueue> lines);

    // Reads `pipe` until end of file, or until `stop` becomes readable (then the unfinished line is
    // dropped). Called by the stream's reader alone.
    void drain(int pipe, int stop);

    // Keeps what fits under the limit and queues every completed line.
    void consume(std::string_view chunk);
    // End of file: the unfinished last line is queued and the stream ends.
    void finish();
    // The stream ends without its unfinished line.
    void abandon();

    CaptureSnapshot snapshot() const;

private:
    void keep(std::string_view chunk);
    void split(std::string_view chunk);
    void endLine();

    mutable std::mutex lock_; // guards captured_ and omitted_
    std::string captured_;
    std::string pending_; // touched by the one draining the stream alone
    bool omitted_ = false;
    bool ended_ = false; // likewise
    const std::size_t limit_;
    const std::shared_ptr<LineQueue> lines_;
};

} // namespace fenmarl

#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "FenmarlCore/Command/CommandRunner.hpp"

namespace fenmarl {

// What one output stream of one run kept: the decoded bytes and whether any byte was dropped.
struct CaptureSnapshot {
    std::string text;
    bool omitted = false;

    bool operator==(const CaptureSnapshot&) const = default;
};

// The capture of one output stream of one run. Shared by the run, which takes the snapshot, and the
// stream's reader, which feeds it and may go on after the run has returned; it owns the sink so a
// late line never reaches a callback that is gone.
class PipeCapture {
public:
    // A line handed to the sink in place of one of 8192 bytes or more.
    static constexpr std::string_view longLineText = "[long line omitted]";
    static constexpr std::size_t longLineBytes = 8192;

    PipeCapture(std::size_t limit, LineSink sink);

    // Reads `pipe` until end of file, or until `stop` becomes readable (then the unfinished line is
    // dropped). Called by the stream's reader alone.
    void drain(int pipe, int stop);

    // Keeps what fits under the limit and hands every completed line to the sink.
    void consume(std::string_view chunk);
    // End of file: the unfinished last line goes to the sink.
    void finish();

    CaptureSnapshot snapshot() const;

private:
    void keep(std::string_view chunk);
    void split(std::string_view chunk);
    void endLine();
    void deliver(const std::string& line) const;

    mutable std::mutex lock_; // guards captured_ and omitted_
    std::string captured_;
    std::string pending_; // touched by the reader alone
    bool omitted_ = false;
    const std::size_t limit_;
    const LineSink sink_;
};

} // namespace fenmarl

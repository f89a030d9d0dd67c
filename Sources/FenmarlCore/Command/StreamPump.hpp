#pragma once

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "FenmarlCore/Command/ChildProcess.hpp"
#include "FenmarlCore/Command/OutputReader.hpp"
#include "FenmarlCore/Command/OwnedDescriptor.hpp"
#include "FenmarlCore/Command/PipeCapture.hpp"

namespace fenmarl {

// Drains both output pipes of a run on the thread that runs it, in one poll loop with the child's
// pidfd and the deadline as further events: no thread is started for an ordinary run. A pipe still open
// when the run is over goes on with a reader thread of its own.
class StreamPump {
public:
    using Clock = std::chrono::steady_clock;

    StreamPump(OwnedDescriptor output, std::shared_ptr<PipeCapture> outputCapture, OwnedDescriptor error,
               std::shared_ptr<PipeCapture> errorCapture);

    // Reads whatever arrives until the child has been reaped or the deadline passes (nullopt: no
    // deadline). True once reaped.
    bool awaitChild(ChildProcess& child, std::optional<Clock::time_point> deadline);
    // Reads until both pipes reach end of file or the deadline passes. True when both did.
    bool drainUntil(Clock::time_point deadline);
    // A reader for every pipe still open, which goes on into the same capture.
    std::vector<std::unique_ptr<OutputReader>> handOver();

private:
    struct Stream {
        OwnedDescriptor pipe;
        std::shared_ptr<PipeCapture> capture;
    };

    bool pump(ChildProcess* child, std::optional<Clock::time_point> deadline);
    void readOnce(Stream& stream);

    std::array<Stream, 2> streams_;
    std::unique_ptr<char[]> buffer_;
};

} // namespace fenmarl

#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "FenmarlCore/Command/BackgroundWork.hpp"
#include "FenmarlCore/Command/OwnedDescriptor.hpp"
#include "FenmarlCore/Command/PipeCapture.hpp"

namespace fenmarl {

// One thread that drains one output pipe of a run into its capture until end of file, for a pipe still
// open when the run returns (a grandchild holding it). The thread owns the pipe and shares the capture;
// whoever holds the reader then stops and joins it. Destruction asks the thread to stop and joins it.
class OutputReader : public BackgroundWork {
public:
    OutputReader(OwnedDescriptor pipe, std::shared_ptr<PipeCapture> capture);
    ~OutputReader() override;

    OutputReader(const OutputReader&) = delete;
    OutputReader& operator=(const OutputReader&) = delete;

    // True once the pipe reached end of file (or the reader was stopped) before `deadline`.
    bool waitUntil(std::chrono::steady_clock::time_point deadline) const;

    bool finished() const override;
    bool notifyOnFinish(std::function<void()> callback) override;
    // Asks the thread to end without waiting for end of file; what is still unread is dropped.
    void stop() override;

private:
    static void read(OwnedDescriptor pipe, std::shared_ptr<PipeCapture> capture, std::shared_ptr<Completion> completion,
                     int stop);

    OwnedDescriptor stop_; // eventfd: readable once a stop was asked for
    std::shared_ptr<Completion> completion_;
    std::thread thread_;
};

} // namespace fenmarl

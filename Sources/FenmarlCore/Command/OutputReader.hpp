#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "FenmarlCore/Command/OwnedDescriptor.hpp"
#include "FenmarlCore/Command/PipeCapture.hpp"

namespace fenmarl {

// One thread that drains one output pipe of a run into its capture until end of file.
// The thread owns the pipe and shares the capture, so it may outlive the run that started it
// (a grandchild holding the pipe open); whoever holds the reader then stops and joins it.
// Destruction asks the thread to stop and joins it.
class OutputReader {
public:
    OutputReader(OwnedDescriptor pipe, std::shared_ptr<PipeCapture> capture);
    ~OutputReader();

    OutputReader(const OutputReader&) = delete;
    OutputReader& operator=(const OutputReader&) = delete;

    // True once the pipe reached end of file (or the reader was stopped) before `deadline`.
    bool waitUntil(std::chrono::steady_clock::time_point deadline) const;
    bool finished() const;

    // Registers the callback run on the reader thread when it finishes, for a new owner that wants to
    // know when to join it. Returns false, registering nothing, when the reader already finished.
    bool notifyOnFinish(std::function<void()> callback);

    // Asks the thread to end without waiting for end of file; what is still unread is dropped.
    void stop();
    void join();

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool finished = false;
        std::function<void()> onFinish;
        OwnedDescriptor stop; // eventfd: readable once a stop was asked for
    };

    static void read(OwnedDescriptor pipe, std::shared_ptr<PipeCapture> capture, std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
    std::thread thread_;
};

} // namespace fenmarl

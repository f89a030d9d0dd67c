#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace fenmarl {

// The owners of the upstream port's listeners, as last read, shared by the relay's loops. A
// connection already made is held by the listener that took it, so any reading begun after the
// connection was made names that listener's owner: one reading serves every connection made before
// it began, and a listener that has not changed is not asked about again for each client.
class ListenerWatch {
public:
    using Clock = std::chrono::steady_clock;
    // Reads the owners of the listeners on a port, as `ListenerOwner::ofLoopbackPort` does.
    using Reader = std::function<std::optional<std::vector<uid_t>>(int port)>;

    ListenerWatch(int port, Reader reader);

    // The owners of the listeners on the port, from a reading begun at `connected` or later; nullopt
    // when the kernel gave no complete answer this time.
    std::optional<std::vector<uid_t>> ownersSince(Clock::time_point connected);

private:
    std::mutex mutex_;
    int port_;
    Reader reader_;
    std::optional<std::vector<uid_t>> last_; // guarded by mutex_, as is the time it was begun
    Clock::time_point lastBegun_;
};

} // namespace fenmarl

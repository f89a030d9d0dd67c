#include "FenmarlCore/LoopbackHTTPRelay/ListenerWatch.hpp"

namespace fenmarl {

ListenerWatch::ListenerWatch(int port, Reader reader) : port_(port), reader_(std::move(reader)) {}

// Loops that ask while another reads wait for that reading and take it when it began late enough.
std::optional<std::vector<uid_t>> ListenerWatch::ownersSince(Clock::time_point connected) {
    std::lock_guard lock(mutex_);
    if (last_ && lastBegun_ >= connected) {
        return last_;
    }
    const auto begun = Clock::now();
    auto owners = reader_(port_);
    if (owners) {
        last_ = owners;
        lastBegun_ = begun;
    }
    return owners;
}

} // namespace fenmarl

#pragma once

#include "Support/ServerProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace fenmarl::testing {

// The socket-holder child program (Tests/Support/Children/socket-holder.cpp) run for one test with the
// given steps ("tcp4 0", "unix PATH", …): a process holding exactly the sockets a test asks for, whose
// listeners accept connections and close them without a word. Stopped when the fixture ends.
class SocketHolder {
public:
    // Starts the program and waits until it holds every socket; throws std::runtime_error otherwise.
    explicit SocketHolder(const std::vector<std::string>& steps);
    ~SocketHolder();
    SocketHolder(const SocketHolder&) = delete;
    SocketHolder& operator=(const SocketHolder&) = delete;

    pid_t pid() const { return process_->pid(); }
    // The ports of the TCP listeners, in step order.
    const std::vector<int>& ports() const { return ports_; }

private:
    TemporaryDirectory folder_;
    std::unique_ptr<ServerProcess> process_;
    std::vector<int> ports_;
};

} // namespace fenmarl::testing

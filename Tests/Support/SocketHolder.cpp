/*
 * Runs a child that opens the requested sockets, waits for its "ready" line, then collects the
 * listening ports from its output.
 */
#include "Support/SocketHolder.hpp"

#include <sstream>

namespace fenmarl::testing {

SocketHolder::SocketHolder(const std::vector<std::string>& steps) {
    const std::string output = folder_ / "output.log";
    process_ = std::make_unique<ServerProcess>(std::string(FENMARL_TEST_CHILDREN) + "/socket-holder", steps, output);
    process_->waitUntil([&] { return readFileOrEmpty(output).find("ready\n") != std::string::npos; }, "socket-holder",
                        [&] { return readFileOrEmpty(output); });
    // Output "port 4001\nport 4002\nready\n" gives {4001, 4002}; other words are skipped. It is
    // parsed once, so ports printed later are missed.
    std::istringstream lines(readFileOrEmpty(output));
    for (std::string word; lines >> word;) {
        if (word == "port") {
            int port = 0;
            lines >> port;
            ports_.push_back(port);
        }
    }
}

SocketHolder::~SocketHolder() {
    process_->stop();
}

} // namespace fenmarl::testing

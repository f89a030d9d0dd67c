/*
 * Tells a test whether it can use fixed loopback ports. One function passes on a refusal found in
 * the environment; the other binds a probe socket to each port in turn and closes it again, so a
 * free port is only reported, not reserved. Both return a sentence when something is in the way
 * and nothing otherwise, which lets a caller skip on the first and fail on the second.
 */
#include "Support/FixedPorts.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace fenmarl::testing {

std::optional<std::string> privateNetworkRefusal() {
    const char* refusal = std::getenv("KESTROW_PRIVATE_NETWORK_UNAVAILABLE");
    if (refusal == nullptr) {
        return std::nullopt;
    }
    return std::string("This test binds fixed loopback ports, so it runs only in a network of its own, which this "
                       "machine does not allow: ") +
           refusal;
}

std::optional<std::string> heldLoopbackPort(const std::vector<int>& ports) {
    for (const int port : ports) {
        const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (probe < 0) {
            return "A socket to try 127.0.0.1:" + std::to_string(port) + " could not be made: " + std::strerror(errno);
        }
        // Connections of an earlier server in TIME_WAIT do not hold the port; a listener does.
        const int yes = 1;
        ::setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool bound = ::bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        // Saved before the close, which may overwrite errno.
        const int error = errno;
        ::close(probe);
        if (!bound) {
            // Only the variable's presence picks the wording; its value is not read.
            const char* network = std::getenv("KESTROW_PRIVATE_NETWORK") != nullptr
                                      ? "in this test's own network, so an earlier step of the test left it behind"
                                      : "on this machine (run the test through ctest to give it a network of its own)";
            return "127.0.0.1:" + std::to_string(port) + " is held " + network + ": " + std::strerror(error) + ".";
        }
    }
    return std::nullopt;
}

} // namespace fenmarl::testing

#include "Support/LoopbackClient.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace fenmarl::testing {

int connectToLoopback(int fd, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<in_port_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A negative descriptor is passed on as -1, so the caller can hand over the result of socket
    // unchecked.
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

int connectToLoopbackPort(int port, int receiveTimeoutSeconds) {
    const int fd = connectToLoopback(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), port);
    if (fd >= 0) {
        // Set after connecting, so it bounds each receive and not the connect; 0 seconds would
        // mean no limit.
        const timeval limit{receiveTimeoutSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    return fd;
}

} // namespace fenmarl::testing

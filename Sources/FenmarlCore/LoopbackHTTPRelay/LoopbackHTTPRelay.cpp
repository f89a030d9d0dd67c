#include "FenmarlCore/LoopbackHTTPRelay/LoopbackHTTPRelay.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "Platform/SocketActivation.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <vector>

namespace fenmarl {

namespace {

const char* const notProvided = "launchd did not provide an HTTP listener.";
const char* const notPrepared = "The loopback HTTP listener could not be prepared.";

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<in_port_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::optional<int> socketOption(int descriptor, int option) {
    int value = 0;
    socklen_t length = sizeof value;
    if (::getsockopt(descriptor, SOL_SOCKET, option, &value, &length) != 0 || length != sizeof value) {
        return std::nullopt;
    }
    return value;
}

bool isLoopbackListener(int descriptor, int expectedPort) {
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&bound), &length) != 0 || bound.ss_family != AF_INET) {
        return false;
    }
    const auto& address = reinterpret_cast<const sockaddr_in&>(bound);
    // Stream alone would let an SCTP socket through; the forwarders serve TCP.
    return address.sin_addr.s_addr == htonl(INADDR_LOOPBACK) && LocalHTTPPort::isValid(expectedPort) &&
           ntohs(address.sin_port) == expectedPort && socketOption(descriptor, SO_TYPE) == SOCK_STREAM &&
           socketOption(descriptor, SO_PROTOCOL) == IPPROTO_TCP && socketOption(descriptor, SO_ACCEPTCONN) == 1;
}

bool setTimeout(int descriptor, int option) {
    const timeval limit{LoopbackHTTPRelay::socketTimeoutSeconds, 0};
    return ::setsockopt(descriptor, SOL_SOCKET, option, &limit, sizeof limit) == 0;
}

// Linux has no per-socket SIGPIPE switch, so every send says MSG_NOSIGNAL: a peer that went away
// must end one direction, never the forwarder.
bool sendAll(int descriptor, const char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t sent = ::send(descriptor, bytes, count, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) {
            continue;
        }
        if (sent <= 0) {
            return false;
        }
        bytes += sent;
        count -= static_cast<std::size_t>(sent);
    }
    return true;
}

bool waitUntilConnected(int descriptor) {
    pollfd wait{descriptor, POLLOUT, 0};
    if (::poll(&wait, 1, LoopbackHTTPRelay::connectWaitMilliseconds) != 1) {
        return false;
    }
    return socketOption(descriptor, SO_ERROR) == 0;
}

} // namespace

int LoopbackHTTPRelay::activatedListener(int expectedPort) {
    const auto activated = SocketActivation::activate(socketName);
    if (activated.error != 0 || activated.descriptors.size() != 1) {
        for (const int descriptor : activated.descriptors) {
            ::close(descriptor);
        }
        throw FenmarlError(notProvided);
    }
    validateListener(activated.descriptors.front(), expectedPort);
    return activated.descriptors.front();
}

void LoopbackHTTPRelay::validateListener(int descriptor, int expectedPort) {
    if (!isLoopbackListener(descriptor, expectedPort)) {
        ::close(descriptor);
        throw FenmarlError("Expected a listening IPv4 loopback socket on TCP " + std::to_string(expectedPort) + ".");
    }
}

std::unique_ptr<LoopbackHTTPRelay::Source> LoopbackHTTPRelay::start(int listener, int upstreamPort) {
    OwnedDescriptor owned(listener);
    const int flags = ::fcntl(listener, F_GETFL);
    if (!LocalHTTPPort::isValid(upstreamPort) || flags < 0 || ::fcntl(listener, F_SETFL, flags | O_NONBLOCK) != 0) {
        throw FenmarlError(notPrepared);
    }
    OwnedDescriptor wakeUp(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wakeUp.valid()) {
        throw FenmarlError(notPrepared);
    }
    try {
        return std::unique_ptr<Source>(new Source(std::move(owned), std::move(wakeUp), upstreamPort));
    } catch (const std::system_error&) {
        throw FenmarlError(notPrepared);
    }
}

bool LoopbackHTTPRelay::configure(int descriptor) {
    const int flags = ::fcntl(descriptor, F_GETFL);
    const int on = 1;
    return flags >= 0 && ::fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) == 0 &&
           setTimeout(descriptor, SO_RCVTIMEO) && setTimeout(descriptor, SO_SNDTIMEO) &&
           ::setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

OwnedDescriptor LoopbackHTTPRelay::connect(int port) {
    OwnedDescriptor upstream(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!upstream.valid()) {
        return {};
    }
    const sockaddr_in address = loopback(port);
    if (::connect(upstream.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        (errno != EINPROGRESS || !waitUntilConnected(upstream.get()))) {
        return {};
    }
    if (!configure(upstream.get())) {
        return {};
    }
    return upstream;
}

void LoopbackHTTPRelay::pump(int from, int to) {
    std::vector<char> buffer(bufferSize);
    while (true) {
        const ssize_t received = ::recv(from, buffer.data(), buffer.size(), 0);
        if (received < 0 && errno == EINTR) {
            continue;
        }
        if (received <= 0 || !sendAll(to, buffer.data(), static_cast<std::size_t>(received))) {
            break;
        }
    }
    // The other direction may still be draining: only this one ends here.
    ::shutdown(to, SHUT_WR);
}

} // namespace fenmarl

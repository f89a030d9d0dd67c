/*
 * Turns the socket launchd hands over into a running relay and works out how many connections the
 * descriptor limit allows. `ForwarderStart::serve` first takes a checked listener from
 * `activatedListener`, then passes it to `start`, which makes it non-blocking and gives it to a
 * `Source`. The descriptor travels as a plain int between those two calls, so the caller must hand
 * it on or close it. Failures surface as `FenmarlError`, with the listener already closed.
 */
#include "FenmarlCore/LoopbackHTTPRelay/LoopbackHTTPRelay.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/LoopbackHTTPRelay/RelayLoop.hpp"
#include "Platform/SocketActivation.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <sys/resource.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace fenmarl {

namespace {

const char* const notProvided = "launchd did not provide an HTTP listener.";
const char* const notPrepared = "The loopback HTTP listener could not be prepared.";

// A failed query gives nullopt, which equals no number, so the comparisons in `isLoopbackListener`
// then come out false without a separate error check.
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

// Kept free of relayed connections: standard streams, the loop's own descriptors, the kernel
// questions about the upstream listener, and whatever else the process holds.
constexpr std::size_t reservedDescriptors = 64;

} // namespace

int LoopbackHTTPRelay::activatedListener(int expectedPort) {
    const auto activated = SocketActivation::activate(socketName);
    if (activated.error != 0 || activated.descriptors.size() != 1) {
        // With an error or two sockets, for example, each descriptor received is closed before the
        // throw, as the caller gets none to close.
        for (const int descriptor : activated.descriptors) {
            ::close(descriptor);
        }
        throw FenmarlError(notProvided);
    }
    // Closes the descriptor itself before throwing, so it must not be closed again here.
    validateListener(activated.descriptors.front(), expectedPort);
    return activated.descriptors.front();
}

void LoopbackHTTPRelay::validateListener(int descriptor, int expectedPort) {
    if (!isLoopbackListener(descriptor, expectedPort)) {
        ::close(descriptor);
        throw FenmarlError("Expected a listening IPv4 loopback socket on TCP " + std::to_string(expectedPort) + ".");
    }
}

std::unique_ptr<LoopbackHTTPRelay::Source> LoopbackHTTPRelay::start(int listener, int upstreamPort,
                                                                    uid_t upstreamOwner) {
    return start(listener, upstreamPort, upstreamOwner, Settings{});
}

std::unique_ptr<LoopbackHTTPRelay::Source> LoopbackHTTPRelay::start(int listener, int upstreamPort, uid_t upstreamOwner,
                                                                    Settings settings) {
    // Ownership is taken before the first check, so each throw below also closes the listener.
    OwnedDescriptor owned(listener);
    // The present flags are read first because F_SETFL replaces the whole set.
    const int flags = ::fcntl(listener, F_GETFL);
    if (!LocalHTTPPort::isValid(upstreamPort) || flags < 0 || ::fcntl(listener, F_SETFL, flags | O_NONBLOCK) != 0) {
        throw FenmarlError(notPrepared);
    }
    try {
        return std::unique_ptr<Source>(new Source(std::move(owned), upstreamPort, upstreamOwner, settings));
    } catch (const std::system_error&) {
        throw FenmarlError(notPrepared);
    }
}

// With a soft limit of 1024 and 1000 wanted, (1024 - 64) / 2 leaves room for 480. The result is at
// least 1, even when the limit cannot be read.
std::size_t LoopbackHTTPRelay::connectionCap(std::size_t wanted) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 1;
    }
    if (limit.rlim_cur == RLIM_INFINITY) {
        return std::max<std::size_t>(wanted, 1);
    }
    const std::size_t descriptors = static_cast<std::size_t>(limit.rlim_cur);
    // Comparing first keeps the unsigned subtraction from wrapping to a huge number at limits
    // below the reserve.
    const std::size_t room = descriptors > reservedDescriptors ? (descriptors - reservedDescriptors) / 2 : 0;
    return std::max<std::size_t>(std::min(wanted, room), 1);
}

// The inverse of the sum in `connectionCap`: 480 connections need 2 * 480 + 64 = 1024 descriptors.
// Both must change together.
std::size_t LoopbackHTTPRelay::descriptorsFor(std::size_t connections) {
    return 2 * connections + reservedDescriptors;
}

} // namespace fenmarl

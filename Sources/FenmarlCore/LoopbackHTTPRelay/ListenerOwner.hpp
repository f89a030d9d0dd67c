#pragma once

#include "FenmarlCore/Command/OwnedDescriptor.hpp"

#include <sys/types.h>

#include <optional>
#include <vector>

namespace fenmarl {

// Who owns a loopback TCP socket, as the kernel's socket diagnostics (NETLINK_SOCK_DIAG) report it:
// the account that created the socket, whatever account its program later drops to.
//
// A connection already made is held by the listener that took it, so asking after connecting names
// that listener's account: if it closes, the connection dies with it. On one port only one account's
// listeners can take IPv4 loopback connections at once (the kernel refuses a second account's bind,
// SO_REUSEPORT included); an IPv6-only listener takes none of them and is left out.
struct ListenerOwner {
    // The user ids, sorted and each once, owning the IPv4 listeners on 127.0.0.1 or 0.0.0.0 and the
    // IPv6 listeners that also take IPv4 (on :: or ::ffff:127.0.0.1) at `port`; empty when there is
    // none. A dump the kernel interrupts or fails is asked again a few times; nullopt when no complete
    // answer came, which proves nothing either way.
    static std::optional<std::vector<uid_t>> ofLoopbackPort(int port);

    // The account owning the client end of `accepted`, a connection accepted on a loopback listener
    // (the client's socket lives on this machine); nullopt when the kernel could not say. Asks through
    // `diag`, the caller's socket-diagnostics socket, opened here when it is not open and closed again
    // after a failed question, so that a caller asking for every client makes no socket for each.
    static std::optional<uid_t> ofLoopbackClient(int accepted, OwnedDescriptor& diag);
};

} // namespace fenmarl

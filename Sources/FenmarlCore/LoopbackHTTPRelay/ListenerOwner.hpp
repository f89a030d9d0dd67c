#pragma once

#include <sys/types.h>

#include <vector>

namespace fenmarl {

// Who owns the TCP listener that takes connections to 127.0.0.1:port, as the kernel's socket
// diagnostics (NETLINK_SOCK_DIAG) report it: the account that created the listening socket, whatever
// account its server later drops to for accepting.
//
// A connection already made is held by the listener that took it, so asking after connecting names
// that listener's account: if it closes, the connection dies with it. On one port only one account's
// listeners can take IPv4 loopback connections at once (the kernel refuses a second account's bind,
// SO_REUSEPORT included); an IPv6-only listener takes none of them and is left out.
struct ListenerOwner {
    // The user ids, sorted and each once, owning the IPv4 listeners on 127.0.0.1 or 0.0.0.0 and the
    // IPv6 listeners that also take IPv4 (on :: or ::ffff:127.0.0.1) at `port`. Empty when there is
    // none or the kernel could not be asked: a caller relays only to a single, expected account.
    static std::vector<uid_t> ofLoopbackPort(int port);
};

} // namespace fenmarl

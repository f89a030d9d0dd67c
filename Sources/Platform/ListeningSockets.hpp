#pragma once

#include <set>
#include <string>
#include <sys/types.h>

namespace fenmarl {

// TCP listeners on a port at 127.0.0.1, 0.0.0.0 or :: (the addresses whose listeners take the port from a
// server on 127.0.0.1), as this network's socket tables (/proc/net/tcp and tcp6) show them.

// Their socket inodes; none when nothing listens there (or the tables cannot be read).
std::set<std::string> loopbackListenerSockets(int port);

// Whether one of the process's descriptors is one of `sockets`; false when its descriptors cannot be
// read, as another account's cannot.
bool holdsSocket(pid_t pid, const std::set<std::string>& sockets);

// `holdsSocket` of the port's `loopbackListenerSockets`.
bool listensOnLoopbackPort(pid_t pid, int port);

} // namespace fenmarl

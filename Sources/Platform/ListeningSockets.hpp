#pragma once

#include <optional>
#include <set>
#include <string>
#include <sys/types.h>

namespace fenmarl {

// TCP listeners on a port at 127.0.0.1, 0.0.0.0 or :: (the addresses whose listeners take the port from a
// server on 127.0.0.1), as this network's socket tables (/proc/net/tcp and tcp6) show them.

// Their socket inodes. The tables list every account's sockets, so an empty set means that nothing
// listens there; none when a table cannot be read or the port is out of range (1 to 65535).
std::optional<std::set<std::string>> loopbackListenerSockets(int port);

// Whether one of the process's descriptors is one of `sockets`; false when its descriptors cannot be
// read, as another account's cannot.
bool holdsSocket(pid_t pid, const std::set<std::string>& sockets);

// The ports of the listeners at 127.0.0.1, 0.0.0.0 or :: that one of the process's descriptors holds, in the
// tables that can be read; none when its descriptors cannot be read.
std::set<int> loopbackPortsHeldBy(pid_t pid);

// `holdsSocket` of the port's listeners in the tables that can be read.
bool listensOnLoopbackPort(pid_t pid, int port);

// The user ids of the accounts whose sockets listen there, from the tables that can be read.
std::set<uid_t> loopbackListenerAccounts(int port);

// The process's program name as the kernel keeps it (at most 15 bytes); none when it cannot be read.
std::optional<std::string> processName(pid_t pid);

} // namespace fenmarl

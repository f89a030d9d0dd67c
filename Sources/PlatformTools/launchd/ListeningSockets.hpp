#pragma once

#include "Descriptor.hpp"
#include "JobDefinition.hpp"

#include <string>
#include <vector>

namespace fenmarl::launchd {

// A socket the supervisor opened for a job, kept open while the job is loaded and handed to each
// process it starts.
struct ListeningSocket {
    std::string name;    // the Sockets key
    std::string address; // what it is bound to, "127.0.0.1:8080" or "[::1]:8080"
    SocketType type = SocketType::stream;
    Descriptor fd; // close-on-exec in the supervisor
};

// Listening sockets one job may hold: an entry opens one per address it resolves to (two for the
// usual IPv4v6 entry), and a job has at most maxSocketEntriesPerJob entries.
inline constexpr std::size_t maxSocketsPerJob = 32;

// Opens every socket of the definitions, one per address an entry resolves to, bound and (for
// stream sockets) listening, and no more than `limit` of them. Throws LoadError naming the entry and
// the cause; nothing stays open then.
std::vector<ListeningSocket> openListeningSockets(const std::vector<SocketDefinition>& definitions,
                                                  std::size_t limit = maxSocketsPerJob);

} // namespace fenmarl::launchd

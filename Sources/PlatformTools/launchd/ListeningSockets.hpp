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

// Opens every socket of the definitions, one per address an entry resolves to, bound and (for
// stream sockets) listening. Throws LoadError naming the entry and the cause; nothing stays open then.
std::vector<ListeningSocket> openListeningSockets(const std::vector<SocketDefinition>& definitions);

} // namespace fenmarl::launchd

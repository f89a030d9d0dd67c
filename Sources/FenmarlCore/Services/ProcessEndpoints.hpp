#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace fenmarl {

// How `ServiceController::endpoints` asks lsof and reads its field output (one field per line, the
// first character naming the field; only name lines "n" are read).
struct ProcessEndpoints {
    static constexpr double timeout = 3;
    static constexpr std::size_t outputLimit = 2'000'000;

    // Numeric hosts and ports, this process and TCP sockets in the LISTEN state, the name field.
    static std::vector<std::string> tcpArguments(int pid);
    // Numeric hosts and ports, this process and Unix-domain sockets, the name field.
    static std::vector<std::string> unixArguments(int pid);

    // Every name line's text after its field letter, in output order.
    static std::vector<std::string> tcpListeners(std::string_view output);
    // The socket paths of the name lines that begin with "/" (unnamed and peer-only sockets are
    // skipped), each cut before the first " type=" lsof appends, kept only while lstat finds a socket
    // there: a removed file or one that is no longer a socket is dropped.
    static std::vector<std::string> unixSockets(std::string_view output);

    // Both lists as one, without duplicates, in ascending text order.
    static std::vector<std::string> joined(std::vector<std::string> tcp, const std::vector<std::string>& sockets);
};

} // namespace fenmarl

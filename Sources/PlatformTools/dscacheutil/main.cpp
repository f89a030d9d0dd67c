// dscacheutil: answers the host query of the target platform's directory-service cache tool,
// "dscacheutil -q host -a name HOST", from this machine's resolver. getaddrinfo goes through NSS, so
// the hosts file counts as it does for every other program here (files first, then DNS on Debian).
//
// The answer has the real tool's form: one entry per address family, IPv6 first, each a "name:"
// line and one "ipv6_address:" or "ip_address:" line per distinct address, followed by a blank
// line. A name the resolver cannot answer prints nothing and exits 0, as a cache without the entry
// does; wrong arguments exit 64 and a failing resolver 1, each with a message.

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr int usageStatus = 64;
constexpr const char* usage = "Usage: dscacheutil -q host -a name HOSTNAME";

void addOnce(std::vector<std::string>& list, std::string value) {
    if (std::find(list.begin(), list.end(), value) == list.end()) {
        list.push_back(std::move(value));
    }
}

void printEntry(const std::string& name, const char* key, const std::vector<std::string>& addresses) {
    if (addresses.empty()) {
        return;
    }
    std::cout << "name: " << name << "\n";
    for (const std::string& address : addresses) {
        std::cout << key << ": " << address << "\n";
    }
    std::cout << "\n";
}

// The resolver had no answer for the name, as opposed to failing to work at all. A DNS server that
// cannot be reached leaves the name unanswered too: the real tool then has no entry either.
bool unanswered(int status) {
    switch (status) {
    case EAI_NONAME:
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
    case EAI_AGAIN:
    case EAI_FAIL:
        return true;
    default:
        return false;
    }
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> arguments(argv + 1, argv + argc);
    if (arguments.size() != 5 || arguments[0] != "-q" || arguments[1] != "host" || arguments[2] != "-a" ||
        arguments[3] != "name") {
        std::cerr << "dscacheutil: only a host query by name is answered here\n" << usage << "\n";
        return usageStatus;
    }
    const std::string host(arguments[4]);
    if (host.empty()) {
        std::cerr << "dscacheutil: the host name is empty\n" << usage << "\n";
        return usageStatus;
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM; // one answer per address rather than one per socket type
    hints.ai_flags = AI_CANONNAME;
    addrinfo* answers = nullptr;
    const int status = ::getaddrinfo(host.c_str(), nullptr, &hints, &answers);
    if (status != 0) {
        if (unanswered(status)) {
            return 0;
        }
        std::cerr << "dscacheutil: " << ::gai_strerror(status) << "\n";
        return 1;
    }

    const std::string name = answers->ai_canonname != nullptr ? answers->ai_canonname : host;
    std::vector<std::string> six;
    std::vector<std::string> four;
    for (const addrinfo* answer = answers; answer != nullptr; answer = answer->ai_next) {
        char text[INET6_ADDRSTRLEN] = {};
        if (answer->ai_family == AF_INET6) {
            const auto* address = reinterpret_cast<const sockaddr_in6*>(answer->ai_addr);
            if (::inet_ntop(AF_INET6, &address->sin6_addr, text, sizeof text) != nullptr) {
                addOnce(six, text);
            }
        } else if (answer->ai_family == AF_INET) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(answer->ai_addr);
            if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr) {
                addOnce(four, text);
            }
        }
    }
    ::freeaddrinfo(answers);

    printEntry(name, "ipv6_address", six);
    printEntry(name, "ip_address", four);
    std::cout.flush();
    return std::cout ? 0 : 1;
}

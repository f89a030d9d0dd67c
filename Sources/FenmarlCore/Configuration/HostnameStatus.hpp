#pragma once

#include <string>
#include <vector>

namespace fenmarl {

// How the system resolver maps a site's hostname, as `ProjectConfiguration::hostnameStatus` reads it
// from `dscacheutil -q host -a name <host>`. Only "127.0.0.1" counts as the site's own address: an
// IPv6 answer, "::1" included, is another address, since every site listens on IPv4 loopback only.
struct LocalHostnameStatus {
    enum class Kind {
        conflict, // at least one address other than 127.0.0.1
        mapped,   // one or more addresses, every one 127.0.0.1
        unmapped, // no address at all
    };

    Kind kind = Kind::unmapped;
    // For `conflict` only: every distinct address returned, sorted by plain byte order, 127.0.0.1
    // included when it was among them. Empty for the other kinds.
    std::vector<std::string> addresses;

    static LocalHostnameStatus conflict(std::vector<std::string> addresses);
    static LocalHostnameStatus mapped();
    static LocalHostnameStatus unmapped();

    bool operator==(const LocalHostnameStatus&) const = default;
};

} // namespace fenmarl

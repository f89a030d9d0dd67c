#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace fenmarl {

// The port rules of everything the system serves on 127.0.0.1: Nginx runs as the user, so its
// listeners use unprivileged ports, and the two forwarders carry the standard ports 80 and 443.
struct LocalHTTPPort {
    static constexpr int nginxDefault = 8080; // Nginx's default listener and the port-80 forwarder's target
    static constexpr int siteDefault = 18080; // the port proposed for a new site

    // True for 1 to 65535.
    static bool isValid(int port);

    // Refuses a port this user cannot bind: "Enter an HTTP port from 1 to 65535." outside the range;
    // ports from 1024 on pass without a probe; below that a probe socket is bound to 127.0.0.1:port,
    // and a refusal for lack of rights throws the elevated-access sentence, any other failure but
    // "in use" the system's error text.
    static void requireUnprivilegedAccess(int port);

    // The site's plain HTTP address "http://<host>[:<port>]/", the port left out when it is 80; none
    // for a port outside 1 to 65535. The host is not checked as a name here; one that would end the
    // host part or turn it into another address (empty, blanks, "/?#@:[]\\") gives none.
    static std::optional<std::string> url(std::string_view host, int port);
};

} // namespace fenmarl

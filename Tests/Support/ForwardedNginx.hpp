#pragma once

#include "Support/NginxServer.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <optional>
#include <string>

namespace fenmarl::testing {

// Debian's nginx where the forwarders send their connections: a plain server on 127.0.0.1:8080 and
// an HTTPS server for `hostname` on 127.0.0.1:8443 with the site's own authority and certificate
// (made by LocalTLS), each answering one line that names its port. For root tests in a private
// network namespace, where those ports are free.
class ForwardedNginx {
public:
    static constexpr const char* hostname = "shop.test";
    static constexpr const char* plainAnswer = "nginx on 8080\n";
    static constexpr const char* secureAnswer = "nginx on 8443\n";

    ForwardedNginx();
    // The PEM certificate of the site's authority, for a client's trust.
    const std::string& authority() const { return authority_; }

private:
    TemporaryDirectory home_;
    std::optional<NginxServer> nginx_;
    std::string authority_;
};

} // namespace fenmarl::testing

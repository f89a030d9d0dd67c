/*
 * Brings up nginx with one plain and one TLS server added to its configuration. The constructor
 * does it all in a fixed order: it prepares the certificate files under a temporary home, writes
 * the servers that name those files, has nginx reload, and waits until both ports accept
 * connections.
 */
#include "Support/ForwardedNginx.hpp"

#include "FenmarlCore/LocalTLS/LocalTLS.hpp"
#include "Support/Eventually.hpp"
#include "Support/ServerProcess.hpp"

#include <stdexcept>

namespace fenmarl::testing {

ForwardedNginx::ForwardedNginx() {
    const PlatformPaths paths = PlatformPaths::linux(home_.path());
    const CommandRunner runner(home_.path(), paths);
    Project site = Project::make("Shop", "/srv/shop", "/srv/shop/public", hostname, 8080, "p:php", "p:nginx");
    const LocalTLSMaterial material = LocalTLS(runner, StateStore(home_ / "state")).prepare(site);
    authority_ = material.authority();

    // Constructed only now, so a failure in the certificate work above leaves no server behind.
    nginx_.emplace();
    nginx_->writeServer("forwarded.conf",
                        "server {\n    listen 127.0.0.1:8080;\n    return 200 \"" + std::string("nginx on 8080\\n") +
                            "\";\n}\n"
                            "server {\n    listen 127.0.0.1:8443 ssl;\n    server_name " +
                            hostname + ";\n    ssl_certificate " + material.serverCertificate() +
                            ";\n    ssl_certificate_key " + material.serverKey() +
                            ";\n    return 200 \"nginx on 8443\\n\";\n}\n");
    // The server's own arguments are reused so that the signal reaches this instance; the first is
    // the program itself.
    std::vector<std::string> reload = nginx_->arguments();
    reload.insert(reload.end(), {"-s", "reload"});
    const auto result =
        runner.run(reload.front(), {reload.begin() + 1, reload.end()}, {}, std::nullopt, 10.0, 100000, nullptr, std::nullopt);
    // A zero status only says the signal was sent. nginx opens the new listeners afterwards, so
    // the ports are polled as well.
    if (result.code != 0 ||
        !eventually([] { return acceptsTCP("127.0.0.1", 8080) && acceptsTCP("127.0.0.1", 8443); })) {
        throw std::runtime_error("nginx did not take its forwarded servers: " + result.stderr +
                                 readFileOrEmpty(nginx_->errorLog()));
    }
}

} // namespace fenmarl::testing

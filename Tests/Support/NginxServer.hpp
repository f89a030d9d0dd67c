#pragma once

#include "Support/ServerProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <memory>
#include <string>
#include <vector>

namespace fenmarl::testing {

// Debian's nginx, run from a fresh temporary prefix in the foreground on 127.0.0.1 and a free port,
// stopped and removed when the fixture ends. Nothing it writes leaves the prefix: the configuration
// sets the pid file, the error and access logs and every temporary folder inside it, and the
// start-up error log is given with -e. The main file includes `servers/*`, which holds one server
// answering 204 on the fixture's port.
class NginxServer {
public:
    static constexpr const char* program = "/usr/sbin/nginx";
    static bool installed();

    // Starts the server and waits until it accepts connections and has written its pid file
    // (`nginx.pid` in the prefix); throws std::runtime_error with its error log when it does not come up.
    NginxServer();
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    const std::string& prefix() const { return folder_.path(); }
    std::string configuration() const { return folder_ / "nginx.conf"; }
    std::string serversDirectory() const { return folder_ / "servers"; }
    std::string errorLog() const { return folder_ / "logs/error.log"; }
    // Named relative to the prefix in the configuration.
    std::string accessLog() const { return folder_ / "logs/access.log"; }
    int port() const { return port_; }

    // The program arguments of the running server as a launchd job would hold them, executable first.
    std::vector<std::string> arguments() const;

    // Writes a file into `servers/` (the running server is not reloaded) and returns its path.
    std::string writeServer(const std::string& name, const std::string& text) const;
    void removeServer(const std::string& name) const;

private:
    void layOut() const;
    bool start();

    TemporaryDirectory folder_;
    int port_ = 0;
    std::unique_ptr<ServerProcess> process_;
};

// True when this user can create user, mount and network namespaces of its own (no root needed).
bool privateNamespacesAvailable();

// Writes into `folder` an executable that runs Debian's nginx with its arguments inside private
// user, mount and network namespaces, as an ordinary user, with the compiled-in run, log and
// temporary folders replaced by empty folders inside `folder` and binding below port 1024 allowed.
// A check of Debian's own configuration (`-T -c /etc/nginx/nginx.conf`, whose default site listens on
// port 80 and whose pid file and logs are root's) then reads the real files and needs no root, and
// nothing outside the namespaces changes. Returns its path.
std::string isolatedNginx(const std::string& folder);

} // namespace fenmarl::testing

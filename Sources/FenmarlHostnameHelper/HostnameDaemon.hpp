#pragma once

#include "Platform/PeerProcess.hpp"
#include "Platform/PlatformPaths.hpp"

#include <mutex>
#include <optional>
#include <string>

namespace fenmarl {

// The hosts-file helper's service: runs as root, listens on the service socket named after
// `HostnameHelperIdentity::machService` in the helpers' run folder, and answers the one request of
// `HostnameService`: map a `.test` hostname to 127.0.0.1 in the system hosts file under an
// administrator grant that the authorization service made to the connecting application itself,
// which the service consumes, so that it counts for one request.
//
// One instance serves every connection; connections run on threads of their own and share `lock`,
// which makes the grant check and the hosts-file edit of one request exclusive against all others.
class HostnameDaemon {
public:
    explicit HostnameDaemon(PlatformPaths paths);
    HostnameDaemon(const HostnameDaemon&) = delete;
    HostnameDaemon& operator=(const HostnameDaemon&) = delete;

    // The start of the helper: the exit status of the process. 1 at once, writing nothing, unless the
    // effective user is root and the program's own signature carries a team; 1 with one line on
    // standard error when the service socket cannot be set up. Otherwise serves until the process is
    // stopped.
    static int main();

    // Whether a connection from `peer`, which already satisfies the application's code-signing
    // requirement, is served: never when its effective user is root.
    bool shouldAcceptNewConnection(const PeerProcess& peer) const;

    // One request from the kernel-verified `peer`: none when the hostname is mapped to 127.0.0.1
    // afterwards (added now or already there), otherwise the sentence to show the user. Safe to call
    // from several threads at once; `authorization` is wiped before it returns.
    std::optional<std::string> addHostname(const std::string& hostname, std::string authorization,
                                           const PeerProcess& peer);

private:
    const PlatformPaths paths_;
    std::mutex lock;
};

} // namespace fenmarl

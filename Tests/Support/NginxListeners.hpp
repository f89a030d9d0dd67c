#pragma once

#include <set>
#include <string>

namespace fenmarl::testing {

// What Debian's nginx makes of a configuration: whether `nginx -t` accepts it, its messages, and the TCP
// listeners the started server opens, as `ss -ltn` shows them ("127.0.0.1:18099", "0.0.0.0:18099", "[::]:80").
struct NginxVerdict {
    bool accepted = false;
    std::string messages;
    std::set<std::string> listeners;
};

// Writes `configuration` as `folder`/nginx.conf and, inside private user, mount and network namespaces of an
// ordinary user (loopback up, nothing else), checks it with `nginx -t`, and when it is accepted starts it,
// reads `ss -ltn` and stops it. Paths in the configuration are relative to `folder` (the prefix); the pid
// file, logs and temporary folders must be set below it. Any port may be used: no port of the machine is
// touched. Throws std::runtime_error when the namespaces or the programs cannot run.
NginxVerdict nginxVerdict(const std::string& folder, const std::string& configuration);

// An http block around `servers` with every file the server writes below the prefix.
std::string nginxConfigurationAround(const std::string& servers);

} // namespace fenmarl::testing

#pragma once

#include "Support/ServerProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fenmarl::testing {

// One pool of the fixture's configuration. "{prefix}" in `listen` and `slowlog` stands for the
// fixture's prefix.
struct PhpFpmPool {
    std::string name;
    std::string listen;
    std::optional<std::string> slowlog;
};

// Debian's PHP-FPM with a configuration written into a fresh temporary prefix: its pid file and
// error log inside the prefix, the given pools (by default one pool "www" on 127.0.0.1 and a free
// port). `start` runs it in the foreground; it is stopped and its prefix removed when the fixture ends.
// Run by root (as a developer may), the pools run as nobody, since PHP-FPM refuses root pools.
class PhpFpmServer {
public:
    static constexpr const char* program = "/usr/sbin/php-fpm8.2";
    static bool installed();

    // Writes the configuration; starts nothing.
    explicit PhpFpmServer(std::vector<PhpFpmPool> pools = {});
    ~PhpFpmServer();
    PhpFpmServer(const PhpFpmServer&) = delete;
    PhpFpmServer& operator=(const PhpFpmServer&) = delete;

    const std::string& prefix() const { return folder_.path(); }
    std::string configuration() const { return folder_ / "etc/php-fpm.conf"; }
    std::string errorLog() const { return folder_ / "log/php-fpm.log"; }
    // The pools with "{prefix}" replaced.
    const std::vector<PhpFpmPool>& pools() const { return pools_; }

    // The program arguments of the server as a launchd job would hold them, executable first.
    std::vector<std::string> arguments() const;

    // Starts the server and waits until every pool accepts connections; throws std::runtime_error
    // with its error log when it does not come up.
    void start();
    void stop();

private:
    TemporaryDirectory folder_;
    std::vector<PhpFpmPool> pools_;
    std::unique_ptr<ServerProcess> process_;
};

// True when something accepts connections at a PHP-FPM listen value: a socket path, a port alone,
// or an address and port.
bool acceptsAtListen(const std::string& listen);

} // namespace fenmarl::testing

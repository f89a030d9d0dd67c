#pragma once

#include "Support/HomebrewFixture.hpp"
#include "Support/ServerProcess.hpp"

#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

namespace fenmarl::testing {

// The MySQL server of a `mysql` keg installed by the brew stand-in (MariaDB behind a mysqld_safe-style
// wrapper, its data folder made fresh by mariadb-install-db during the install), run as the formula's
// service runs it: the keg's mysqld_safe with the formula's arguments, so the process started is the
// wrapper and the server is its child named mysqld. Before starting, the keg's my.cnf gets a free
// loopback port and the caller's extra lines in its [mysqld] group. Run by root (as a developer may),
// the server also gets --user=root, since MariaDB refuses root otherwise. Stopped when the fixture ends;
// the keg stays in the Homebrew fixture's folder.
class MariaDBServer {
public:
    // Debian's server, its installer and the client programs the keg's wrappers run.
    static bool installed();
    // Installs formula `mysql` into the Homebrew fixture (the slow part: the data folder is made).
    static void install(const HomebrewFixture& homebrew);

    // Starts the server and waits until it accepts connections on its socket and its port; throws
    // std::runtime_error with what the server printed when it does not come up.
    explicit MariaDBServer(const HomebrewFixture& homebrew, const std::vector<std::string>& serverOptions = {});
    ~MariaDBServer();
    MariaDBServer(const MariaDBServer&) = delete;
    MariaDBServer& operator=(const MariaDBServer&) = delete;

    // The wrapper's process id (the server is its child).
    pid_t pid() const { return process_->pid(); }
    int port() const { return port_; }
    std::string socket() const { return prefix_ + "/var/mysql/mysql.sock"; }
    std::string optionFile() const { return prefix_ + "/etc/my.cnf"; }
    std::string dataDirectory() const { return prefix_ + "/var/mysql"; }
    std::string wrapper() const { return prefix_ + "/opt/mysql/bin/mysqld_safe"; }
    std::string server() const { return prefix_ + "/opt/mysql/bin/mysqld"; }
    // Everything the server and its wrapper printed.
    std::string output() const;

    // The program arguments of the running service as a launchd job would hold them, executable first.
    const std::vector<std::string>& arguments() const { return arguments_; }

    // Stops the wrapper, which passes termination on to the server. Idempotent.
    void stop();

private:
    std::string prefix_;
    std::string outputFile_;
    int port_ = 0;
    std::vector<std::string> arguments_;
    std::unique_ptr<ServerProcess> process_;
};

} // namespace fenmarl::testing

#pragma once

#include "Support/ServerProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <memory>
#include <string>

namespace fenmarl::testing {

// Debian's PostgreSQL 15 server in a data folder of its own under a temporary folder: initdb with one
// superuser whose password is checked by SCRAM-SHA-256 for every connection, over TCP on a free
// loopback port and on a socket in the same temporary folder. PostgreSQL refuses root, so only an
// unprivileged user can run it. Stopped and removed when the fixture ends.
class PostgreSQLServer {
public:
    static constexpr const char* binaries = "/usr/lib/postgresql/15/bin";

    // initdb, postgres, psql and pg_isready are installed.
    static bool installed();

    // Makes the cluster and starts the server, waiting until pg_isready finds it accepting sessions on
    // its port and its socket; throws std::runtime_error with what initdb or the server printed otherwise. The password
    // is taken byte for byte (spaces at either end included); it must not hold a line break.
    PostgreSQLServer(const std::string& superuser, const std::string& password);
    ~PostgreSQLServer();
    PostgreSQLServer(const PostgreSQLServer&) = delete;
    PostgreSQLServer& operator=(const PostgreSQLServer&) = delete;

    int port() const { return port_; }
    std::string socketDirectory() const { return root_ / "run"; }
    std::string socketFile() const { return socketDirectory() + "/.s.PGSQL." + std::to_string(port_); }
    static std::string psql() { return std::string(binaries) + "/psql"; }
    // Everything the server printed.
    std::string output() const;

    void stop();

private:
    // pg_isready's answer for `host` (an address or the socket folder): the server takes sessions.
    bool acceptsSessions(const std::string& host) const;

    TemporaryDirectory root_;
    int port_ = 0;
    std::unique_ptr<ServerProcess> process_;
};

} // namespace fenmarl::testing

/*
 * Creates a throwaway cluster with initdb and runs postgres on it as a child process until stop or
 * destruction. The constructor does the whole start in order: socket folder, password file,
 * initdb, free port, server, wait for readiness. The cluster, socket and log all live below root_,
 * and port_ with the socket folder is how both the probes and the tests reach the server.
 */
#include "Support/PostgreSQLServer.hpp"

#include "Support/HomebrewFixture.hpp"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace fenmarl::testing {

bool PostgreSQLServer::installed() {
    for (const char* program : {"initdb", "postgres", "psql", "pg_isready"}) {
        if (::access((std::string(binaries) + "/" + program).c_str(), X_OK) != 0) {
            return false;
        }
    }
    return true;
}

PostgreSQLServer::PostgreSQLServer(const std::string& superuser, const std::string& password) {
    std::filesystem::create_directories(socketDirectory());
    // initdb takes the password from the file's first line, so it never appears among the program
    // arguments.
    const std::string passwordFile = writeFile(root_ / "superuser-password", password + "\n");
    const std::string data = root_ / "data";
    const ProgramOutput made = runProgram(std::string(binaries) + "/initdb",
                                          {"--pgdata=" + data, "--username=" + superuser, "--pwfile=" + passwordFile,
                                           "--auth=scram-sha-256", "--encoding=UTF8", "--locale=C", "--no-sync"});
    // Comes before the status check so that the password file goes away even when initdb failed.
    std::filesystem::remove(passwordFile);
    if (made.status != 0) {
        throw std::runtime_error("initdb failed: " + made.out + made.err);
    }

    // Must be set before the wait below, because socketFile() is built from it: port 5433 gives
    // run/.s.PGSQL.5433.
    port_ = freeLoopbackPort();
    process_ = std::make_unique<ServerProcess>(
        std::string(binaries) + "/postgres",
        std::vector<std::string>{"-D", data, "-p", std::to_string(port_), "-c", "listen_addresses=127.0.0.1", "-c",
                                 "unix_socket_directories=" + socketDirectory(), "-c", "fsync=off"},
        root_ / "postgres.log");
    // The sockets accept before the server has finished starting, and until then it answers every
    // session with "the database system is starting up": only pg_isready's "accepting" means ready.
    process_->waitUntil(
        [this] {
            // The plain connects come first, so pg_isready is run only once both listeners accept.
            return acceptsTCP("127.0.0.1", port_) && acceptsUnix(socketFile()) && acceptsSessions("127.0.0.1") &&
                   acceptsSessions(socketDirectory());
        },
        "PostgreSQL on port " + std::to_string(port_), [this] { return output(); }, std::chrono::seconds(30));
}

// pg_isready exits with 0 only when sessions are accepted; a server still starting up gives 1. A
// host that begins with a slash is taken as a socket folder.
bool PostgreSQLServer::acceptsSessions(const std::string& host) const {
    return runProgram(std::string(binaries) + "/pg_isready",
                      {"--quiet", "--host=" + host, "--port=" + std::to_string(port_), "--timeout=5"})
               .status == 0;
}

PostgreSQLServer::~PostgreSQLServer() {
    stop();
}

std::string PostgreSQLServer::output() const {
    return readFileOrEmpty(root_ / "postgres.log");
}

// Resetting process_ makes a second call do nothing, so the destructor can follow an explicit
// stop.
void PostgreSQLServer::stop() {
    if (process_) {
        // SIGTERM is PostgreSQL's smart shutdown, which waits for clients; none stay connected here.
        process_->stop(std::chrono::seconds(15));
        process_.reset();
    }
}

} // namespace fenmarl::testing

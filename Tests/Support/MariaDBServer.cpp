/*
 * Runs the service command that brew reports for the mysql formula as a child process on a free
 * loopback port. The constructor takes the command from brew's JSON, rewrites the keg's option
 * file and only then starts the process, because the server reads its port at start-up. The
 * formula must be installed beforehand, as both the command and the option file come from it.
 */
#include "Support/MariaDBServer.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <stdexcept>
#include <unistd.h>

namespace fenmarl::testing {

namespace {

// The [mysqld] group of the keg's option file with its port replaced and the extra lines appended.
std::string withServerOptions(const std::string& text, int port, const std::vector<std::string>& extra) {
    std::string result;
    bool inServerGroup = false;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? text.size() : end + 1;
        if (line.starts_with("[")) {
            // Each header resets the state, so a port line under [client] or [mysqld_safe] is kept
            // while one under [mysqld] is dropped.
            inServerGroup = line == "[mysqld]";
        }
        if (inServerGroup && line.starts_with("port")) {
            continue;
        }
        result += line + "\n";
        // With port 4001, a header followed by "port = 3306" comes out as the header followed by
        // "port = 4001". The extra lines come next, ahead of the group's own remaining lines.
        if (line == "[mysqld]") {
            result += "port = " + std::to_string(port) + "\n";
            for (const std::string& option : extra) {
                result += option + "\n";
            }
        }
    }
    return result;
}

} // namespace

bool MariaDBServer::installed() {
    for (const char* program :
         {"/usr/sbin/mariadbd", "/usr/bin/mariadb-install-db", "/usr/bin/mariadb-admin", "/usr/bin/mariadb"}) {
        if (::access(program, X_OK) != 0) {
            return false;
        }
    }
    return true;
}

void MariaDBServer::install(const HomebrewFixture& homebrew) {
    // This machine offers no MySQL: the whole table's mysql keg runs its MariaDB.
    homebrew.writeFormulaTable(readFile(wholeFormulaTablePath()));
    homebrew.install({"homebrew/core/mysql"});
}

MariaDBServer::MariaDBServer(const HomebrewFixture& homebrew, const std::vector<std::string>& serverOptions)
    : prefix_(homebrew.prefix()), outputFile_(homebrew.root() + "/mysqld-output.log") {
    const ProgramOutput info = homebrew.brew({"info", "--json=v2", "--formula", "mysql"});
    if (info.status != 0) {
        throw std::runtime_error("brew info mysql failed: " + info.err);
    }
    const nlohmann::json run = nlohmann::json::parse(info.out).at("formulae").at(0).at("service").at("run");
    for (const auto& argument : run) {
        arguments_.push_back(argument.get<std::string>());
    }
    if (::geteuid() == 0) {
        arguments_.emplace_back("--user=root");
    }
    port_ = freeLoopbackPort();
    // The file is changed in place, so a second server on the same keg gets its own port line but
    // also keeps the earlier server's extra lines.
    writeFile(optionFile(), withServerOptions(readFile(optionFile()), port_, serverOptions));

    process_ = std::make_unique<ServerProcess>(
        arguments_.front(), std::vector<std::string>(arguments_.begin() + 1, arguments_.end()), outputFile_);
    process_->waitUntil([this] { return acceptsUnix(socket()) && acceptsTCP("127.0.0.1", port_); },
                        "the MySQL server on " + socket() + " and port " + std::to_string(port_),
                        [this] { return output(); }, std::chrono::seconds(60));
}

MariaDBServer::~MariaDBServer() {
    stop();
}

std::string MariaDBServer::output() const {
    return readFileOrEmpty(outputFile_);
}

void MariaDBServer::stop() {
    // The pointer is null after the first stop, which turns the destructor's call into a no-op;
    // pid() must not be called from then on.
    if (process_) {
        // The server shuts down cleanly within a few seconds; the wrapper waits for it.
        process_->stop(std::chrono::seconds(20));
        process_.reset();
    }
}

} // namespace fenmarl::testing

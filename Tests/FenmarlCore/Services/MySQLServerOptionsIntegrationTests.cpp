// A `mysql` keg of the brew stand-in, which is Debian's MariaDB behind a mysqld_safe-style wrapper, read
// and probed the way service inspection does: its option files and data folder from the server itself,
// its server child under the wrapper through pgrep and lsof, and its readiness by mysqladmin's ping.

#include "FenmarlCore/Services/ServiceController.hpp"

#include "Support/HomebrewFixture.hpp"
#include "Support/MariaDBServer.hpp"
#include "Support/SocketHolder.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;
using namespace fenmarl::testing;

const std::string pingFailed = "A listener belongs to this MySQL process, but the server ping failed.";

class MySQLServerOptionsIntegrationTests : public ::testing::Test {
protected:
    void SetUp() override {
        if (!MariaDBServer::installed()) {
            GTEST_SKIP() << "Debian's MariaDB server and clients are not installed on this machine.";
        }
        for (const std::string& program : {paths().lsof, paths().pgrep}) {
            if (::access(program.c_str(), X_OK) != 0) {
                GTEST_SKIP() << program << " is not installed on this machine.";
            }
        }
        fs::create_directories(home());
        MariaDBServer::install(homebrew);
    }

    std::string home() const { return root / "home"; }
    PlatformPaths paths() const { return homebrew.paths(); }
    ServiceController controller() const {
        return ServiceController{HomebrewProvider(CommandRunner(home(), paths()), std::nullopt)};
    }

    // The keg as Homebrew discovery finds it, registered with `arguments` (executable first).
    Installation installation(const std::vector<std::string>& arguments) const {
        const Brew brew{homebrew.brewPath(), homebrew.prefix(), "arm64"};
        for (Installation found : controller().provider.cellarInventory(brew)) {
            if (found.formula == "mysql") {
                Service service;
                service.label = "homebrew.mxcl.mysql";
                service.state = ServiceState::running;
                service.args = arguments;
                service.workingDirectory = homebrew.prefix() + "/var/mysql";
                found.service = service;
                return found;
            }
        }
        throw std::runtime_error("The Cellar holds no mysql keg.");
    }

    TemporaryDirectory root;
    HomebrewFixture homebrew{root.path()};
};

TEST_F(MySQLServerOptionsIntegrationTests, ReadsTheServersOptionsFindsItsChildAndPingsIt) {
    const MariaDBServer server(homebrew, {"log-error = " + homebrew.prefix() + "/var/mysql/mysqld.err"});
    Installation mysql = installation(server.arguments());
    ASSERT_EQ(mysql.serviceExecutable, server.server());

    const ServiceController services = controller();
    services.mysqlConfiguration(mysql);
    // The registration names its defaults file, which replaces the built-in search list.
    EXPECT_EQ(mysql.configuration, std::vector<std::string>{server.optionFile()});
    EXPECT_EQ(mysql.dataDirectory, server.dataDirectory());
    EXPECT_EQ(mysql.endpoint, server.socket());
    // Named once as configured and once by the scan of the data folder; inspection drops the repeat.
    EXPECT_EQ(mysql.logPaths, (std::vector<std::string>{server.dataDirectory() + "/mysqld.err",
                                                        server.dataDirectory() + "/mysqld.err"}));

    // The service process is the wrapper, which holds no listener; the server is its child.
    EXPECT_TRUE(services.endpoints(server.pid()).empty());
    const std::optional<int> child = services.mysqlChild(server.pid(), *mysql.serviceExecutable);
    ASSERT_TRUE(child.has_value()) << server.output();
    EXPECT_NE(*child, server.pid());
    const std::vector<std::string> listeners = services.endpoints(*child);
    EXPECT_EQ(listeners, (std::vector<std::string>{server.socket(), "127.0.0.1:" + std::to_string(server.port())}));
    EXPECT_EQ(services.mysqlChild(*child, *mysql.serviceExecutable), std::nullopt) << "the server has no such child";

    // The probe account does not exist, so the login is refused; the ping still answers with status 0.
    const ProgramOutput refused =
        runProgram(mysql.stableRoot + "/bin/mysqladmin",
                   {"--no-defaults", "--connect-timeout=2", "--user=fenmarl_health_probe", "--skip-password",
                    "--protocol=SOCKET", "--socket=" + server.socket(), "ping"},
                   std::vector<std::string>{"PATH=/usr/bin:/bin", "MYSQL_TEST_LOGIN_FILE=/dev/null"});
    EXPECT_EQ(refused.status, 0);
    EXPECT_NE((refused.out + refused.err).find("Access denied"), std::string::npos) << refused.out << refused.err;

    for (const std::vector<std::string>& endpoints :
         {listeners, std::vector<std::string>{"127.0.0.1:" + std::to_string(server.port())}}) {
        Installation probed = mysql;
        services.readiness(probed, endpoints);
        EXPECT_EQ(probed.service->state, ServiceState::ready) << endpoints.front();
        EXPECT_EQ(probed.service->detail,
                  "MySQL answered its server ping. Authenticated queries are checked separately.");
    }
}

TEST_F(MySQLServerOptionsIntegrationTests, ListsTheSearchListWithoutADefaultsFile) {
    writeFile(home() + "/.my.cnf", "[client]\n");
    Installation mysql = installation(
        {homebrew.prefix() + "/opt/mysql/bin/mysqld_safe", "--datadir=var/mysql", "--basedir=" + homebrew.prefix()});
    mysql.service->workingDirectory.reset();
    controller().mysqlConfiguration(mysql);
    // The server lists the system's files, then the home folder's; only those that exist are kept.
    ASSERT_FALSE(mysql.configuration.empty());
    EXPECT_EQ(mysql.configuration.back(), home() + "/.my.cnf");
    for (const std::string& file : mysql.configuration) {
        EXPECT_TRUE(file.starts_with("/") && fs::exists(file)) << file;
    }
    // Registered and relative: taken inside the base folder.
    EXPECT_EQ(mysql.dataDirectory, homebrew.prefix() + "/var/mysql");
}

TEST_F(MySQLServerOptionsIntegrationTests, PingFailsWithoutAMySQLServerBehindTheListener) {
    const Installation mysql = installation({homebrew.prefix() + "/opt/mysql/bin/mysqld_safe"});
    const SocketHolder silent({"tcp4", "0", "unix", root / "silent.sock"});
    const std::vector<std::vector<std::string>> cases = {
        {"127.0.0.1:" + std::to_string(freeLoopbackPort())},
        {"127.0.0.1:" + std::to_string(silent.ports()[0])},
        {root / "silent.sock"},
    };
    for (const std::vector<std::string>& endpoints : cases) {
        Installation probed = mysql;
        controller().readiness(probed, endpoints);
        EXPECT_EQ(probed.service->state, ServiceState::unhealthy) << endpoints.front();
        EXPECT_EQ(probed.service->detail, pingFailed);
    }
}

} // namespace
} // namespace fenmarl

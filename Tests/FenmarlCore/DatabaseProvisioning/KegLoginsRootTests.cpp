// Another account of the machine against the database kegs' servers: the kegs are installed by the
// brew stand-in as one account (their owner) and their servers run as it, the site's login and
// database made by the owner through the socket; then a second account, with no password of any
// login, reaches neither the site's database nor the superuser, through the socket or over TCP. Root
// only to have two accounts (in the private /etc of the test's namespaces), with a /tmp of the
// test's own for the PostgreSQL socket and the ports in the test's own network.

#include "Support/HomebrewFixture.hpp"
#include "Support/MariaDBServer.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestAccounts.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sys/mount.h>
#include <unistd.h>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;
using testing::ProgramOutput;
using testing::TestAccount;

const std::string sitePassword = "the-sites-own";

bool programsInstalled() {
    for (const char* program : {"/usr/lib/postgresql/15/bin/postgres", "/usr/lib/postgresql/15/bin/initdb",
                                "/usr/lib/postgresql/15/bin/psql", "/usr/bin/setpriv"}) {
        if (::access(program, X_OK) != 0) {
            return false;
        }
    }
    return testing::MariaDBServer::installed();
}

ProgramOutput runAs(const TestAccount& account, const std::string& program, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& environment) {
    std::vector<std::string> all = testing::asAccount(account);
    all.push_back(program);
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<std::string> variables{"PATH=/usr/bin:/bin", "HOME=/nonexistent", "LANG=C.UTF-8"};
    variables.insert(variables.end(), environment.begin(), environment.end());
    return testing::runProgram(all.front(), std::vector<std::string>(all.begin() + 1, all.end()), variables);
}

class KegLoginsOfAnotherAccount : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "This test needs root.";
        }
        if (!programsInstalled()) {
            GTEST_SKIP() << "Debian's PostgreSQL 15 or MariaDB is not installed on this machine.";
        }
        // Nothing of the machine's /tmp is seen or touched: the namespaces' mounts are private.
        ASSERT_EQ(::mount("kestrow-tmp", "/tmp", "tmpfs", 0, "mode=1777"), 0);
        owner = testing::makeTestAccount("kestrow-db-owner", false);
        other = testing::makeTestAccount("kestrow-db-other", false);
        folder = std::make_unique<testing::TemporaryDirectory>();
        homebrew = std::make_unique<testing::HomebrewFixture>(folder->path());
        // The owner's prefix; the other account may pass through its folders to the sockets, so that
        // every refusal below is the server's own.
        for (const auto& entry : fs::recursive_directory_iterator(folder->path())) {
            ASSERT_EQ(::lchown(entry.path().c_str(), owner.uid, owner.gid), 0) << entry.path();
        }
        ASSERT_EQ(::chown(folder->path().c_str(), owner.uid, owner.gid), 0);
        fs::permissions(folder->path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    }

    void install(const std::string& formula) const {
        const ProgramOutput installed =
            runAs(owner, homebrew->archPath(), {"-arm64", homebrew->brewPath(), "install", "--formula", formula},
                  {"HOMEBREW_NO_AUTO_UPDATE=1", "HOMEBREW_NO_ANALYTICS=1", "HOMEBREW_NO_ENV_HINTS=1",
                   "HOMEBREW_NO_COLOR=1", "HOMEBREW_NO_INSTALL_CLEANUP=1"});
        ASSERT_EQ(installed.status, 0) << installed.out << installed.err;
    }

    // The keg's server run by its owner, as its service runs it.
    std::unique_ptr<testing::ServerProcess> serve(const std::string& program,
                                                  const std::vector<std::string>& arguments) const {
        std::vector<std::string> all = testing::asAccount(owner);
        all.push_back(program);
        all.insert(all.end(), arguments.begin(), arguments.end());
        return std::make_unique<testing::ServerProcess>(
            all.front(), std::vector<std::string>(all.begin() + 1, all.end()), folder->path() + "/server.log");
    }

    std::string serverLog() const { return testing::readFileOrEmpty(folder->path() + "/server.log"); }

    TestAccount owner;
    TestAccount other;
    std::unique_ptr<testing::TemporaryDirectory> folder;
    std::unique_ptr<testing::HomebrewFixture> homebrew;
};

TEST_F(KegLoginsOfAnotherAccount, ReachesNeitherThePostgreSQLSitesDatabaseNorTheSuperuser) {
    install("postgresql@15");
    const std::string bin = homebrew->prefix() + "/opt/postgresql@15/bin/";
    const auto server = serve(bin + "postgres", {"-D", homebrew->prefix() + "/var/postgresql@15"});
    // Listening is not yet accepting: a starting server turns logins away until its start-up is done.
    server->waitUntil(
        [&] {
            return testing::acceptsTCP("127.0.0.1", 5432) && testing::acceptsUnix("/tmp/.s.PGSQL.5432") &&
                   runAs(owner, bin + "pg_isready", {"-h", "/tmp", "-p", "5432", "-q"}, {}).status == 0;
        },
        "PostgreSQL accepting logins on 5432 and /tmp", [&] { return serverLog(); });

    // As `account`, the keg's psql through its socket (or over TCP), without a password unless given.
    auto psql = [&](const TestAccount& account, bool overTCP, const std::string& login, const std::string& database,
                    const std::string& password = "") {
        const std::string host = overTCP ? "127.0.0.1" : "/tmp";
        std::vector<std::string> arguments{"-h", host,  "-p", "5432",
                                           "-U", login, "-d", database,
                                           "-w", "-At", "-c", "SELECT current_user || ' ' || current_database()"};
        std::vector<std::string> environment{"PGCONNECT_TIMEOUT=5"};
        if (!password.empty()) {
            environment.push_back("PGPASSWORD=" + password);
        }
        return runAs(account, bin + "psql", arguments, environment);
    };
    const ProgramOutput made = runAs(owner, bin + "psql",
                                     {"-h", "/tmp", "-p", "5432", "-d", "postgres", "-w", "-v", "ON_ERROR_STOP=1", "-c",
                                      "CREATE ROLE site_user LOGIN PASSWORD '" + sitePassword + "'", "-c",
                                      "CREATE DATABASE site_db OWNER site_user"},
                                     {});
    ASSERT_EQ(made.status, 0) << "the owner through the socket as itself: " << made.err;

    struct Attempt {
        const char* what;
        bool overTCP;
        std::string login, database;
    };
    for (const Attempt& attempt : std::vector<Attempt>{
             {"the superuser through the socket", false, owner.name, "postgres"},
             {"the superuser over TCP", true, owner.name, "postgres"},
             {"the site's login through the socket", false, "site_user", "site_db"},
             {"the site's login over TCP", true, "site_user", "site_db"},
             {"a role of its own name through the socket", false, other.name, "site_db"},
             {"a role named postgres through the socket", false, "postgres", "site_db"},
         }) {
        const ProgramOutput refused = psql(other, attempt.overTCP, attempt.login, attempt.database);
        EXPECT_NE(refused.status, 0) << attempt.what << ": " << refused.out;
        EXPECT_EQ(refused.out, "") << attempt.what;
    }
    // With the site's password it is the site's login, and nothing more.
    EXPECT_EQ(psql(other, true, "site_user", "site_db", sitePassword).out, "site_user site_db\n");
    EXPECT_EQ(psql(other, false, "site_user", "site_db", sitePassword).out, "site_user site_db\n");
}

TEST_F(KegLoginsOfAnotherAccount, ReachesNeitherTheMySQLSitesDatabaseNorRoot) {
    // This machine offers no MySQL: the whole table's mysql keg runs its MariaDB.
    homebrew->writeFormulaTable(testing::readFile(testing::wholeFormulaTablePath()));
    ASSERT_EQ(::chown(homebrew->formulaTablePath().c_str(), owner.uid, owner.gid), 0);
    install("homebrew/core/mysql");
    const std::string prefix = homebrew->prefix();
    fs::permissions(prefix + "/var/mysql", fs::perms::others_exec, fs::perm_options::add);
    const std::string socket = prefix + "/var/mysql/mysql.sock";
    const auto server = serve(prefix + "/opt/mysql/bin/mysqld_safe",
                              {"--defaults-file=" + prefix + "/etc/my.cnf", "--datadir=" + prefix + "/var/mysql"});
    server->waitUntil([&] { return testing::acceptsTCP("127.0.0.1", 3306) && testing::acceptsUnix(socket); },
                      "MySQL on 3306 and " + socket, [&] { return serverLog(); });

    // As `account`, the keg's client without option files, as `login` (the account's own name when
    // empty), without a password unless given.
    auto mysql = [&](const TestAccount& account, bool overTCP, const std::string& login,
                     const std::string& password = "") {
        std::vector<std::string> arguments{"--no-defaults", "--connect-timeout=5", "--batch", "--skip-column-names"};
        if (overTCP) {
            arguments.insert(arguments.end(), {"--protocol=TCP", "--host=127.0.0.1", "--port=3306"});
        } else {
            arguments.insert(arguments.end(), {"--protocol=SOCKET", "--socket=" + socket});
        }
        if (!login.empty()) {
            arguments.push_back("--user=" + login);
        }
        if (!password.empty()) {
            arguments.push_back("--password=" + password);
        }
        arguments.insert(arguments.end(), {"-e", "SELECT CURRENT_USER(); USE site_db; SELECT DATABASE();"});
        return runAs(account, prefix + "/opt/mysql/bin/mysql", arguments, {});
    };
    const ProgramOutput created =
        runAs(owner, "/bin/sh",
              {"-c", "printf '%s\\n' \"CREATE USER 'site_user'@'localhost' IDENTIFIED BY '" + sitePassword +
                         "';\" \"CREATE USER 'site_user'@'127.0.0.1' IDENTIFIED BY '" + sitePassword +
                         "';\" "
                         "'CREATE DATABASE site_db;' \"GRANT ALL ON site_db.* TO 'site_user'@'localhost';\" "
                         "\"GRANT ALL ON site_db.* TO 'site_user'@'127.0.0.1';\" | '" +
                         prefix + "/opt/mysql/bin/mysql' --batch"},
              {});
    ASSERT_EQ(created.status, 0) << "the owner through the socket as itself: " << created.err;

    struct Attempt {
        const char* what;
        bool overTCP;
        std::string login;
    };
    for (const Attempt& attempt : std::vector<Attempt>{
             {"root through the socket", false, "root"},
             {"root over TCP", true, "root"},
             {"the owner's account through the socket", false, owner.name},
             {"the owner's account over TCP", true, owner.name},
             {"the site's login through the socket", false, "site_user"},
             {"the site's login over TCP", true, "site_user"},
             {"an account of its own name through the socket", false, ""},
             {"any other name through the socket", false, "nobody_in_particular"},
         }) {
        const ProgramOutput refused = mysql(other, attempt.overTCP, attempt.login);
        EXPECT_NE(refused.status, 0) << attempt.what << ": " << refused.out;
        EXPECT_EQ(refused.out, "") << attempt.what;
    }
    // With the site's password it is the site's login, and nothing more.
    // The server names 127.0.0.1 localhost, so either account may be the one matched over TCP.
    const std::string overTCP = mysql(other, true, "site_user", sitePassword).out;
    EXPECT_TRUE(overTCP == "site_user@127.0.0.1\nsite_db\n" || overTCP == "site_user@localhost\nsite_db\n") << overTCP;
    EXPECT_EQ(mysql(other, false, "site_user", sitePassword).out, "site_user@localhost\nsite_db\n");
}

} // namespace
} // namespace fenmarl

// Client connections against real servers run by an unprivileged user: Debian's PostgreSQL 15 with
// psql, and the MariaDB of a brew stand-in `mysql` keg with the keg's mysql client. Passwords with
// quotes, backslashes, colons, wildcards and spaces at both ends go only through the credentials
// files; a wrong password, an existing database, a missing privilege and a closed port are named by
// their sentences.

#include "FenmarlCore/DatabaseProvisioning/Connection.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/HomebrewFixture.hpp"
#include "Support/MariaDBServer.hpp"
#include "Support/PostgreSQLServer.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;
using testing::messageOf;
using testing::TemporaryDirectory;

// The leading and trailing spaces, single quote, backslash, double quotes and colon each mean
// something in at least one place the password passes through: a PostgreSQL password file, a MySQL
// option file or an SQL string literal. One missed escape changes the password, and the login
// fails.
const std::string trickyPassword = "  it's a \\ \"quoted\" pass: 100%_off  ";

// A fresh private workspace, made the way the provisioner makes its own.
std::string makeWorkspace(const TemporaryDirectory& folder) {
    // mkdtemp overwrites the six X characters in place, so it needs this writable string, and the
    // returned value is the finished path. Each call gives a new folder, which matters because a
    // connection refuses to write over a credentials file that is already there.
    std::string pattern = folder / "kestrow-db-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return pattern;
}

class PostgreSQLConnectionIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip returns from SetUp with server still null. GoogleTest then leaves out the test
        // body, so the helpers that dereference server are not reached.
        if (!testing::PostgreSQLServer::installed()) {
            GTEST_SKIP() << "Debian's PostgreSQL 15 is not installed on this machine.";
        }
        if (::getuid() == 0) {
            GTEST_SKIP() << "PostgreSQL refuses to run as root; this test runs as an unprivileged user.";
        }
        server = std::make_unique<testing::PostgreSQLServer>("kestrow_admin", trickyPassword);
    }

    // The true passed to Connection selects the administrator's credentials. The site login's name
    // and password only complete the request, as no PostgreSQL test here creates that account.
    Connection administrator(const std::string& endpoint, const std::string& password) {
        const DatabaseCreation creation(DatabaseEngine::postgresql, "site_db", endpoint, "kestrow_admin", password,
                                        "site_user", "new password");
        return Connection(creation, testing::PostgreSQLServer::psql(), makeWorkspace(folder), true, runner);
    }
    std::string tcp() const { return "127.0.0.1:" + std::to_string(server->port()); }

    // The order of these members matters: runner is initialised from the folder's path, so folder
    // must come first. Destruction runs backwards, so the server goes before the folder is
    // removed.
    TemporaryDirectory folder;
    CommandRunner runner{folder.path(), PlatformPaths::linux(folder.path())};
    std::unique_ptr<testing::PostgreSQLServer> server;
};

TEST_F(PostgreSQLConnectionIntegration, TheAdministratorPasswordFileLogsInOverTCPAndTheSocket) {
    // Without a database name the connection falls back to the postgres database. The output is
    // the bare value and a newline, with no header or alignment to strip.
    EXPECT_EQ(administrator(tcp(), trickyPassword).sql("SELECT current_user;", std::nullopt, "Check", false),
              "kestrow_admin\n");
    // inet_server_port() is NULL on a Unix socket connection, so the t in the second column proves
    // which way the client came in. Over TCP it would be f.
    EXPECT_EQ(administrator(server->socketFile(), trickyPassword)
                  .sql("SELECT current_database(), inet_server_port() IS NULL;", "template1", "Check", false),
              "template1|t\n")
        << "the socket, not TCP";
}

TEST_F(PostgreSQLConnectionIntegration, RealFailuresAreNamedByTheirSentences) {
    // This refusal also gives the successful logins their worth: a server that let everyone in
    // without checking passwords would pass those and fail here.
    EXPECT_EQ(
        messageOf([&] { administrator(tcp(), trickyPassword + "x").sql("SELECT 1;", std::nullopt, "Check", false); }),
        "Check. The server rejected the login credentials.");
    // A new PostgreSQL cluster already has a database called postgres, so creating it fails as a
    // duplicate without any preparation.
    EXPECT_EQ(messageOf([&] {
                  administrator(tcp(), trickyPassword).sql("CREATE DATABASE postgres;", std::nullopt, "Create", true);
              }),
              "Create. A database with that name already exists.");
    // A missing table has an error code with no sentence of its own, so the general one is
    // expected, in its wording for checks because the last argument is false.
    EXPECT_EQ(
        messageOf([&] {
            administrator(tcp(), trickyPassword).sql("SELECT * FROM no_such_table;", std::nullopt, "Check", false);
        }),
        "Check. The client could not complete the check. Check the server and connection details.");
    const std::string closed = "127.0.0.1:" + std::to_string(testing::freeLoopbackPort());
    EXPECT_EQ(messageOf([&] { administrator(closed, trickyPassword).sql("SELECT 1;", std::nullopt, "Check", false); }),
              "Check. The local server could not be reached at that address.");
}

class MySQLConnectionIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::MariaDBServer::installed()) {
            GTEST_SKIP() << "Debian's MariaDB server and clients are not installed on this machine.";
        }
        // The keg must be in place before the server is built from the same Homebrew fixture, and
        // the client path set below points into that keg.
        testing::MariaDBServer::install(homebrew);
        server = std::make_unique<testing::MariaDBServer>(homebrew);
        client = homebrew.prefix() + "/opt/mysql/bin/mysql";
    }

    // The keg's owner signs in through the socket as itself, without a password; the site login has
    // the tricky one unless told otherwise.
    Connection connection(const std::string& endpoint, bool asAdministrator,
                          const std::string& password = trickyPassword) {
        const passwd* self = ::getpwuid(::getuid());
        // The administrator's password is empty, so an administrator connection goes through the
        // client's own socket even when the endpoint is a TCP address. The password parameter
        // therefore affects the site login only.
        const DatabaseCreation creation(DatabaseEngine::mysql, "site_db", endpoint,
                                        self != nullptr ? self->pw_name : "", "", "site_user", password);
        return Connection(creation, client, makeWorkspace(folder), asAdministrator, runner);
    }
    std::string tcp() const { return "127.0.0.1:" + std::to_string(server->port()); }

    // Creates the site login for TCP and the socket, as the provisioner writes it: quotes doubled,
    // backslashes ordinary under NO_BACKSLASH_ESCAPES.
    void createSiteLogin() {
        // Only the single quote is changed, so it's becomes it''s. The backslash stays single,
        // which is right only under the SQL mode set in the same run: by default the server would
        // take backslash and space as an escape and store the password without the backslash.
        std::string quoted;
        for (const char c : trickyPassword) {
            quoted += c == '\'' ? std::string("''") : std::string(1, c);
        }
        // The SQL mode belongs to the session, so it has to travel in one run with both CREATE
        // USER statements; a separate sql call would be a new session.
        connection(tcp(), true)
            .sql("SET SESSION sql_mode = 'NO_BACKSLASH_ESCAPES';\nCREATE USER 'site_user'@'127.0.0.1' IDENTIFIED BY '" +
                     quoted + "';\nCREATE USER 'site_user'@'localhost' IDENTIFIED BY '" + quoted + "';",
                 std::nullopt, "Create the MySQL login", true);
    }

    // Each member here is built from the ones above it: the Homebrew fixture and the runner from
    // the folder, and the server, in SetUp, from the Homebrew fixture.
    TemporaryDirectory folder;
    testing::HomebrewFixture homebrew{folder.path()};
    CommandRunner runner{folder.path(), PlatformPaths::linux(folder.path())};
    std::unique_ptr<testing::MariaDBServer> server;
    std::string client;
};

TEST_F(MySQLConnectionIntegration, TheSiteLoginsOptionFileLogsInOverTCPAndTheSocket) {
    createSiteLogin();
    // The server names 127.0.0.1 localhost, so either account may be the one matched over TCP.
    for (const std::string& endpoint : {tcp(), server->socket()}) {
        const std::string user =
            connection(endpoint, false).sql("SELECT CURRENT_USER();", std::nullopt, "Check", false);
        EXPECT_TRUE(user == "site_user@127.0.0.1\n" || user == "site_user@localhost\n") << endpoint << ": " << user;
    }
    connection(tcp(), true).sql("CREATE DATABASE site_db;", std::nullopt, "Create", true);
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        // An underscore in the database name of a GRANT is a wildcard, so it is escaped to cover
        // site_db and not, say, siteXdb. Both accounts get the grant because either may be the one
        // matched over TCP.
        connection(tcp(), true)
            .sql("GRANT ALL PRIVILEGES ON `site\\_db`.* TO 'site_user'@'" + host + "';", std::nullopt, "Grant", true);
    }
    // Selecting site_db at login succeeds only because of the grants above; a new account has no
    // rights on it.
    EXPECT_EQ(connection(tcp(), false).sql("SELECT DATABASE();", "site_db", "Connect as the new login", false),
              "site_db\n");
}

TEST_F(MySQLConnectionIntegration, RealFailuresAreNamedByTheirSentences) {
    // The account has to exist with the right password first, so that the appended x is the only
    // reason for the refusal.
    createSiteLogin();
    EXPECT_EQ(messageOf([&] {
                  connection(tcp(), false, trickyPassword + "x").sql("SELECT 1;", std::nullopt, "Check", false);
              }),
              "Check. The server rejected the login credentials.");
    // This site login was given no grants, so it gets in and is then refused at the statement,
    // which must be told apart from a refused login.
    EXPECT_EQ(
        messageOf([&] { connection(tcp(), false).sql("CREATE DATABASE other_db;", std::nullopt, "Create", true); }),
        "Create. The login lacks the required server privileges.");
    connection(tcp(), true).sql("CREATE DATABASE site_db;", std::nullopt, "Create", true);
    EXPECT_EQ(messageOf([&] { connection(tcp(), true).sql("CREATE DATABASE site_db;", std::nullopt, "Create", true); }),
              "Create. A database with that name already exists.");
    // The account was made by createSiteLogin, so this is a duplicate. The server reports a failed
    // CREATE USER without saying why, hence a sentence that offers two causes.
    EXPECT_EQ(messageOf([&] {
                  connection(tcp(), true)
                      .sql("CREATE USER 'site_user'@'127.0.0.1' IDENTIFIED BY 'x';", std::nullopt,
                           "Create the MySQL login", true);
              }),
              "Create the MySQL login. That account may already exist, or the administrator lacks permission to "
              "create it.");
    const std::string closed = "127.0.0.1:" + std::to_string(testing::freeLoopbackPort());
    // The site login is needed here: an administrator without a password would go through the
    // socket and never try the closed port.
    EXPECT_EQ(messageOf([&] { connection(closed, false).sql("SELECT 1;", std::nullopt, "Check", false); }),
              "Check. The local server could not be reached at that address.");
}

} // namespace
} // namespace fenmarl

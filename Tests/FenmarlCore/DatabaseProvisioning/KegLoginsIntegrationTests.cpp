// A site's database and login made the way the Database sheet makes them (the sheet's defaults: the
// local server at 127.0.0.1, the account running the application as administrator, no administrator
// password) on the database kegs the brew stand-in installs, run as their services run them: the
// PostgreSQL keg's cluster on its default port with its socket in /tmp (in a network and a /tmp of the
// test's own), and the MySQL keg's MariaDB. Afterwards the new login connects over TCP with its own
// password only, and nobody reaches a database without a password but the kegs' owner, through the
// socket. A cluster or data folder an earlier install left open is closed at its next start.

#include "FenmarlCore/DatabaseProvisioning/DatabaseProvisioner.hpp"

#include "Support/Eventually.hpp"
#include "Support/FixedPorts.hpp"
#include "Support/HomebrewFixture.hpp"
#include "Support/LaunchdFixture.hpp"
#include "Support/MariaDBServer.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <pwd.h>
#include <unistd.h>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;
using testing::HomebrewFixture;
using testing::LaunchdFixture;
using testing::ProgramOutput;

// The quote, the spaces and the colon each need care on the way through SQL and the clients'
// credentials files.
const std::string sitePassword = "it's the site's own: pass";

std::string account() {
    // The entry is null when the user id has no passwd record, and the name is then empty.
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr ? entry->pw_name : std::string();
}

bool postgreSQLInstalled() {
    // Each program must be executable by this user; one that is missing or not executable is
    // enough to skip the PostgreSQL tests.
    for (const char* program : {"postgres", "psql", "pg_isready", "initdb"}) {
        if (::access(("/usr/lib/postgresql/15/bin/" + std::string(program)).c_str(), X_OK) != 0) {
            return false;
        }
    }
    return true;
}

// What the sheet calls: the provisioner on the user's runner, with the sheet's defaults.
std::vector<std::string> createAsTheSheetDoes(const CommandRunner& runner, DatabaseEngine engine,
                                              const std::string& endpoint, const std::string& client) {
    // Names, login and password are fixed, so a second call against the same server meets the
    // database of the first. An error becomes the last line, and a caller interested in the
    // outcome alone can look at back().
    const DatabaseCreation creation(engine, "site_db", endpoint, account(), "", "site_user", sitePassword);
    std::vector<std::string> lines;
    try {
        DatabaseProvisioner(runner).create(creation, client, [&](const std::string& line) { lines.push_back(line); });
    } catch (const std::exception& error) {
        lines.push_back(std::string("error: ") + error.what());
    }
    return lines;
}

CommandRunner userRunner(const LaunchdFixture& launchd) {
    PlatformPaths paths = launchd.paths();
    paths.userTemporaryDirectory = launchd.base() + "/user-tmp";
    // The provisioner makes its workspace inside this directory but does not make the directory,
    // so it has to exist before the runner is used.
    fs::create_directories(paths.userTemporaryDirectory);
    return CommandRunner(launchd.home(), paths);
}

class PostgreSQLKegLogins : public ::testing::Test {
protected:
    // The fixtures are not made here. Each test first requires its fixed port and then calls
    // install(), so a skipped test has set up nothing.
    void SetUp() override {
        if (!postgreSQLInstalled()) {
            GTEST_SKIP() << "Debian's PostgreSQL 15 is not installed on this machine.";
        }
        if (::getuid() == 0) {
            GTEST_SKIP() << "PostgreSQL refuses to run as root; this test runs as an unprivileged user.";
        }
    }

    std::string psql() const { return homebrew->prefix() + "/opt/postgresql@15/bin/psql"; }

    // The keg's psql with its own defaults (the socket folder /tmp) unless `host` is given.
    ProgramOutput sql(const std::vector<std::string>& where, const std::string& login, const std::string& password,
                      const std::string& database) const {
        std::vector<std::string> arguments = where;
        // -w keeps psql from asking for a password, so a missing one fails at once and does not
        // wait for input. -At leaves the bare value in the output, which lets a successful login
        // be compared with its own name.
        arguments.insert(arguments.end(), {"-U", login, "-d", database, "-w", "-At", "-c", "SELECT current_user"});
        std::vector<std::string> environment{"PATH=/usr/bin:/bin", "HOME=" + launchd->home(), "PGCONNECT_TIMEOUT=5"};
        // An empty password means that none is offered at all, which is a different case from
        // offering a wrong one.
        if (!password.empty()) {
            environment.push_back("PGPASSWORD=" + password);
        }
        return testing::runProgram(psql(), arguments, environment);
    }

    void startService() const {
        // The command can return before the cluster accepts connections, so pg_isready is polled
        // until it exits with 0. A failed assertion here leaves this helper, not the calling test;
        // the logs are attached because the later failures would not show the cause.
        const ProgramOutput ran = homebrew->brew({"services", "run", "postgresql@15"});
        ASSERT_EQ(ran.status, 0) << ran.out << ran.err;
        ASSERT_TRUE(testing::eventually(
            [&] {
                return testing::runProgram(homebrew->prefix() + "/opt/postgresql@15/bin/pg_isready",
                                           {"-q", "-h", "127.0.0.1", "-p", "5432"})
                           .status == 0;
            },
            30))
            << launchd->log() << testing::readFileOrEmpty(homebrew->prefix() + "/var/log/postgresql@15.log");
    }

    void TearDown() override {
        // The pointer is null when the test was skipped before install(). Otherwise the service is
        // stopped while both fixtures still exist.
        if (homebrew) {
            homebrew->brew({"services", "stop", "postgresql@15"});
        }
    }

    // Declared before the Homebrew fixture, which is built on its root and home, so that it is
    // destroyed after it.
    std::unique_ptr<LaunchdFixture> launchd;
    std::unique_ptr<HomebrewFixture> homebrew;

    void install() {
        launchd = std::make_unique<LaunchdFixture>();
        homebrew = std::make_unique<HomebrewFixture>(launchd->root(), std::nullopt, launchd->home());
        homebrew->install({"postgresql@15"});
    }
};

const std::vector<std::string> tcp{"-h", "127.0.0.1", "-p", "5432"};
const std::vector<std::string> socketFolder{"-p", "5432"}; // the keg's psql finds /tmp itself

TEST_F(PostgreSQLKegLogins, TheSheetsLoginNeedsItsPasswordAndOnlyTheOwnerSignsInWithoutOne) {
    FENMARL_REQUIRE_FIXED_PORTS(5432);
    install();
    startService();

    // The empty endpoint stands for the local server at its default port. The five lines are the
    // full run, including the provisioner's own check with a wrong password.
    EXPECT_EQ(createAsTheSheetDoes(userRunner(*launchd), DatabaseEngine::postgresql, "", psql()),
              (std::vector<std::string>{"Checking the PostgreSQL connection and database name.",
                                        "Created PostgreSQL login site_user.", "Set site_user as the owner of site_db.",
                                        "Verified that the new login can connect to site_db.",
                                        "Verified that the server refuses the new login with a wrong password."}));

    const ProgramOutput login = sql(tcp, "site_user", sitePassword, "site_db");
    EXPECT_EQ(login.out, "site_user\n") << login.err;
    struct Refused {
        const char* what;
        std::vector<std::string> where;
        std::string login, password, database;
    };
    // Each case changes one thing about a login that works: the password, the route or the role.
    // The owner is refused over TCP without a password, although the socket lets it in, and the
    // socket accepts no role but the one of the connecting account.
    for (const Refused& c : std::vector<Refused>{
             {"a wrong password over TCP", tcp, "site_user", "totally-wrong", "site_db"},
             {"no password over TCP", tcp, "site_user", "", "site_db"},
             {"the owner without a password over TCP", tcp, account(), "", "postgres"},
             {"the site's login without a password through the socket", socketFolder, "site_user", "", "site_db"},
             {"a role that is not the account through the socket", socketFolder, "postgres", "", "postgres"},
         }) {
        const ProgramOutput refused = sql(c.where, c.login, c.password, c.database);
        EXPECT_NE(refused.status, 0) << c.what << ": " << refused.out;
        // Empty output rules out a session that did run the query and failed afterwards.
        EXPECT_EQ(refused.out, "") << c.what;
    }
    // The same account that was refused over TCP gets in here, and reaches a database that belongs
    // to another role.
    const ProgramOutput owner = sql(socketFolder, account(), "", "site_db");
    EXPECT_EQ(owner.out, account() + "\n") << "the owner through the socket as itself: " << owner.err;
}

TEST_F(PostgreSQLKegLogins, AClusterAnEarlierInstallLeftTrustingAsksForPasswordsFromItsNextStart) {
    FENMARL_REQUIRE_FIXED_PORTS(5432);
    install();
    // What an earlier install laid out: psql a link to Debian's (whose socket folder is Debian's), and
    // initdb's defaults, every local and loopback login trusted.
    const std::string keg = fs::canonical(homebrew->prefix() + "/opt/postgresql@15").string();
    // create_symlink fails when its target path exists, so the present psql has to go first.
    fs::remove(keg + "/bin/psql");
    fs::create_symlink("/usr/lib/postgresql/15/bin/psql", keg + "/bin/psql");
    const std::string rules = homebrew->prefix() + "/var/postgresql@15/pg_hba.conf";
    // The rules are written before the service starts, because the change under test is made at
    // the start. The first three trust the socket and both loopback addresses for any role and
    // database; the last two do the same for replication.
    testing::writeFile(rules, "# TYPE DATABASE USER ADDRESS METHOD\nlocal all all trust\n"
                              "host all all 127.0.0.1/32 trust\nhost all all ::1/128 trust\n"
                              "local replication all trust\nhost replication all 127.0.0.1/32 trust\n");
    startService();

    // Under trust the server would not look at the password and this login would succeed. A
    // failure therefore shows that the rule was replaced.
    EXPECT_NE(sql(tcp, account(), "wrong", "postgres").status, 0) << testing::readFile(rules);
    EXPECT_NE(sql(socketFolder, "postgres", "", "postgres").status, 0);
    // No host is given, so this also shows that the keg's psql finds the cluster's socket by
    // itself, and that the refusals around it are not due to a server that is down.
    EXPECT_EQ(sql(socketFolder, account(), "", "postgres").out, account() + "\n");
    // The last line is enough: it is reported once the wrong password was refused, which a cluster
    // still trusting loopback logins could not give.
    EXPECT_EQ(createAsTheSheetDoes(userRunner(*launchd), DatabaseEngine::postgresql, "127.0.0.1", psql()).back(),
              "Verified that the server refuses the new login with a wrong password.");
}

class MySQLKegLogins : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::MariaDBServer::installed()) {
            GTEST_SKIP() << "Debian's MariaDB server and clients are not installed on this machine.";
        }
        if (::getuid() == 0) {
            GTEST_SKIP() << "The provisioner refuses root; this test runs as an unprivileged user.";
        }
        // Done after the checks, so a skipped test installs nothing. The server itself is started
        // by the tests, which lets one of them change the data folder beforehand.
        testing::MariaDBServer::install(homebrew);
    }

    std::string client() const { return homebrew.prefix() + "/opt/mysql/bin/mysql"; }

    // The keg's client without its option file, as `login` (the account's name when empty) with
    // `password` (none when empty), over TCP to `port` or through the socket.
    ProgramOutput sql(const testing::MariaDBServer& server, bool overTCP, const std::string& login,
                      const std::string& password, const std::string& statement) const {
        // --no-defaults has to be the first argument for the client to honour it. Batch output
        // without column names leaves bare values, so a single result is one line.
        std::vector<std::string> arguments{"--no-defaults", "--connect-timeout=5", "--batch", "--skip-column-names"};
        // The protocol is named in both branches because the client otherwise chooses it from the
        // host, and which account matches depends on the route.
        if (overTCP) {
            arguments.insert(arguments.end(),
                             {"--protocol=TCP", "--host=127.0.0.1", "--port=" + std::to_string(server.port())});
        } else {
            arguments.insert(arguments.end(), {"--protocol=SOCKET", "--socket=" + server.socket()});
        }
        // Without --user the client signs in under the name of the system account. Without
        // --password it sends none and does not ask.
        if (!login.empty()) {
            arguments.push_back("--user=" + login);
        }
        if (!password.empty()) {
            arguments.push_back("--password=" + password);
        }
        arguments.insert(arguments.end(), {"-e", statement});
        return testing::runProgram(client(), arguments,
                                   std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + folder.path()});
    }

    // Declared before the Homebrew fixture, which is built inside it and has to be destroyed
    // first.
    testing::TemporaryDirectory folder;
    HomebrewFixture homebrew{folder.path()};
};

TEST_F(MySQLKegLogins, TheSheetsLoginNeedsItsPasswordAndOnlyTheOwnerSignsInWithoutOne) {
    const testing::MariaDBServer server(homebrew);
    PlatformPaths paths = homebrew.paths();
    paths.userTemporaryDirectory = folder / "user-tmp";
    fs::create_directories(paths.userTemporaryDirectory);
    // The server's port is not the MySQL default, so unlike the PostgreSQL test this one has to
    // name it.
    const std::string endpoint = "127.0.0.1:" + std::to_string(server.port());

    EXPECT_EQ(createAsTheSheetDoes(CommandRunner(folder.path(), paths), DatabaseEngine::mysql, endpoint, client()),
              (std::vector<std::string>{"Checking the MySQL connection and database name.",
                                        "Created MySQL login 'site_user'@'127.0.0.1'.",
                                        "Granted privileges on site_db to 'site_user'@'127.0.0.1'.",
                                        "Verified that the new login can connect to site_db.",
                                        "Verified that the server refuses the new login with a wrong password."}))
        << server.output();

    // A socket names no port: through it the owner reaches the keg's server, not one on another port.
    const int otherPort = testing::freeLoopbackPort();
    // Without an administrator password the request goes through the socket, so the port in the
    // endpoint has to be compared with the one the server reports. Otherwise the site would be set
    // up on a server other than the one named. site_db exists by now, yet the port is what gets
    // reported.
    EXPECT_EQ(createAsTheSheetDoes(CommandRunner(folder.path(), paths), DatabaseEngine::mysql,
                                   "127.0.0.1:" + std::to_string(otherPort), client())
                  .back(),
              "error: The MySQL server that signs " + account() + " in through its socket listens on port " +
                  std::to_string(server.port()) + ", not " + std::to_string(otherPort) +
                  ". Enter the administrator password to connect over TCP.");

    // The login connects without a database, so the first result is NULL. Entering site_db then
    // shows that the grant reaches it.
    EXPECT_EQ(
        sql(server, true, "site_user", sitePassword, "SELECT DATABASE() FROM DUAL; USE site_db; SELECT DATABASE();")
            .out,
        "NULL\nsite_db\n");
    struct Refused {
        const char* what;
        bool overTCP;
        std::string login, password;
    };
    // The last case uses a name that has no account. MariaDB would match such a name to an
    // anonymous account if there were one, so the refusal shows that there is none for the socket.
    for (const Refused& c : std::vector<Refused>{
             {"a wrong password over TCP", true, "site_user", "totally-wrong"},
             {"no password over TCP", true, "site_user", ""},
             {"root without a password over TCP", true, "root", ""},
             {"root without a password through the socket", false, "root", ""},
             {"the owner without a password over TCP", true, account(), ""},
             {"the site's login without a password through the socket", false, "site_user", ""},
             {"an anonymous login through the socket", false, "nobody_here", ""},
         }) {
        const ProgramOutput refused = sql(server, c.overTCP, c.login, c.password, "SELECT 1;");
        EXPECT_NE(refused.status, 0) << c.what << ": " << refused.out;
    }
    EXPECT_EQ(sql(server, false, "", "", "SELECT CURRENT_USER();").out, account() + "@localhost\n")
        << "the owner through the socket as itself";
    // AND binds tighter than OR, so this counts anonymous accounts, and apart from them those with
    // no password string, the native password plugin and no lock. An entry without a plugin is
    // treated as native. An account that signs in through unix_socket has no password string
    // either, but its plugin excludes it from the count.
    EXPECT_EQ(sql(server, false, "", "",
                  "SELECT COUNT(*) FROM mysql.global_priv WHERE User = '' OR "
                  "IFNULL(JSON_VALUE(Priv, '$.authentication_string'), '') = '' AND "
                  "IFNULL(JSON_VALUE(Priv, '$.plugin'), 'mysql_native_password') = 'mysql_native_password' AND "
                  "JSON_VALUE(Priv, '$.account_locked') IS NULL;")
                  .out,
              "0\n")
        << "an account without a password";
}

TEST_F(MySQLKegLogins, ADataFolderAnEarlierInstallLeftOpenIsClosedAtItsNextStart) {
    // What the earlier install made: a root without a password for every account of the machine.
    const std::string data = homebrew.prefix() + "/var/mysql";
    // The fixture has already laid out a data folder, and the installer needs an empty place to
    // create the old kind.
    fs::remove_all(data);
    const ProgramOutput made =
        testing::runProgram("/usr/bin/mariadb-install-db",
                            {"--no-defaults", "--datadir=" + data, "--tmpdir=" + homebrew.prefix() + "/var/mysql-tmp",
                             "--auth-root-authentication-method=normal", "--skip-test-db", "--user=" + account()});
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    // and a server wrapper that only ran the server; the next brew command gives the keg this install's.
    const std::string wrapper = fs::canonical(homebrew.prefix() + "/opt/mysql").string() + "/bin/mysqld_safe";
    testing::writeFile(wrapper, "#!/bin/sh\nexec '" + fs::path(wrapper).parent_path().string() + "/mysqld' \"$@\"\n");
    // The command is run for its effect on the keg, not for its output. It has to come after the
    // old wrapper was written and before the server starts, or the server would run through that
    // wrapper.
    ASSERT_EQ(homebrew.brew({"info", "--json=v2", "--installed"}).status, 0);

    const testing::MariaDBServer server(homebrew);
    // The refusal is polled for because the server may answer before the account has been closed.
    EXPECT_TRUE(testing::eventually([&] { return sql(server, false, "root", "", "SELECT 1;").status != 0; }, 30))
        << server.output();
    EXPECT_NE(sql(server, true, "root", "", "SELECT 1;").status, 0);
    // The owner still gets in, so the refusals above come from a running server and closing the
    // folder did not lock out its administrator.
    EXPECT_EQ(sql(server, false, "", "", "SELECT CURRENT_USER();").out, account() + "@localhost\n");
    EXPECT_EQ(sql(server, false, "", "", "SELECT COUNT(*) FROM mysql.global_priv WHERE User = '';").out, "0\n");
}

} // namespace
} // namespace fenmarl

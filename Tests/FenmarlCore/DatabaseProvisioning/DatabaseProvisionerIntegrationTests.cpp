// The provisioner against real servers, run by an unprivileged user: Debian's PostgreSQL 15 with its
// psql, and the MariaDB of a brew stand-in `mysql` keg with the keg's mysql client. MariaDB has neither
// of the two MySQL variables the first check reads (log_raw, partial_revokes); the keg's client answers
// them as a MySQL server with their defaults does (0). The clients given to the provisioner are small
// wrappers that note each run's workspace and, for the cases that need it, answer other values first.

#include "FenmarlCore/DatabaseProvisioning/DatabaseProvisioner.hpp"

#include "FenmarlCore/DatabaseProvisioning/Connection.hpp"
#include "Support/ErrorMessage.hpp"
#include "Support/HomebrewFixture.hpp"
#include "Support/MariaDBServer.hpp"
#include "Support/PostgreSQLServer.hpp"
#include "Support/ScriptFile.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <pwd.h>
#include <sstream>
#include <stdlib.h>
#include <thread>
#include <unistd.h>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;
using testing::messageOf;
using testing::TemporaryDirectory;

// The edge spaces show up trimming, the quotes and backslash must survive SQL literals and option
// files, the colon separates fields in a PostgreSQL password file, and % and _ are SQL wildcards.
// The PostgreSQL suite also gives it to its administrator, so both passwords of a request carry
// these characters.
const std::string trickyPassword = "  it's a \\ \"quoted\" pass: 100%_off  ";

// `length` bytes of the tricky password over and over.
std::string longPassword(std::size_t length) {
    // The piece is nine characters long and is appended until the size is reached, then the excess
    // is cut: for 1024, 114 pieces make 1026 bytes and resize drops two. The last byte becomes a
    // z, which the piece does not contain, so the end is distinct from the repetition. The length
    // must be at least 1, because back() on an empty string is undefined.
    std::string password;
    while (password.size() < length) {
        password += "q'\\\":%_ x";
    }
    password.resize(length);
    password.back() = 'z';
    return password;
}

// Blank lines are dropped, so "a\n\nb\n" gives a and b, and empty text gives an empty vector.
// Callers that index the result must allow for that.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        if (!line.empty()) {
            lines.push_back(line);
        }
    }
    return lines;
}

// What both servers' tests share: a temporary folder as the user's temporary directory, the log of
// the workspaces the clients were given, and the provisioner on a runner of those paths.
struct Workspaces {
    // Declared first because the two paths below are built from it. The log lies beside the
    // temporary directory, not in it, so that it does not count when expectGone() checks that the
    // directory is empty.
    TemporaryDirectory folder;
    std::string temporary = folder / "tmp";
    std::string log = folder / "workspaces";

    // The directory has to exist before a provisioner runs, since a missing one makes it fail to
    // create its workspace.
    Workspaces() { fs::create_directory(temporary); }

    // The paths are the Linux defaults with the temporary directory replaced, which is what makes
    // the workspaces land where expectGone() looks for them. A new provisioner is built for each
    // call, so no state passes from one request to the next.
    DatabaseProvisioner provisioner() const {
        PlatformPaths paths = PlatformPaths::linux(folder.path());
        paths.userTemporaryDirectory = temporary;
        return DatabaseProvisioner(CommandRunner(folder.path(), paths));
    }
    // For the connections a test opens itself. It keeps the default temporary directory, so the
    // directory under observation is left to the provisioner.
    CommandRunner runner() const { return CommandRunner(folder.path(), PlatformPaths::linux(folder.path())); }

    // A workspace of the test's own for checking what the provisioner did.
    std::string privateFolder() const {
        // mkdtemp replaces the X's in place, so it needs a writable string, and that same string
        // is then the finished path. The folder is made beside the observed temporary directory,
        // which therefore stays empty. It is new on each call and goes away with the enclosing
        // folder.
        std::string pattern = folder / "check-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        return pattern;
    }

    // Every workspace a client ran in (and so the credentials files in it) is gone, and the temporary
    // folder holds nothing.
    void expectGone() const {
        // An empty log would let the loop below pass without checking anything, so at least one
        // client run is required. That makes this helper, and create() which calls it, unfit for
        // requests refused before a client starts.
        const std::vector<std::string> used = linesOf(testing::readFileOrEmpty(log));
        EXPECT_FALSE(used.empty());
        for (const std::string& workspace : used) {
            // rfind with position 0 is a prefix test: it gives 0 when the path starts with the
            // expected text and npos otherwise.
            EXPECT_EQ(workspace.rfind(temporary + "/kestrow-db-", 0), 0u) << workspace;
            EXPECT_FALSE(fs::exists(workspace)) << workspace;
        }
        EXPECT_TRUE(fs::is_empty(temporary));
        // The wrappers append to the log, so it is removed here to let the next request start with
        // an empty one.
        fs::remove(log);
    }

    // Runs the provisioner and returns its lines, or the error's sentence as the last line.
    std::vector<std::string> create(const DatabaseCreation& creation, const std::string& client) const {
        // Progress lines reported before a failure are kept, so a test can see how far the request
        // got. The returned link is compared with the requested one on success. Just FenmarlError
        // is turned into a line; another exception leaves the function and skips the cleanup
        // check.
        std::vector<std::string> lines;
        try {
            EXPECT_EQ(provisioner().create(creation, client, [&](const std::string& line) { lines.push_back(line); }),
                      creation.link);
        } catch (const FenmarlError& error) {
            lines.push_back("error: " + error.message());
        }
        expectGone();
        return lines;
    }
};

bool skipAsRoot() {
    return ::geteuid() == 0;
}
constexpr const char* rootMessage = "The provisioner refuses root; this test runs as an unprivileged user.";

class MySQLProvisionerIntegration : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without the prerequisites the pointer stays null, and SetUp turns that into a skip for
        // each test. The server is started once for the suite, so the tests share its databases
        // and accounts and must use names of their own.
        if (skipAsRoot() || !testing::MariaDBServer::installed()) {
            return;
        }
        shared = new Shared;
        // The client and server have to be in the keg before the server object is made from it.
        testing::MariaDBServer::install(shared->homebrew);
        shared->server = std::make_unique<testing::MariaDBServer>(shared->homebrew);
    }
    static void TearDownTestSuite() {
        // Deleting a null pointer does nothing, so this also holds when the suite was skipped.
        // Resetting the pointer keeps a later use from reaching freed memory.
        delete shared;
        shared = nullptr;
    }
    void SetUp() override {
        // Root is tested first because the shared state is null in that case too, and the second
        // message would then give the wrong reason.
        if (skipAsRoot()) {
            GTEST_SKIP() << rootMessage;
        }
        if (shared == nullptr) {
            GTEST_SKIP() << "Debian's MariaDB server and clients are not installed on this machine.";
        }
    }

    // The order of the members matters. The Homebrew fixture is built inside the workspaces'
    // folder, and destruction runs in reverse, so the server goes first, while the keg and the
    // folder it uses still exist.
    struct Shared {
        Workspaces workspaces;
        testing::HomebrewFixture homebrew{workspaces.folder.path()};
        std::unique_ptr<testing::MariaDBServer> server;
    };
    static inline Shared* shared = nullptr;

    static Workspaces& workspaces() { return shared->workspaces; }
    static std::string realClient() { return shared->homebrew.prefix() + "/opt/mysql/bin/mysql"; }
    static std::string tcp() { return "127.0.0.1:" + std::to_string(shared->server->port()); }
    static std::string socket() { return shared->server->socket(); }

    // The keg's client behind a wrapper that notes the workspace; `logRaw` and `partialRevokes` other
    // than the defaults are answered before the keg's client sees the query, and `hideDatabases`
    // makes the existence check say no, so that a create statement meets an existing database.
    static std::string client(const std::string& logRaw = "0", const std::string& partialRevokes = "0",
                              bool hideDatabases = false) {
        // The file name encodes the variant, for example mysql-00, mysql-10 or mysql-00h. Several
        // wrappers are in use side by side in one test, and a common name would let the last one
        // written replace the others.
        const std::string path =
            workspaces().folder / ("mysql-" + logRaw + partialRevokes + (hideDatabases ? "h" : ""));
        // An empty sed program passes its input through unchanged. It is there so that sed has a
        // script even when no edit is added.
        std::string edits = "-e ''";
        for (const auto& [name, value] : {std::pair{"log_raw", logRaw}, std::pair{"partial_revokes", partialRevokes}}) {
            if (value != "0") {
                // With log_raw set to 1 this yields s/@@GLOBAL\.log_raw/1/, so the server receives
                // the literal 1 in place of a variable it does not know. The dot is escaped to
                // match just a dot.
                edits += " -e 's/@@GLOBAL\\." + std::string(name) + "/" + value + "/'";
            }
        }
        if (hideDatabases) {
            // The match runs to the first closing parenthesis after the subquery begins, so it
            // depends on the subquery having no parentheses of its own. The whole EXISTS
            // expression becomes 0.
            edits += " -e 's/EXISTS(SELECT 1 FROM information_schema\\.schemata[^)]*)/0/'";
        }
        // The wrapper relies on the option file being the first argument, which the mysql client
        // itself requires of --defaults-file, and on the statements arriving on standard input,
        // where sed can edit them. The folder of the option file is the workspace that gets
        // logged. The arguments are passed on untouched.
        return testing::writeScript(path, "defaults=\"${1#--defaults-file=}\"\ndirname \"$defaults\" >> '" +
                                              workspaces().log + "'\nsed " + edits + " | exec '" + realClient() +
                                              "' \"$@\"");
    }

    // The keg's owner is its administrator, through the socket without a password.
    static DatabaseCreation creation(const std::string& endpoint, const std::string& name, const std::string& login,
                                     const std::string& password, const std::string& administratorPassword = "") {
        // The account that runs the tests also runs the server, so its name is the
        // administrator's. A user without a passwd entry gives an empty name.
        const passwd* self = ::getpwuid(::getuid());
        return DatabaseCreation(DatabaseEngine::mysql, name, endpoint, self != nullptr ? self->pw_name : "",
                                administratorPassword, login, password);
    }

    // What the keg's owner sees, over the socket and the real client.
    static std::string asOwner(const std::string& sql) {
        // The database and login are placeholders to complete the request. The true passed to
        // Connection selects the administrator's credentials; the tests pass false to connect as
        // the new login.
        const DatabaseCreation root = creation(socket(), "unused", "unused", "unused");
        return Connection(root, realClient(), workspaces().privateFolder(), true, workspaces().runner())
            .sql(sql, std::nullopt, "Inspect", true);
    }
    static std::string accounts(const std::string& login) {
        // One line comes back for each host the login has, so comparing with a single line also
        // proves that no second account was made. The login is put into the statement as it is and
        // must not contain a quote.
        return asOwner("SELECT CONCAT(User, '@', Host) FROM mysql.user WHERE User = '" + login + "' ORDER BY 1;");
    }
};

TEST_F(MySQLProvisionerIntegration, CreatesTheLoginItsGrantAndTheDatabaseOverTCPAndTheSocket) {
    // The names are 63 and 32 characters long. Their final underscore matters as well, because it
    // is a wildcard in a grant's database pattern and has to be escaped even at full length.
    const std::string name63 = std::string(62, 'n') + "_";
    const std::string login32 = std::string(31, 'u') + "_";
    struct Case {
        std::string what;
        bool overSocket;
        std::string name, login, password, partialRevokes, host, pattern;
    };
    const std::vector<Case> cases{
        {"TCP, quotes, backslashes and edge spaces", false, "site_db", "site_user", trickyPassword, "0", "127.0.0.1",
         "site\\_db"},
        {"the socket, non-ASCII letters, partial revokes on", true, "sock_db", "sock_user", "  Grüße, Ünïcødé ñ  ", "1",
         "localhost", "sock_db"},
        {"every limit", false, name63, login32, longPassword(1024), "0", "127.0.0.1", std::string(62, 'n') + "\\_"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DatabaseCreation request = creation(c.overSocket ? socket() : tcp(), c.name, c.login, c.password);
        const std::string account = "'" + c.login + "'@'" + c.host + "'";
        EXPECT_EQ(workspaces().create(request, client("0", c.partialRevokes)),
                  (std::vector<std::string>{"Checking the MySQL connection and database name.",
                                            "Created MySQL login " + account + ".",
                                            "Granted privileges on " + c.name + " to " + account + ".",
                                            "Verified that the new login can connect to " + c.name + ".",
                                            "Verified that the server refuses the new login with a wrong password."}));
        EXPECT_EQ(accounts(c.login), c.login + "@" + c.host + "\n");
        EXPECT_EQ(asOwner("SELECT Db FROM mysql.db WHERE User = '" + c.login + "';"), c.pattern + "\n");
        // The real client is used here, not the wrapper. The wrapper would write this check folder
        // to the log, and the next create() would reject it for lacking the workspace prefix.
        const Connection login(request, realClient(), workspaces().privateFolder(), false, workspaces().runner());
        EXPECT_EQ(login.sql("SELECT CURRENT_USER(), DATABASE();", c.name, "Check", false),
                  c.login + "@" + c.host + "\t" + c.name + "\n");
    }
    // The TCP account is not the socket's: there the server looks for 'site_user'@'localhost'.
    const Connection overSocket(creation(socket(), "site_db", "site_user", trickyPassword), realClient(),
                                workspaces().privateFolder(), false, workspaces().runner());
    // The password is the right one, so the rejection comes from the host part of the account
    // alone.
    EXPECT_EQ(messageOf([&] { overSocket.sql("SELECT 1;", std::nullopt, "Check", false); }),
              "Check. The server rejected the login credentials.");
}

TEST_F(MySQLProvisionerIntegration, RefusalsBeforeTheLoginLeaveNothingBehind) {
    // These two stand for resources that belong to someone else. The cases below collide with one
    // of them at a time, so each refusal has a single cause.
    asOwner("CREATE DATABASE taken_db;\nCREATE USER 'taken_user'@'127.0.0.1' IDENTIFIED BY 'x';");
    struct Case {
        std::string what;
        DatabaseCreation request;
        std::string client;
        std::string error;
    };
    const std::vector<Case> cases{
        {"an existing database", creation(tcp(), "taken_db", "first_user", "pw"), client(),
         "The database taken_db already exists. Choose another name or link it as an existing database."},
        {"raw statement logging", creation(tcp(), "second_db", "second_user", "pw"), client("1"),
         "MySQL has raw statement logging enabled. Use a server with password redaction for account creation."},
        {"a wrong administrator password", creation(tcp(), "third_db", "third_user", "pw", "wrong"), client(),
         "Check MySQL and the database name. The server rejected the login credentials."},
        {"an existing account", creation(tcp(), "fourth_db", "taken_user", "pw"), client(),
         "Create the MySQL login. That account may already exist, or the administrator lacks permission to create "
         "it."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The exact list shows that no login was reported as created. The existing account is the
        // latest of these refusals: it comes from the statement that creates the login, while the
        // others come from the first check.
        EXPECT_EQ(workspaces().create(c.request, c.client),
                  (std::vector<std::string>{"Checking the MySQL connection and database name.", "error: " + c.error}));
        // The count is 1 just for the database made above. For the existing account it also shows
        // that the login is created before the database, so its failure leaves no fourth_db.
        EXPECT_EQ(asOwner("SELECT COUNT(*) FROM information_schema.schemata WHERE schema_name = '" +
                          *c.request.link.name + "';"),
                  c.request.link.name == "taken_db" ? "1\n" : "0\n");
    }
    EXPECT_EQ(asOwner("SELECT COUNT(*) FROM mysql.user WHERE User IN ('first_user', 'second_user', 'third_user');"),
              "0\n");
    // The existing account is checked apart from the others because it must remain, with its one
    // host and no second entry.
    EXPECT_EQ(accounts("taken_user"), "taken_user@127.0.0.1\n");
}

TEST_F(MySQLProvisionerIntegration, AFailureAfterTheLoginNamesIt) {
    asOwner("CREATE DATABASE midway_db;");
    // The existence check is answered with no, so the request goes on, creates the login and then
    // fails on the database. This reaches the state between the two steps, which another client
    // creating the same name at that moment would otherwise cause.
    EXPECT_EQ(workspaces().create(creation(tcp(), "midway_db", "midway_user", trickyPassword), client("0", "0", true)),
              (std::vector<std::string>{"Checking the MySQL connection and database name.",
                                        "Created MySQL login 'midway_user'@'127.0.0.1'.",
                                        "error: Create the MySQL database. A database with that name already exists. "
                                        "Created login 'midway_user'@'127.0.0.1'. Review those resources before "
                                        "retrying."}));
    EXPECT_EQ(accounts("midway_user"), "midway_user@127.0.0.1\n") << "nothing made is undone";
}

class PostgreSQLProvisionerIntegration : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (skipAsRoot() || !testing::PostgreSQLServer::installed()) {
            return;
        }
        shared = new Shared;
        // The administrator has the tricky password, so each request in this suite that keeps the
        // default also tests how that password is handed to psql.
        shared->server = std::make_unique<testing::PostgreSQLServer>("kestrow_admin", trickyPassword);
        // psql finds its password file through PGPASSFILE, and the folder of that file is the
        // workspace to log. No case needs its statements edited, so one wrapper serves the whole
        // suite.
        shared->client = testing::writeScript(shared->workspaces.folder / "psql",
                                              "dirname \"$PGPASSFILE\" >> '" + shared->workspaces.log + "'\nexec '" +
                                                  testing::PostgreSQLServer::psql() + "' \"$@\"");
    }
    static void TearDownTestSuite() {
        delete shared;
        shared = nullptr;
    }
    void SetUp() override {
        if (skipAsRoot()) {
            GTEST_SKIP() << rootMessage << " PostgreSQL refuses root as well.";
        }
        if (shared == nullptr) {
            GTEST_SKIP() << "Debian's PostgreSQL 15 is not installed on this machine.";
        }
    }

    // The server is declared after the workspaces and is therefore destroyed before their folder
    // is.
    struct Shared {
        Workspaces workspaces;
        std::unique_ptr<testing::PostgreSQLServer> server;
        std::string client;
    };
    static inline Shared* shared = nullptr;

    static Workspaces& workspaces() { return shared->workspaces; }
    static std::string tcp() { return "127.0.0.1:" + std::to_string(shared->server->port()); }

    static DatabaseCreation creation(const std::string& endpoint, const std::string& name, const std::string& login,
                                     const std::string& password,
                                     const std::string& administratorPassword = trickyPassword) {
        return DatabaseCreation(DatabaseEngine::postgresql, name, endpoint, "kestrow_admin", administratorPassword,
                                login, password);
    }
    static std::string asAdministrator(const std::string& sql) {
        // The real psql goes over TCP with the administrator's password. Results come back
        // unaligned, with | between columns, t or f for booleans and a newline after each row,
        // which is the form the expectations use.
        const DatabaseCreation administrator = creation(tcp(), "unused", "unused", "unused");
        return Connection(administrator, testing::PostgreSQLServer::psql(), workspaces().privateFolder(), true,
                          workspaces().runner())
            .sql(sql, std::nullopt, "Inspect", true);
    }
    static std::string exists(const std::string& table, const std::string& column, const std::string& value) {
        return asAdministrator("SELECT EXISTS(SELECT 1 FROM pg_catalog." + table + " WHERE " + column + " = '" + value +
                               "');");
    }
};

TEST_F(PostgreSQLProvisionerIntegration, CreatesTheRoleFromItsVerifierAndTheDatabaseItOwns) {
    struct Case {
        std::string what;
        std::string endpoint, name, login, password;
    };
    // 63 bytes is the longest identifier PostgreSQL keeps; a longer one is cut short. The second
    // case puts both names at that length, with 62 letters and an underscore.
    const std::vector<Case> cases{
        {"TCP, quotes, backslashes, colons and edge spaces", tcp(), "site_db", "site_user", trickyPassword},
        {"the socket and every limit", shared->server->socketFile(), std::string(62, 'n') + "_",
         std::string(62, 'u') + "_", longPassword(1024)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DatabaseCreation request = creation(c.endpoint, c.name, c.login, c.password);
        EXPECT_EQ(workspaces().create(request, shared->client),
                  (std::vector<std::string>{"Checking the PostgreSQL connection and database name.",
                                            "Created PostgreSQL login " + c.login + ".",
                                            "Set " + c.login + " as the owner of " + c.name + ".",
                                            "Verified that the new login can connect to " + c.name + ".",
                                            "Verified that the server refuses the new login with a wrong password."}));
        EXPECT_EQ(asAdministrator("SELECT pg_get_userbyid(datdba) FROM pg_catalog.pg_database WHERE datname = '" +
                                  c.name + "';"),
                  c.login + "\n");
        // The first 19 characters of the stored password are the scheme, the iteration count and
        // the colon before the salt: 13 for SCRAM-SHA-256, then $, 4096 and the colon. This shows
        // that a verifier is stored, not the password. The role may log in and is not a superuser.
        EXPECT_EQ(asAdministrator("SELECT rolcanlogin, rolsuper, left(rolpassword, 19) FROM pg_catalog.pg_authid "
                                  "WHERE rolname = '" +
                                  c.login + "';"),
                  "t|f|SCRAM-SHA-256$4096:\n");
        const Connection login(request, testing::PostgreSQLServer::psql(), workspaces().privateFolder(), false,
                               workspaces().runner());
        EXPECT_EQ(login.sql("SELECT current_user, current_database();", c.name, "Check", false),
                  c.login + "|" + c.name + "\n");
    }
}

TEST_F(PostgreSQLProvisionerIntegration, RefusalsBeforeTheRoleLeaveNothingBehind) {
    asAdministrator("CREATE ROLE taken_role LOGIN;");
    // PostgreSQL refuses CREATE DATABASE inside a transaction block, so it goes in a call of its
    // own.
    asAdministrator("CREATE DATABASE taken_db;");
    struct Case {
        std::string what;
        DatabaseCreation request;
        std::string error;
    };
    // Unlike the MySQL account, an existing role is found by the first check and named in the
    // error, before a creating statement is sent.
    const std::vector<Case> cases{
        {"an existing database", creation(tcp(), "taken_db", "first_role", "pw"),
         "The database taken_db already exists. Choose another name or link it as an existing database."},
        {"an existing role", creation(tcp(), "second_db", "taken_role", "pw"),
         "The PostgreSQL role taken_role already exists. Choose a new login."},
        {"a wrong administrator password", creation(tcp(), "third_db", "third_role", "pw", "wrong"),
         "Check PostgreSQL and the requested names. The server rejected the login credentials."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(
            workspaces().create(c.request, shared->client),
            (std::vector<std::string>{"Checking the PostgreSQL connection and database name.", "error: " + c.error}));
    }
    EXPECT_EQ(
        asAdministrator("SELECT count(*) FROM pg_catalog.pg_roles WHERE rolname IN ('first_role', 'third_role');"),
        "0\n");
    EXPECT_EQ(
        asAdministrator("SELECT count(*) FROM pg_catalog.pg_database WHERE datname IN ('second_db', 'third_db');"),
        "0\n");
}

TEST_F(PostgreSQLProvisionerIntegration, AFailedConnectionTestNamesTheRoleAndTheDatabase) {
    // The server turns the new login away, whatever its password, by a rule of its own.
    const std::string hba = linesOf(asAdministrator("SHOW hba_file;")).at(0);
    const std::string rules = testing::readFile(hba);
    // PostgreSQL applies the first rule that matches, so the rejections must stand before the
    // existing rules. They name a role that does not exist yet, which is allowed, and leave the
    // other tests' roles alone, though the rules stay in place for the rest of the suite.
    testing::writeFile(hba, "host all midway_role all reject\nlocal all midway_role reject\n" + rules);
    asAdministrator("SELECT pg_reload_conf();");
    // pg_reload_conf only signals the server and returns before the new rules are in force.
    // Without the pause the new login could still be let in.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const std::vector<std::string> lines =
        workspaces().create(creation(tcp(), "midway_db", "midway_role", trickyPassword), shared->client);
    // An assertion that ends the test, because the lines are indexed below. The four are the
    // check, the new role, the ownership and the error.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], "Set midway_role as the owner of midway_db.");
    // The start and the end of the error are compared separately, since the reason between them is
    // left open.
    EXPECT_EQ(lines[3].rfind("error: Connect as the new login. ", 0), 0u) << lines[3];
    const std::string suffix =
        " Created role midway_role and database midway_db. Review those resources before retrying.";
    EXPECT_TRUE(lines[3].ends_with(suffix)) << lines[3];
    EXPECT_EQ(exists("pg_roles", "rolname", "midway_role"), "t\n") << "nothing made is undone";
    EXPECT_EQ(exists("pg_database", "datname", "midway_db"), "t\n");
}

} // namespace
} // namespace fenmarl

// Client connections against stand-in clients: the exact credentials files and their modes, the fixed
// arguments and environment of both engines, the SQL reaching the client only as an already unlinked
// standard input, the limits of each run, and the sentence every failure is named by.

#include "FenmarlCore/DatabaseProvisioning/Connection.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/ScriptFile.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <stdlib.h>
#include <sys/stat.h>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;
using testing::messageOf;
using testing::readFile;
using testing::TemporaryDirectory;

// One value holds what each format treats differently: PostgreSQL escapes the backslash and the
// colon, MySQL the backslash and the double quotes, while the spaces at both ends, the single
// quote and the wildcards must come through unchanged.
const std::string trickyPassword = " it's a \\ \"quoted\": 100%_ ";

// lstat looks at the path itself, so a symbolic link in place of the file would show its own mode.
// The mask drops the file type but keeps the special bits, so a set-user-ID or sticky bit would
// also fail a comparison with 0600.
std::uint32_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// Names are collected in a set because directory order is unspecified. Hidden files are included,
// so a leftover file cannot go unnoticed behind a leading dot.
std::set<std::string> entries(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = folder / "kestrow-db-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        workspace = pattern;
    }

    // The database and login names are fixed here, which is why site_db and site_user turn up in
    // the expected files and arguments below.
    DatabaseCreation creation(DatabaseEngine engine, const std::string& endpoint, const std::string& administrator,
                              const std::string& administratorPassword, const std::string& password) const {
        return DatabaseCreation(engine, "site_db", endpoint, administrator, administratorPassword, "site_user",
                                password);
    }

    // A client that records its arguments, its environment, what its standard input is and holds,
    // and what the workspace held while it ran, then runs `tail`.
    std::string client(const std::string& tail = "exit 0") const {
        // The script overwrites its recordings on each run, so recorded() describes the latest
        // one. The link of standard input is read before cat drains it, and the workspace is
        // listed while the client still runs. The tail comes last: it decides the exit status and
        // finds its input already read. Calling client() again replaces the script at the same
        // path.
        const std::string out = folder.path();
        return testing::writeScript(folder / "client", "printf '%s\\n' \"$@\" > '" + out +
                                                           "/arguments'\n"
                                                           "env | sort > '" +
                                                           out +
                                                           "/environment'\n"
                                                           "readlink /proc/self/fd/0 > '" +
                                                           out +
                                                           "/input-link'\n"
                                                           "cat > '" +
                                                           out +
                                                           "/input'\n"
                                                           "ls -A '" +
                                                           workspace + "' > '" + out + "/workspace'\n" + tail + "\n");
    }
    std::string recorded(const std::string& name) const { return readFile(folder / name); }

    // runner is initialised from the folder's path, so folder has to stay declared before it.
    TemporaryDirectory folder;
    std::string workspace;
    CommandRunner runner{folder.path(), PlatformPaths::linux(folder.path())};
};

TEST_F(ConnectionTest, PostgreSQLPasswordFileEscapesBackslashesAndColons) {
    // A password file line is host:port:database:user:password, where an asterisk matches
    // anything. Only the port, user and password are filled in. A colon inside a field would end
    // it early, so a:b\c is written as a\:b\\c; the user name is escaped the same way, a\d:min
    // becoming a\\d\:min.
    const struct {
        std::string endpoint, administrator, password, line;
    } cases[] = {
        {"127.0.0.1:6543", "admin", "a:b\\c", "*:6543:*:admin:a\\:b\\\\c\n"},
        {"", "postgres", trickyPassword, "*:5432:*:postgres: it's a \\\\ \"quoted\"\\: 100%_ \n"},
        {"[::1]:5000", "a\\d:min", "\\:", "*:5000:*:a\\\\d\\:min:\\\\\\:\n"},
        // A socket file's port, not a default, is the port field.
        {"/run/pg/.s.PGSQL.5433", "admin", "x", "*:5433:*:admin:x\n"},
    };
    for (const auto& c : cases) {
        // The file has a fixed name and the constructor will not replace an existing one, so the
        // previous case's file has to go first.
        fs::remove_all(workspace + "/administrator");
        // Constructing the connection is enough to write the file. No SQL is run in this test, so
        // the client path is only a filler.
        const Connection connection(creation(DatabaseEngine::postgresql, c.endpoint, c.administrator, c.password, "pw"),
                                    "/bin/true", workspace, true, runner);
        EXPECT_EQ(readFile(workspace + "/administrator"), c.line) << c.endpoint;
        EXPECT_EQ(modeOf(workspace + "/administrator"), 0600u);
    }
    // With false the new login's own name and password are written, to a file of another name, so
    // it can share the workspace with the administrator's file. The empty endpoint gives the
    // default port 5432.
    const Connection site(creation(DatabaseEngine::postgresql, "", "admin", "", "new:pass\\"), "/bin/true", workspace,
                          false, runner);
    EXPECT_EQ(readFile(workspace + "/site-login"), "*:5432:*:site_user:new\\:pass\\\\\n");
    EXPECT_EQ(modeOf(workspace + "/site-login"), 0600u);
    // mkdtemp made the folder with mode 0700, and writing the credentials must leave it that way.
    EXPECT_EQ(modeOf(workspace), 0700u);
}

TEST_F(ConnectionTest, MySQLOptionFileQuotesBackslashesAndDoubleQuotes) {
    // Values are put in double quotes because an option file otherwise loses spaces at the ends of
    // a value. Inside them only the backslash and the double quote are escaped, so ro"ot becomes
    // ro\"ot, while the single quote, colon and percent sign stay as they are.
    const Connection administrator(creation(DatabaseEngine::mysql, "", "ro\"ot", trickyPassword, "pw"), "/bin/true",
                                   workspace, true, runner);
    EXPECT_EQ(readFile(workspace + "/administrator"),
              "[client]\nuser=\"ro\\\"ot\"\npassword=\" it's a \\\\ \\\"quoted\\\": 100%_ \"\n");
    // The password is a backslash followed by a double quote. Each gets its own backslash, giving
    // four characters between the quotes; escaping the quote first and the backslashes afterwards
    // would double the added one too.
    const Connection site(creation(DatabaseEngine::mysql, "", "root", "", "\\\""), "/bin/true", workspace, false,
                          runner);
    EXPECT_EQ(readFile(workspace + "/site-login"), "[client]\nuser=\"site_user\"\npassword=\"\\\\\\\"\"\n");
    EXPECT_EQ(modeOf(workspace + "/administrator"), 0600u);
    EXPECT_EQ(modeOf(workspace + "/site-login"), 0600u);
}

TEST_F(ConnectionTest, AnExistingCredentialsFileIsNeverReplaced) {
    // The planted file takes the name the administrator's credentials would get, so the
    // constructor has to fail instead of truncating or following what is there.
    testing::writeFile(workspace + "/administrator", "planted");
    const std::string message = messageOf([&] {
        Connection(creation(DatabaseEngine::mysql, "", "root", "secret", "pw"), "/bin/true", workspace, true, runner);
    });
    // Only the fact that something was thrown is checked, not its wording. The file's unchanged
    // content is the other half of the proof, since an error raised after overwriting it would
    // pass this line alone.
    EXPECT_NE(message, "(no error)");
    EXPECT_EQ(readFile(workspace + "/administrator"), "planted");
}

TEST_F(ConnectionTest, PostgreSQLRunsTheFixedArgumentsAndEnvironmentOnTheDefaultDatabase) {
    // PostgreSQL's client takes a socket as a folder and a port, and builds the file name itself.
    // The path /run/pg/.s.PGSQL.5433 is therefore split into host /run/pg and port 5433.
    const Connection connection(creation(DatabaseEngine::postgresql, "/run/pg/.s.PGSQL.5433", "admin", "secret", "pw"),
                                client("echo answer"), workspace, true, runner);
    EXPECT_EQ(connection.sql("SELECT 1;", std::nullopt, "Check", false), "answer\n");
    // ON_ERROR_STOP makes psql exit with a failure status at the first failed statement instead of
    // carrying on, and the sqlstate verbosity reduces server errors to the five-character code
    // that failure() looks up. The user name is not among the arguments; it goes through the
    // environment.
    EXPECT_EQ(recorded("arguments"), "--no-psqlrc\n--no-password\n--quiet\n--tuples-only\n--no-align\n"
                                     "--set=ON_ERROR_STOP=1\n--set=VERBOSITY=sqlstate\n--host=/run/pg\n--port=5433\n"
                                     "--dbname=postgres\n");
    const std::string environment = recorded("environment");
    // The newline at the end of each searched text makes the whole value match, so a longer path
    // or a timeout of 50 would not pass.
    EXPECT_NE(environment.find("PGPASSFILE=" + workspace + "/administrator\n"), std::string::npos) << environment;
    EXPECT_NE(environment.find("PGCONNECT_TIMEOUT=5\n"), std::string::npos) << environment;
    EXPECT_NE(environment.find("PGUSER=admin\n"), std::string::npos) << environment;
    EXPECT_EQ(environment.find("secret"), std::string::npos) << "no password in the environment";

    // The database is chosen for each call, not for the connection: the same object now names
    // site_db, and the rest of the end of the list is unchanged.
    connection.sql("SELECT 2;", "site_db", "Check", false);
    EXPECT_TRUE(recorded("arguments").ends_with("--port=5433\n--dbname=site_db\n"));
}

TEST_F(ConnectionTest, MySQLRunsTheFixedArgumentsOverTCPOrTheSocket) {
    // The brackets only separate an IPv6 address from its port, so [::1]:3307 must reach the
    // client as host ::1 and port 3307.
    const Connection tcp(creation(DatabaseEngine::mysql, "[::1]:3307", "root", "secret", "pw"), client(), workspace,
                         true, runner);
    tcp.sql("SELECT 1;", std::nullopt, "Check", false);
    // MySQL clients accept --defaults-file only as the first argument, so the order is part of the
    // contract. Without --skip-reconnect a dropped connection could be replaced silently by a new
    // session that lacks earlier settings such as the SQL mode.
    const std::string fixed = "--defaults-file=" + workspace +
                              "/administrator\n--batch\n--binary-mode\n--silent\n--raw\n--skip-column-names\n"
                              "--default-character-set=utf8mb4\n--connect-timeout=5\n--skip-reconnect\n";
    EXPECT_EQ(recorded("arguments"), fixed + "--protocol=TCP\n--host=::1\n--port=3307\n");
    // The MySQL client also reads a login path file from the home folder, even with
    // --defaults-file. This variable redirects it to a path where there must be no file, so stored
    // logins cannot override the credentials written here.
    EXPECT_NE(recorded("environment").find("MYSQL_TEST_LOGIN_FILE=" + workspace + "/unused-login-path\n"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(workspace + "/unused-login-path"));
    tcp.sql("SELECT 1;", "site_db", "Check", false);
    EXPECT_EQ(recorded("arguments"), fixed + "--protocol=TCP\n--host=::1\n--port=3307\n--database=site_db\n");

    // The second connection shares the workspace with the first because it is a site login and
    // writes another file. A socket endpoint replaces the host and port arguments by the socket's
    // path.
    const Connection socket(creation(DatabaseEngine::mysql, "/run/mysqld/mysqld.sock", "root", "secret", "pw"),
                            client(), workspace, false, runner);
    socket.sql("SELECT 1;", std::nullopt, "Check", false);
    const std::string arguments = recorded("arguments");
    EXPECT_TRUE(arguments.starts_with("--defaults-file=" + workspace + "/site-login\n")) << arguments;
    EXPECT_TRUE(arguments.ends_with("--skip-reconnect\n--protocol=SOCKET\n--socket=/run/mysqld/mysqld.sock\n"))
        << arguments;
}

// Over TCP every login gives its password, so an administrator without one signs in through the
// client's own socket (the server's), on the target's port; the new login and the wrong-password
// check stay on the target.
TEST_F(ConnectionTest, AnAdministratorWithoutAPasswordUsesTheClientsSocketAndTheLoginsStayOnTheTarget) {
    // tail is how the recorded arguments must end, and credentials is the full content of the file
    // that belongs to the login chosen by which.
    struct Case {
        const char* what;
        DatabaseEngine engine;
        std::string endpoint, administratorPassword;
        int which; // 0 administrator, 1 new login, 2 wrong password
        std::string tail, credentials;
    };
    // Some tails start one argument early to prove an absence: with --port directly after the
    // VERBOSITY setting there can be no --host, so psql uses its default socket folder, and the
    // port still picks the socket there. Likewise nothing may follow --protocol=SOCKET for MySQL.
    // The wrong password is made from the real one, pw becoming not-pw.
    const std::vector<Case> cases{
        {"PostgreSQL administrator without a password", DatabaseEngine::postgresql, "127.0.0.1:5433", "", 0,
         "--set=VERBOSITY=sqlstate\n--port=5433\n--dbname=postgres\n", "*:5433:*:admin:\n"},
        {"PostgreSQL administrator with one", DatabaseEngine::postgresql, "127.0.0.1:5433", "secret", 0,
         "--set=VERBOSITY=sqlstate\n--host=127.0.0.1\n--port=5433\n--dbname=postgres\n", "*:5433:*:admin:secret\n"},
        {"PostgreSQL new login", DatabaseEngine::postgresql, "127.0.0.1:5433", "", 1,
         "--host=127.0.0.1\n--port=5433\n--dbname=postgres\n", "*:5433:*:site_user:pw\n"},
        {"PostgreSQL wrong password", DatabaseEngine::postgresql, "127.0.0.1:5433", "", 2,
         "--host=127.0.0.1\n--port=5433\n--dbname=postgres\n", "*:5433:*:site_user:not-pw\n"},
        {"MySQL administrator without a password", DatabaseEngine::mysql, "127.0.0.1:3307", "", 0,
         "--skip-reconnect\n--protocol=SOCKET\n", "[client]\nuser=\"admin\"\npassword=\"\"\n"},
        {"MySQL administrator with one", DatabaseEngine::mysql, "127.0.0.1:3307", "secret", 0,
         "--protocol=TCP\n--host=127.0.0.1\n--port=3307\n", "[client]\nuser=\"admin\"\npassword=\"secret\"\n"},
        {"MySQL wrong password", DatabaseEngine::mysql, "127.0.0.1:3307", "", 2,
         "--protocol=TCP\n--host=127.0.0.1\n--port=3307\n", "[client]\nuser=\"site_user\"\npassword=\"not-pw\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The workspace is emptied as a whole because the cases write credentials files of
        // different names, and one left by an earlier case would stop the constructor.
        fs::remove_all(workspace);
        fs::create_directory(workspace);
        const DatabaseCreation request = creation(c.engine, c.endpoint, "admin", c.administratorPassword, "pw");
        const Connection connection = c.which == 2 ? Connection::withWrongPassword(request, client(), workspace, runner)
                                                   : Connection(request, client(), workspace, c.which == 0, runner);
        // Both conditions are needed. The new login and the wrong-password rows also have an empty
        // administrator password, but they must stay on the TCP target, or they would not test the
        // address that was asked for.
        EXPECT_EQ(connection.throughSocket, c.which == 0 && c.administratorPassword.empty());
        connection.sql("SELECT 1;", std::nullopt, "Check", false);
        const std::string arguments = recorded("arguments");
        EXPECT_TRUE(arguments.ends_with(c.tail)) << arguments;
        const char* file = c.which == 0 ? "/administrator" : c.which == 1 ? "/site-login" : "/wrong-password";
        EXPECT_EQ(readFile(workspace + file), c.credentials);
    }
}

// The wrong-password check proves the refusal only by the server's own rejection; a login that gets
// in is an answer, any other failure an error.
TEST_F(ConnectionTest, TheRefusalCheckTellsARejectionFromEveryOtherOutcome) {
    // The endpoint is TCP and the administrator has no password, yet the check still goes to the
    // target, as it signs in as the site login.
    const DatabaseCreation request = creation(DatabaseEngine::postgresql, "127.0.0.1", "admin", "", "pw");
    // Each call starts from an empty workspace and a newly written script, so the outcome depends
    // on the tail alone.
    const auto check = [&](const std::string& tail) {
        fs::remove_all(workspace);
        fs::create_directory(workspace);
        return Connection::withWrongPassword(request, client(tail), workspace, runner).rejected("site_db", "Refuse");
    };
    // The three outcomes stay distinct: the server's rejection gives true, a client that exits
    // with 0 was let in and gives false, and a refused connection throws. Treating the last as a
    // rejection would report a password check that never took place.
    EXPECT_TRUE(check("echo 'psql: error: FATAL:  password authentication failed for user' >&2; exit 2"));
    EXPECT_FALSE(check("echo 1"));
    EXPECT_EQ(messageOf([&] { check("echo 'could not connect to server' >&2; exit 2"); }),
              "Refuse. The local server could not be reached at that address.");
    // The recording is of the last run, the one that threw, and shows that the database passed to
    // rejected() reaches the client.
    EXPECT_TRUE(recorded("arguments").ends_with("--dbname=site_db\n"));
}

TEST_F(ConnectionTest, TheSQLReachesTheClientOnlyAsAnUnlinkedPrivateFile) {
    // stat follows the descriptor to the open file, so its mode can be read although its name is
    // gone. It runs as the tail, after the input was read, which does not matter for the mode.
    const Connection connection(creation(DatabaseEngine::mysql, "", "root", "secret", "pw"),
                                client("stat -L -c %a /proc/self/fd/0 > '" + (folder / "input-mode") + "'"), workspace,
                                true, runner);
    const std::string statement = "CREATE USER 'site_user'@'127.0.0.1' IDENTIFIED BY 'it''s';";
    connection.sql(statement, std::nullopt, "Create", true);
    // The statement arrives byte for byte, with the doubled quote untouched and only a newline
    // added.
    EXPECT_EQ(recorded("input"), statement + "\n");
    // Linux adds " (deleted)" to the link of an open file whose name was removed, so the link
    // gives both the folder the file was made in and the proof that it was unlinked while the
    // client ran.
    const std::string link = recorded("input-link");
    EXPECT_TRUE(link.starts_with(workspace + "/")) << link;
    EXPECT_TRUE(link.ends_with(" (deleted)\n")) << link;
    // The SQL file is named by a UUID; it is gone while the client runs and afterwards.
    const std::string name = link.substr(workspace.size() + 1, link.size() - workspace.size() - 1 - 11);
    // The 11 characters cut from the end are the 10 of " (deleted)" and the newline, and the 1 is
    // the slash after the workspace. What remains must be 32 hexadecimal digits and 4 hyphens, 36
    // characters.
    EXPECT_EQ(name.size(), 36u) << name;
    EXPECT_EQ(recorded("input-mode"), "600\n");
    // This listing was made by the client itself during its run, and the next one is made after
    // it, so together they leave the SQL no name at either time.
    EXPECT_EQ(recorded("workspace"), "administrator\n");
    EXPECT_EQ(entries(workspace), (std::set<std::string>{"administrator"}));
}

TEST_F(ConnectionTest, ChecksAreLimitedToFifteenSecondsAndChangesAreNot) {
    std::vector<CommandCall> calls;
    // The observer keeps a reference to calls and records what the connection asks of the runner,
    // so the limits can be checked without waiting for a real time-out.
    const CommandRunner observed = runner.withObserver([&](const CommandCall& call) { calls.push_back(call); });
    const Connection connection(creation(DatabaseEngine::postgresql, "", "admin", "secret", "pw"), client(), workspace,
                                true, observed);
    connection.sql("SELECT 1;", std::nullopt, "Check", false);
    connection.sql("CREATE DATABASE site_db;", std::nullopt, "Create", true);
    // This has to be an assertion that stops the test, since the lines below index both calls.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].timeout, std::optional<double>(15));
    // Stopping a client in the middle of a change would leave it open whether the server carried
    // it out, so a change runs without a time limit. The output limit is the same for both kinds.
    EXPECT_EQ(calls[1].timeout, std::nullopt);
    EXPECT_EQ(calls[0].limit, 8192u);
    EXPECT_EQ(calls[1].limit, 8192u);
}

TEST_F(ConnectionTest, AFailedRunIsTheStepAndItsReasonNeverTheClientsOutput) {
    // Every message is compared in full, so any client text in it would fail the test; the first
    // row puts the word secret in the error output for that purpose. The mutating flag matters
    // only where no code or phrase matches: it picks between the two general sentences, as the two
    // oversized outputs show.
    const struct {
        DatabaseEngine engine;
        std::string tail;
        bool mutating;
        std::string message;
    } cases[] = {
        {DatabaseEngine::mysql, "echo 'ERROR 1819 (HY000): Your password does not satisfy secret' >&2; exit 1", true,
         "Step. The new password did not meet the server\u2019s password policy."},
        {DatabaseEngine::postgresql, "echo 'ERROR:  42P04' >&2; exit 3", true,
         "Step. A database with that name already exists."},
        // Status 0 but more than 8192 bytes is cut short: a failure without a code.
        {DatabaseEngine::mysql, "head -c 9000 /dev/zero | tr '\\0' x; exit 0", false,
         "Step. The client could not complete the check. Check the server and connection details."},
        {DatabaseEngine::postgresql, "head -c 9000 /dev/zero | tr '\\0' x; exit 0", true,
         "Step. The server did not confirm this step. Check the database and account before retrying."},
        {DatabaseEngine::postgresql, "kill -9 $$", false,
         "Step. The client could not complete the check. Check the server and connection details."},
    };
    // Only the credentials file is removed between cases, because the run itself must leave
    // nothing else.
    for (const auto& c : cases) {
        fs::remove_all(workspace + "/administrator");
        const Connection connection(creation(c.engine, "", "admin", "secret", "pw"), client(c.tail), workspace, true,
                                    runner);
        EXPECT_EQ(messageOf([&] { connection.sql("SELECT 1;", std::nullopt, "Step", c.mutating); }), c.message)
            << c.tail;
        // The SQL file must be gone after failures too, including a client that killed itself
        // before it could report anything.
        EXPECT_EQ(entries(workspace), (std::set<std::string>{"administrator"})) << c.tail;
    }
}

TEST(ConnectionFailure, NamesCodesPhrasesAndTheRest) {
    const std::string rejected = "The server rejected the login credentials.";
    const std::string exists = "A database with that name already exists.";
    const std::string account = "That account may already exist, or the administrator lacks permission to create it.";
    const std::string privileges = "The login lacks the required server privileges.";
    const std::string policy = "The new password did not meet the server\u2019s password policy.";
    const std::string unreachable = "The local server could not be reached at that address.";
    // The two general sentences differ because a failed change may still have taken effect on the
    // server, so the user is told to look before trying again. A failed check changed nothing.
    const std::string change = "The server did not confirm this step. Check the database and account before retrying.";
    const std::string check = "The client could not complete the check. Check the server and connection details.";
    // The table follows the order of the rules: a MySQL number, then a SQLSTATE, then a phrase,
    // then the general sentence. The number decides even where the words agree: Access denied with
    // 1045 is a rejected login, but with 1044 a missing privilege.
    const struct {
        std::string stderrText;
        std::string reason; // for a check; a change only differs in the last rule
    } cases[] = {
        {"ERROR 1045 (28000): Access denied for user 'root'@'localhost' (using password: YES)", rejected},
        {"ERROR 1698 (28000): Access denied for user 'root'@'localhost'", rejected},
        {"ERROR:  28P01", rejected},
        {"ERROR 1007 (HY000) at line 1: Can't create database 'x'; database exists", exists},
        {"ERROR:  42p04", exists},
        {"ERROR 1396 (HY000) at line 2: Operation CREATE USER failed", account},
        {"ERROR:  42710", account},
        {"ERROR 1044 (42000): Access denied for user", privileges},
        {"ERROR 1142 (42000): CREATE command denied", privileges},
        {"ERROR 1227 (42000): Access denied; you need the SUPER privilege", privileges},
        {"ERROR:  42501", privileges},
        {"ERROR 1819 (HY000): Your password does not satisfy the current policy requirements", policy},
        {"ERROR 2002 (HY000): Can't connect to local server through socket '/tmp/mysql.sock' (2)", unreachable},
        {"ERROR 2003 (HY000): Can't connect to MySQL server on '127.0.0.1:3306' (111)", unreachable},
        // The code is found on any line and in any case; the MySQL number wins over a SQLSTATE.
        {"warning: something\nerror 1045 (28000): denied", rejected},
        {"ERROR:  42P04\nERROR 1396 (HY000): x", account},
        // Codes not in the table fall to the phrases, then to the general sentence.
        {"ERROR 1064 (42000): You have an error in your SQL syntax near 'password authentication failed'", rejected},
        {"ERROR:  42601", check},
        {"psql: error: connection to server at \"127.0.0.1\", port 5432 failed: FATAL:  password authentication "
         "failed for user \"admin\"",
         rejected},
        {"psql: error: connection to server at \"127.0.0.1\", port 5432 failed: fe_sendauth: no password supplied",
         rejected},
        {"psql: error: connection to server at \"127.0.0.1\", port 5433 failed: Connection refused", unreachable},
        {"psql: error: Could not connect to server: No such file or directory", unreachable},
        // A code must start its line and have its exact length.
        {"note: ERROR 1045 quoted", check},
        {"ERROR 10450 (HY000): x", check},
        {"", check},
    };
    for (const auto& c : cases) {
        // Only the status and the error text are set, so what comes out can depend on nothing
        // else.
        CommandResult result;
        result.code = 1;
        result.stderr = c.stderrText;
        EXPECT_EQ(Connection::failure(result, false), c.reason) << c.stderrText;
        // The constant check doubles as the mark of rows that no rule matched. Those must turn
        // into the sentence for changes, while every named reason must be the same for both kinds
        // of step.
        EXPECT_EQ(Connection::failure(result, true), c.reason == check ? change : c.reason) << c.stderrText;
    }
    // Standard output is never looked at, and a time-out comes before everything else.
    CommandResult onStandardOutput;
    // The code is one that would be named if it stood in the error output. On standard output it
    // may be data returned by a query, so the general sentence is expected.
    onStandardOutput.code = 1;
    onStandardOutput.stdout = "ERROR 1045 (28000)";
    EXPECT_EQ(Connection::failure(onStandardOutput, false), check);
    CommandResult timedOut;
    // The error text holds a known code, so this fails if the codes are looked at first. The step
    // is a change, yet the time-out keeps its own sentence instead of the general one for changes.
    timedOut.code = -1;
    timedOut.stderr = "ERROR 1045";
    timedOut.timedOut = true;
    EXPECT_EQ(Connection::failure(timedOut, true), "The connection or query timed out.");
}

} // namespace
} // namespace fenmarl

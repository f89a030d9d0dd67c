// The database creation request and the server address as tables of what the form may hold, and the
// readiness probe against small pg_isready stand-ins that record their arguments and answer with a
// chosen status.

#include "FenmarlCore/DatabaseProvisioning/DatabaseCreation.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/ScriptFile.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fenmarl {
namespace {

using testing::messageOf;
using testing::TemporaryDirectory;
using Readiness = DatabaseTarget::PostgreSQLReadiness;

// Builds targets and requests from what a user could type, then compares either the resulting
// fields or the whole text of the error, which messageOf captures. The address refusal below is
// shared because a creation request turns down a LAN address with the same sentence as a bare
// DatabaseTarget. The probe tests go further: they write a script, let postgreSQLReadiness run it
// through the fixture's runner, and read back the argument file the script left, so the arguments
// can only be read after a run.
const std::string addressRefusal = "Choose a local server at 127.0.0.1, [::1], or an absolute Unix socket path.";

// linkEndpoint does double duty: it is the normalized address text and, when socket is true, also
// the path expected in the target's socket field. host can differ from it, as for a PostgreSQL
// socket file, where host is only the folder.
struct AddressCase {
    DatabaseEngine engine;
    std::string endpoint;
    std::string host;
    int port;
    bool socket;
    std::string linkEndpoint;
};

TEST(DatabaseTarget, ParsesLoopbackAddressesAndSocketPaths) {
    const DatabaseEngine pg = DatabaseEngine::postgresql;
    const DatabaseEngine my = DatabaseEngine::mysql;
    const std::vector<AddressCase> cases = {
        {pg, "", "127.0.0.1", 5432, false, "127.0.0.1:5432"},
        {my, " \t\u00a0 ", "127.0.0.1", 3306, false, "127.0.0.1:3306"},
        {my, "LOCALHOST:3307", "127.0.0.1", 3307, false, "127.0.0.1:3307"},
        {pg, "localhost", "127.0.0.1", 5432, false, "127.0.0.1:5432"},
        {pg, "\t127.0.0.1:6543 ", "127.0.0.1", 6543, false, "127.0.0.1:6543"},
        {pg, "[::1]", "::1", 5432, false, "[::1]:5432"},
        {my, "[::1]:00080", "::1", 80, false, "[::1]:80"},
        {pg, "127.0.0.1:65535", "127.0.0.1", 65535, false, "127.0.0.1:65535"},
        // A PostgreSQL socket file names its port; its folder is the clients' host.
        {pg, " /opt/homebrew/var/run/.s.PGSQL.5433", "/opt/homebrew/var/run", 5433, true,
         "/opt/homebrew/var/run/.s.PGSQL.5433"},
        {pg, "/tmp", "/tmp", 5432, true, "/tmp"},
        {pg, "/tmp/.s.PGSQL.0", "/tmp/.s.PGSQL.0", 5432, true, "/tmp/.s.PGSQL.0"},
        {pg, "/tmp/.s.PGSQL.99999999999999999999", "/tmp/.s.PGSQL.99999999999999999999", 5432, true,
         "/tmp/.s.PGSQL.99999999999999999999"},
        {my, "/tmp/mysql.sock", "/tmp/mysql.sock", 3306, true, "/tmp/mysql.sock"},
        {my, "/tmp/.s.PGSQL.5433", "/tmp/.s.PGSQL.5433", 3306, true, "/tmp/.s.PGSQL.5433"},
    };
    for (const AddressCase& c : cases) {
        // The expectations below print only values, so the trace names the failing row; the quotes
        // make blank endpoints visible.
        SCOPED_TRACE(rawValue(c.engine) + " '" + c.endpoint + "'");
        const DatabaseTarget target(c.engine, c.endpoint);
        EXPECT_EQ(target.host, c.host);
        EXPECT_EQ(target.port, c.port);
        // The socket field keeps the full path even where host was cut down to the folder, and
        // stays empty for TCP.
        EXPECT_EQ(target.socket, c.socket ? std::optional(c.linkEndpoint) : std::nullopt);
        EXPECT_EQ(target.linkEndpoint, c.linkEndpoint);
    }
}

TEST(DatabaseTarget, RefusesEverythingThatIsNotALocalServer) {
    // The ports sit just outside the valid range: 0 and 65536, where the table above accepts
    // 65535. A colon with no port after it is refused rather than given the default, ::1 needs its
    // brackets, and a socket path must be absolute, more than the root, and free of @.
    for (const std::string endpoint :
         {"127.0.0.1:0", "127.0.0.1:65536", "127.0.0.1:123456", "192.168.1.20", "10.0.0.1:5432", "db.example.com",
          "localhost.localdomain", "::1", "[::1]:", "127.0.0.1:", "tmp/mysql.sock", "localhost:80 extra",
          "postgres://localhost/db", "/tmp/a@b.sock", "/"}) {
        EXPECT_EQ(messageOf([&] { DatabaseTarget(DatabaseEngine::postgresql, endpoint); }), addressRefusal) << endpoint;
    }
}

// The defaults form a valid PostgreSQL request, so a row names only the fields it changes and a
// refusal can be traced to them. Designated initializers must follow the order of declaration, so
// moving a member here can stop rows from compiling. The default of expected is the text messageOf
// gives when nothing is thrown.
struct RequestCase {
    std::string what;
    DatabaseEngine engine = DatabaseEngine::postgresql;
    std::string name = "shop";
    std::string endpoint = "";
    std::string administrator = "postgres";
    std::string administratorPassword = "";
    std::string username = "shop_user";
    std::string password = "secret";
    std::string expected = "(no error)";
};

TEST(DatabaseCreation, EveryRuleInItsOrder) {
    const std::string name = "Use 1 to 63 letters, digits, or underscores for the database name. Start with a "
                             "letter or underscore.";
    // The login limit depends on the engine, hence two texts: 33 letters are refused for MySQL,
    // while PostgreSQL takes 63 and refuses 64.
    const std::string login32 = "Use 1 to 32 letters, digits, or underscores for the new login. Start with a letter "
                                "or underscore.";
    const std::string login63 = "Use 1 to 63 letters, digits, or underscores for the new login. Start with a letter "
                                "or underscore.";
    // One text covers both administrator fields. The login may have 128 bytes but not 129, and the
    // password is refused for a tab or an invisible U+200B as well as for a line feed.
    const std::string credentials = "Check the administrator login and password. Credentials must fit on one line.";
    // This text also answers for length: a new password of 1024 bytes passes and one of 1025 gets
    // this message.
    const std::string password = "Enter a nonempty password for the new login, with no control characters.";
    // Applies to PostgreSQL alone; the same "pässword" is accepted for MySQL.
    const std::string ascii =
        "Use printable ASCII for a new PostgreSQL password so Kestrow can create its SCRAM verifier.";
    const DatabaseEngine my = DatabaseEngine::mysql;
    // Most rows break a single rule. Three break two at once and so fix the order: SQLite with an
    // empty name reports the engine, name 1 with login 1 reports the name, and an empty password
    // with a LAN address reports the password. Keep both faults in those rows, or they no longer
    // prove any order.
    const std::vector<RequestCase> cases = {
        {.what = "a plain PostgreSQL request"},
        {.what = "a plain MySQL request", .engine = my},
        {.what = "MariaDB",
         .engine = DatabaseEngine::mariadb,
         .expected = "Database creation is available for MySQL and PostgreSQL."},
        {.what = "Percona",
         .engine = DatabaseEngine::percona,
         .expected = "Database creation is available for MySQL and PostgreSQL."},
        {.what = "SQLite before any other rule",
         .engine = DatabaseEngine::sqlite,
         .name = "",
         .expected = "Database creation is available for MySQL and PostgreSQL."},
        {.what = "an empty name", .name = " ", .expected = name},
        {.what = "a name of 63", .name = std::string(63, 'n')},
        {.what = "a name of 64", .name = std::string(64, 'n'), .expected = name},
        {.what = "a name starting with a digit", .name = "1shop", .expected = name},
        {.what = "a name with a hyphen", .name = "my-shop", .expected = name},
        {.what = "a name with a non-ASCII letter", .name = "café", .expected = name},
        {.what = "a name starting with an underscore", .name = "_shop"},
        {.what = "the name is checked before the login", .name = "1", .username = "1", .expected = name},
        {.what = "a MySQL login of 32", .engine = my, .username = std::string(32, 'u')},
        {.what = "a MySQL login of 33", .engine = my, .username = std::string(33, 'u'), .expected = login32},
        {.what = "a PostgreSQL login of 63", .username = std::string(63, 'u')},
        {.what = "a PostgreSQL login of 64", .username = std::string(64, 'u'), .expected = login63},
        {.what = "a login starting with a digit", .username = "9lives", .expected = login63},
        {.what = "a login with a non-ASCII letter", .engine = my, .username = "jürgen", .expected = login32},
        {.what = "an administrator of 128 bytes", .administrator = std::string(128, 'a')},
        {.what = "an administrator of 129 bytes", .administrator = std::string(129, 'a'), .expected = credentials},
        {.what = "an empty administrator", .administrator = " \t", .expected = credentials},
        {.what = "an administrator with a line feed", .administrator = "post\ngres", .expected = credentials},
        {.what = "an administrator password with a line feed",
         .administratorPassword = "a\nb",
         .expected = credentials},
        {.what = "an administrator password with a tab", .administratorPassword = "a\tb", .expected = credentials},
        {.what = "an administrator password with a format character",
         .administratorPassword = "a\u200bb",
         .expected = credentials},
        {.what = "an administrator password of 1025 bytes",
         .administratorPassword = std::string(1025, 'p'),
         .expected = credentials},
        {.what = "an empty new password", .password = "", .expected = password},
        {.what = "a new password with a carriage return", .password = "a\rb", .expected = password},
        {.what = "a new password of 1025 bytes",
         .engine = my,
         .password = std::string(1025, 'p'),
         .expected = password},
        {.what = "a new password of 1024 bytes", .password = std::string(1024, 'p')},
        {.what = "a PostgreSQL password with a non-ASCII letter", .password = "pässword", .expected = ascii},
        {.what = "the same password for MySQL", .engine = my, .password = "pässword"},
        {.what = "the address is checked after the password",
         .endpoint = "10.0.0.1",
         .password = "",
         .expected = password},
        {.what = "a LAN address", .endpoint = "10.0.0.1", .expected = addressRefusal},
    };
    for (const RequestCase& c : cases) {
        EXPECT_EQ(messageOf([&] {
                      DatabaseCreation(c.engine, c.name, c.endpoint, c.administrator, c.administratorPassword,
                                       c.username, c.password);
                  }),
                  c.expected)
            << c.what;
    }
}

TEST(DatabaseCreation, KeepsThePasswordsAsTypedAndLinksTheParsedAddress) {
    // Name, address, administrator and login lose their surrounding blanks, including the em space
    // U+2003, while both passwords keep theirs, since a space may be part of the secret.
    const DatabaseCreation request(DatabaseEngine::postgresql, "  shop\t", " [::1]:6543 ", "\u2003postgres ",
                                   " admin secret ", " shop_user ", "  spaced out  ");
    // The extra parentheses keep the commas inside the braces from being read as further macro
    // arguments. The link holds the normalized address and the new login, but neither password.
    EXPECT_EQ(request.link, (SiteDatabase{DatabaseEngine::postgresql, "shop", "[::1]:6543", "shop_user"}));
    EXPECT_EQ(request.administrator, "postgres");
    EXPECT_EQ(request.administratorPassword, " admin secret ");
    EXPECT_EQ(request.username, "shop_user");
    EXPECT_EQ(request.password, "  spaced out  ");
    EXPECT_EQ(request.target, DatabaseTarget(DatabaseEngine::postgresql, "[::1]:6543"));
    EXPECT_EQ(request.target.host, "::1");
    EXPECT_EQ(request.target.port, 6543);

    const DatabaseCreation socket(DatabaseEngine::mysql, "shop", "/tmp/mysql.sock", "root", "", "shop", "pw");
    EXPECT_EQ(socket.link.endpoint, "/tmp/mysql.sock");
    EXPECT_EQ(socket.target.socket, "/tmp/mysql.sock");
    // An empty administrator password is accepted, unlike an empty new one.
    EXPECT_EQ(socket.administratorPassword, "");
}

// A pg_isready stand-in that writes its arguments, one a line, to a file and runs `tail`.
class PostgreSQLReadinessProbe : public ::testing::Test {
protected:
    std::string program(const std::string& tail) const {
        return testing::writeScript(folder / "pg_isready",
                                    "printf '%s\\n' \"$@\" > '" + (folder / "arguments") + "'\n" + tail + "\n");
    }
    // Holds the last run only, because the script's redirection truncates the file each time.
    std::string arguments() const { return testing::readFile(folder / "arguments"); }

    // Must stay declared before runner, whose initializer calls folder.path().
    TemporaryDirectory folder;
    CommandRunner runner{folder.path(), PlatformPaths::linux(folder.path())};
};

TEST_F(PostgreSQLReadinessProbe, MapsTheExitStatusesAndPassesExactlyTheAddress) {
    const DatabaseTarget tcp(DatabaseEngine::postgresql, "127.0.0.1:6543");
    const std::vector<std::pair<int, Readiness>> statuses = {
        {0, Readiness::accepting}, {1, Readiness::rejecting}, {2, Readiness::noResponse}};
    for (const auto& [status, readiness] : statuses) {
        EXPECT_EQ(tcp.postgreSQLReadiness(program("exit " + std::to_string(status)), runner), readiness) << status;
    }
    // Reads what the last pass of the loop left, the run with status 2. The comparison is exact,
    // so an added, missing or reordered option fails here.
    EXPECT_EQ(arguments(), "--quiet\n--timeout=1\n--host=127.0.0.1\n--port=6543\n--dbname=postgres\n");

    const DatabaseTarget socket(DatabaseEngine::postgresql, "/run/pg/.s.PGSQL.5433");
    EXPECT_EQ(socket.postgreSQLReadiness(program("exit 0"), runner), Readiness::accepting);
    EXPECT_EQ(arguments(), "--quiet\n--timeout=1\n--host=/run/pg\n--port=5433\n--dbname=postgres\n");
}

TEST_F(PostgreSQLReadinessProbe, AnUnexpectedStatusASignalAndALongRunAreErrors) {
    const DatabaseTarget target(DatabaseEngine::postgresql, "localhost:6543");
    // The message shows the normalized address, so localhost appears as 127.0.0.1.
    const std::string unexpected = "Could not check PostgreSQL at 127.0.0.1:6543.";
    EXPECT_EQ(messageOf([&] { target.postgreSQLReadiness(program("exit 3"), runner); }), unexpected);
    EXPECT_EQ(messageOf([&] { target.postgreSQLReadiness(program("kill -9 $$"), runner); }), unexpected);
    // The script ends with status 0, which would otherwise mean accepting; 5000 bytes of output
    // must still turn the run into an error.
    EXPECT_EQ(messageOf([&] { target.postgreSQLReadiness(program("head -c 5000 /dev/zero; exit 0"), runner); }),
              "Check PostgreSQL readiness returned more output than can be inspected.");
    // exec replaces the shell with sleep, so ending the process ends the sleep too and leaves no
    // child behind. The ten seconds have to stay longer than the probe's own time limit.
    EXPECT_EQ(messageOf([&] { target.postgreSQLReadiness(program("exec sleep 10"), runner); }),
              "Check PostgreSQL readiness timed out.");
    EXPECT_EQ(messageOf([&] { target.postgreSQLReadiness(folder / "missing", runner); }),
              "Executable is unavailable at " + (folder / "missing") + ".");
}

} // namespace
} // namespace fenmarl

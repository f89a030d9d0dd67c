/*
 * Pins down the engine table, the validation of database links and their JSON form through tables
 * of inputs and expected results. Raw values go through SiteDatabase::make, which either returns a
 * trimmed link or throws a FenmarlError whose sentence is compared word for word. Links read from
 * JSON take another path that does no such validation. Each table loop sets a SCOPED_TRACE, so a
 * failed expectation names its row and the remaining rows still run.
 */
#include "FenmarlCore/SiteDatabase.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Persistence/JSONCoding.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace fenmarl {
namespace {

// These four sentences are matched exactly against error.message(), so a change of wording in the
// library has to be made here too.
constexpr const char* nameSentence = "Enter the database name using letters, numbers, spaces, or . _ $ -.";
constexpr const char* endpointSentence = "Enter a host, host:port, or absolute Unix socket path.";
constexpr const char* usernameSentence = "Enter a database username without control characters.";
constexpr const char* sqliteSentence = "Enter an absolute SQLite database file path.";

// The count is in pieces, not bytes: repeated("é", 64) gives 64 characters but 128 bytes in UTF-8,
// which the username limit rows depend on. A count of 0 gives an empty string.
std::string repeated(std::string_view piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

TEST(DatabaseEngine, TableOfEngines) {
    struct Row {
        DatabaseEngine engine;
        const char* raw;
        const char* title;
        int port;
        std::optional<Component> server;
        bool creation;
    };
    // Row order matters as well as content, because the engines are collected from here and
    // compared with allDatabaseEngines(). SQLite has no server component, yet defaultPort still
    // answers 3306 for it.
    const Row rows[] = {
        {DatabaseEngine::mysql, "mysql", "MySQL", 3306, Component::mysql, true},
        {DatabaseEngine::mariadb, "mariadb", "MariaDB", 3306, Component::mariadb, false},
        {DatabaseEngine::percona, "percona", "Percona Server", 3306, Component::percona, false},
        {DatabaseEngine::postgresql, "postgresql", "PostgreSQL", 5432, Component::postgresql, true},
        {DatabaseEngine::sqlite, "sqlite", "SQLite", 3306, std::nullopt, false},
    };
    std::vector<DatabaseEngine> order;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.raw);
        order.push_back(row.engine);
        EXPECT_EQ(rawValue(row.engine), row.raw);
        EXPECT_EQ(title(row.engine), row.title);
        EXPECT_EQ(defaultPort(row.engine), row.port);
        EXPECT_EQ(server(row.engine), row.server);
        if (row.server) {
            // Where an engine has a server, the engine and its component must share one raw value,
            // for example "mariadb".
            EXPECT_EQ(rawValue(*row.server), row.raw);
        }
        EXPECT_EQ(supportsCreation(row.engine), row.creation);
        EXPECT_EQ(databaseEngineFromRawValue(row.raw), row.engine);
    }
    // An engine missing from the rows above, or listed in another position, fails here.
    EXPECT_EQ(allDatabaseEngines(), order);
    // Lookup is exact: neither a different case nor a trailing space is forgiven, and unknown text
    // gives nullopt instead of an exception.
    EXPECT_EQ(databaseEngineFromRawValue("MySQL"), std::nullopt);
    EXPECT_EQ(databaseEngineFromRawValue("mysql "), std::nullopt);
}

TEST(SiteDatabase, ServerEndpoints) {
    struct Case {
        std::string endpoint;
        bool accepted;
    };
    // The limits are probed on both sides. Ports run from 1 to 65535 by value, so 00080 passes as
    // 80. A host endpoint may have 260 characters including its port: 256 letters plus ":3306"
    // make 261 and fail. A socket path may have 1024 including the slash, so 1 + 1023 passes and 1
    // + 1024 does not. The texts "://" and "@" are refused inside paths too.
    const Case cases[] = {
        {"localhost", true},
        {"127.0.0.1", true},
        {"127.0.0.1:3306", true},
        {"[::1]", true},
        {"[::1]:5432", true},
        {"db-server:15432", true},
        {"/tmp/mysql.sock", true},
        {"host:00080", true},
        {"host:1", true},
        {"host:65535", true},
        {"/a", true},
        {"/" + repeated("a", 1023), true},
        {repeated("a", 260), true},
        {"host:0", false},
        {"host:65536", false},
        {"host:100000", false},
        {"host:", false},
        {"-host", false},
        {".host", false},
        {"db_server", false},
        {"mysql://host", false},
        {"/tmp/mysql://sock", false},
        {"user@host", false},
        {"/tmp/a@b.sock", false},
        {"/", false},
        {"/" + repeated("a", 1024), false},
        {"/tmp/a\x01.sock", false},
        {repeated("a", 261), false},
        {repeated("a", 256) + ":3306", false},
        {"localhost\n", false},
        {" localhost", false},
        {"", false},
        {"[::1", false},
        {"[fe80::1%en0]", false},
        {"hôst", false},
        {"tmp/mysql.sock", false},
    };
    for (const auto& entry : cases) {
        // Cutting at 40 bytes keeps the rows of up to 1025 bytes from flooding the failure
        // message.
        SCOPED_TRACE(entry.endpoint.substr(0, 40));
        // This check trims nothing, so " localhost" fails here although SiteDatabase::make accepts
        // a padded endpoint after trimming it.
        EXPECT_EQ(SiteDatabase::validServerEndpoint(entry.endpoint), entry.accepted);
    }
}

TEST(SiteDatabase, ValidatingConstructor) {
    using Result = std::variant<SiteDatabase, std::string>;
    struct Case {
        const char* what;
        DatabaseEngine engine;
        std::string name;
        std::string endpoint;
        std::optional<std::string> username;
        // Holds the link when make should succeed and the sentence when it should throw, so one
        // comparison covers both outcomes.
        Result expected;
    };
    const auto mysql = DatabaseEngine::mysql;
    // Rows with several faults fix the order of checks: name, then endpoint, then username. Blanks
    // at the ends are trimmed, a line break is not, and a username of spaces alone becomes
    // nullopt. The username limit is 128 bytes: 64 times "é" fits, while 65 times makes 130 and
    // fails. For SQLite the name and username are dropped unchecked, so neither "any/name" nor the
    // tab in the username causes an error.
    const Case cases[] = {
        {"plain link", mysql, "my db", "127.0.0.1:3306", std::nullopt,
         SiteDatabase{mysql, "my db", "127.0.0.1:3306", std::nullopt}},
        {"blanks trimmed", mysql, " \t app\u00A0", "  localhost\t", "  root ",
         SiteDatabase{mysql, "app", "localhost", "root"}},
        {"spaces-only user", DatabaseEngine::postgresql, "app", "[::1]:5432", "   ",
         SiteDatabase{DatabaseEngine::postgresql, "app", "[::1]:5432", std::nullopt}},
        {"name of letters and marks", DatabaseEngine::mariadb, "数据库_$.-9", "/tmp/mysql.sock", std::nullopt,
         SiteDatabase{DatabaseEngine::mariadb, "数据库_$.-9", "/tmp/mysql.sock", std::nullopt}},
        {"name of 128", mysql, repeated("n", 128), "localhost", std::nullopt,
         SiteDatabase{mysql, repeated("n", 128), "localhost", std::nullopt}},
        {"user of 128 bytes", mysql, "app", "localhost", repeated("u", 128),
         SiteDatabase{mysql, "app", "localhost", repeated("u", 128)}},
        {"user of 128 bytes in 64 characters", mysql, "app", "localhost", repeated("é", 64),
         SiteDatabase{mysql, "app", "localhost", repeated("é", 64)}},
        {"name with slash", mysql, "a/b", "localhost", std::nullopt, nameSentence},
        {"name of 129", mysql, repeated("n", 129), "localhost", std::nullopt, nameSentence},
        {"empty name", mysql, "", "localhost", std::nullopt, nameSentence},
        {"blank name", mysql, "   ", "localhost", std::nullopt, nameSentence},
        {"combining mark in name", mysql, "cafe\u0301", "localhost", std::nullopt, nameSentence},
        {"name checked before endpoint", mysql, "bad/name", "bad endpoint", "bad\tuser", nameSentence},
        {"bad endpoint", mysql, "app", "db_server", std::nullopt, endpointSentence},
        {"line break not trimmed", mysql, "app", "localhost\n", std::nullopt, endpointSentence},
        {"endpoint checked before user", mysql, "app", "host:0", "bad\tuser", endpointSentence},
        {"tab inside user", mysql, "app", "localhost", "a\tb", usernameSentence},
        {"format character in user", mysql, "app", "localhost", "a\u200Eb", usernameSentence},
        {"user of 129 bytes", mysql, "app", "localhost", repeated("u", 129), usernameSentence},
        {"user of 130 bytes in 65 characters", mysql, "app", "localhost", repeated("é", 65), usernameSentence},
        {"sqlite drops name and user", DatabaseEngine::sqlite, "any/name", " /var/db/app.sqlite ", "bad\tuser",
         SiteDatabase{DatabaseEngine::sqlite, std::nullopt, "/var/db/app.sqlite", std::nullopt}},
        {"sqlite folder", DatabaseEngine::sqlite, "", "/var/db/", std::nullopt, sqliteSentence},
        {"sqlite relative", DatabaseEngine::sqlite, "", "db/app.sqlite", std::nullopt, sqliteSentence},
        {"sqlite root", DatabaseEngine::sqlite, "", "/", std::nullopt, sqliteSentence},
        {"sqlite with at sign", DatabaseEngine::sqlite, "", "/var/a@b.sqlite", std::nullopt, sqliteSentence},
        {"sqlite host", DatabaseEngine::sqlite, "", "localhost", std::nullopt, sqliteSentence},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.what);
        Result actual;
        try {
            // The view points into entry.username, which outlives the call because the table does.
            const std::optional<std::string_view> username =
                entry.username ? std::optional<std::string_view>(*entry.username) : std::nullopt;
            actual = SiteDatabase::make(entry.engine, entry.name, entry.endpoint, username);
        } catch (const FenmarlError& error) {
            actual = error.message();
        }
        // Variants are equal only if they hold the same alternative with equal values, so a link
        // where a sentence was expected fails, and so does the reverse.
        EXPECT_EQ(actual, entry.expected);
    }
}

TEST(SiteDatabase, StoredLinkIsTakenAsItStands) {
    // make refuses "a/b" as a name, yet reading a stored link must keep it and must not throw.
    const nlohmann::json stored = {{"engine", "mysql"}, {"name", "a/b"}, {"endpoint", "not a host!"}};
    const SiteDatabase link = siteDatabaseFromJSON(JSONReader(stored, "preferences"));
    EXPECT_EQ(link, (SiteDatabase{DatabaseEngine::mysql, "a/b", "not a host!", std::nullopt}));
    // The absent username has to stay an absent key; writing it as null would make the two objects
    // differ.
    EXPECT_EQ(siteDatabaseToJSON(link), stored);
}

} // namespace
} // namespace fenmarl

#pragma once

#include "FenmarlCore/Models/Component.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fenmarl {

// The kinds of site database, in this order.
enum class DatabaseEngine { mysql, mariadb, percona, postgresql, sqlite };

// Every engine, in declaration order.
std::vector<DatabaseEngine> allDatabaseEngines();

// The stored text, equal to the case name.
std::string rawValue(DatabaseEngine engine);
// Display text: "MySQL", "MariaDB", "Percona Server", "PostgreSQL", "SQLite".
std::string title(DatabaseEngine engine);
// 5432 for PostgreSQL, 3306 for every other engine.
int defaultPort(DatabaseEngine engine);
// The component whose raw value equals the engine's; SQLite has no server.
std::optional<Component> server(DatabaseEngine engine);
// True for the engines whose database and login the system can create: MySQL and PostgreSQL.
bool supportsCreation(DatabaseEngine engine);
// The case whose raw value is exactly `text` (case-sensitive), or none.
std::optional<DatabaseEngine> databaseEngineFromRawValue(std::string_view text);

// A site's link to its database. Build links from user input with `make`, which trims and
// checks every part; the memberwise form is for links read back from storage, which are taken
// as they stand.
struct SiteDatabase {
    DatabaseEngine engine = DatabaseEngine::mysql;
    // Absent for SQLite.
    std::optional<std::string> name;
    // Server engines: host, address, host:port or an absolute Unix socket path.
    // SQLite: the absolute path of the database file.
    std::string endpoint;
    // Absent for SQLite and when none was given.
    std::optional<std::string> username;

    // The validated link, or a FenmarlError with the sentence of the first rule broken, checked
    // in this order: SQLite path; else database name, endpoint, user name. SQLite drops any name
    // and user name unchecked.
    static SiteDatabase make(DatabaseEngine engine, std::string_view name, std::string_view endpoint,
                             std::optional<std::string_view> username = std::nullopt);

    // True for an acceptable server endpoint: an absolute path (a Unix socket), or a host name,
    // address or bracketed IPv6 literal with an optional port from 1 to 65535. Does not trim.
    static bool validServerEndpoint(std::string_view text);

    bool operator==(const SiteDatabase&) const = default;

private:
    // Absolute path of 2 to 1024 characters without "://", "@" or control characters.
    static bool validPath(std::string_view text);
};

} // namespace fenmarl

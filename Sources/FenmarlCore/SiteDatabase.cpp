/*
 * Answers questions about a database engine from one constant table and turns entered database
 * settings into a checked link. The engine functions read their values from the same row, so an
 * engine's texts, port, server component and creation flag stay together. `SiteDatabase::make`
 * trims the name and endpoint, then takes the SQLite branch, which needs just a file path, or the
 * server branch, which throws at the first part that fails. Both branches rely on `validPath`,
 * because a server endpoint may be a socket path.
 */
#include "FenmarlCore/SiteDatabase.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/Unicode/Regex.hpp"
#include "FenmarlCore/Unicode/Text.hpp"

#include <array>
#include <charconv>

namespace fenmarl {

namespace {

struct DatabaseEngineInfo {
    DatabaseEngine engine;
    std::string_view rawValue;
    std::string_view title;
    int defaultPort;
    std::optional<Component> server;
    bool supportsCreation;
};

// Row order is the order `allDatabaseEngines` returns. A new engine needs a row and a larger size;
// a size raised without a row adds a zeroed entry that reads as `mysql` with empty texts.
constexpr std::array<DatabaseEngineInfo, 5> databaseEngineTable{{
    {DatabaseEngine::mysql, "mysql", "MySQL", 3306, Component::mysql, true},
    {DatabaseEngine::mariadb, "mariadb", "MariaDB", 3306, Component::mariadb, false},
    {DatabaseEngine::percona, "percona", "Percona Server", 3306, Component::percona, false},
    {DatabaseEngine::postgresql, "postgresql", "PostgreSQL", 5432, Component::postgresql, true},
    {DatabaseEngine::sqlite, "sqlite", "SQLite", 3306, std::nullopt, false},
}};

// Matches on the `engine` field, so rows need not follow the enumerator values. The reference
// stays valid because the table has static storage.
const DatabaseEngineInfo& info(DatabaseEngine engine) {
    for (const auto& entry : databaseEngineTable) {
        if (entry.engine == engine) {
            return entry;
        }
    }
    return databaseEngineTable.front(); // unreachable for a valid enumerator
}

} // namespace

std::vector<DatabaseEngine> allDatabaseEngines() {
    std::vector<DatabaseEngine> engines;
    for (const auto& entry : databaseEngineTable) {
        engines.push_back(entry.engine);
    }
    return engines;
}

std::string rawValue(DatabaseEngine engine) {
    return std::string(info(engine).rawValue);
}
std::string title(DatabaseEngine engine) {
    return std::string(info(engine).title);
}
int defaultPort(DatabaseEngine engine) {
    return info(engine).defaultPort;
}
std::optional<Component> server(DatabaseEngine engine) {
    return info(engine).server;
}
bool supportsCreation(DatabaseEngine engine) {
    return info(engine).supportsCreation;
}

std::optional<DatabaseEngine> databaseEngineFromRawValue(std::string_view text) {
    for (const auto& entry : databaseEngineTable) {
        if (entry.rawValue == text) {
            return entry.engine;
        }
    }
    return std::nullopt;
}

namespace {

constexpr std::string_view sqlitePathMessage = "Enter an absolute SQLite database file path.";
constexpr std::string_view nameMessage = "Enter the database name using letters, numbers, spaces, or . _ $ -.";
constexpr std::string_view endpointMessage = "Enter a host, host:port, or absolute Unix socket path.";
constexpr std::string_view usernameMessage = "Enter a database username without control characters.";

// Colons are allowed just inside brackets: "[::1]" matches and "::1" does not, which keeps the
// colon before a port unambiguous.
constexpr std::string_view hostPattern = R"(^(?:[A-Za-z0-9][A-Za-z0-9.-]*|\[[0-9A-Fa-f:.]+\])\z)";
// The port digits are the one capturing group, which `hasValidPort` parses; keep the host
// alternatives non-capturing.
constexpr std::string_view hostPortPattern = R"(^(?:[A-Za-z0-9][A-Za-z0-9.-]*|\[[0-9A-Fa-f:.]+\]):([0-9]{1,5})\z)";
// Letters and digits of any script pass. Inside the class "$" is literal, and "-" is literal
// because it stands last.
constexpr std::string_view namePattern = R"(^[\p{L}\p{N}_. $-]{1,128}\z)";

constexpr std::size_t maximumEndpointCharacters = 260;
constexpr std::size_t maximumUsernameBytes = 128;

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// True for a host:port text whose port lies in 1 to 65535.
bool hasValidPort(std::string_view text) {
    const std::optional<std::string> digits = firstMatch(hostPortPattern, text);
    if (!digits) {
        return false;
    }
    // Five digits at most always fit an int, so the range test decides: "db:70000" matches the
    // pattern but fails here, while "db:00080" passes as 80.
    int port = 0;
    const auto [end, error] = std::from_chars(digits->data(), digits->data() + digits->size(), port);
    return error == std::errc{} && end == digits->data() + digits->size() && port >= 1 && port <= 65535;
}

// An absent or blank user name is no user name; a given one is at most 128 UTF-8 bytes
// without control characters.
std::optional<std::string> checkedUsername(std::optional<std::string_view> username) {
    if (!username) {
        return std::nullopt;
    }
    std::string trimmed = text::trimBlanks(*username);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    // Measured after trimming and in bytes, so outer blanks are free but a two-byte letter counts
    // twice.
    if (trimmed.size() > maximumUsernameBytes || text::containsControl(trimmed)) {
        throw FenmarlError(std::string(usernameMessage));
    }
    return trimmed;
}

} // namespace

bool SiteDatabase::validPath(std::string_view text) {
    if (!text.starts_with('/')) {
        return false;
    }
    const std::size_t characters = text::graphemeCount(text);
    // "/" alone has one character and fails; "/tmp/mysql.sock" has 15 and passes.
    return characters >= 2 && characters <= 1024 && !contains(text, "://") && !contains(text, "@") &&
           !text::containsControl(text);
}

bool SiteDatabase::validServerEndpoint(std::string_view text) {
    // Paths go first because neither host pattern accepts a slash, and they keep their own longer
    // limit instead of the endpoint limit below.
    if (validPath(text)) {
        return true;
    }
    if (text::graphemeCount(text) > maximumEndpointCharacters) {
        return false;
    }
    return regexMatches(hostPattern, text) || hasValidPort(text);
}

SiteDatabase SiteDatabase::make(DatabaseEngine engine, std::string_view name, std::string_view endpoint,
                                std::optional<std::string_view> username) {
    std::string trimmedName = text::trimBlanks(name);
    std::string trimmedEndpoint = text::trimBlanks(endpoint);
    if (engine == DatabaseEngine::sqlite) {
        // A trailing slash would name a folder, not a database file; `validPath` alone accepts it.
        if (!validPath(trimmedEndpoint) || trimmedEndpoint.ends_with('/')) {
            throw FenmarlError(std::string(sqlitePathMessage));
        }
        // Dropping the name and user name makes two SQLite links to the same path compare equal,
        // whatever was entered beside it.
        return SiteDatabase{engine, std::nullopt, std::move(trimmedEndpoint), std::nullopt};
    }
    if (!regexMatches(namePattern, trimmedName)) {
        throw FenmarlError(std::string(nameMessage));
    }
    if (!validServerEndpoint(trimmedEndpoint)) {
        throw FenmarlError(std::string(endpointMessage));
    }
    std::optional<std::string> checkedUser = checkedUsername(username);
    // The values follow the field order of the struct; name and endpoint swapped would still
    // compile.
    return SiteDatabase{engine, std::move(trimmedName), std::move(trimmedEndpoint), std::move(checkedUser)};
}

} // namespace fenmarl

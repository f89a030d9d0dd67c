#pragma once

#include "FenmarlCore/Command/CommandRunner.hpp"
#include "FenmarlCore/SiteDatabase.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace fenmarl {

// The address of a local database server as the user typed it, parsed: TCP on 127.0.0.1 or ::1, or an
// absolute Unix socket path. Nothing else is a local server, so a LAN address or a host name other
// than localhost never reaches a client program.
struct DatabaseTarget {
    // The exit statuses of pg_isready.
    enum class PostgreSQLReadiness { accepting = 0, rejecting = 1, noResponse = 2 };

    // Time limit and per-stream output limit of one readiness probe.
    static constexpr double readinessTimeout = 3;
    static constexpr std::size_t readinessOutputLimit = 4096;

    // "127.0.0.1" or "::1" for TCP; for a socket its path, or for a PostgreSQL socket file
    // (…/.s.PGSQL.<port>) the folder that holds it, which is what PostgreSQL's clients take as host.
    std::string host;
    int port = 0;                      // 1 to 65535
    std::optional<std::string> socket; // the socket path; absent for TCP
    std::string linkEndpoint;          // what the site's link stores: "127.0.0.1:<port>", "[::1]:<port>" or the path

    // Trims the blanks (tab and space separators) around `endpoint`; empty stands for 127.0.0.1. A path
    // that `SiteDatabase::validServerEndpoint` accepts is a socket (port 5432, or the number in a
    // PostgreSQL socket file's name, for PostgreSQL; 3306 otherwise). Anything else must be localhost,
    // 127.0.0.1 or [::1] (any case) with an optional port of 1 to 65535, else throws "Choose a local
    // server at 127.0.0.1, [::1], or an absolute Unix socket path.". Without a port the engine's default.
    DatabaseTarget(DatabaseEngine engine, std::string_view endpoint);

    // Asks the pg_isready program at `program` whether the server at this address accepts connections
    // (3 s, 4096 bytes). A run that timed out or was cut short throws its "Check PostgreSQL readiness"
    // sentence; a status other than 0, 1 or 2 throws "Could not check PostgreSQL at <linkEndpoint>.".
    // Errors of the runner pass through. Keeps no state: probes may run at the same time.
    PostgreSQLReadiness postgreSQLReadiness(const std::string& program, const CommandRunner& runner) const;

    bool operator==(const DatabaseTarget&) const = default;
};

// A request to create a site's database and its own login, checked before anything runs against a
// server: only a value that passed every rule exists.
struct DatabaseCreation {
    SiteDatabase link;                 // the link the site records once the database exists
    std::string administrator;         // trimmed
    std::string administratorPassword; // exactly as typed; may be empty
    std::string username;              // the new login, trimmed
    std::string password;              // exactly as typed
    DatabaseTarget target;

    // Checks, in this order, and throws the sentence of the first rule broken: the engine creates
    // databases (MySQL, PostgreSQL); the trimmed name is an identifier of at most 63 bytes; the trimmed
    // login one of at most 32 (MySQL) or 63 (PostgreSQL) bytes; the administrator login has 1 to 128
    // bytes and both administrator texts fit on one line; the new password is not empty and fits on one
    // line; a PostgreSQL password is printable ASCII (its verifier is computed here); then the
    // endpoint's and the link's own errors pass through.
    DatabaseCreation(DatabaseEngine engine, std::string_view name, std::string_view endpoint,
                     std::string_view administrator, std::string_view administratorPassword, std::string_view username,
                     std::string_view password);

    bool operator==(const DatabaseCreation&) const = default;

private:
    struct Checked;
    explicit DatabaseCreation(Checked checked);
    static Checked checked(DatabaseEngine engine, std::string_view name, std::string_view endpoint,
                           std::string_view administrator, std::string_view administratorPassword,
                           std::string_view username, std::string_view password);

    // At most `limit` UTF-8 bytes of ASCII letters, digits and underscores, not starting with a digit.
    static bool identifier(std::string_view text, std::size_t limit);
    // At most 1024 UTF-8 bytes without control or format characters (line breaks and tabs included).
    static bool possibleCredential(std::string_view text);
};

} // namespace fenmarl

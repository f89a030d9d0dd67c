#pragma once

#include "FenmarlCore/Command/CommandRunner.hpp"
#include "FenmarlCore/DatabaseProvisioning/DatabaseCreation.hpp"
#include "FenmarlCore/SiteDatabase.hpp"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace fenmarl {

// One identity's way of running SQL on a local server through the server's own client (mysql or
// psql), inside the private workspace of one database creation. The identity's password lives only in
// a 0600 credentials file of the workspace, never on a command line or in the environment; each SQL
// text (which can hold a MySQL password) lives only in a 0600 file that is unlinked before the client
// starts and reaches it as standard input.
struct Connection {
    // A check may take this long; a statement that changes the server is never cut off, the client's
    // own connect time-out still bounding its connection attempt.
    static constexpr double checkTimeout = 15;
    static constexpr std::size_t outputLimit = 8192;

    DatabaseEngine engine = DatabaseEngine::mysql; // mysql or postgresql
    std::string client;                            // absolute path of mysql or psql
    std::string directory;                         // the private workspace
    CommandRunner runner;
    std::vector<std::string> arguments;             // the fixed client arguments
    std::map<std::string, std::string> environment; // laid over the runner's base environment
    bool throughSocket = false;                     // the server's own socket in place of a TCP target

    // Writes the credentials file, "<directory>/administrator" (the request's administrator login) or
    // "<directory>/site-login" (its new login), which must not exist yet, with mode 0600: a psql password
    // file line for PostgreSQL, a [client] option file for MySQL. Fixes the arguments and the
    // environment. Errors of the file write pass through. An administrator without a password on a
    // TCP target signs in through the server's own socket as that account (the client's default
    // socket: peer or socket authentication), since over TCP every login gives its password.
    Connection(const DatabaseCreation& creation, std::string client, std::string directory, bool administrator,
               CommandRunner runner);

    // The new login with a password that is not its own, on the request's target, from
    // "<directory>/wrong-password": what proves that the server asks the login for its password.
    static Connection withWrongPassword(const DatabaseCreation& creation, std::string client, std::string directory,
                                        CommandRunner runner);

    // Runs `text` as one client process, on `database` or the engine's default (postgres for
    // PostgreSQL, none for MySQL), and returns its standard output untouched. A check (`mutating`
    // false) is limited to 15 s. A run that fails, times out or prints more than 8192 bytes throws
    // "<step>. <reason>" with the reason of `failure`; the client's output is never copied into it.
    // File errors of the SQL file pass through.
    std::string sql(const std::string& text, const std::optional<std::string>& database, const std::string& step,
                    bool mutating) const;

    // Whether the server turns this login away from `database` ("The server rejected the login
    // credentials."): false when the login gets in; any other failure throws "<step>. <reason>".
    bool rejected(const std::string& database, const std::string& step) const;

    // The sentence that names why `result` failed: a time-out, the MySQL error number or PostgreSQL
    // SQLSTATE on standard error, a few well-known phrases there, or a general sentence that depends on
    // whether the statement changed the server.
    static std::string failure(const CommandResult& result, bool mutating);

private:
    Connection(const DatabaseCreation& creation, std::string client, std::string directory, CommandRunner runner,
               const std::string& user, const std::string& password, const std::string& credentials,
               bool throughSocket);

    // One run of the client on `text` (see sql), its result unchecked.
    CommandResult run(const std::string& text, const std::optional<std::string>& database, bool mutating) const;
};

} // namespace fenmarl

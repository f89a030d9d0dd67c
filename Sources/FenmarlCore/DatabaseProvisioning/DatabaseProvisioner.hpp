#pragma once

#include "FenmarlCore/Command/CommandRunner.hpp"
#include "FenmarlCore/DatabaseProvisioning/DatabaseCreation.hpp"
#include "FenmarlCore/Models/Tools.hpp"
#include "FenmarlCore/SiteDatabase.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fenmarl {

struct DatabaseProvisionerTestAccess;

// Creates a site's database and its own login on a local MySQL or PostgreSQL server through the
// server's own client program, and proves that the login reaches the database with its password and
// is refused with a wrong one. Nothing made on the server is ever undone: a failure after something
// was made names it, so the user can review it.
struct DatabaseProvisioner {
    CommandRunner runner;

    explicit DatabaseProvisioner(CommandRunner runner);

    // "<stableRoot>/bin/mysql" or "<stableRoot>/bin/psql" of the first installation, in the order
    // given, of exactly the engine's component in a native (arm64) Homebrew whose client is an
    // executable file. None for every other engine (MariaDB and Percona Server included) or when no
    // installation has one.
    static std::optional<std::string> client(DatabaseEngine engine, const std::vector<Installation>& installations);

    // Creates the request's login and database, gives the login the database (MySQL: all privileges;
    // PostgreSQL: ownership), connects as the login, checks that a wrong password is refused and
    // returns the request's link. Refuses root.
    // Every statement is one client run through a connection of a private workspace
    // ("kestrow-db-XXXXXX" under the user's temporary folder, 0700), which is removed on every path.
    // A failure after the login or the database was made ends with " Created <list>. Review those
    // resources before retrying."; earlier failures pass through unchanged. `output` (may be empty)
    // gets the progress lines on the calling thread.
    SiteDatabase create(const DatabaseCreation& creation, const std::string& client, const LineSink& output) const;

private:
    friend struct DatabaseProvisionerTestAccess;

    // Makes the private workspace under `temporaryDirectory` with the system's unique-folder call.
    static std::string privateDirectory(const std::string& temporaryDirectory);

    // The SCRAM-SHA-256 verifier of a new PostgreSQL login's password with a fresh random salt, sent
    // in place of the password so that the clear text never becomes part of the SQL.
    static std::string scramVerifier(std::string_view password);
};

} // namespace fenmarl

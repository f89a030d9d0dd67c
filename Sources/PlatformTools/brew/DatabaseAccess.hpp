#pragma once

#include "FormulaTable.hpp"
#include "Homebrew.hpp"

#include <string>

namespace fenmarl::brewtool {

// Who reaches a database keg's server. The prefix's owner signs in through the server's socket as
// its own account (PostgreSQL peer authentication for the owner's role, MariaDB unix_socket for an
// account named after the owner, as Homebrew's MariaDB is made); every other login, and every login
// over TCP, gives its password; no account of the machine reaches a database without one.

// The pg_hba.conf of a new cluster owned by `owner`.
std::string postgreSQLAccessRules(const std::string& owner);

// Brings the cluster in `data` to those rules when an earlier install left it trusting logins: every
// active `trust` line is turned into a comment under the rules, and postgresql.conf gets SCRAM for
// new passwords. A running server is told to reload. Returns whether anything changed; a cluster
// already following the rules, or no cluster at all, is left as it is.
bool securePostgreSQLCluster(const std::string& data, const std::string& owner);

// The statements that bring a data folder made with a root without a password (an earlier install)
// to the rules: no anonymous accounts, no passwordless root on TCP, root only through the socket,
// and `owner` through the socket as its own account with every privilege.
std::string mysqlSocketAccessStatements(const std::string& owner);
// The file in a MySQL data folder that says it follows the rules: made with the folder, or once an
// earlier folder was brought to them, so that no later start tries root again (which the server
// would log as a refused login).
constexpr const char* mysqlRulesMarker = ".socket-logins";

// The account that owns `path` (the prefix's owner for its data folders); empty when it has no name.
std::string ownerOf(const std::string& path);

// Before the service of a database formula starts: a PostgreSQL cluster follows the rules. (A MySQL
// data folder is brought to them by the server wrapper, which the keg's refresh has made this
// install's by then.)
void secureDatabaseKeg(const Homebrew& homebrew, const Json& formula);

} // namespace fenmarl::brewtool

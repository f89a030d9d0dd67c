#pragma once

#include <optional>
#include <string>
#include <vector>

#include "FenmarlCore/Configuration/ConfigurationJournal.hpp"
#include "FenmarlCore/Models/Service.hpp"
#include "FenmarlCore/Models/Sites.hpp"
#include "FenmarlCore/Models/Tools.hpp"
#include "FenmarlCore/SiteDatabase.hpp"

namespace fenmarl {

// The decisions and sentences of the site port, removal, HTTPS and database use cases, apart from
// the model so that each can be checked on its own.

// "<server-block path> · Journal <ID>": the activity-log line that names a configuration transaction.
std::string journalLine(const ConfigurationRecovery& recovery);

// Whether the site's Nginx, as freshly inspected, may be reloaded or is known to be stopped: its
// service exists, may be controlled, has a known state and, while active, a process.
bool safelyReloadable(const std::optional<Service>& service);

// The sentence of a port change that succeeded. `url` is the moved site's address (its hostname when
// it has none); `journalled` says whether a server block was rewritten and `reloaded` whether the
// running Nginx was asked to reload it.
std::string portChangeResult(const std::string& url, bool journalled, bool reloaded);

// "This hostname or one of its aliases is already registered on port <port>." when another
// registered site (another id) shares the moved site's HTTP address; none otherwise.
std::optional<std::string> portClash(const Project& moved, const std::vector<Project>& registered);

// "A site with this hostname already uses HTTPS." when another registered site with HTTPS on, on any
// port, has the site's hostname or one of its aliases among its own names; none otherwise.
std::optional<std::string> httpsNameClash(const Project& project, const std::vector<Project>& registered);

// The sentence of a removal of the site's server block: with a journal entry the entry's final
// state, without one (there was no block of the site's own) the registration-only sentence.
std::string removalResult(const std::string& hostname, const std::optional<ConfigurationRecovery>& recovery);

// A PostgreSQL server the database sheet can start: a native (arm64) Homebrew's `postgresql` or
// `postgresql@<digits>` with a service executable.
bool startablePostgreSQL(const Installation& installation);

// "Created and linked <database> for <hostname>.", "the database" standing in for a link without a name.
std::string createdDatabaseResult(const SiteDatabase& link, const std::string& hostname);

} // namespace fenmarl

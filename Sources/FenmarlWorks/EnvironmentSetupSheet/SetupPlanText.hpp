#pragma once

#include <optional>
#include <string>
#include <vector>

#include "FenmarlCore/Models/ServiceStatus.hpp"

namespace fenmarl {

// Homebrew's dry run without its download chatter ("==> Downloading ", "==> Fetching downloads for ",
// "Already downloaded: "), trimmed; the output unchanged when nothing else is left.
std::string summarizedPlan(const std::string& output);

// The note under the plan about the Nginx configuration the install writes or keeps; none without Nginx.
std::optional<std::string> nginxPlanNote(const PackageInstallPlan& plan);

// "Already installed · nginx 1.27.1, php 8.4.2" for the requested entries installed natively; none
// when there is none.
std::optional<std::string> alreadyInstalledLine(const Snapshot& snapshot, const std::vector<CatalogEntry>& requested);

// Where each installed server starts: Services for the ones the program runs, a site's Database
// sheet for PostgreSQL, brew in a terminal for MariaDB and Percona Server. Empty when none of them
// was installed.
std::string completionStartHint(const std::vector<Installation>& installed);

} // namespace fenmarl

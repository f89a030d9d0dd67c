#pragma once

#include "FenmarlCore/Configuration/ConfigurationJournal.hpp"
#include "FenmarlCore/Configuration/NginxContext.hpp"
#include "Support/NginxServer.hpp"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace fenmarl::testing {

// What the site configuration tests share about the fixture's nginx and the configuration journal.

// The context the configuration service reads for the fixture's nginx: its program, main file,
// prefix, "daemon off;" and start-up error log, with the prefix as the writable root.
NginxContext contextOf(const NginxServer& server);

// SIGHUP to the fixture's nginx; returns once none of the workers from before is left, so that a
// request from then on meets only the reloaded configuration and a wait that follows proves what the
// reload loaded. Throws FenmarlError when the signal cannot be sent or no new workers appear in 10 s.
void reloadAndSettle(const NginxServer& server);

// The block with a location "/version" answering 200 with `version`, so curl can tell which file
// Nginx serves (a user's own addition, as far as the configuration service is concerned).
std::string withVersion(std::string block, const std::string& version);

// The version `withVersion` put into `block`; empty when it has none.
std::string versionIn(std::string_view block);

// The entries with their creation time left out: stored as seconds in a double, it does not come back
// to the nanosecond.
std::vector<ConfigurationRecovery> untimed(std::vector<ConfigurationRecovery> entries);

// Every entry of a configuration journal folder, in directory order; none when the folder is absent.
std::vector<ConfigurationRecovery> journalEntries(const std::string& folder);

// Every file of a folder by path, with its bytes; none when the folder is absent.
std::map<std::string, std::string> folderFiles(const std::string& folder);

} // namespace fenmarl::testing

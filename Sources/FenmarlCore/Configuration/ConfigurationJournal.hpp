#pragma once

#include "FenmarlCore/Models/Uuid.hpp"
#include "FenmarlCore/Persistence/StateStore.hpp"

#include <chrono>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace fenmarl {

// The journal entry of one configuration transaction: what it does, where the backup of the file it
// replaces is and how far it got. Written to disk after each decisive step and returned to the
// caller at the end, so that a failure sentence can name the entry and the user can find it.
struct ConfigurationRecovery {
    Uuid id;                           // identity of the transaction; also the journal file's name
    std::string path;                  // the site's server-block file
    std::string basePath;              // the running Nginx's main configuration file
    std::optional<std::string> backup; // the backup copy of the replaced file; absent when there was none
    std::string description;           // what the transaction does, in one sentence
    std::string state;                 // how far it got, in one sentence; free text, never parsed
    std::chrono::system_clock::time_point created;
    std::optional<std::string> stagedPath; // the aside copy of a removal; absent otherwise

    bool operator==(const ConfigurationRecovery&) const = default;
};

// JSON keys as the field names; `backup` and `stagedPath` left out when absent, `created` as seconds
// since 2001-01-01 00:00:00 UTC. Reading is strict (document "configuration journal entry").
void to_json(nlohmann::json& json, const ConfigurationRecovery& entry);
void from_json(const nlohmann::json& json, ConfigurationRecovery& entry);

// Writes the entry into the store's restricted "Configuration Journal" folder (mode 0700), as one
// file per transaction (new files mode 0600, keys sorted). Each save atomically replaces the previous
// version of the same entry, named "<ID>.json" with the upper-case ID; a file changed by anyone else since this save
// read it makes the save fail with FileImage's sentence. The store's and FileImage's errors pass through. Returns the
// file's path.
std::string saveConfigurationRecovery(const StateStore& store, const ConfigurationRecovery& entry);

} // namespace fenmarl

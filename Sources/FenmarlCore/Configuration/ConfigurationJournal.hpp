#pragma once

#include "FenmarlCore/Models/Uuid.hpp"
#include "FenmarlCore/Persistence/StateStore.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace fenmarl {

// What a transaction was for, so that an interrupted one can be finished or undone at the next start.
enum class JournalChange {
    apply,      // a reviewed server block put in place; its commit ends a pending configuration
    portChange, // the listener moved; its commit saves the new port in the registration
    removal,    // the block moved aside; its commit removes the registration
};

// The journal entry of one configuration transaction: what it does, where the backup of the file it
// replaces is and how far it got. Written to disk after each decisive step and returned to the
// caller at the end, so that a failure sentence can name the entry and the user can find it. An entry
// stays `open` from its first save until the transaction ended (committed, restored or skipped); one
// found open later belongs to a transaction that was cut short.
struct ConfigurationRecovery {
    Uuid id;                           // identity of the transaction; also the journal file's name
    std::string path;                  // the site's server-block file
    std::string basePath;              // the running Nginx's main configuration file
    std::optional<std::string> backup; // the backup copy of the replaced file; absent when there was none
    std::string description;           // what the transaction does, in one sentence
    std::string state;                 // how far it got, in one sentence; free text, only ever compared whole
    std::chrono::system_clock::time_point created;
    std::optional<std::string> stagedPath; // the aside copy of a removal; absent otherwise
    // What recovery needs; absent in entries written before they were recorded.
    std::optional<JournalChange> change;
    std::optional<Uuid> project;               // the registered site the change is for
    std::optional<int> port;                   // the HTTP port the site is registered on once committed
    bool https = false;                         // the commit turns HTTPS on in the registration
    std::optional<std::string> candidateDigest; // SHA-256 (lower-case hex) of the file the change installs
    bool open = false;

    bool operator==(const ConfigurationRecovery&) const = default;
};

// JSON keys as the field names; the optional fields left out when absent, `open` and `https` only when true,
// `change` as "apply", "portChange" or "removal", `created` as seconds since 2001-01-01 00:00:00 UTC.
// Reading is strict (document "configuration journal entry"); an entry without `open` is closed.
// Entries written before `change` was recorded read with the new fields absent.
void to_json(nlohmann::json& json, const ConfigurationRecovery& entry);
void from_json(const nlohmann::json& json, ConfigurationRecovery& entry);

// Writes the entry into the store's restricted "Configuration Journal" folder (mode 0700), as one
// file per transaction (new files mode 0600, keys sorted). Each save atomically replaces the previous
// version of the same entry, named "<ID>.json" with the upper-case ID; a file changed by anyone else since this save
// read it makes the save fail with FileImage's sentence. The store's and FileImage's errors pass through. Returns the
// file's path. An open entry is listed in the record of open entries (OpenJournalEntries.hpp) before it
// is first written, and a save that fails to list it writes nothing; a closed one leaves the record once
// it is written.
// `syncJournal` makes the journal folder durable after a closing write, before the record lets the entry
// go; tests replace it.
std::string saveConfigurationRecovery(const StateStore& store, const ConfigurationRecovery& entry,
                                      const std::function<void(const std::string&)>& syncJournal = {});

// A journal file that does not read as an entry (cut short, not JSON, not an entry): it is left alone,
// but the change it recorded may be unfinished, so it is named to the user.
struct UnreadableJournalEntry {
    std::string file;                // the journal file
    std::optional<std::string> path; // the site file it concerns, where its "path" is still legible
    std::optional<Uuid> id;          // the entry's ID, from the file's name "<ID>.json"

    bool operator==(const UnreadableJournalEntry&) const = default;
};

// What the store's journal holds, in file-name order: the entries that read, and the files that do not.
struct ConfigurationJournalFiles {
    std::vector<ConfigurationRecovery> entries;
    std::vector<UnreadableJournalEntry> unreadable;
    // Where the read moved a record of open entries that was not a file it could read (a folder, a link,
    // an oversized file) before it rebuilt the record from the whole journal; absent otherwise.
    std::optional<std::string> recordSetAside;
};

// The entries that may still be open, in file-name order: the open entries and the files that do not
// read as entries, but for those settled by later changes of their sites. Neither the closed history nor
// the folder's listing is read: the record of open entries names what to read, and where it is missing,
// damaged or does not name the journal folder as it is, the whole journal is read instead and the record
// written anew from it. Both lists empty when the folder is absent.
ConfigurationJournalFiles readConfigurationJournal(const StateStore& store);

// The journal's files that do not read as an entry and may be the site file's at `path`: those whose
// "path" is `path` or is not legible.
std::vector<UnreadableJournalEntry> unreadableEntriesConcerning(const StateStore& store, const std::string& path);

// The open entries of `readConfigurationJournal`.
std::vector<ConfigurationRecovery> configurationJournal(const StateStore& store);

// Every file of the store's journal, closed history included, in file-name order; both lists empty
// when the folder is absent.
ConfigurationJournalFiles wholeConfigurationJournal(const StateStore& store);

// The one journal file `name` ("<ID>.json"): its entry, or the file as unreadable; both lists empty when
// there is no such file.
ConfigurationJournalFiles readConfigurationJournalFile(const StateStore& store, const std::string& name);

// The names of the journal's entry files ("<ID>.json", hidden names left out), sorted; none when the
// folder is absent.
std::vector<std::string> configurationJournalFileNames(const StateStore& store);

// "<state>/Configuration Journal Stages", the folder (mode 0700) in which each entry's write is staged
// before it is renamed into the journal.
std::string configurationJournalStagesPath(const StateStore& store);

// The SHA-256 of the bytes in lower-case hex: how an entry names the file its change installs.
std::string candidateDigest(std::string_view bytes);

} // namespace fenmarl

#pragma once

#include "FenmarlCore/Configuration/ConfigurationJournal.hpp"
#include "FenmarlCore/Persistence/StateStore.hpp"

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace fenmarl {

// The record of the journal entries that may still be open, so that a start and each change read those
// entries alone and not the journal's whole history (`readConfigurationJournal`). An entry is listed
// before it is first written open and taken off once it is written closed and the journal folder synced:
// the record never hides an open entry, and a process killed in between leaves listed a closed entry, or
// one whose file was never written, which the next read drops. The record also names the journal folder
// as it was after the last entry write the record took in: its device, inode and modification time, which
// every file written, replaced or removed in it changes, so that trusting the record needs neither the
// folder's listing nor its history. A journal whose folder changed since (entries written without the
// record, a closing write lost with the disk's cache, a record put back from an older copy) is read whole,
// as is one whose record is missing, damaged or edited (its check no longer holds), and the record is
// written anew from what that read found. Only a foreign write into the folder within the same tick of the
// file system's clock as the record's own write goes unseen. The count of entry files is kept for the
// reader of the record; nothing relies on it.
struct OpenJournalRecord {
    std::vector<std::string> open; // the entry files ("<ID>.json") that may still be open, sorted
    int entryFiles = 0;            // the journal's entry files once each listed one is written
    std::string journalFolder;     // "<device>:<inode>:<seconds>.<nanoseconds>" of the journal folder
    // For each listed file that does not read as an entry, the site files ("fenmarl-works-<id>.conf") it
    // may still concern: the one its legible "path" names, else every site registered when it was found
    // ("*" where there was none: any site). Each later change of one of them that succeeded and was proven
    // takes it off; a file with none left is no longer listed, and named in `settled`.
    std::map<std::string, std::vector<std::string>> concerns;
    std::vector<std::string> settled; // unreadable files no change can be owed any more, sorted

    bool operator==(const OpenJournalRecord&) const = default;
};

// JSON keys as the field names, and "check": the SHA-256 of the other fields as written, so that a record
// edited by hand reads as damaged. Reading is strict (document "open journal entries"): a negative count,
// a name that is no plain visible "<name>.json" or a check that does not hold is refused.
void to_json(nlohmann::json& json, const OpenJournalRecord& record);
void from_json(const nlohmann::json& json, OpenJournalRecord& record);

// "<state>/open-journal-entries.json", mode 0600.
std::string openJournalRecordPath(const StateStore& store);

// After a change of the site file named `siteFile` ("fenmarl-works-<id>.conf") succeeded and was proven:
// the unreadable journal files that may concern it concern it no longer, and those that concern no other
// site are settled and no longer read or named (they stay on disk). Never throws.
void settleUnreadableJournalEntries(const StateStore& store, const std::string& siteFile) noexcept;

// Makes the journal folder's entries durable: fsync of the folder. Tests replace it to leave a closing
// write unsynced, as a power loss would find it.
using JournalFolderSync = std::function<void(const std::string& folder)>;
void syncJournalFolder(const std::string& folder);

// Before the entry file `name` is written open (`created`: it does not exist yet): lists it, the record
// and the state folder synced to disk before this returns; a listing already there is kept as it is. A
// record that cannot be trusted is rebuilt from the whole journal first. Throws FileImage's errors, and
// the entry must then not be written.
void recordOpenJournalEntry(const StateStore& store, const std::string& name, bool created);

// Whether the record of open entries is there and names the journal folder as it is, as the next read
// would trust it; reads nothing but the record and the folder's status, and changes nothing.
bool openJournalRecordTrusted(const StateStore& store) noexcept;

// The journal folder as a record names it, taken before an entry is written.
std::string currentJournalFolder(const StateStore& store);

// After the entry file `name` was written (`created`: it did not exist before; `open`: it was written
// open), where the record named the folder as `folderBefore` the write: counts a new file, takes in the
// journal folder as it is now and, for a closed entry, takes it off the list once `sync` made the closing
// write durable. A record that named the folder otherwise is left alone. Never throws: a record left as it
// was lists a closed entry or names the folder as it was, and the next read rebuilds it.
void recordWrittenJournalEntry(const StateStore& store, const std::string& name, bool created, bool open,
                               const std::string& folderBefore, const JournalFolderSync& sync) noexcept;

} // namespace fenmarl

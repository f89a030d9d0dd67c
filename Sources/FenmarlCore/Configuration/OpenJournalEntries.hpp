#pragma once

#include "FenmarlCore/Configuration/ConfigurationJournal.hpp"
#include "FenmarlCore/Persistence/StateStore.hpp"

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace fenmarl {

// The record of the journal entries that may still be open, so that a start and each change read those
// entries alone and not the journal's whole history (`readConfigurationJournal`). An entry is listed
// before it is first written open and taken off once it is written closed: the record never hides an
// open entry, and a process killed in between leaves listed a closed entry, or one whose file was never
// written, which the next read drops. The record also counts the journal's entry files as they will be
// once every listed entry is written; a journal that holds more or fewer (entries written without the
// record, a record put back from an older copy, files removed by hand) is read whole, as is one whose
// record is missing or damaged, and the record is written anew from what that read found.
struct OpenJournalRecord {
    std::vector<std::string> open; // the entry files ("<ID>.json") that may still be open, sorted
    int entryFiles = 0;            // the journal's entry files once each listed one is written

    bool operator==(const OpenJournalRecord&) const = default;
};

// JSON keys as the field names. Reading is strict (document "open journal entries"): a negative count
// or a name that is no plain visible "<name>.json" is refused.
void to_json(nlohmann::json& json, const OpenJournalRecord& record);
void from_json(const nlohmann::json& json, OpenJournalRecord& record);

// "<state>/open-journal-entries.json", mode 0600.
std::string openJournalRecordPath(const StateStore& store);

// Before the entry file `name` is written open (`created`: it does not exist yet): lists it, the record
// and the state folder synced to disk before this returns; a listing already there is kept as it is. A
// record that cannot be trusted is rebuilt from the whole journal first. Throws FileImage's errors, and
// the entry must then not be written.
void recordOpenJournalEntry(const StateStore& store, const std::string& name, bool created);

// After the entry file `name` was written closed (`created`: it did not exist before): takes it off the
// list and counts a new file. Never throws: a record left as it was lists a closed entry, or counts a
// file too few, and the next read sets it right.
void recordFinalJournalEntry(const StateStore& store, const std::string& name, bool created) noexcept;

} // namespace fenmarl

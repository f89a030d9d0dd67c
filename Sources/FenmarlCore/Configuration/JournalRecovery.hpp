#pragma once

#include "FenmarlCore/Configuration/ConfigurationJournal.hpp"
#include "FenmarlCore/Configuration/NginxContext.hpp"
#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fenmarl {

// Settling the configuration transactions that a killed or cut-off process left open
// (`ProjectConfiguration::settle`, defined in Configuration/JournalRecovery.cpp).

// An Nginx installation found at start-up: how to check it, how to reload it (empty when the
// service is stopped) and its master process, whose new generation of workers proves a reload.
struct RecoveryServer {
    NginxContext nginx;
    ProjectConfiguration::ReloadAction reload;
    std::optional<int> nginxPID;
};

// The journal state of an entry whose change was finished at a later start.
inline constexpr const char* finishedAfterInterruption = "Finished after an interruption";
// The journal state of an entry whose change was undone at a later start.
inline constexpr const char* restoredAfterInterruption = "Restored previous configuration after an interruption";

// Settles every open entry of the configuration service's journal, oldest first, with the
// server whose main file the entry names; returns first, where the record of open entries was no file
// it could read, "The record of open journal entries was not a file that could be read, so it was set
// aside at <path> and rebuilt from the whole journal.", then one line per journal file that does not read
// as an entry, "A configuration journal entry could not be read, so its change was neither finished
// nor undone: <file> (site file <path>)." (or "… <file> (the site file it concerns is not legible)."),
// then one activity line per entry: its `settle` line (for an entry that names a file outside the folders
// its change may touch, `pathOutsideChange`, "An interrupted change names a file outside the folders it
// may change, so it was left alone: <description> <path> Journal <ID>.", the entry left open and every
// file as it is),
// "An interrupted change waits for its Nginx installation: <description> Journal <ID>." when no server
// has its main file (the entry stays open), or "An interrupted change could not be settled:
// <description> <error> Journal <ID>." when the closed entry could not be saved (it stays open too).
// Run it while holding the operation lock, so that no running transaction's entry is taken for an
// interrupted one. Never throws: a journal that cannot be read at all is one line, "The configuration
// journal could not be read: <error>".
std::vector<std::string> recoverConfigurationJournal(const ProjectConfiguration& configuration,
                                                     const std::vector<RecoveryServer>& servers);

// What the application settles at start-up, under the operation lock, before the launch discovery
// ends: the journal as above, then the stages of its own writes that no running operation holds
// (`removeLeftoverStages`) in the state folder, its "Backups" and "Configuration Journal Stages" folders (and
// "Configuration Journal" itself where the record of open entries does not account for it), the
// home folder (the login profile's stage) and, for each server, the main file's folder and its
// "servers" folder; the state folder's under the preferences lock as well. The servers folders also
// lose the aside copies of removals that no open, unreadable or attention-needing journal entry may
// still need (and that hold the bytes of their entry's backup, when a closed entry names them).
// Returns the journal's lines, then "Removed <n> staged file(s) left by interrupted changes." when
// any went. Never throws: a sweep that fails leaves its files for the next start.
std::vector<std::string> recoverInterruptedWork(const ProjectConfiguration& configuration,
                                                const std::vector<RecoveryServer>& servers, const std::string& home);

} // namespace fenmarl

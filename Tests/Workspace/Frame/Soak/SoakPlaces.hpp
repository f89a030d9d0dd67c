#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace fenmarl::testing {

// Where a running application keeps what a soak round may leave behind, read from its own command
// line and environment so that the soak needs nothing from the scenario that started it.
struct SoakPlaces {
    std::string root;           // the platform root (the driver's first argument)
    std::string stateDirectory; // the application's state directory
    std::string nginxFolder;    // the Homebrew prefix's etc/nginx, with its servers folder
    std::string scratch;        // the folder holding the root, where the scenario makes site folders

    // Throws std::runtime_error when the process has gone or its command line names no root.
    static SoakPlaces of(pid_t application);
};

// The names a staged file or folder of the product starts with: the candidates and removals beside
// the server blocks, the Nginx main file's candidate, a starter project being built, a write through
// FileImage and a certificate being made.
const std::vector<std::string>& stagedNamePrefixes();

// Every file or folder whose name is staged, under the state directory and the Nginx folder at any
// depth, and under the scratch folder to three levels (the site folders' parents) outside the
// Homebrew prefix; a server block of the product in the servers folder whose site is no longer
// registered. One line each.
std::vector<std::string> stagedLeftovers(const SoakPlaces& places);

// Every journal entry in "<state>/Configuration Journal" that did not reach a final state: one still
// "Prepared" (the transaction stopped midway), one whose recovery "requires attention", and any file
// the journal's strict reader refuses. One line each, naming the entry.
std::vector<std::string> unfinishedJournalEntries(const std::string& stateDirectory);
// The number of entries in the journal, for the run's closing summary.
std::size_t journalEntryCount(const std::string& stateDirectory);

} // namespace fenmarl::testing

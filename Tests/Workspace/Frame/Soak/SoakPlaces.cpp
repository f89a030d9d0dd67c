/*
 * Finds out where a running application keeps its files and searches those places for what a soak
 * round left behind. SoakPlaces::of derives the folders from the process's command line and
 * environment, and the other functions take those paths and only read the disk. Leftovers are
 * recognised by staged name prefixes, by server blocks without a registered project and by journal
 * entries whose state is not final. Searches report findings as lines of text, so an empty list
 * means nothing was found, and a folder that does not exist adds nothing.
 */
#include "Workspace/Frame/Soak/SoakPlaces.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "FenmarlCore/Configuration/ConfigurationJournal.hpp"
#include "FenmarlCore/Persistence/StateStore.hpp"
#include "FenmarlWorks/Model/LaunchOptions.hpp"
#include "Platform/KernelFiles.hpp"

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;

// Compared with the state text saved in journal entries, so these must follow the product's
// wording: an entry with a reworded state would pass as final.
constexpr const char* preparedState = "Prepared";
constexpr const char* attentionPrefix = "Recovery requires attention.";
// A server block's file name is this prefix, the project's id in lower case and the suffix.
constexpr const char* blockPrefix = "fenmarl-works-";
constexpr const char* blockSuffix = ".conf";

// The NUL-separated strings of a /proc file (cmdline, environ).
std::vector<std::string> procStrings(pid_t pid, const std::string& file) {
    // A file that cannot be read counts as empty and gives no strings, which SoakPlaces::of turns
    // into its exception.
    const std::string whole = readKernelFile("/proc/" + std::to_string(pid) + "/" + file).value_or("");
    std::vector<std::string> strings;
    std::size_t begin = 0;
    // Each string ends at its NUL, so "a", NUL, "/r", NUL gives "a" and "/r". Empty arguments are
    // kept, which preserves the positions of those after them.
    for (std::size_t end; (end = whole.find('\0', begin)) != std::string::npos; begin = end + 1) {
        strings.push_back(whole.substr(begin, end - begin));
    }
    return strings;
}

std::string environmentValue(const std::vector<std::string>& environment, const std::string& name) {
    for (const std::string& entry : environment) {
        // The "=" is part of the match, so HOME does not pick up an entry such as HOMEBREW_PREFIX.
        if (entry.starts_with(name + "=")) {
            return entry.substr(name.size() + 1);
        }
    }
    return {};
}

bool staged(const std::string& name) {
    for (const std::string& prefix : stagedNamePrefixes()) {
        if (name.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

// Staged names below `folder`, to `depth` levels (0: no limit), not entering `skipped`; a staged
// folder is named once, not its contents.
void collectStaged(const fs::path& folder, int depth, const fs::path& skipped, std::vector<std::string>& found) {
    std::error_code error;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, error);
    // With an error code, a missing folder or a failed step ends the walk instead of throwing, and
    // what was found so far is kept.
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        const fs::directory_entry& entry = *walk;
        if (staged(entry.path().filename().string())) {
            found.push_back("staged " + std::string(entry.is_directory() ? "folder" : "file") + " left: " +
                            entry.path().string());
            walk.disable_recursion_pending();
            continue;
        }
        // Direct children have depth 0. With a limit of 3, entries at depth 2 are still checked by
        // name but not entered: home/Sites/x is seen, home/Sites/x/y is not.
        if ((depth > 0 && walk.depth() + 1 >= depth) || (!skipped.empty() && entry.path() == skipped) ||
            entry.is_symlink()) {
            walk.disable_recursion_pending();
        }
    }
}

// Server blocks of the product whose site is not in the preferences any more.
void collectUnregisteredBlocks(const SoakPlaces& places, std::vector<std::string>& found) {
    std::set<std::string> registered;
    try {
        for (const Project& project : StateStore(places.stateDirectory).load().projects) {
            registered.insert(blockPrefix + project.id.lowercaseText() + blockSuffix);
        }
    } catch (const std::exception& error) {
        // Without the list of registered sites every block would look like a leftover, so the
        // unreadable preferences are reported alone.
        found.push_back("the preferences could not be read: " + std::string(error.what()));
        return;
    }
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(places.nginxFolder + "/servers", error)) {
        const std::string name = entry.path().filename().string();
        // Other server blocks in the folder belong to the user or to Homebrew and are passed over.
        if (name.starts_with(blockPrefix) && name.ends_with(blockSuffix) && !registered.contains(name)) {
            found.push_back("server block of a removed site left: " + entry.path().string());
        }
    }
}

std::string journalFolder(const std::string& stateDirectory) {
    return stateDirectory + "/Configuration Journal";
}

} // namespace

SoakPlaces SoakPlaces::of(pid_t application) {
    const std::vector<std::string> arguments = procStrings(application, "cmdline");
    // The size is tested before the element is read. A process that has gone yields no strings and
    // fails here too.
    if (arguments.size() < 2 || arguments[1].empty() || arguments[1].front() != '/') {
        throw std::runtime_error("the application's command line names no platform root");
    }
    const std::vector<std::string> environment = procStrings(application, "environ");
    std::string data = environmentValue(environment, "XDG_DATA_HOME");
    // An unset or relative XDG_DATA_HOME falls back to the default below HOME, as the XDG base
    // directory rules ask.
    if (data.empty() || data.front() != '/') {
        data = environmentValue(environment, "HOME") + "/.local/share";
    }
    SoakPlaces places;
    places.root = arguments[1];
    places.stateDirectory = LaunchOptions::stateDirectory(arguments, data);
    places.nginxFolder = places.root + "/opt/homebrew/etc/nginx";
    places.scratch = fs::path(places.root).parent_path().string();
    return places;
}

const std::vector<std::string>& stagedNamePrefixes() {
    static const std::vector<std::string> prefixes{".fenmarl-works-", ".certificate-"};
    return prefixes;
}

std::vector<std::string> stagedLeftovers(const SoakPlaces& places) {
    std::vector<std::string> found;
    collectStaged(places.stateDirectory, 0, {}, found);
    collectStaged(places.nginxFolder, 0, {}, found);
    // The state directory and the Nginx folder were searched in full above; the prefix holds only kegs.
    std::vector<std::string> shallow;
    collectStaged(places.scratch, 3, fs::path(places.root) / "opt", shallow);
    for (const std::string& line : shallow) {
        // The state directory may lie below the scratch folder, so state/TLS/.certificate-1 turns
        // up in both searches. Comparing whole lines keeps it to one report.
        if (std::find(found.begin(), found.end(), line) == found.end()) {
            found.push_back(line);
        }
    }
    collectUnregisteredBlocks(places, found);
    return found;
}

std::vector<std::string> unfinishedJournalEntries(const std::string& stateDirectory) {
    std::vector<std::string> found;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(journalFolder(stateDirectory), error)) {
        const std::string name = entry.path().filename().string();
        if (!name.ends_with(".json")) {
            continue;
        }
        ConfigurationRecovery recovery;
        try {
            std::ifstream in(entry.path());
            // Text that is not JSON and JSON that does not fit the record both throw, and both are
            // reported under the file's name, as no id could be read.
            nlohmann::json::parse(in).get_to(recovery);
        } catch (const std::exception& problem) {
            found.push_back("journal entry " + name + " unreadable: " + problem.what());
            continue;
        }
        // "Prepared" must match exactly, while the attention text is matched as a prefix because
        // the reason follows it. Any other state counts as final.
        if (recovery.state == preparedState) {
            found.push_back("journal entry " + recovery.id.text() + " still " + preparedState + ": " +
                            recovery.description);
        } else if (recovery.state.starts_with(attentionPrefix)) {
            found.push_back("journal entry " + recovery.id.text() + " needs attention: " + recovery.description + " " +
                            recovery.state);
        }
    }
    return found;
}

std::size_t journalEntryCount(const std::string& stateDirectory) {
    std::size_t count = 0;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(journalFolder(stateDirectory), error)) {
        // Counts by extension without parsing, so unreadable entries are included.
        count += entry.path().extension() == ".json" ? 1 : 0;
    }
    return count;
}

} // namespace fenmarl::testing

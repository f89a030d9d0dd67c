// What the application settles at start-up: interrupted configuration changes, then the stages that
// killed writes left behind.

#include "FenmarlCore/Configuration/ApplyTransaction.hpp"
#include "FenmarlCore/Configuration/JournalRecovery.hpp"
#include "FenmarlCore/Configuration/OpenJournalEntries.hpp"
#include "FenmarlCore/Persistence/FileImage.hpp"
#include "FenmarlCore/Persistence/LeftoverStages.hpp"
#include "FenmarlCore/Persistence/PreferencesLock.hpp"

#include <exception>
#include <filesystem>
#include <system_error>

namespace fenmarl {

namespace {

std::string removedLine(std::size_t count) {
    return "Removed " + std::to_string(count) + (count == 1 ? " staged file" : " staged files") +
           " left by interrupted changes.";
}

// Whether a removal's aside copy may go once the journal is settled: not while its entry (named by the
// copy's ID) is open and may still put it back, nor while that entry cannot be read; where a closed
// entry names it, only while it holds that entry's backup, so that nothing else is lost with it, and
// not while that entry asks for attention, whose reason may point at the copy. Only the entries of the
// copies found are read, not the journal's history.
RemovalCopyFilter unneededRemovalCopies(const StateStore& store) {
    return [store](const std::string& path, const std::string& id) {
        const ConfigurationJournalFiles file = readConfigurationJournalFile(store, id + ".json");
        if (!file.unreadable.empty()) {
            return false;
        }
        if (file.entries.empty()) {
            return true;
        }
        const ConfigurationRecovery& entry = file.entries.front();
        if (entry.open || entry.state.starts_with(attentionState(""))) {
            return false;
        }
        try {
            const std::optional<FileImage> copy = FileImage::read(path);
            const std::optional<FileImage> backup = entry.backup ? FileImage::read(*entry.backup) : std::nullopt;
            return copy && backup && copy->data == backup->data;
        } catch (const std::exception&) {
            return false;
        }
    };
}

// The stages and aside copies that the settled journal no longer needs, by path.
std::vector<std::string> removeStages(const StateStore& store, const std::vector<RecoveryServer>& servers,
                                      const std::string& home, bool sweepJournal) {
    std::vector<std::string> folders{home, store.directory + "/Backups", configurationJournalStagesPath(store)};
    if (sweepJournal) {
        // Entries written before they were staged apart, or beside no record: their stages may still
        // stand among the entries.
        folders.push_back(store.directory + "/Configuration Journal");
    }
    std::vector<std::string> serverFolders;
    for (const RecoveryServer& server : servers) {
        const std::string main = std::filesystem::path(server.nginx.configuration).parent_path().string();
        folders.push_back(main);
        folders.push_back(main + "/servers");
        serverFolders.push_back(main + "/servers");
    }
    std::vector<std::string> removed = removeLeftoverStages(folders);
    const std::vector<std::string> copies = removeRemovalCopies(serverFolders, unneededRemovalCopies(store));
    removed.insert(removed.end(), copies.begin(), copies.end());
    std::error_code missing;
    if (std::filesystem::is_directory(store.directory, missing)) {
        // A preferences save does not take the operation lock: the state folder's stages are only
        // ours to remove while no save can be running. A save that keeps the lock leaves them for
        // the next start.
        try {
            const PreferencesLock held = PreferencesLock::acquire(store.preferencesLockPath());
            const std::vector<std::string> saves = removeLeftoverStages({store.directory});
            removed.insert(removed.end(), saves.begin(), saves.end());
        } catch (const std::exception&) {
        }
    }
    return removed;
}

} // namespace

std::vector<std::string> recoverInterruptedWork(const ProjectConfiguration& configuration,
                                                const std::vector<RecoveryServer>& servers, const std::string& home) {
    const StateStore& store = configuration.store;
    // The journal's own folder holds its whole history; only a journal the record does not account for
    // is listed for stages.
    const bool sweepJournal = !openJournalRecordTrusted(store);
    std::vector<std::string> lines = recoverConfigurationJournal(configuration, servers);

    std::vector<std::string> removed;
    try {
        removed = removeStages(store, servers, home, sweepJournal);
    } catch (const std::exception&) {
    }
    if (!removed.empty()) {
        lines.push_back(removedLine(removed.size()));
    }
    return lines;
}

} // namespace fenmarl

// What the application settles at start-up: interrupted configuration changes, then the stages that
// killed writes left behind.

#include "FenmarlCore/Configuration/ApplyTransaction.hpp"
#include "FenmarlCore/Configuration/JournalRecovery.hpp"
#include "FenmarlCore/Persistence/FileImage.hpp"
#include "FenmarlCore/Persistence/LeftoverStages.hpp"
#include "FenmarlCore/Persistence/PreferencesLock.hpp"

#include <exception>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

namespace fenmarl {

namespace {

std::string removedLine(std::size_t count) {
    return "Removed " + std::to_string(count) + (count == 1 ? " staged file" : " staged files") +
           " left by interrupted changes.";
}

// Whether a removal's aside copy may go once the journal is settled: not while an open entry may
// still put it back, nor while an unreadable one might (its name is the entry's ID); where a closed
// entry names it, only while it holds that entry's backup, so that nothing else is lost with it, and
// not while that entry asks for attention, whose reason may point at the copy.
RemovalCopyFilter unneededRemovalCopies(const StateStore& store) {
    const ConfigurationJournalFiles journal = readConfigurationJournal(store);
    std::set<std::string> claimed;
    std::map<std::string, ConfigurationRecovery> closed;
    for (const ConfigurationRecovery& entry : journal.entries) {
        if (entry.open || entry.state.starts_with(attentionState(""))) {
            claimed.insert(entry.id.text());
        } else {
            closed.emplace(entry.id.text(), entry);
        }
    }
    for (const UnreadableJournalEntry& unreadable : journal.unreadable) {
        if (unreadable.id) {
            claimed.insert(unreadable.id->text());
        }
    }
    return [claimed = std::move(claimed), closed = std::move(closed)](const std::string& path, const std::string& id) {
        if (claimed.contains(id)) {
            return false;
        }
        const auto entry = closed.find(id);
        if (entry == closed.end()) {
            return true;
        }
        try {
            const std::optional<FileImage> copy = FileImage::read(path);
            const std::optional<FileImage> backup =
                entry->second.backup ? FileImage::read(*entry->second.backup) : std::nullopt;
            return copy && backup && copy->data == backup->data;
        } catch (const std::exception&) {
            return false;
        }
    };
}

} // namespace

std::vector<std::string> recoverInterruptedWork(const ProjectConfiguration& configuration,
                                                const std::vector<RecoveryServer>& servers, const std::string& home) {
    std::vector<std::string> lines = recoverConfigurationJournal(configuration, servers);

    const StateStore& store = configuration.store;
    std::vector<std::string> folders{home, store.directory + "/Backups", store.directory + "/Configuration Journal"};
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
    if (!removed.empty()) {
        lines.push_back(removedLine(removed.size()));
    }
    return lines;
}

} // namespace fenmarl

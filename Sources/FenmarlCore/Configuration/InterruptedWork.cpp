// What the application settles at start-up: interrupted configuration changes, then the stages that
// killed writes left behind.

#include "FenmarlCore/Configuration/JournalRecovery.hpp"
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

} // namespace

std::vector<std::string> recoverInterruptedWork(const ProjectConfiguration& configuration,
                                                const std::vector<RecoveryServer>& servers, const std::string& home) {
    std::vector<std::string> lines = recoverConfigurationJournal(configuration, servers);

    const StateStore& store = configuration.store;
    std::vector<std::string> folders{home, store.directory + "/Backups", store.directory + "/Configuration Journal"};
    for (const RecoveryServer& server : servers) {
        const std::string main = std::filesystem::path(server.nginx.configuration).parent_path().string();
        folders.push_back(main);
        folders.push_back(main + "/servers");
    }
    std::vector<std::string> removed = removeLeftoverStages(folders);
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

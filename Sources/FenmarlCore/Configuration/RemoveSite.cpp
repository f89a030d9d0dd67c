#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Configuration/ApplyTransaction.hpp"
#include "FenmarlCore/Configuration/ConfigurationJournal.hpp"
#include "FenmarlCore/Configuration/JournalStates.hpp"
#include "FenmarlCore/Configuration/OpenJournalEntries.hpp"
#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"
#include "FenmarlCore/Configuration/SiteFiles.hpp"
#include "FenmarlCore/Persistence/FileImage.hpp"
#include "Platform/ListeningSockets.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <set>
#include <system_error>
#include <vector>

namespace fenmarl {

namespace {

constexpr const char* removalPrefix = ".fenmarl-works-removal-";
constexpr const char* removalDescription = "Remove the project-owned server block.";

constexpr const char* skippedState = "Removal skipped. ";

void deleteFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0) {
        throw FileImage::failure("Remove", path);
    }
}

// Whether one of the store's backups of the site file named `label` holds `bytes`.
bool backedUp(const StateStore& store, const std::string& label, const std::string& bytes) {
    const std::filesystem::path folder = std::filesystem::path(store.directory) / "Backups";
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        return false;
    }
    for (const auto& item : std::filesystem::directory_iterator(folder)) {
        if (item.path().filename().string().ends_with("-" + label)) {
            const std::optional<FileImage> backup = FileImage::read(item.path().string());
            if (backup && backup->data == bytes) {
                return true;
            }
        }
    }
    return false;
}

// The aside copies of removals of the site file whose journal entries cannot be read: once the site is
// unregistered and Nginx no longer serves it, nothing will put them back. Only a copy that is the site's
// own block and is kept by a backup goes; any other stays for the user, as does one that cannot be
// checked or deleted.
void dropStrandedCopies(const StateStore& store, const Project& project, const std::string& destination) {
    const std::filesystem::path path(destination);
    std::vector<UnreadableJournalEntry> stranding;
    try {
        stranding = unreadableEntriesConcerning(store, destination);
    } catch (const std::exception&) {
    }
    for (const UnreadableJournalEntry& unreadable : stranding) {
        if (!unreadable.id) {
            continue;
        }
        const std::string aside = path.parent_path().string() + "/" + removalPrefix + unreadable.id->text();
        try {
            const std::optional<FileImage> copy = FileImage::read(aside);
            if (!copy) {
                continue;
            }
            requireOwnedCandidate(copy->data, project);
            if (backedUp(store, path.filename().string(), copy->data)) {
                FileImage::assertUnchanged(aside, *copy);
                deleteFile(aside);
            }
        } catch (const std::exception&) {
        }
    }
}

} // namespace

void ProjectConfiguration::afterProvenChange(const Project& project, const std::string& destination) const noexcept {
    try {
        dropStrandedCopies(store, project, destination);
        settleUnreadableJournalEntries(store, std::filesystem::path(destination).filename().string());
    } catch (const std::exception&) {
    }
}

void ProjectConfiguration::moveWithoutReplacing(const std::string& source, const std::string& destination) {
    // Exclusive by the kernel: whatever appeared at the destination in the meantime is never replaced,
    // and a file system that cannot promise that makes the move fail rather than fall back.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0) {
        throw FileImage::failure("Move", source);
    }
}

std::vector<Project> ProjectConfiguration::servedWithoutBlock(const Project& project, const std::string& destination,
                                                              std::optional<int> nginxPID,
                                                              const ReloadAction& reload) const {
    if (!reload) {
        return {};
    }
    std::set<int> ports{project.httpPort};
    if (nginxPID && !unreadableEntriesConcerning(store, destination).empty()) {
        const std::set<int> listening = loopbackPortsHeldBy(*nginxPID);
        ports.insert(listening.begin(), listening.end());
    }
    std::vector<Project> served;
    for (const int port : ports) {
        Project there = project;
        there.httpPort = port;
        if (servesNamedProject(there)) {
            served.push_back(std::move(there));
        }
    }
    return served;
}

void ProjectConfiguration::stopServing(const std::vector<Project>& served, const NginxContext& nginx,
                                       const std::string& base, const ReloadAction& reload) const {
    validate(nginx, base, std::nullopt);
    reload();
    for (const Project& there : served) {
        waitForRemoval(there);
    }
}

std::optional<ConfigurationRecovery>
ProjectConfiguration::removeWithoutBlock(const Project& project, const SiteConfigurationFiles& files,
                                         const NginxContext& nginx, std::optional<int> nginxPID,
                                         const ReloadAction& reload, const std::function<void()>& unregister) const {
    assertCurrent(files, nginx, std::nullopt);
    // No file, yet Nginx may still serve the block: a removal cut short after its move and before its
    // reload, whose journal entry cannot be read, left it loaded, perhaps at a port the site has since
    // left. The site goes only once it is served nowhere.
    const std::vector<Project> served = servedWithoutBlock(project, files.destination, nginxPID, reload);
    if (served.empty()) {
        unregister();
        if (reload) {
            // Nginx was asked at every address the site had and serves it at none.
            afterProvenChange(project, files.destination);
        } else {
            dropStrandedCopies(store, project, files.destination);
        }
        return std::nullopt;
    }
    ConfigurationRecovery entry{Uuid::random(),
                                files.destination,
                                files.base,
                                std::nullopt,
                                removalDescription,
                                preparedState,
                                std::chrono::system_clock::now()};
    entry.change = JournalChange::removal;
    entry.project = project.id;
    entry.open = true;
    save(entry);
    try {
        stopServing(served, nginx, files.base, reload);
        entry.state = removedWithoutBlockState;
        save(entry);
        unregister();
    } catch (const std::exception& error) {
        // Nothing was moved: Nginx serves the site as it did, and the registration stays.
        entry.state = skippedState + std::string(error.what());
        entry.open = false;
        try {
            save(entry);
        } catch (const std::exception&) {
        }
        throw;
    }
    afterProvenChange(project, files.destination);
    closeStanding(entry);
    return entry;
}

std::optional<ConfigurationRecovery> ProjectConfiguration::remove(const Project& project, const NginxContext& nginx,
                                                                  std::optional<int> nginxPID,
                                                                  const ReloadAction& reload,
                                                                  const CommitAction& unregister) const {
    const SiteConfigurationFiles files = configurationFiles(project, nginx);
    settleBeforeChange(files.destination, nginx, reload, nginxPID);
    const auto announce = [this](TransactionStep step) {
        if (observer) {
            observer(step);
        }
    };
    const auto runUnregister = [&] {
        announce(TransactionStep::commit);
        if (unregister) {
            unregister();
        }
    };
    if (!files.original) {
        return removeWithoutBlock(project, files, nginx, nginxPID, reload, runUnregister);
    }
    const FileImage& block = *files.original;
    const std::filesystem::path destination(files.destination);
    const Uuid id = Uuid::random();
    // Hidden and in the same directory: the servers include never takes it in, and the move is one
    // rename on one file system.
    const std::string asidePath = destination.parent_path().string() + "/" + removalPrefix + id.text();

    // Nginx must accept its configuration without the block before anything is written.
    validateStaged(files, nginx, std::nullopt, std::nullopt);
    announce(TransactionStep::backup);
    const std::string backup = store.backup(block.data, destination.filename().string());
    ConfigurationRecovery entry{id,
                                files.destination,
                                files.base,
                                backup,
                                removalDescription,
                                preparedState,
                                std::chrono::system_clock::now(),
                                asidePath};
    // Enough for the next start to finish or undo the removal when this process does not live to.
    entry.change = JournalChange::removal;
    entry.project = project.id;
    entry.open = true;
    announce(TransactionStep::journalPrepared);
    save(entry);
    const auto closeOrIgnore = [this, &entry] {
        // The closing state of a failure: the error the user sees matters more than the entry. An entry
        // left open is settled again at the next start.
        entry.open = false;
        try {
            save(entry);
        } catch (const std::exception&) {
        }
    };
    // Only a site Nginx answered before can be proved gone afterwards, and answering again after an undo.
    const bool servedBefore = reload && servesNamedProject(project);

    try {
        assertCurrent(files, nginx, block);
        announce(TransactionStep::replace);
        moveWithoutReplacing(files.destination, asidePath);
    } catch (const std::exception& error) {
        entry.state = skippedState + std::string(error.what());
        closeOrIgnore();
        throw;
    }

    // From here on the block lives only under the aside name, so every failure moves it back.
    try {
        announce(TransactionStep::validateLive);
        validate(nginx, files.base, std::nullopt);
        assertCurrent(files, nginx, std::nullopt);
        if (reload) {
            announce(TransactionStep::reload);
            reload();
            if (servedBefore) {
                announce(TransactionStep::waitForRemoval);
                waitForRemoval(project);
                entry.state = removedVerifiedState;
            } else {
                entry.state = removedRequestedState;
            }
        } else {
            entry.state = removedStoppedState;
        }
        announce(TransactionStep::journalApplied);
        save(entry);
        // Last: the block comes back even now, although Nginx has already dropped it.
        runUnregister();
    } catch (const std::exception& error) {
        const std::string failure = error.what();
        try {
            announce(TransactionStep::restoreCheck);
            FileImage::assertUnchanged(asidePath, block);
            announce(TransactionStep::restoreWrite);
            moveWithoutReplacing(asidePath, files.destination);
            announce(TransactionStep::restoreValidate);
            validate(nginx, files.base, std::nullopt);
            if (reload) {
                announce(TransactionStep::restoreReload);
                reload();
                if (servedBefore) {
                    announce(TransactionStep::restoreWait);
                    waitForReload(project);
                }
            }
        } catch (const std::exception& undoError) {
            const std::string cause = std::string(undoError.what()) + " Backup: " + backup + ".";
            entry.state = attentionState(cause);
            closeOrIgnore();
            throw FenmarlError(attentionMessage(failure, cause, entry.id));
        }
        entry.state = restoredState;
        closeOrIgnore();
        throw FenmarlError(restoredMessage(failure, entry.id));
    }

    // The registration is gone and Nginx no longer has the block: a copy that cannot be verified or
    // deleted is only reported, the backup holds the same bytes.
    try {
        FileImage::assertUnchanged(asidePath, block);
        deleteFile(asidePath);
    } catch (const std::exception&) {
        entry.state += copyRemainsSuffix + asidePath;
    }
    if (servedBefore) {
        afterProvenChange(project, files.destination);
    }
    // The removal stands; an entry that stays open is only closed by the next start, and the result
    // says so rather than claiming a finished journal.
    closeStanding(entry);
    return entry;
}

} // namespace fenmarl

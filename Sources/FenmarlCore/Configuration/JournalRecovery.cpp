#include "FenmarlCore/Configuration/JournalRecovery.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Configuration/ApplyTransaction.hpp"
#include "FenmarlCore/Configuration/JournalStates.hpp"
#include "FenmarlCore/Configuration/NginxGeneration.hpp"
#include "FenmarlCore/Configuration/RecoveryPaths.hpp"
#include "FenmarlCore/Persistence/FileImage.hpp"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <iterator>
#include <string_view>

namespace fenmarl {

namespace {

constexpr std::uint16_t siteFileMode = 0644;
constexpr const char* unrecorded = "The journal entry does not record its change.";
constexpr const char* unregisteredSite = "The site of this change is no longer registered.";

std::string changedOutside(const std::string& path) {
    return "The file changed outside Kestrow. Review it again at " + path + ".";
}

// The bytes of the file the entry replaced; none when there was none.
std::optional<std::string> previousBytes(const ConfigurationRecovery& entry) {
    if (!entry.backup) {
        return std::nullopt;
    }
    const std::optional<FileImage> backup = FileImage::read(*entry.backup);
    if (!backup) {
        throw FenmarlError("The backup of the previous file is missing at " + *entry.backup + ".");
    }
    return backup->data;
}

bool holdsCandidate(const std::optional<FileImage>& live, const ConfigurationRecovery& entry) {
    return live && entry.candidateDigest && candidateDigest(live->data) == *entry.candidateDigest;
}

// The site as registered now; none when it is no longer registered.
std::optional<Project> registered(const StateStore& store, const std::optional<Uuid>& id) {
    if (!id) {
        return std::nullopt;
    }
    const std::vector<Project> projects = store.load().projects;
    const auto found =
        std::find_if(projects.begin(), projects.end(), [&](const Project& each) { return each.id == *id; });
    return found == projects.end() ? std::nullopt : std::optional<Project>(*found);
}

// The registration the committed change would have left; each edit only where it is still missing,
// so that a commit that already ran is not made twice.
void saveRegistration(const StateStore& store, const ConfigurationRecovery& entry) {
    std::optional<Project> site = registered(store, entry.project);
    if (!site) {
        return;
    }
    if (entry.change == JournalChange::portChange && entry.port && site->httpPort != *entry.port) {
        store.changeProjectPort(*site, *entry.port);
        site = registered(store, entry.project);
    }
    if (site && entry.https && !site->https) {
        store.enableProjectHTTPS(*site);
        site = registered(store, entry.project);
    }
    if (site && site->configurationPending.value_or(false)) {
        store.completeProjectConfiguration(*site);
    }
}

void unlinkFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0) {
        throw FileImage::failure("Remove", path);
    }
}

// The states a transaction journals once its change is proven live (or validated with the service
// stopped), before its commit runs.
bool liveState(const ConfigurationRecovery& entry) {
    static constexpr std::string_view applied[] = {appliedReloadedState, appliedStoppedState};
    static constexpr std::string_view removed[] = {removedStoppedState, removedRequestedState, removedVerifiedState,
                                                   removedWithoutBlockState};
    const auto among = [&](const auto& states) {
        return std::find(std::begin(states), std::end(states), entry.state) != std::end(states);
    };
    return entry.change == JournalChange::removal ? among(removed) : among(applied);
}

// The change was live and its commit had run, or had nothing left to do, when the process died: only
// the closing save is missing.
bool alreadyMade(const StateStore& store, const ConfigurationRecovery& entry) {
    if (!liveState(entry)) {
        return false;
    }
    const std::optional<Project> site = registered(store, entry.project);
    if (entry.change == JournalChange::removal) {
        return !site;
    }
    return site && !site->configurationPending.value_or(false) && (!entry.port || site->httpPort == *entry.port) &&
           (!entry.https || site->https);
}

// Deletes a removal's aside copy while it is still the block that was removed; one that cannot be
// deleted is only reported, the backup holds the same bytes.
void dropAsideCopy(ConfigurationRecovery& entry) {
    try {
        const std::optional<FileImage> aside =
            entry.stagedPath ? FileImage::read(*entry.stagedPath) : std::optional<FileImage>();
        if (aside) {
            if (aside->data != previousBytes(entry)) {
                throw FenmarlError(changedOutside(*entry.stagedPath));
            }
            unlinkFile(*entry.stagedPath);
        }
    } catch (const std::exception&) {
        entry.state += copyRemainsSuffix + *entry.stagedPath;
    }
}

enum class Outcome { made, finished, undone };

std::string recoveryLine(const ConfigurationRecovery& entry, Outcome outcome, const std::string& undoCause) {
    const std::string tail = "Journal " + entry.id.text() + ".";
    if (outcome == Outcome::made) {
        return "Closed the journal entry of a change already made: " + entry.description + " " + tail;
    }
    if (outcome == Outcome::finished) {
        return "Finished an interrupted change: " + entry.description + " " + tail;
    }
    if (entry.state.starts_with(restoredAfterInterruption)) {
        return "Undid an interrupted change: " + entry.description + " " + (undoCause.empty() ? "" : undoCause + " ") +
               tail;
    }
    return "An interrupted change needs attention: " + entry.description + " " + entry.state + " " + tail;
}

std::string outsideLine(const ConfigurationRecovery& entry, const std::string& path) {
    return "An interrupted change names a file outside the folders it may change, so it was left alone: " +
           entry.description + " " + path + " Journal " + entry.id.text() + ".";
}

std::string unreadableLine(const UnreadableJournalEntry& unreadable) {
    return "A configuration journal entry could not be read, so its change was neither finished nor undone: " +
           unreadable.file +
           (unreadable.path ? " (site file " + *unreadable.path + ")."
                            : " (the site file it concerns is not legible).");
}

} // namespace

void ProjectConfiguration::reloadProven(const ReloadAction& reload, std::optional<int> nginxPID) const {
    if (!reload) {
        return;
    }
    // The health location answers for the block from before as well, and a master that died leaves its
    // workers serving: only the master's new generation shows that the files now live were read. Without
    // a master to watch nothing can show it, and the reload counts as failed, as in the transaction.
    const NginxGeneration generation = NginxGeneration::before(nginxPID);
    reload();
    waitForNewGeneration(generation, pause);
}

void ProjectConfiguration::finishInterrupted(ConfigurationRecovery& entry, const NginxContext& nginx,
                                             const ReloadAction& reload, std::optional<int> nginxPID) const {
    std::optional<Project> site = registered(store, entry.project);
    if (!site && entry.change != JournalChange::removal) {
        // Someone removed the site meanwhile: its block must not stay served for no registered site.
        throw FenmarlError(unregisteredSite);
    }
    if (entry.change != JournalChange::removal) {
        // The site as the change checked it before it wrote: its folders may have gone since, and a block
        // the change itself would now refuse is not put into service.
        site->httpPort = entry.port.value_or(site->httpPort);
        validate(*site);
    }
    validate(nginx, entry.basePath, std::nullopt);
    reloadProven(reload, nginxPID);
    if (entry.change == JournalChange::removal) {
        if (site) {
            if (reload) {
                waitForRemoval(*site);
            }
            store.removeProject(*site);
        }
        entry.state = finishedAfterInterruption;
        dropAsideCopy(entry);
        return;
    }
    if (reload) {
        waitForReload(*site);
    }
    saveRegistration(store, entry);
    entry.state = finishedAfterInterruption;
}

void ProjectConfiguration::restoreInterrupted(ConfigurationRecovery& entry, const NginxContext& nginx,
                                              const ReloadAction& reload, std::optional<int> nginxPID) const {
    const std::optional<FileImage> live = FileImage::read(entry.path);
    const std::optional<std::string> previous = previousBytes(entry);
    if (entry.change == JournalChange::removal) {
        if (!live) {
            const std::optional<FileImage> aside =
                entry.stagedPath ? FileImage::read(*entry.stagedPath) : std::optional<FileImage>();
            if (!aside || !previous || aside->data != *previous) {
                throw FenmarlError("The removed block is not where the removal put it. Backup: " +
                                   entry.backup.value_or(entry.path) + ".");
            }
            moveWithoutReplacing(*entry.stagedPath, entry.path);
        }
    } else if (holdsCandidate(live, entry)) {
        if (previous) {
            FileImage::write(*previous, entry.path, live, siteFileMode);
        } else {
            unlinkFile(entry.path);
        }
    } else if (live ? !previous || live->data != *previous : previous.has_value()) {
        // Neither what the change wrote nor what it replaced: someone else's file now.
        throw FenmarlError(changedOutside(entry.path));
    }
    validate(nginx, entry.basePath, std::nullopt);
    reloadProven(reload, nginxPID);
    entry.state = restoredAfterInterruption;
}

std::string ProjectConfiguration::settle(ConfigurationRecovery entry, const NginxContext& nginx,
                                         const ReloadAction& reload, std::optional<int> nginxPID) const {
    if (const std::optional<std::string> outside = pathOutsideChange(entry, nginx, store)) {
        // Not a file any change of ours writes: whoever wrote the entry, it is not ours to act on.
        return outsideLine(entry, *outside);
    }
    Outcome outcome = Outcome::undone;
    std::string undoCause;
    try {
        if (!entry.change) {
            throw FenmarlError(unrecorded);
        }
        // The change is finished only when the live file is what it installed (for a removal: no
        // block) and Nginx accepts it; anything else puts the previous file back.
        const std::optional<FileImage> live = FileImage::read(entry.path);
        const bool installed = entry.change == JournalChange::removal ? !live : holdsCandidate(live, entry);
        if (installed && alreadyMade(store, entry)) {
            // Only the closing save is missing; a removal's aside copy may be left as well.
            if (entry.change == JournalChange::removal) {
                dropAsideCopy(entry);
            }
            outcome = Outcome::made;
        } else if (installed) {
            try {
                finishInterrupted(entry, nginx, reload, nginxPID);
                outcome = Outcome::finished;
            } catch (const std::exception& error) {
                undoCause = error.what();
            }
        }
        if (outcome == Outcome::undone) {
            restoreInterrupted(entry, nginx, reload, nginxPID);
        }
    } catch (const std::exception& error) {
        entry.state = attentionState(error.what());
    }
    entry.open = false;
    save(entry);
    return recoveryLine(entry, outcome, undoCause);
}

void ProjectConfiguration::settleBeforeChange(const std::string& path, const NginxContext& nginx,
                                              const ReloadAction& reload, std::optional<int> nginxPID) const {
    for (const ConfigurationRecovery& entry : configurationJournal(store)) {
        if (entry.open && entry.path == path) {
            // The files and the registration the caller reviewed may have just changed: the change is
            // refused with what was settled, to be reviewed and made again.
            throw FenmarlError(settle(entry, nginx, reload, nginxPID));
        }
    }
}

std::vector<std::string> recoverConfigurationJournal(const ProjectConfiguration& configuration,
                                                     const std::vector<RecoveryServer>& servers) {
    ConfigurationJournalFiles journal;
    try {
        journal = readConfigurationJournal(configuration.store);
    } catch (const std::exception& error) {
        return {"The configuration journal could not be read: " + std::string(error.what())};
    }
    std::vector<std::string> lines;
    if (journal.recordSetAside) {
        lines.push_back("The record of open journal entries was not a file that could be read, so it was set "
                        "aside at " +
                        *journal.recordSetAside + " and rebuilt from the whole journal.");
    }
    for (const UnreadableJournalEntry& unreadable : journal.unreadable) {
        lines.push_back(unreadableLine(unreadable));
    }
    std::vector<ConfigurationRecovery>& entries = journal.entries;
    // Oldest first, as they were made.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ConfigurationRecovery& a, const ConfigurationRecovery& b) { return a.created < b.created; });
    for (const ConfigurationRecovery& entry : entries) {
        if (!entry.open) {
            continue;
        }
        const auto server = std::find_if(servers.begin(), servers.end(), [&](const RecoveryServer& each) {
            return each.nginx.configuration == entry.basePath;
        });
        if (server == servers.end()) {
            lines.push_back("An interrupted change waits for its Nginx installation: " + entry.description +
                            " Journal " + entry.id.text() + ".");
            continue;
        }
        try {
            lines.push_back(configuration.settle(entry, server->nginx, server->reload, server->nginxPID));
        } catch (const std::exception& error) {
            // The closed entry could not be written (a full disk, say): it stays open for the next start.
            lines.push_back("An interrupted change could not be settled: " + entry.description + " " +
                            error.what() + " Journal " + entry.id.text() + ".");
        }
    }
    return lines;
}

} // namespace fenmarl

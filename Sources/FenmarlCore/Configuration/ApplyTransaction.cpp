#include "FenmarlCore/Configuration/ApplyTransaction.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Configuration/ConfigurationJournal.hpp"
#include "FenmarlCore/Configuration/JournalStates.hpp"
#include "FenmarlCore/Configuration/NginxContext.hpp"
#include "FenmarlCore/Configuration/NginxGeneration.hpp"
#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"
#include "FenmarlCore/LocalHTTPPort.hpp"
#include "FenmarlCore/LocalTLS/LocalTLS.hpp"
#include "FenmarlCore/Persistence/FileImage.hpp"

#include <unistd.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <system_error>

namespace fenmarl {

namespace {

constexpr const char* unownedCandidate = "Keep the project ownership marker on line 1 and the file under 500 KB.";
constexpr const char* candidatePrefix = ".fenmarl-works-candidate-";
constexpr std::uint16_t candidateMode = 0600;
constexpr std::uint16_t siteFileMode = 0644;

constexpr const char* skippedState = "Apply skipped. ";
constexpr const char* attentionPrefix = "Recovery requires attention. ";
constexpr const char* unclosedSuffix = ". Its journal entry could not be closed: ";

// Removes the staged candidate however the transaction ends; a file that cannot be removed is left,
// since nothing includes a hidden name.
class StagedCandidate {
public:
    explicit StagedCandidate(std::string path) : path_(std::move(path)) {}
    ~StagedCandidate() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    StagedCandidate(const StagedCandidate&) = delete;
    StagedCandidate& operator=(const StagedCandidate&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The live file's image, provided it holds exactly the candidate's bytes; otherwise FileImage's
// changed-outside sentence (or its read sentences). It is the snapshot right after the replacement,
// and it stands in for that snapshot in the restore when taking it failed: the bytes written are then
// all that is known for certain, so the file's identity is taken as found.
FileImage installedImage(const std::string& path, const std::string& candidate) {
    FileImage expected = FileImage::read(path).value_or(FileImage{});
    expected.data = candidate;
    FileImage::assertUnchanged(path, expected);
    return expected;
}

// Callers end the state with a period of their own.
std::string withoutFinalPeriod(std::string text) {
    if (text.ends_with('.')) {
        text.pop_back();
    }
    return text;
}

void removeSiteFile(const std::string& path) {
    if (::unlink(path.c_str()) != 0) {
        throw FileImage::failure("Remove", path);
    }
}

} // namespace

void requireOwnedCandidate(std::string_view candidate, const Project& project) {
    const std::string marker = "# Fenmarl Works project " + project.id.text() + "\n";
    if (!candidate.starts_with(marker) || candidate.size() >= candidateSizeLimit) {
        throw FenmarlError(unownedCandidate);
    }
}

std::string applyDescription(const ConfigurationDraft& draft, const std::optional<Project>& previousAddress) {
    if (previousAddress) {
        return "Change HTTP port from " + std::to_string(previousAddress->httpPort) + " to " +
               std::to_string(draft.project.httpPort) + ".";
    }
    return draft.summary();
}

std::string restoredMessage(std::string_view failure, const Uuid& entry) {
    return std::string(failure) + " " + restoredState + ". Journal " + entry.text() + ".";
}

std::string attentionState(std::string_view restoreFailure) {
    return attentionPrefix + std::string(restoreFailure);
}

std::string attentionMessage(std::string_view failure, std::string_view restoreFailure, const Uuid& entry) {
    return std::string(failure) + " " + attentionState(restoreFailure) + " Journal " + entry.text() + ".";
}

void ProjectConfiguration::closeStanding(ConfigurationRecovery& entry) const {
    entry.open = false;
    try {
        save(entry);
    } catch (const std::exception& error) {
        entry.open = true;
        entry.state += unclosedSuffix + withoutFinalPeriod(error.what());
    }
}

ConfigurationRecovery ProjectConfiguration::apply(const std::string& candidate, const ConfigurationDraft& draft,
                                                  const NginxContext& nginx, std::optional<int> nginxPID,
                                                  const ReloadAction& reload, const CommitAction& commit) const {
    return apply(candidate, draft, nginx, nginxPID, reload, std::nullopt, commit);
}

ConfigurationRecovery ProjectConfiguration::apply(const std::string& candidate, const ConfigurationDraft& draft,
                                                  const NginxContext& nginx, std::optional<int> nginxPID,
                                                  const ReloadAction& reload,
                                                  const std::optional<Project>& previousAddress,
                                                  const CommitAction& commit) const {
    const Project& site = draft.project;
    const SiteConfigurationFiles& files = draft.files;
    const std::string& destination = files.destination;
    const std::optional<FileImage>& previous = files.original;
    // Nginx only warns about a server name that another server already has on the same port, so the name
    // check is asked for where the site moves to another port or shares the TLS listener with every other
    // HTTPS site; on a plain apply a shadowed block fails the health wait instead.
    const std::optional<Project> checkingSite =
        previousAddress || draft.tls ? std::optional<Project>(site) : std::nullopt;
    const auto announce = [this](TransactionStep step) {
        if (observer) {
            observer(step);
        }
    };

    // Checks before anything is written.
    settleBeforeChange(destination, nginx, reload, nginxPID);
    requireOwnedCandidate(candidate, site);
    validateServerBlock(candidate, draft);
    LocalHTTPPort::requireUnprivilegedAccess(site.httpPort);
    // Before anything that can listen on the candidate's ports: the staged proof's `nginx -t` binds and
    // listens on every listener of the candidate while it runs, and a check beside it would take that
    // listener for another program's and refuse a free port.
    checkPort(site.httpPort, nginxPID);
    if (draft.tls) {
        checkPort(LocalTLS::upstreamPort, nginxPID, PortRole::https);
    }
    assertCurrent(files, nginx, previous);

    // Staging and proof, in the servers directory itself so that the candidate's relative paths resolve as
    // they will live; the hidden name keeps it out of the include.
    const std::filesystem::path destinationPath(destination);
    const std::string stagedPath =
        destinationPath.parent_path().string() + "/" + candidatePrefix + Uuid::random().text();
    FileImage::create(candidate, stagedPath, candidateMode);
    const StagedCandidate staged(stagedPath);
    validateStaged(files, nginx, staged.path(), checkingSite);
    assertCurrent(files, nginx, previous);

    std::optional<std::string> backup;
    if (previous) {
        announce(TransactionStep::backup);
        backup = store.backup(previous->data, destinationPath.filename().string());
    }
    ConfigurationRecovery entry{Uuid::random(),
                                destination,
                                files.base,
                                backup,
                                applyDescription(draft, previousAddress),
                                preparedState,
                                std::chrono::system_clock::now(),
                                std::nullopt};
    // Enough for the next start to finish or undo the change when this process does not live to.
    entry.change = previousAddress ? JournalChange::portChange : JournalChange::apply;
    entry.project = site.id;
    entry.port = site.httpPort;
    entry.https = site.https;
    entry.candidateDigest = candidateDigest(candidate);
    entry.open = true;
    announce(TransactionStep::journalPrepared);
    save(entry);
    const auto closeOrIgnore = [this, &entry] {
        // The closing state: the error the user sees, or the change committed, matters more than the
        // entry. An entry left open is settled again at the next start.
        entry.open = false;
        try {
            save(entry);
        } catch (const std::exception&) {
        }
    };
    // Only a port change asks whether the old address answers, so that a restore can wait for it again.
    const bool servedBefore = previousAddress && reload && servesNamedProject(*previousAddress);

    // Replacement.
    assertCurrent(files, nginx, previous);
    try {
        announce(TransactionStep::replace);
        FileImage::write(candidate, destination, previous, siteFileMode);
    } catch (const std::exception& error) {
        entry.state = skippedState + std::string(error.what());
        closeOrIgnore();
        throw;
    }

    // Going live. From here on the live file holds the candidate, so every failure restores, the
    // snapshot's included: a candidate left live unvalidated and unreloaded would be a state the journal's
    // "Prepared" does not describe.
    std::optional<FileImage> installed;
    try {
        announce(TransactionStep::snapshot);
        installed = installedImage(destination, candidate);

        announce(TransactionStep::validateLive);
        validate(nginx, files.base, checkingSite);
        if (reload) {
            // The health location cannot tell an edited block from the one before it, so the reload is
            // proven by the Nginx processes themselves first.
            const NginxGeneration generation = NginxGeneration::before(nginxPID);
            announce(TransactionStep::reload);
            reload();
            announce(TransactionStep::waitForReload);
            waitForNewGeneration(generation, pause);
            waitForReload(site);
            if (draft.tls) {
                announce(TransactionStep::waitForTLSReload);
                waitForTLSReload(site, *draft.tls);
            }
            if (previousAddress) {
                announce(TransactionStep::waitForRemoval);
                waitForRemoval(*previousAddress);
            }
            entry.state = appliedReloadedState;
        } else {
            entry.state = appliedStoppedState;
        }
        announce(TransactionStep::journalApplied);
        save(entry);

        announce(TransactionStep::commit);
        if (commit) {
            commit();
        }
    } catch (const std::exception& error) {
        const std::string failure = error.what();
        try {
            announce(TransactionStep::restoreCheck);
            const FileImage live = installed ? *installed : installedImage(destination, candidate);
            FileImage::assertUnchanged(destination, live);
            announce(TransactionStep::restoreWrite);
            if (previous) {
                FileImage::write(previous->data, destination, live, siteFileMode);
            } else {
                removeSiteFile(destination);
            }
            announce(TransactionStep::restoreValidate);
            validate(nginx, files.base, std::nullopt);
            if (reload) {
                announce(TransactionStep::restoreReload);
                reload();
                if (servedBefore) {
                    announce(TransactionStep::restoreWait);
                    waitForReload(*previousAddress);
                }
            }
        } catch (const std::exception& restoreError) {
            entry.state = attentionState(restoreError.what());
            closeOrIgnore();
            throw FenmarlError(attentionMessage(failure, restoreError.what(), entry.id));
        }
        entry.state = restoredState;
        closeOrIgnore();
        throw FenmarlError(restoredMessage(failure, entry.id));
    }
    if (entry.state == appliedReloadedState) {
        afterProvenChange(site, destination);
    }
    // The change is live and committed, so it stands; an entry that stays open is only closed by the
    // next start, and the result says so rather than claiming a finished journal.
    closeStanding(entry);
    return entry;
}

} // namespace fenmarl

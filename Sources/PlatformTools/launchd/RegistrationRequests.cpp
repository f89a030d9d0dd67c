// Registrations an unprivileged user asks for in the system domain. Root runs what they name, so a
// user may file exactly one thing: a helper of an application bundle that root alone can change,
// named by the bundle's own property list <bundle>.app/Contents/Library/LaunchDaemons/<label>.plist
// (see Platform/BundledHelper). The supervisor reads that list itself, with the user's rights,
// resolves its BundleProgram and keeps the installed form under its state folder, as one filing of
// that account, with the label disabled: no byte of it is the user's choice, and nothing runs until
// an administrator approves that filing with `launchctl enable system/<label>`, which installs and
// loads exactly that copy after checking it again against the bundle. Filings of one label by
// different accounts wait side by side: approving one leaves the others waiting, and however often
// one account files again, it never blocks another's.

#include "Supervisor.hpp"

#include "BorrowedRights.hpp"
#include "CopyDigest.hpp"
#include "RootOnlyProgram.hpp"

#include "Platform/Authorization.hpp"
#include "Platform/BundledHelper.hpp"
#include "Platform/DurableFile.hpp"
#include "Platform/PeerProcess.hpp"
#include "Platform/PlatformPaths.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace fenmarl::launchd {

namespace {

// Requests one domain may hold awaiting approval: each keeps a property list on disk. One user holds
// at most a few of them, so that the others can always file theirs.
constexpr std::size_t maxPendingRegistrations = 16;
constexpr std::size_t maxPendingRegistrationsPerUser = 4;

const Domain systemDomain{DomainKind::system, 0};

ControlReply failure(int code, const std::string& message) {
    return {code, "", message + "\n"};
}

ControlReply refused(const std::string& reason) {
    return failure(status::notPermitted, "Not privileged to bootstrap in system: " + reason + ".");
}

bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

std::vector<std::string> propertyListNames(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* directory = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(directory)) {
            const std::string name = entry->d_name;
            if (name.size() > 6 && name.front() != '.' && name.compare(name.size() - 6, 6, ".plist") == 0) {
                names.push_back(name);
            }
        }
        ::closedir(directory);
    }
    return names;
}

// The stored copy about to be approved, checked again as the helper it was filed as: its program
// still that of a bundle's helper under the same rules, and the bundle still holding this very list.
void requireStillBundledHelper(const std::string& bytes, const JobDefinition& definition) {
    const auto bundle = definition.program ? bundleOfProgram(*definition.program) : std::nullopt;
    if (!bundle) {
        throw LoadError("the stored copy does not name a program in an application bundle's Contents/MacOS");
    }
    BundledHelper helper;
    try {
        helper = readBundledHelper(*bundle, definition.label + ".plist");
    } catch (const BundledHelperError& error) {
        throw LoadError(error.what());
    }
    if (helper.installedForm != bytes) {
        throw LoadError("the application bundle's property list has changed since the registration was filed; "
                        "it must be filed again");
    }
}

std::string bundleLayout() {
    return "<bundle>.app/Contents/Library/LaunchDaemons/<label>.plist";
}

// Writes `bytes` as `path` (mode 0644) by a rename from a staged file beside it.
void writeCopy(const std::string& folder, const std::string& path, const std::string& bytes) {
    if (const int error = replaceFileDurably(folder + "/.request-XXXXXX", path, bytes, 0644)) {
        throw LoadError(std::string("the copy cannot be stored: ") + std::strerror(error));
    }
}

} // namespace

bool Supervisor::awaitsApproval(const ControlRequest& request, const ucred& peer) const {
    return privileged_ && peer.uid != 0 && request.verb == Verb::bootstrap && request.domain.kind == DomainKind::system;
}

std::string Supervisor::systemFolder() const {
    return options_.root + "/Library/LaunchDaemons";
}

std::string Supervisor::pendingFolder() const {
    return stateFolder_ + "/pending";
}

std::string Supervisor::pendingPath(const PendingFiling& filing) const {
    return pendingFolder() + "/" + filing.fileName();
}

namespace {

std::string nameAndUid(uid_t uid) {
    const auto account = accountWithId(uid);
    return (account ? account->name : std::to_string(uid)) + " (uid " + std::to_string(uid) + ")";
}

} // namespace

std::string Supervisor::filerText(uid_t uid) const {
    const PeerAccount account = accounts_.ofUid(uid);
    if (account.uid == PeerAccount::noAccount || account.uid == uid) {
        return nameAndUid(uid);
    }
    return nameAndUid(account.uid) + " from its subordinate id (uid " + std::to_string(uid) + ")";
}

bool Supervisor::sameFiler(uid_t filer, uid_t uid) const {
    if (filer == uid) {
        return true;
    }
    const PeerAccount account = accounts_.ofUid(uid);
    return filer != 0 && account.uid != PeerAccount::noAccount && account.uid != 0 && accounts_.ofUid(filer) == account;
}

uid_t Supervisor::filerOf(const std::string& label) const {
    if (!privileged_) {
        // Only the supervisor's own user registers anything in its system domain.
        return ownUid_;
    }
    const auto state = domains_.find(systemDomain.text());
    if (state == domains_.end()) {
        return 0;
    }
    const auto requester = state->second.requesters.find(label);
    return requester == state->second.requesters.end() ? 0 : requester->second;
}

std::vector<PendingFiling> Supervisor::pendingFilings() const {
    // Ordered by expiry, which is the filing time a day later.
    struct Dated {
        PendingFiling filing;
        std::chrono::system_clock::time_point expires;
    };
    std::vector<Dated> dated;
    if (!privileged_) {
        return {};
    }
    // A copy named otherwise, such as an earlier supervisor's <label>.plist, is no filing: it is never
    // listed, approved or counted.
    for (const auto& name : propertyListNames(pendingFolder())) {
        if (auto filing = filingOfFileName(name)) {
            const auto expiry = expiryOf(*filing);
            dated.push_back({std::move(*filing), expiry.value_or(std::chrono::system_clock::time_point{})});
        }
    }
    std::sort(dated.begin(), dated.end(), [](const Dated& a, const Dated& b) {
        return std::tie(a.filing.label, a.expires, a.filing.id) < std::tie(b.filing.label, b.expires, b.filing.id);
    });
    std::vector<PendingFiling> filings;
    for (auto& entry : dated) {
        filings.push_back(std::move(entry.filing));
    }
    return filings;
}

std::vector<PendingFiling> Supervisor::filingsOf(const std::string& label) const {
    std::vector<PendingFiling> filings = pendingFilings();
    std::erase_if(filings, [&](const PendingFiling& filing) { return filing.label != label; });
    return filings;
}

std::optional<PendingCopy> Supervisor::pendingCopy(const PendingFiling& filing) const {
    if (!privileged_) {
        return std::nullopt;
    }
    try {
        const std::string path = pendingPath(filing);
        const std::string bytes = readPropertyListFile(path, 0);
        return PendingCopy{filing, parseJobDefinition(bytes, path), copyDigest(bytes)};
    } catch (const LoadError&) {
        return std::nullopt;
    }
}

FilingChoice Supervisor::chooseFiling(const std::string& label, const std::optional<std::string>& id) const {
    const std::vector<PendingFiling> filings = filingsOf(label);
    if (id) {
        const auto named = std::find_if(filings.begin(), filings.end(), [&](const auto& f) { return f.id == *id; });
        if (named == filings.end()) {
            return {std::nullopt, "no filing " + *id + " of system/" + label + " awaits approval"};
        }
        return {*named, ""};
    }
    if (filings.size() == 1) {
        return {filings.front(), ""};
    }
    if (filings.empty()) {
        return {std::nullopt, ""};
    }
    std::string listed;
    for (const auto& filing : filings) {
        listed += (listed.empty() ? "" : ", ") + filing.id + " filed by " + filerText(filing.filer);
    }
    return {std::nullopt, std::to_string(filings.size()) + " filings of system/" + label + " await approval (" +
                              listed + "); name one with --filing <filing>"};
}

void Supervisor::afterFilingGone(const std::string& label) {
    DomainState& state = domainState(systemDomain);
    if (filingsOf(label).empty() && findJob(systemDomain, label) == nullptr) {
        state.disabled.erase(label);
    }
    saveStatus();
}

// Why `label` may not be requested by `uid`, if it may not: it must be new to the domain and not
// wait already as this account's filing, and neither the domain nor the user may hold more filings
// than their share. Another account's filing of the label takes nothing from this one.
std::optional<std::string> Supervisor::registrationRefusal(const std::string& label, uid_t uid) {
    const std::string target = "system/" + label;
    if (const Job* job = findJob(systemDomain, label)) {
        return "the service " + target + " is loaded; only root may replace it (it runs " +
               job->definition.executable() + ")";
    }
    const std::vector<PendingFiling> waiting = pendingFilings();
    for (const PendingFiling& filing : waiting) {
        if (filing.label == label && sameFiler(filing.filer, uid)) {
            const auto copy = pendingCopy(filing);
            return "the service " + target + " already awaits an administrator's approval (" +
                   (copy ? copy->definition.executable() : std::string("an unreadable copy")) + ", filed by " +
                   filerText(filing.filer) + "); " + removalText(filing);
        }
    }
    if (exists(systemFolder() + "/" + label + ".plist")) {
        return "the service " + target + " is installed; only root may replace it (" + systemFolder() + "/" + label +
               ".plist)";
    }
    for (const auto& name : propertyListNames(systemFolder())) {
        try {
            if (readJobDefinition(systemFolder() + "/" + name, 0).label == label) {
                return "the service " + target + " is installed; only root may replace it (" + systemFolder() + "/" +
                       name + ")";
            }
        } catch (const LoadError&) {
            // Not a job the supervisor would load: it holds no label.
        }
    }
    if (waiting.size() >= maxPendingRegistrations) {
        return "the domain system already holds " + std::to_string(maxPendingRegistrations) +
               " registrations awaiting approval";
    }
    // Counted by account: a filer's subordinate ids file for the filer.
    const PeerAccount filer = accounts_.ofUid(uid);
    const auto own = std::count_if(waiting.begin(), waiting.end(),
                                   [&](const PendingFiling& other) { return accounts_.ofUid(other.filer) == filer; });
    if (static_cast<std::size_t>(own) >= maxPendingRegistrationsPerUser) {
        const auto name = filer.uid == PeerAccount::noAccount ? std::nullopt : accountWithId(filer.uid);
        const std::string holder = filer.uid == PeerAccount::noAccount
                                       ? "the ids of no account already have "
                                       : "uid " + std::to_string(filer.uid) + " already has ";
        const std::string whose = filer.uid == PeerAccount::noAccount
                                      ? ""
                                      : " (the account " + (name ? name->name : std::to_string(filer.uid)) +
                                            ", its subordinate ids included)";
        return holder + std::to_string(maxPendingRegistrationsPerUser) + " registrations awaiting approval" + whose +
               "; withdraw one with launchctl bootout system/<label>";
    }
    return storageRefusal(systemDomain, label, nullptr);
}

ControlReply Supervisor::fileRegistration(const ControlRequest& request, const Credentials& reader) {
    const std::string& path = *request.path;
    const auto refuse = [&](const std::string& reason) {
        logLine("refusing the registration of " + path + " that uid " + std::to_string(reader.uid) +
                " asked for: " + reason);
        return refused(reason);
    };
    const auto location = bundledHelperLocation(path);
    if (!location) {
        return refuse("only a helper of an application bundle that root alone can change may be registered, and " +
                      path + " is not " + bundleLayout());
    }
    BundledHelper helper;
    try {
        // Read with the user's rights: nobody learns through the supervisor what they cannot read.
        const BorrowedRights rights(reader);
        helper = readBundledHelper(location->bundle, location->plistName);
    } catch (const RightsError& error) {
        return failure(status::ioError, "Bootstrap failed: " + path +
                                            ": the file cannot be opened with the caller's rights: " + error.what());
    } catch (const BundledHelperError& error) {
        return refuse(std::string("only a helper of an application bundle that root alone can change may be "
                                  "registered, and ") +
                      error.what());
    }
    JobDefinition definition;
    try {
        definition = parseJobDefinition(helper.installedForm, path);
    } catch (const LoadError& error) {
        return failure(status::ioError, "Bootstrap failed: " + path + ": " + error.what());
    }
    const std::string label = definition.label;
    if (const auto refusal = registrationRefusal(label, reader.uid)) {
        return refused(*refusal);
    }
    PendingFiling filing{.label = label, .filer = reader.uid, .id = {}};
    try {
        filing.id = newFilingId();
        if (::mkdir(pendingFolder().c_str(), 0700) != 0 && errno != EEXIST) {
            throw LoadError(std::string("the folder for requests cannot be made: ") + std::strerror(errno));
        }
        writeCopy(pendingFolder(), pendingPath(filing), helper.installedForm);
        stampFilingTime(filing);
    } catch (const LoadError& error) {
        return failure(status::ioError, "Bootstrap failed: " + path + ": " + error.what());
    }
    DomainState& state = domainState(systemDomain);
    state.disabled.insert(label);
    saveStatus();
    logLine("system/" + label + ": uid " + std::to_string(reader.uid) + " asked to register " + path + " (" +
            helper.program + "); it awaits an administrator's approval as filing " + filing.id);
    return {status::ok,
            "system/" + label + " awaits an administrator's approval (filing " + filing.id +
                "): launchctl enable --filing " + filing.id + " system/" + label + "\n",
            ""};
}

// Root's `enable` of a label with filings waiting (or a user's with an administrator's grant for
// the filing and copy in `granted`): that filing's stored copy is installed and loaded, run as filed
// by its filer; the label's other filings go on waiting. None when no filing of the label waits.
std::optional<ControlReply> Supervisor::approveRegistration(const ControlRequest& request,
                                                            const std::optional<PendingCopy>& granted) {
    const std::string& label = *request.label;
    if (request.domain.kind != DomainKind::system || !privileged_) {
        return std::nullopt;
    }
    const FilingChoice choice = chooseFiling(label, granted ? std::optional(granted->filing.id) : request.filing);
    if (!choice.filing) {
        if (choice.problem.empty()) {
            return std::nullopt;
        }
        return failure(status::notFound, "Could not enable service \"" + label + "\": " + choice.problem + ".");
    }
    const PendingFiling& filing = *choice.filing;
    const std::string pending = pendingPath(filing);
    const std::string target = "system/" + label;
    const std::string installed = systemFolder() + "/" + label + ".plist";
    if (findJob(systemDomain, label) != nullptr || exists(installed)) {
        return failure(status::alreadyLoaded, "Could not enable service \"" + label + "\": " + target +
                                                  " is already installed; withdraw the request with launchctl "
                                                  "bootout " +
                                                  target + ".");
    }
    for (const auto& folder : {options_.root + "/Library", systemFolder()}) {
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
            return failure(status::ioError,
                           "Could not enable service \"" + label + "\": " + folder + ": " + std::strerror(errno) + ".");
        }
    }
    if (::rename(pending.c_str(), installed.c_str()) != 0) {
        return failure(status::ioError, "Could not enable service \"" + label + "\": " + std::strerror(errno) + ".");
    }
    DomainState& state = domainState(systemDomain);
    state.disabled.erase(label);
    // The job runs as filed by this filing's account (LAUNCHD_FILED_BY_UID), which may withdraw it.
    state.requesters[label] = filing.filer;
    try {
        // Checked again as any installed list is (the copy, its folders and its program), and as the
        // bundle's helper it was filed as.
        const std::string bytes = readPropertyListFile(installed, 0);
        if (granted && copyDigest(bytes) != granted->digest) {
            throw LoadError("the stored copy is not the one the administrator's grant names");
        }
        JobDefinition definition = parseJobDefinition(bytes, installed);
        if (definition.label != label) {
            throw LoadError("the stored copy names the label \"" + definition.label + "\"");
        }
        requireRootOnlyProgram(definition.executable());
        requireStillBundledHelper(bytes, definition);
        Job& job = loadJob(systemDomain, std::move(definition));
        logLine(target + ": approved by an administrator (filing " + filing.id + " by " + filerText(filing.filer) +
                ")");
        startAtLoad(job);
        saveStatus();
        return ControlReply{};
    } catch (const LoadError& error) {
        ::rename(installed.c_str(), pending.c_str());
        state.requesters.erase(label);
        state.disabled.insert(label);
        saveStatus();
        logLine(target + ": not loading the approved registration: " + error.what());
        return failure(status::ioError, "Could not enable service \"" + label + "\": " + error.what() + ".");
    }
}

bool Supervisor::carriesGrant(const ControlRequest& request, const ucred& peer) const {
    return privileged_ && peer.uid != 0 && request.verb == Verb::enable && request.domain.kind == DomainKind::system &&
           request.label && request.grant;
}

std::optional<PendingCopy> Supervisor::namedFiling(const ControlRequest& request, std::string& refusal) const {
    const std::string& label = *request.label;
    if (!request.filing) {
        refusal = "the request names no filing of system/" + label + "; an administrator's grant is good for one";
        return std::nullopt;
    }
    const FilingChoice choice = chooseFiling(label, request.filing);
    if (!choice.filing) {
        refusal = choice.problem;
        return std::nullopt;
    }
    auto copy = pendingCopy(*choice.filing);
    if (!copy) {
        refusal = "the stored copy of filing " + choice.filing->id + " of system/" + label + " cannot be read";
    }
    return copy;
}

// A user's `enable` of a waiting filing with an administrator's grant: the authorization service
// must vouch that it granted the handle to the very process on this connection, for approving this
// filing (its filer and identifier) and its stored copy as it is now (its digest), and consumes it;
// then exactly that filing is approved as root's `enable` approves it.
ControlReply Supervisor::approveWithGrant(std::uint64_t id, const ControlRequest& request) {
    const std::string& label = *request.label;
    const auto refuse = [&](const std::string& reason) {
        logLine("system/" + label + ": not approving with the grant uid " +
                std::to_string(connections_.at(id).peer.uid) + " sent: " + reason);
        return failure(status::notPermitted, "Could not enable service \"" + label + "\": " + reason + ".");
    };
    std::string refusal;
    const auto waiting = namedFiling(request, refusal);
    if (!waiting) {
        return refuse(refusal);
    }
    const RegistrationFiling filing{.filer = waiting->filing.filer, .id = waiting->filing.id};
    const GrantUse use = useGrant(id, request, AuthorizationRight::approving(label, waiting->digest, filing));
    if (use.refusal) {
        return refuse(*use.refusal);
    }
    logLine("system/" + label + ": uid " + std::to_string(use.holderUid) + " (pid " + std::to_string(use.holderPid) +
            ") holds an administrator's grant for filing " + filing.id + " by " + filerText(filing.filer) +
            " and its stored copy " + waiting->digest);
    if (auto approved = approveRegistration(request, waiting)) {
        return *approved;
    }
    return refuse("no filing " + filing.id + " of system/" + label + " awaits approval");
}

Supervisor::GrantUse Supervisor::useGrant(std::uint64_t id, const ControlRequest& request,
                                          const AuthorizationRight& right) {
    if (request.grant->size() != authorizationExternalFormSize) {
        return {.refusal =
                    "the administrator's grant is not " + std::to_string(authorizationExternalFormSize) + " bytes"};
    }
    const auto peer = PeerProcess::ofConnection(connections_.at(id).fd.get());
    if (!peer) {
        return {.refusal = "the process that sent the grant cannot be verified"};
    }
    AuthorizationExternalForm handle{};
    std::copy(request.grant->begin(), request.grant->end(), handle.begin());
    const GrantCheck check =
        consumeAdministratorGrant(handle, right, *peer, PlatformPaths::current().helperRunDirectory);
    wipeBytes(handle.data(), handle.size());
    switch (check) {
    case GrantCheck::granted:
        return {.refusal = std::nullopt, .holderUid = peer->uid(), .holderPid = peer->pid()};
    case GrantCheck::unknown:
        return {.refusal = "the authorization service could not verify the administrator's grant"};
    case GrantCheck::refused:
        return {.refusal = "the authorization service refused the administrator's grant (used already, expired, "
                           "another process's, or not for this filing or copy of system/" +
                           right.subject + ")"};
    case GrantCheck::unavailable:
        break;
    }
    return {.refusal = "the authorization service is unavailable"};
}

bool Supervisor::withdrawFiling(const PendingFiling& filing) {
    if (!privileged_ || ::unlink(pendingPath(filing).c_str()) != 0) {
        return false;
    }
    afterFilingGone(filing.label);
    logLine("system/" + filing.label + ": the registration awaiting approval filed by " + filerText(filing.filer) +
            " was withdrawn (filing " + filing.id + ")");
    return true;
}

// Root's `bootout` of a label with no job loaded: the filing it names, or the label's only one, is
// dropped. None when no filing of the label waits.
std::optional<ControlReply> Supervisor::withdrawRegistration(const ControlRequest& request) {
    if (request.domain.kind != DomainKind::system || !privileged_ || !request.label) {
        return std::nullopt;
    }
    const FilingChoice choice = chooseFiling(*request.label, request.filing);
    if (!choice.filing) {
        if (choice.problem.empty()) {
            return std::nullopt;
        }
        return failure(status::notFound, "Boot-out failed: " + choice.problem + ".");
    }
    if (!withdrawFiling(*choice.filing)) {
        return failure(status::ioError, "Boot-out failed: the filing " + choice.filing->id + " of system/" +
                                            *request.label + " cannot be removed: " + std::strerror(errno) + ".");
    }
    return ControlReply{};
}

std::optional<ControlReply> Supervisor::withdrawOwn(std::uint64_t id, const ControlRequest& request, uid_t uid,
                                                    const Credentials& reader) {
    const std::vector<PendingFiling> filings = filingsOf(*request.label);
    if (request.filing) {
        // A filing named is that filing or nothing: never the caller's own in its place.
        const auto named = std::find_if(filings.begin(), filings.end(),
                                        [&](const PendingFiling& filing) { return filing.id == *request.filing; });
        if (named == filings.end() || !sameFiler(named->filer, uid)) {
            return failure(status::notPermitted, "Boot-out failed: no filing " + *request.filing + " of system/" +
                                                     *request.label +
                                                     " of yours awaits approval; only an administrator withdraws "
                                                     "another account's filing.");
        }
        return withdrawFiling(*named)
                   ? ControlReply{}
                   : failure(status::ioError, "Boot-out failed: the filing " + named->id + " cannot be removed.");
    }
    for (const PendingFiling& filing : filings) {
        if (sameFiler(filing.filer, uid)) {
            return withdrawFiling(filing)
                       ? ControlReply{}
                       : failure(status::ioError, "Boot-out failed: the filing " + filing.id + " cannot be removed.");
        }
    }
    if (findJob(systemDomain, *request.label) == nullptr) {
        return failure(status::notFound,
                       "Could not find service \"" + *request.label + "\" in domain " + request.domain.text() + ".");
    }
    return bootout(id, request, reader);
}

// A user's bootout of a registration that user asked for, waiting or approved.
bool Supervisor::requestedBy(const ControlRequest& request, const ucred& peer) const {
    if (!privileged_ || peer.uid == 0 || request.verb != Verb::bootout || request.domain.kind != DomainKind::system ||
        !request.label) {
        return false;
    }
    const auto filings = filingsOf(*request.label);
    if (std::any_of(filings.begin(), filings.end(),
                    [&](const auto& filing) { return sameFiler(filing.filer, peer.uid); })) {
        return true;
    }
    // The job approved from this account's filing (its requester is never root).
    const uid_t requester = filerOf(*request.label);
    return requester != 0 && sameFiler(requester, peer.uid);
}

// A requested job leaves the domain: its installed copy goes with it, since its requester may not
// remove it.
void Supervisor::forgetRequester(const Domain& domain, const std::string& label) {
    if (domain.kind != DomainKind::system) {
        return;
    }
    DomainState& state = domainState(systemDomain);
    if (state.requesters.erase(label) == 0) {
        return;
    }
    ::unlink((systemFolder() + "/" + label + ".plist").c_str());
    saveStatus();
}

} // namespace fenmarl::launchd

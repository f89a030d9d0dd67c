// Registrations an unprivileged user asks for in the system domain. Root runs what they name, so a
// user may file exactly one thing: a helper of an application bundle that root alone can change,
// named by the bundle's own property list <bundle>.app/Contents/Library/LaunchDaemons/<label>.plist
// (see Platform/BundledHelper). The supervisor reads that list itself, with the user's rights,
// resolves its BundleProgram and keeps the installed form under its state folder with the label
// disabled: no byte of it is the user's choice, and nothing runs until an administrator approves
// with `launchctl enable system/<label>`, which installs and loads exactly that copy after checking
// it again against the bundle.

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
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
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

std::string Supervisor::filerText(uid_t uid) const {
    const auto account = accountWithId(uid);
    return (account ? account->name : std::to_string(uid)) + " (uid " + std::to_string(uid) + ")";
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

std::vector<std::string> Supervisor::pendingLabels() const {
    std::vector<std::string> labels;
    for (const auto& name : propertyListNames(pendingFolder())) {
        labels.push_back(name.substr(0, name.size() - 6));
    }
    std::sort(labels.begin(), labels.end());
    return labels;
}

std::optional<PendingCopy> Supervisor::pendingCopy(const std::string& label) const {
    if (!privileged_) {
        return std::nullopt;
    }
    try {
        const std::string path = pendingPath(label);
        const std::string bytes = readPropertyListFile(path, 0);
        return PendingCopy{parseJobDefinition(bytes, path), copyDigest(bytes)};
    } catch (const LoadError&) {
        return std::nullopt;
    }
}

// Why `label` may not be requested by `uid`, if it may not: it must be new to the domain, and
// neither the domain nor the user may hold more requests than their share.
std::optional<std::string> Supervisor::registrationRefusal(const std::string& label, uid_t uid) {
    const std::string target = "system/" + label;
    if (const Job* job = findJob(systemDomain, label)) {
        return "the service " + target + " is loaded; only root may replace it (it runs " +
               job->definition.executable() + ")";
    }
    if (exists(pendingPath(label))) {
        const auto waiting = pendingCopy(label);
        return "the service " + target + " already awaits an administrator's approval (" +
               (waiting ? waiting->definition.executable() : std::string("an unreadable copy")) + ", filed by " +
               filerText(filerOf(label)) + "); " + removalText(label);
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
    const std::vector<std::string> waiting = pendingLabels();
    if (waiting.size() >= maxPendingRegistrations) {
        return "the domain system already holds " + std::to_string(maxPendingRegistrations) +
               " registrations awaiting approval";
    }
    const auto own =
        std::count_if(waiting.begin(), waiting.end(), [&](const auto& other) { return filerOf(other) == uid; });
    if (static_cast<std::size_t>(own) >= maxPendingRegistrationsPerUser) {
        return "uid " + std::to_string(uid) + " already has " + std::to_string(maxPendingRegistrationsPerUser) +
               " registrations awaiting approval; withdraw one with launchctl bootout system/<label>";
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
    try {
        if (::mkdir(pendingFolder().c_str(), 0700) != 0 && errno != EEXIST) {
            throw LoadError(std::string("the folder for requests cannot be made: ") + std::strerror(errno));
        }
        writeCopy(pendingFolder(), pendingPath(label), helper.installedForm);
        stampFilingTime(label);
    } catch (const LoadError& error) {
        return failure(status::ioError, "Bootstrap failed: " + path + ": " + error.what());
    }
    DomainState& state = domainState(systemDomain);
    state.disabled.insert(label);
    state.requesters[label] = reader.uid;
    saveStatus();
    logLine("system/" + label + ": uid " + std::to_string(reader.uid) + " asked to register " + path + " (" +
            helper.program + "); it awaits an administrator's approval");
    return {status::ok,
            "system/" + label + " awaits an administrator's approval: launchctl enable system/" + label + "\n", ""};
}

std::string Supervisor::pendingPath(const std::string& label) const {
    return pendingFolder() + "/" + label + ".plist";
}

// Root's `enable` of a label with a request waiting (or a user's with an administrator's grant for the
// copy with `grantedDigest`): the stored copy is installed and loaded. None when no request waits for
// the label.
std::optional<ControlReply> Supervisor::approveRegistration(const ControlRequest& request,
                                                            const std::optional<std::string>& grantedDigest) {
    const std::string& label = *request.label;
    const std::string pending = pendingPath(label);
    if (request.domain.kind != DomainKind::system || !privileged_ || !exists(pending)) {
        return std::nullopt;
    }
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
    try {
        // Checked again as any installed list is (the copy, its folders and its program), and as the
        // bundle's helper it was filed as.
        const std::string bytes = readPropertyListFile(installed, 0);
        if (grantedDigest && copyDigest(bytes) != *grantedDigest) {
            throw LoadError("the stored copy is not the one the administrator's grant names");
        }
        JobDefinition definition = parseJobDefinition(bytes, installed);
        if (definition.label != label) {
            throw LoadError("the stored copy names the label \"" + definition.label + "\"");
        }
        requireRootOnlyProgram(definition.executable());
        requireStillBundledHelper(bytes, definition);
        Job& job = loadJob(systemDomain, std::move(definition));
        logLine(target + ": approved by an administrator");
        startAtLoad(job);
        saveStatus();
        return ControlReply{};
    } catch (const LoadError& error) {
        ::rename(installed.c_str(), pending.c_str());
        state.disabled.insert(label);
        logLine(target + ": not loading the approved registration: " + error.what());
        return failure(status::ioError, "Could not enable service \"" + label + "\": " + error.what() + ".");
    }
}

bool Supervisor::carriesGrant(const ControlRequest& request, const ucred& peer) const {
    return privileged_ && peer.uid != 0 && request.verb == Verb::enable && request.domain.kind == DomainKind::system &&
           request.label && request.grant;
}

// A user's `enable` of a waiting registration with an administrator's grant: the authorization
// service must vouch that it granted the handle to the very process on this connection, for
// approving this label's stored copy as it is now (its digest), and consumes it; then exactly that
// copy is approved as root's `enable` approves it.
ControlReply Supervisor::approveWithGrant(std::uint64_t id, const ControlRequest& request) {
    const std::string& label = *request.label;
    const auto refuse = [&](const std::string& reason) {
        logLine("system/" + label + ": not approving with the grant uid " +
                std::to_string(connections_.at(id).peer.uid) + " sent: " + reason);
        return failure(status::notPermitted, "Could not enable service \"" + label + "\": " + reason + ".");
    };
    const auto waiting = exists(pendingPath(label)) ? pendingCopy(label) : std::nullopt;
    if (!waiting) {
        return refuse("no registration of system/" + label + " awaits approval");
    }
    const GrantUse use = useGrant(id, request, AuthorizationRight::approving(label, waiting->digest));
    if (use.refusal) {
        return refuse(*use.refusal);
    }
    logLine("system/" + label + ": uid " + std::to_string(use.holderUid) + " (pid " + std::to_string(use.holderPid) +
            ") holds an administrator's grant for its stored copy " + waiting->digest);
    if (auto approved = approveRegistration(request, waiting->digest)) {
        return *approved;
    }
    return refuse("no registration of system/" + label + " awaits approval");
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
                           "another process's, or not for this copy of system/" +
                           right.subject + ")"};
    case GrantCheck::unavailable:
        break;
    }
    return {.refusal = "the authorization service is unavailable"};
}

// Root's `bootout` of a label with a request waiting: the request is dropped.
bool Supervisor::withdrawRegistration(const Domain& domain, const std::string& label) {
    if (domain.kind != DomainKind::system || !privileged_ || ::unlink(pendingPath(label).c_str()) != 0) {
        return false;
    }
    DomainState& state = domainState(systemDomain);
    state.disabled.erase(label);
    state.requesters.erase(label);
    saveStatus();
    logLine("system/" + label + ": the registration awaiting approval was withdrawn");
    return true;
}

// A user's bootout of a registration that user asked for, waiting or approved.
bool Supervisor::requestedBy(const ControlRequest& request, const ucred& peer) const {
    if (!privileged_ || peer.uid == 0 || request.verb != Verb::bootout || request.domain.kind != DomainKind::system ||
        !request.label) {
        return false;
    }
    const auto state = domains_.find(systemDomain.text());
    if (state == domains_.end()) {
        return false;
    }
    const auto requester = state->second.requesters.find(*request.label);
    return requester != state->second.requesters.end() && requester->second == peer.uid;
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

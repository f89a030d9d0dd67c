// Registrations an unprivileged user asks for in the system domain. The supervisor reads the user's
// property list once, with the user's rights, checks that what root would run is beyond the user's
// reach, and keeps its own copy under its state folder with the label disabled: nothing runs until
// an administrator approves with `launchctl enable system/<label>`, which installs and loads exactly
// that copy after checking it again.

#include "Supervisor.hpp"

#include "BorrowedRights.hpp"
#include "RootOnlyProgram.hpp"

#include "Platform/DurableFile.hpp"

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

// Requests one domain may hold awaiting approval: each keeps a property list on disk.
constexpr std::size_t maxPendingRegistrations = 16;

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

// Why `label` may not be requested, if it may not: it must be new to the domain.
std::optional<std::string> Supervisor::registrationRefusal(const std::string& label) {
    const std::string target = "system/" + label;
    if (findJob(systemDomain, label) != nullptr) {
        return "the service " + target + " is loaded; only root may replace it";
    }
    if (exists(pendingPath(label))) {
        return "the service " + target + " already awaits an administrator's approval";
    }
    if (exists(systemFolder() + "/" + label + ".plist")) {
        return "the service " + target + " is installed; only root may replace it";
    }
    for (const auto& name : propertyListNames(systemFolder())) {
        try {
            if (readJobDefinition(systemFolder() + "/" + name, 0).label == label) {
                return "the service " + target + " is installed; only root may replace it";
            }
        } catch (const LoadError&) {
            // Not a job the supervisor would load: it holds no label.
        }
    }
    if (propertyListNames(pendingFolder()).size() >= maxPendingRegistrations) {
        return "the domain system already holds " + std::to_string(maxPendingRegistrations) +
               " registrations awaiting approval";
    }
    return storageRefusal(systemDomain, label, nullptr);
}

ControlReply Supervisor::fileRegistration(const ControlRequest& request, const Credentials& reader) {
    const std::string& path = *request.path;
    std::string bytes;
    JobDefinition definition;
    try {
        {
            // The user's file, opened with the user's rights and read once: the copy is these bytes.
            const BorrowedRights rights(reader);
            bytes = readPropertyListFile(path, reader.uid);
        }
        definition = parseJobDefinition(bytes, path);
    } catch (const RightsError& error) {
        return failure(status::ioError, "Bootstrap failed: " + path +
                                            ": the file cannot be opened with the caller's rights: " + error.what());
    } catch (const LoadError& error) {
        return failure(status::ioError, "Bootstrap failed: " + path + ": " + error.what());
    }
    const std::string label = definition.label;
    try {
        requireRootOnlyProgram(definition.executable());
    } catch (const LoadError& error) {
        logLine("system/" + label + ": refusing the registration uid " + std::to_string(reader.uid) +
                " asked for: " + error.what());
        return refused(error.what());
    }
    if (const auto refusal = registrationRefusal(label)) {
        return refused(*refusal);
    }
    try {
        if (::mkdir(pendingFolder().c_str(), 0700) != 0 && errno != EEXIST) {
            throw LoadError(std::string("the folder for requests cannot be made: ") + std::strerror(errno));
        }
        writeCopy(pendingFolder(), pendingPath(label), bytes);
    } catch (const LoadError& error) {
        return failure(status::ioError, "Bootstrap failed: " + path + ": " + error.what());
    }
    DomainState& state = domainState(systemDomain);
    state.disabled.insert(label);
    state.requesters[label] = reader.uid;
    saveStatus();
    logLine("system/" + label + ": uid " + std::to_string(reader.uid) + " asked to register " + path +
            "; it awaits an administrator's approval");
    return {status::ok,
            "system/" + label + " awaits an administrator's approval: launchctl enable system/" + label + "\n", ""};
}

std::string Supervisor::pendingPath(const std::string& label) const {
    return pendingFolder() + "/" + label + ".plist";
}

// Root's `enable` of a label with a request waiting: the stored copy is installed and loaded. None
// when no request waits for the label.
std::optional<ControlReply> Supervisor::approveRegistration(const ControlRequest& request) {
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
        // Checked again as any installed list is: the copy, its folders and its program.
        JobDefinition definition = readJobDefinition(installed, 0);
        if (definition.label != label) {
            throw LoadError("the stored copy names the label \"" + definition.label + "\"");
        }
        requireRootOnlyProgram(definition.executable());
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

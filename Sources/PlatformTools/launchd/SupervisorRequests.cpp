#include "Supervisor.hpp"

#include "BorrowedRights.hpp"
#include "ServicePrinter.hpp"
#include "SignalNames.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>

namespace fenmarl::launchd {

namespace {

ControlReply failure(int code, const std::string& message) {
    return {code, "", message + "\n"};
}

ControlReply notFound(const Domain& domain, const std::string& label) {
    return failure(status::notFound, "Could not find service \"" + label + "\" in domain " + domain.text() + ".");
}

bool mutates(Verb verb) {
    return verb != Verb::print && verb != Verb::printDisabled && verb != Verb::printPending;
}

} // namespace

void Supervisor::handleRequest(std::uint64_t id) {
    Connection& connection = connections_.at(id);
    const ucred peer = connection.peer;
    std::string problem;
    const auto request = decodeRequest(std::string_view(connection.input).substr(frameHeaderSize), problem);
    connection.input.clear();
    if (!request) {
        reply(id, failure(status::usage, "Bad request: " + problem + "."));
        return;
    }
    if (const auto answer = this->answer(id, *request, peer)) {
        reply(id, *answer);
    } else if (const auto it = connections_.find(id); it != connections_.end()) {
        it->second.phase = Connection::Phase::waiting;
    }
}

// The reply, or nothing when the request waits for a job (the reply comes through `notify`).
std::optional<ControlReply> Supervisor::answer(std::uint64_t id, const ControlRequest& request, const ucred& peer) {
    expireRegistrations();
    if (const auto refused = refusal(request, peer)) {
        return refused;
    }
    // A property list named by a request is opened with the rights of whoever asked, so nobody
    // learns through the supervisor what a file they cannot read holds.
    Credentials reader;
    if (request.path) {
        try {
            reader = peerCredentials(connections_.at(id).fd.get());
        } catch (const RightsError& error) {
            return failure(status::notPermitted, std::string("Could not verify the caller: ") + error.what() + ".");
        }
    }
    switch (request.verb) {
    case Verb::print:
        return printJob(request);
    case Verb::bootstrap:
        return awaitsApproval(request, peer) ? fileRegistration(request, reader) : bootstrap(request, reader);
    case Verb::bootout:
        if (declinesWithGrant(request, peer)) {
            return declineWithGrant(id, request);
        }
        // refusal() has let a user through only to its own filing or the job approved from it.
        return requestedBy(request, peer) ? withdrawOwn(id, request, peer.uid, reader) : bootout(id, request, reader);
    case Verb::kickstart:
        return kickstart(id, request);
    case Verb::kill:
        return signalJob(request);
    case Verb::enable:
        if (carriesGrant(request, peer)) {
            return approveWithGrant(id, request);
        }
        if (auto approved = approveRegistration(request)) {
            return approved;
        }
        return setDisabled(request, false);
    case Verb::disable:
        return setDisabled(request, true);
    case Verb::printDisabled:
        return printDisabled(request);
    case Verb::printPending:
        return printPending(request);
    }
    return failure(status::usage, "Unknown subcommand.");
}

// Root may do anything. Anyone may print the system domain, as on the target platform. Otherwise a
// user acts only on its own gui domain, and on the system domain only when the supervisor runs as
// that same unprivileged user (its system domain then runs nothing with more rights than the user).
// A user's bootstrap in a root supervisor's system domain only files a registration that waits for
// an administrator's approval; that user may boot out its own registration again, and approve or
// decline a waiting one with an administrator's grant.
std::optional<ControlReply> Supervisor::refusal(const ControlRequest& request, const ucred& peer) const {
    const Domain& domain = request.domain;
    const bool allowed = peer.uid == 0 || (domain.kind == DomainKind::system && !mutates(request.verb)) ||
                         (domain.kind == DomainKind::gui && peer.uid == domain.uid) ||
                         (domain.kind == DomainKind::system && !privileged_ && peer.uid == ownUid_) ||
                         awaitsApproval(request, peer) || requestedBy(request, peer) || carriesGrant(request, peer) ||
                         declinesWithGrant(request, peer);
    if (!allowed) {
        return failure(status::notPermitted, "Not privileged to " + std::string(rawValue(request.verb)) + " in " +
                                                 domain.text() + ": Operation not permitted");
    }
    if (!servesDomain(domain)) {
        return failure(status::unsupportedDomain,
                       "Domain does not support specified action: this supervisor does not serve " + domain.text() +
                           ".");
    }
    const bool needsLabel = request.verb != Verb::bootstrap && request.verb != Verb::bootout &&
                            request.verb != Verb::printDisabled && request.verb != Verb::printPending;
    if ((needsLabel && !request.label) || (request.verb == Verb::bootstrap && !request.path) ||
        (request.verb == Verb::bootout && !request.label && !request.path)) {
        return failure(status::usage, "Bad request: the " + std::string(rawValue(request.verb)) +
                                          " request lacks its service or property list.");
    }
    if (shuttingDown_ && mutates(request.verb)) {
        return failure(status::temporaryFailure, "The service supervisor is shutting down.");
    }
    return std::nullopt;
}

ControlReply Supervisor::printJob(const ControlRequest& request) {
    const Job* job = findJob(request.domain, *request.label);
    if (job == nullptr && request.domain.kind == DomainKind::system) {
        // A label's filings awaiting approval show what an administrator would allow, one block each.
        const std::string waiting = printFilings(filingsOf(*request.label));
        if (!waiting.empty()) {
            return {status::ok, waiting, ""};
        }
    }
    if (job == nullptr) {
        return notFound(request.domain, *request.label);
    }
    return {status::ok, printService(*job, runAsName(*job)), ""};
}

// The labels of the domain that an administrator disabled, loaded or not, in label order.
ControlReply Supervisor::printDisabled(const ControlRequest& request) {
    std::string output = "disabled services = {\n";
    const auto state = domains_.find(request.domain.text());
    if (state != domains_.end()) {
        for (const auto& label : state->second.disabled) {
            output += "\t\"" + label + "\" => disabled\n";
        }
    }
    return {status::ok, output + "}\n", ""};
}

// Every filing awaiting approval, one block after another in label order and, within a label, in
// the order they were filed; nothing when none waits (and never any in a gui domain).
ControlReply Supervisor::printPending(const ControlRequest& request) const {
    return {status::ok, request.domain.kind == DomainKind::system ? printFilings(pendingFilings()) : std::string(), ""};
}

std::string Supervisor::printFilings(const std::vector<PendingFiling>& filings) const {
    std::string output;
    for (const PendingFiling& filing : filings) {
        if (const auto waiting = pendingCopy(filing)) {
            output += printAwaitingApproval(waiting->definition, waiting->digest, filerText(filing.filer), filing.id);
        }
    }
    return output;
}

ControlReply Supervisor::bootstrap(const ControlRequest& request, const Credentials& reader) {
    const std::string& path = *request.path;
    try {
        JobDefinition definition = readDefinition(path, plistOwner(request.domain), reader);
        DomainState& state = domainState(request.domain);
        const std::string label = definition.label;
        if (state.disabled.count(label) != 0) {
            return failure(status::disabled, "Bootstrap failed: " + std::to_string(status::disabled) +
                                                 ": Service is disabled: " + request.domain.text() + "/" + label);
        }
        if (state.jobs.count(label) != 0) {
            return failure(status::alreadyLoaded, "Bootstrap failed: " + std::to_string(status::alreadyLoaded) +
                                                      ": Service already loaded: " + request.domain.text() + "/" +
                                                      label);
        }
        // Neither waiting nor loaded, the label has no requester left: what root loads is root's own.
        state.requesters.erase(label);
        Job& job = loadJob(request.domain, std::move(definition));
        startAtLoad(job);
        saveStatus();
        return {};
    } catch (const LoadError& error) {
        logLine(request.domain.text() + ": not loading " + path + ": " + error.what());
        return failure(status::ioError, "Bootstrap failed: " + path + ": " + error.what());
    }
}

std::optional<ControlReply> Supervisor::bootout(std::uint64_t id, const ControlRequest& request,
                                                const Credentials& reader) {
    std::string label;
    if (request.label) {
        label = *request.label;
    } else {
        try {
            // Only the label is taken from the file; whoever owns it, nothing of it runs.
            label = readDefinition(*request.path, std::nullopt, reader).label;
        } catch (const LoadError& error) {
            return failure(status::ioError, "Boot-out failed: " + *request.path + ": " + error.what());
        }
    }
    Job* job = findJob(request.domain, label);
    if (job == nullptr) {
        ControlRequest named = request;
        named.label = label;
        if (auto withdrawn = withdrawRegistration(named)) {
            return withdrawn;
        }
        return notFound(request.domain, label);
    }
    forgetRequester(request.domain, label);
    if (!job->hasProcess()) {
        requestStop(*job, StopIntent::remove);
        return ControlReply{};
    }
    job->waiters.push_back({id, Verb::bootout});
    requestStop(*job, StopIntent::remove);
    return std::nullopt;
}

std::optional<ControlReply> Supervisor::kickstart(std::uint64_t id, const ControlRequest& request) {
    Job* job = findJob(request.domain, *request.label);
    if (job == nullptr) {
        return notFound(request.domain, *request.label);
    }
    if (job->phase == JobPhase::running && !request.killRunning) {
        return ControlReply{};
    }
    if (!job->hasProcess()) {
        startJob(*job, false);
        return ControlReply{};
    }
    job->waiters.push_back({id, Verb::kickstart});
    requestStop(*job, StopIntent::restart);
    return std::nullopt;
}

ControlReply Supervisor::signalJob(const ControlRequest& request) {
    if (request.signal < 1 || request.signal > highestSignal) {
        return failure(status::usage, "Bad request: the signal " + std::to_string(request.signal) + " is unknown.");
    }
    const Job* job = findJob(request.domain, *request.label);
    if (job == nullptr) {
        return notFound(request.domain, *request.label);
    }
    if (!job->hasProcess()) {
        return failure(status::noProcess,
                       "Could not signal service " + job->target().text() + ": the service has no running process.");
    }
    if (::kill(job->pid, request.signal) != 0) {
        return failure(status::notPermitted,
                       "Could not signal service " + job->target().text() + ": " + std::strerror(errno));
    }
    return {};
}

ControlReply Supervisor::setDisabled(const ControlRequest& request, bool disabled) {
    DomainState& state = domainState(request.domain);
    if (disabled == (state.disabled.count(*request.label) != 0)) {
        return {};
    }
    if (disabled) {
        if (const auto refused = storageRefusal(request.domain, *request.label, nullptr)) {
            return failure(status::noSpace, "Could not disable service \"" + *request.label + "\": " + *refused + ".");
        }
        state.disabled.insert(*request.label);
    } else {
        state.disabled.erase(*request.label);
    }
    saveStatus();
    return {};
}

void Supervisor::reply(std::uint64_t id, const ControlReply& answer) {
    const auto it = connections_.find(id);
    if (it == connections_.end()) {
        return;
    }
    it->second.output = frame(encodeReply(answer));
    it->second.written = 0;
    it->second.phase = Connection::Phase::writing;
    it->second.deadline = Clock::now() + std::chrono::seconds(5);
    flush(id);
}

void Supervisor::flush(std::uint64_t id) {
    const auto it = connections_.find(id);
    if (it == connections_.end()) {
        return;
    }
    Connection& connection = it->second;
    while (connection.written < connection.output.size()) {
        const ssize_t count = ::send(connection.fd.get(), connection.output.data() + connection.written,
                                     connection.output.size() - connection.written, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0 && errno == EAGAIN) {
            return;
        }
        if (count < 0) {
            break;
        }
        connection.written += static_cast<std::size_t>(count);
    }
    connections_.erase(it);
}

} // namespace fenmarl::launchd

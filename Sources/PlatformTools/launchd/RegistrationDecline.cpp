// An administrator declines a waiting registration from any account's session: that account's
// Login Items window obtains the administrator's grant for declining the stored copy it showed and
// sends `bootout system/<label>` with it from the same process. The supervisor has the authorization
// service vouch for the grant and consume it for declining the copy stored now, then removes the
// request as root's own `bootout` does.

#include "Supervisor.hpp"

#include "Platform/AuthorizationRight.hpp"

#include <sys/stat.h>

namespace fenmarl::launchd {

namespace {

ControlReply failure(int code, const std::string& message) {
    return {code, "", message + "\n"};
}

bool waits(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

} // namespace

bool Supervisor::declinesWithGrant(const ControlRequest& request, const ucred& peer) const {
    return privileged_ && peer.uid != 0 && request.verb == Verb::bootout && request.domain.kind == DomainKind::system &&
           request.label && request.grant;
}

ControlReply Supervisor::declineWithGrant(std::uint64_t id, const ControlRequest& request) {
    const std::string& label = *request.label;
    const auto refuse = [&](const std::string& reason) {
        logLine("system/" + label + ": not declining with the grant uid " +
                std::to_string(connections_.at(id).peer.uid) + " sent: " + reason);
        return failure(status::notPermitted, "Could not decline service \"" + label + "\": " + reason + ".");
    };
    if (!waits(pendingPath(label))) {
        return refuse("no registration of system/" + label + " awaits approval");
    }
    const std::optional<PendingCopy> copy = pendingCopy(label);
    if (!copy) {
        return refuse("the stored copy of system/" + label + " cannot be read");
    }
    const GrantUse use = useGrant(id, request, AuthorizationRight::declining(label, copy->digest));
    if (use.refusal) {
        return refuse(*use.refusal);
    }
    logLine("system/" + label + ": declined with an administrator's grant held by uid " +
            std::to_string(use.holderUid) + " (pid " + std::to_string(use.holderPid) + ")");
    if (!withdrawRegistration(request.domain, label)) {
        return refuse("no registration of system/" + label + " awaits approval");
    }
    return ControlReply{};
}

} // namespace fenmarl::launchd

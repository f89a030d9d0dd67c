// An administrator declines a waiting filing from any account's session: that account's Login Items
// window obtains the administrator's grant for declining the filing and stored copy it showed and
// sends `bootout --filing <filing> system/<label>` with it from the same process. The supervisor has
// the authorization service vouch for the grant and consume it for declining that filing with the
// copy stored now, then removes that filing as root's own `bootout` does; the label's other filings
// go on waiting.

#include "Supervisor.hpp"

#include "Platform/AuthorizationRight.hpp"

namespace fenmarl::launchd {

namespace {

ControlReply failure(int code, const std::string& message) {
    return {code, "", message + "\n"};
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
    std::string refusal;
    const std::optional<PendingCopy> copy = namedFiling(request, refusal);
    if (!copy) {
        return refuse(refusal);
    }
    const RegistrationFiling filing{.filer = copy->filing.filer, .id = copy->filing.id};
    const GrantUse use = useGrant(id, request, AuthorizationRight::declining(label, copy->digest, filing));
    if (use.refusal) {
        return refuse(*use.refusal);
    }
    logLine("system/" + label + ": declined with an administrator's grant held by uid " +
            std::to_string(use.holderUid) + " (pid " + std::to_string(use.holderPid) + "), filing " + filing.id +
            " by " + filerText(filing.filer));
    if (!withdrawFiling(copy->filing)) {
        return refuse("no filing " + filing.id + " of system/" + label + " awaits approval");
    }
    return ControlReply{};
}

} // namespace fenmarl::launchd

#pragma once

// The client end of the control protocol, for launchctl and for any program of ours that must make
// a request itself: an administrator's grant is bound to the process that obtained it, so that very
// process sends the request that carries it.

#include "ControlProtocol.hpp"

#include "Platform/Authorization.hpp"

#include <stdexcept>
#include <string>

namespace fenmarl::launchd {

// One request to the supervisor under `platformRoot` from this process; its reply (status, output, error).
struct ControlOutcome {
    int status;
    std::string output;
    std::string error;
};

// The supervisor could not be asked; `status` is launchctl's exit status for it (75, or 1 when
// something other than root or this user answers), the message what launchctl prints after
// "launchctl: ".
class ControlError : public std::runtime_error {
public:
    ControlError(int status, const std::string& message) : std::runtime_error(message), status(status) {}
    int status;
};

// Sends one request to the supervisor of `platformRoot` and returns its reply. The supervisor must
// run as root or as the calling user (kernel-checked), so no other user can answer in its place.
// Throws ControlError.
ControlReply exchange(const std::string& platformRoot, const ControlRequest& request);

// `launchctl enable --filing <filing> system/<label>` carrying `grant`: approves that filing of the
// registration awaiting approval once the supervisor has checked the grant with the authorization
// service.
ControlOutcome approveRegistration(const std::string& platformRoot, const std::string& label, const std::string& filing,
                                   const AuthorizationExternalForm& grant);
// `launchctl bootout --filing <filing> system/<label>` carrying `grant`: removes that filing of the
// registration awaiting approval once the supervisor has checked the grant with the authorization
// service.
ControlOutcome declineRegistration(const std::string& platformRoot, const std::string& label, const std::string& filing,
                                   const AuthorizationExternalForm& grant);
// The text of `launchctl print-pending system`.
ControlOutcome printPending(const std::string& platformRoot);

} // namespace fenmarl::launchd

#pragma once

#include "ControlProtocol.hpp"

#include <stdexcept>
#include <string>

namespace fenmarl::launchctl {

// The supervisor could not be asked; `status` is launchctl's exit status.
class ClientError : public std::runtime_error {
public:
    ClientError(int status, const std::string& message) : std::runtime_error(message), status(status) {}
    int status;
};

// The platform root this launchctl belongs to: it lives at <root>/bin/launchctl, found from its own
// real path. Throws ClientError when it lives anywhere else.
std::string platformRoot();

// Sends one request to the supervisor of `root` and returns its reply. The supervisor must run as
// root or as the calling user (kernel-checked), so no other user can answer in its place.
// Throws ClientError.
launchd::ControlReply exchange(const std::string& root, const launchd::ControlRequest& request);

} // namespace fenmarl::launchctl

#pragma once

#include <stdexcept>
#include <string>

namespace fenmarl::launchctl {

// launchctl's own place could not be read; `status` is its exit status.
class ClientError : public std::runtime_error {
public:
    ClientError(int status, const std::string& message) : std::runtime_error(message), status(status) {}
    int status;
};

// The platform root this launchctl belongs to: it lives at <root>/bin/launchctl, found from its own
// real path. Throws ClientError when it lives anywhere else.
std::string platformRoot();

} // namespace fenmarl::launchctl

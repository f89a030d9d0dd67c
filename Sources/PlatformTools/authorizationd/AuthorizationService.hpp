#pragma once

#include "GrantStore.hpp"
#include "Platform/PeerProcess.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fenmarl::authorization {

// The requests of the authorization service (AuthorizationProtocol): a process other than root asks
// for a right for itself with an administrator's account name and password; a root daemon consumes
// the handle a peer of its own presented. One instance serves every connection.
class AuthorizationService {
public:
    AuthorizationService(std::string administratorsGroup, GrantStore::Clock clock);
    AuthorizationService(const AuthorizationService&) = delete;
    AuthorizationService& operator=(const AuthorizationService&) = delete;

    // The reply to `request` from `peer`; none (the connection ends unanswered) for a request it
    // cannot read or that `peer` may not make. The password field is wiped before this returns.
    std::optional<std::vector<std::string>> handle(const PeerProcess& peer, std::vector<std::string>& request);

private:
    std::optional<std::vector<std::string>> grant(const PeerProcess& peer, std::vector<std::string>& request);
    std::optional<std::vector<std::string>> consume(const std::vector<std::string>& request);
    bool verified(const std::string& account, const std::string& password);

    std::string administratorsGroup_;
    GrantStore store_;
    // One verification at a time: with PAM's delay after each failure, a password cannot be
    // guessed quickly by asking many times at once.
    std::mutex verification_;
};

} // namespace fenmarl::authorization

#pragma once

#include "FailureBackoff.hpp"
#include "GrantStore.hpp"
#include "Platform/PeerProcess.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fenmarl::authorization {

// The requests of the authorization service (AuthorizationProtocol): a process other than root asks
// for one named right for itself with an administrator's account name and password; a root daemon
// consumes the handle a peer of its own presented, for the right it is about to exercise. One
// instance serves every connection, each on its own thread: password checks run at once, and a
// decline waits only its own caller's back-off.
class AuthorizationService {
public:
    // Waits on the calling thread until `delay` after `from` (the steady clock's): what a decline
    // costs before it is answered.
    using Pause = std::function<void(std::chrono::steady_clock::time_point from, std::chrono::milliseconds delay)>;

    AuthorizationService(std::string administratorsGroup, GrantStore::Clock clock, Pause pause);
    AuthorizationService(const AuthorizationService&) = delete;
    AuthorizationService& operator=(const AuthorizationService&) = delete;

    // The reply to `request` from `peer`; none (the connection ends unanswered) for a request it
    // cannot read or that `peer` may not make. The password field is wiped before this returns.
    std::optional<std::vector<std::string>> handle(const PeerProcess& peer, std::vector<std::string>& request);

private:
    std::optional<std::vector<std::string>> grant(const PeerProcess& peer, std::vector<std::string>& request);
    std::optional<std::vector<std::string>> consume(const std::vector<std::string>& request);
    bool verified(uid_t caller, const std::string& account, const std::string& password);

    std::string administratorsGroup_;
    GrantStore store_;
    Pause pause_;
    // Guards `backoff_` only, never held through a check or a wait.
    std::mutex backoffLock_;
    std::condition_variable checkEnded_;
    FailureBackoff backoff_;
};

} // namespace fenmarl::authorization

#pragma once

#include "FailureBackoff.hpp"
#include "GrantStore.hpp"
#include "Platform/PeerAccount.hpp"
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
    // Waits on the calling thread until `delay` after `from` (a reading of the service's clock): what
    // a decline costs before it is answered.
    using Pause = std::function<void(std::chrono::steady_clock::time_point from, std::chrono::milliseconds delay)>;
    // Whether `password` is that of `account`, a member of `administratorsGroup`: the check a grant
    // waits for (administratorCredentials as the service ships).
    using Check = std::function<bool(const std::string& account, const std::string& password,
                                     const std::string& administratorsGroup)>;

    // How long a request waits for an earlier check of the same caller and account to end; past it
    // the request is refused unchecked, with `checksUnderWay`. What is left of the client's wait
    // holds its own check and the longest back-off, so every request is answered while its client
    // still waits.
    static constexpr std::chrono::seconds longestWaitForTurn{20};
    static constexpr const char* checksUnderWay =
        "Earlier password checks of this account are still under way. Try again in a moment.";

    // Guesses back off by the caller's account as `accounts` names it, whatever ids it asks under.
    AuthorizationService(std::string administratorsGroup, AccountOfPeer accounts, GrantStore::Clock clock, Pause pause,
                         Check check);
    AuthorizationService(const AuthorizationService&) = delete;
    AuthorizationService& operator=(const AuthorizationService&) = delete;

    // The reply to `request` from `peer`; none (the connection ends unanswered) for a request it
    // cannot read or that `peer` may not make. The password field is wiped before this returns.
    std::optional<std::vector<std::string>> handle(const PeerProcess& peer, std::vector<std::string>& request);

private:
    std::optional<std::vector<std::string>> grant(const PeerProcess& peer, std::vector<std::string>& request);
    std::optional<std::vector<std::string>> consume(const std::vector<std::string>& request);
    enum class Verdict { granted, declined, refused };
    Verdict verified(uid_t caller, const std::string& account, const std::string& password,
                     std::chrono::steady_clock::time_point arrived);

    std::string administratorsGroup_;
    AccountOfPeer accounts_;
    GrantStore::Clock clock_;
    GrantStore store_;
    Pause pause_;
    Check check_;
    // Guards `backoff_` only, never held through a check or a wait.
    std::mutex backoffLock_;
    std::condition_variable checkEnded_;
    FailureBackoff backoff_;
};

} // namespace fenmarl::authorization

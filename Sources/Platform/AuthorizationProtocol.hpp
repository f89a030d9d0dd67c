#pragma once

#include <chrono>

namespace fenmarl {

// The authorization service's two requests, on a `ServiceSocket` connection each:
//   grant:   {"grant", account, password}  ->  {"granted", <32-byte handle>} or {"declined"}
//            asked by a non-root process for itself; the handle is bound to that process
//   consume: {"consume", handle, pid, start time, uid}  ->  {"granted"}, {"unknown"} or {"refused"}
//            asked by a root daemon for the peer of its own connection; numbers in decimal
// A request the service cannot read, or one a peer may not make, ends the connection unanswered.
struct AuthorizationProtocol {
    static constexpr const char* grant = "grant";
    static constexpr const char* consume = "consume";
    static constexpr const char* granted = "granted";
    static constexpr const char* declined = "declined";
    static constexpr const char* unknown = "unknown";
    static constexpr const char* refused = "refused";

    // How long a client waits for the answer: verifications run one at a time and a failed one is
    // answered only after PAM's delay of a few seconds.
    static constexpr std::chrono::seconds grantLimit{60};
    static constexpr std::chrono::seconds consumeLimit{10};
};

} // namespace fenmarl

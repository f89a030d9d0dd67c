#pragma once

#include <chrono>

namespace fenmarl {

// The authorization service's two requests, on a `ServiceSocket` connection each:
//   grant:   {"grant", account, password, kind, subject, digest, filer, filing}
//              ->  {"granted", <32-byte handle>} or {"declined"}
//            asked by a non-root process for itself; the handle is bound to that process and to the
//            right the last five fields name (rightFields of an AuthorizationRight)
//   consume: {"consume", handle, pid, start time, uid, kind, subject, digest, filer, filing}
//              ->  {"granted"}, {"unknown"} or {"refused"}
//            asked by a root daemon for the peer of its own connection, naming the right it is about
//            to exercise; numbers in decimal
// A grant request held up too long behind the same caller's earlier checks of the same account is
// answered with a ServiceSocket refusal instead, unchecked. A request the service cannot read, or
// one a peer may not make, ends the connection unanswered.
struct AuthorizationProtocol {
    static constexpr const char* grant = "grant";
    static constexpr const char* consume = "consume";
    static constexpr const char* granted = "granted";
    static constexpr const char* declined = "declined";
    static constexpr const char* unknown = "unknown";
    static constexpr const char* refused = "refused";

    // How long a client waits for the answer: a caller's failed checks are answered only after its
    // back-off, which stays below this.
    static constexpr std::chrono::seconds grantLimit{60};
    static constexpr std::chrono::seconds consumeLimit{10};
};

} // namespace fenmarl

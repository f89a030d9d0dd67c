#pragma once

#include "Platform/Authorization.hpp"
#include "Platform/PeerProcess.hpp"
#include "Platform/PlatformPaths.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace fenmarl {

// An administrator authorization for one hosts-file edit. The application obtains it interactively
// for exactly one hostname and sends its 32-byte external form to the hosts-file helper, keeping the
// object alive until the reply has arrived: destroying it ends the right. The helper re-checks the
// form with `withValidatedGrant` before it edits anything.
//
// The external form is never logged, and every copy this type makes of it is wiped after use.
class HostnameAuthorization final {
public:
    // Asks `confirmation` to allow mapping `hostname` ("Allow Kestrow to map <hostname> to
    // 127.0.0.1.") and returns the granted right. Blocks while the user decides. Throws "Enter a
    // lowercase .test hostname." before asking for a name that fails `LocalHosts::validHostname`,
    // "Hostname authorization was canceled." when the user does not confirm, and "macOS declined
    // administrator authorization for the hostname." when the user is no member of
    // `paths.administratorsGroup`.
    static HostnameAuthorization request(std::string_view hostname, AdministratorConfirmation& confirmation,
                                         const PlatformPaths& paths);

    HostnameAuthorization(HostnameAuthorization&&) noexcept = default;
    HostnameAuthorization& operator=(HostnameAuthorization&&) noexcept = default;
    HostnameAuthorization(const HostnameAuthorization&) = delete;
    HostnameAuthorization& operator=(const HostnameAuthorization&) = delete;

    // The 32 bytes that carry the right to the helper. The caller wipes them once they are sent.
    std::string externalForm() const;

    // The helper's side: runs `perform` only when `externalForm` is a grant that `peer` (the
    // kernel-verified process on the connection the bytes came in on) obtained itself at most five
    // minutes ago, as a member of `paths.administratorsGroup`. The bytes alone never suffice.
    // Refusals: not 32 bytes, "The helper received an invalid authorization."; malformed, "The helper
    // could not verify macOS authorization."; stale, another process's or a non-administrator's,
    // "Administrator authorization expired or was declined.". Errors of `perform` propagate
    // unchanged. `externalForm` is wiped on every way out.
    static void withValidatedGrant(std::string externalForm, const PeerProcess& peer, const PlatformPaths& paths,
                                   const std::function<void()>& perform);

private:
    explicit HostnameAuthorization(AuthorizationReference reference) : reference_(std::move(reference)) {}

    AuthorizationReference reference_;
};

} // namespace fenmarl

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
// for exactly one hostname (an administrator's name and password, verified by the platform's
// authorization service), as the right to map that name and no other, and sends its 32-byte external
// form, a random handle to the granted right, to the hosts-file helper, keeping the object alive until
// the reply has arrived. The helper has the service consume the handle with `withValidatedGrant`, for
// the hostname it is asked to map, before it edits anything.
//
// The external form is never logged, and every copy this type makes of it is wiped after use.
class HostnameAuthorization final {
public:
    // Asks `confirmation` to allow mapping `hostname` ("Allow Kestrow to map <hostname> to
    // 127.0.0.1.") and returns the granted right, obtained from the authorization service in
    // `paths.helperRunDirectory`. Blocks while the user decides and the service verifies. Throws
    // "Enter a lowercase .test hostname." before asking for a name that fails
    // `LocalHosts::validHostname`, "Hostname authorization was canceled." when the user cancels,
    // "macOS declined administrator authorization for the hostname." for a wrong password or an
    // account outside the administrators' group, and "macOS could not create a hostname authorization
    // request." when the service cannot be reached.
    static HostnameAuthorization request(std::string_view hostname, AdministratorConfirmation& confirmation,
                                         const PlatformPaths& paths);

    HostnameAuthorization(HostnameAuthorization&&) noexcept = default;
    HostnameAuthorization& operator=(HostnameAuthorization&&) noexcept = default;
    HostnameAuthorization(const HostnameAuthorization&) = delete;
    HostnameAuthorization& operator=(const HostnameAuthorization&) = delete;

    // The 32 bytes that carry the right to the helper. The caller wipes them once they are sent.
    std::string externalForm() const;

    // The helper's side: runs `perform` (the mapping of `hostname`) only when the authorization
    // service in `paths.helperRunDirectory` consumes `externalForm` as a grant it made to `peer` (the
    // kernel-verified process on the connection the bytes came in on) for mapping that very
    // `hostname`, at most five minutes ago. The bytes alone never suffice, and they count once.
    // Refusals: not 32 bytes, "The helper received an invalid authorization."; a handle the service
    // never made, or no service, "The helper could not verify macOS authorization."; used, stale,
    // another process's or granted for another hostname, "Administrator authorization expired or was
    // declined.". Errors of `perform` propagate unchanged. `externalForm` is wiped on every way out.
    static void withValidatedGrant(std::string externalForm, std::string_view hostname, const PeerProcess& peer,
                                   const PlatformPaths& paths, const std::function<void()>& perform);

private:
    explicit HostnameAuthorization(AuthorizationReference reference) : reference_(std::move(reference)) {}

    AuthorizationReference reference_;
};

} // namespace fenmarl

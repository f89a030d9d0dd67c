/*
 * Obtains an administrator's consent to map one hostname, turns it into bytes that can be sent,
 * and on the receiving side has those bytes consumed before the edit runs. Both ends derive the
 * right from the hostname through AuthorizationRight::mapping, which ties a grant to its name. The
 * local buffers that hold the bytes are wiped by a scope guard, on a return as well as on a throw.
 */
#include "FenmarlCore/HostnameHelperProtocol/HostnameAuthorization.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/LocalHosts/LocalHosts.hpp"
#include "Platform/PlatformWords.hpp"

#include <algorithm>
#include <optional>

namespace fenmarl {
namespace {

constexpr const char* noRequest = "macOS could not create a hostname authorization request.";

// Wipes the bytes it watches when the scope ends, however it ends.
class WipeOnExit {
public:
    // Only the address and size are kept, so the buffer must be declared before its guard and must
    // not be resized or moved while the guard lives.
    WipeOnExit(void* data, std::size_t size) : data_(data), size_(size) {}
    ~WipeOnExit() { wipeBytes(data_, size_); }
    WipeOnExit(const WipeOnExit&) = delete;
    WipeOnExit& operator=(const WipeOnExit&) = delete;

private:
    void* data_;
    std::size_t size_;
};

} // namespace

HostnameAuthorization HostnameAuthorization::request(std::string_view hostname, AdministratorConfirmation& confirmation,
                                                     const PlatformPaths& paths) {
    // The name is checked before it becomes part of the right and of the prompt the user reads.
    if (!LocalHosts::validHostname(hostname)) {
        throw FenmarlError("Enter a lowercase .test hostname.");
    }
    auto reference = AuthorizationReference::create();
    if (!reference) {
        throw FenmarlError(onThisPlatform(noRequest));
    }
    // From here on a failure destroys the reference, and with it anything it held.
    HostnameAuthorization authorization(std::move(*reference));
    const std::string prompt = "Allow Kestrow to map " + std::string(hostname) + " to 127.0.0.1.";
    switch (authorization.reference_.obtainAdministratorRight(AuthorizationRight::mapping(std::string(hostname)),
                                                              prompt, confirmation, paths.helperRunDirectory)) {
    case AuthorizationStatus::success:
        return authorization;
    case AuthorizationStatus::canceled:
        throw FenmarlError("Hostname authorization was canceled.");
    case AuthorizationStatus::denied:
        throw FenmarlError(onThisPlatform("macOS declined administrator authorization for the hostname."));
    case AuthorizationStatus::refused:
        // The service's own sentence says why and what to do.
        throw FenmarlError(authorization.reference_.refusal());
    // Leaves the switch for the same sentence as a reference that could not be created.
    case AuthorizationStatus::unavailable:
        break;
    }
    throw FenmarlError(onThisPlatform(noRequest));
}

std::string HostnameAuthorization::externalForm() const {
    auto form = reference_.externalForm();
    if (!form) {
        throw FenmarlError(onThisPlatform("macOS could not transfer hostname authorization to the helper."));
    }
    // The returned string is built before this guard runs, so the caller receives intact bytes
    // while the local array is wiped.
    const WipeOnExit wipe(form->data(), form->size());
    return std::string(reinterpret_cast<const char*>(form->data()), form->size());
}

void HostnameAuthorization::withValidatedGrant(std::string externalForm, std::string_view hostname,
                                               const PeerProcess& peer, const PlatformPaths& paths,
                                               const std::function<void()>& perform) {
    // Placed ahead of the size check so that its throw wipes the bytes too. The parameter is taken
    // by value, so a caller that passes a copy still has its own to wipe.
    const WipeOnExit wipeReceived(externalForm.data(), externalForm.size());
    // The array below has a fixed size, and a longer string would be copied past its end.
    if (externalForm.size() != authorizationExternalFormSize) {
        throw FenmarlError("The helper received an invalid authorization.");
    }
    AuthorizationExternalForm form{};
    const WipeOnExit wipeForm(form.data(), form.size());
    std::copy(externalForm.begin(), externalForm.end(), form.begin());
    switch (consumeAdministratorGrant(form, AuthorizationRight::mapping(std::string(hostname)), peer,
                                      paths.helperRunDirectory)) {
    case GrantCheck::granted:
        // The grant is already consumed at this point, so if perform throws, another attempt needs
        // a new authorization.
        perform();
        return;
    case GrantCheck::refused:
        throw FenmarlError("Administrator authorization expired or was declined.");
    case GrantCheck::unknown:
    case GrantCheck::unavailable:
        break;
    }
    throw FenmarlError(onThisPlatform("The helper could not verify macOS authorization."));
}

} // namespace fenmarl

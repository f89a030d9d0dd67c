#pragma once

#include <optional>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

namespace fenmarl {

// One filing of a registration awaiting approval, as the supervisor names it: the account that
// filed it and the identifier the supervisor gave that filing (32 lower-case hex digits). Filings of
// one label by different accounts wait side by side, and a filing made again gets a new identifier.
struct RegistrationFiling {
    uid_t filer = 0;
    std::string id;

    bool operator==(const RegistrationFiling&) const = default;
};

// The one right an administrator's grant is good for. The application names it when it asks for the
// grant, under a prompt that states it; the root service that consumes the grant names the right it
// is about to exercise, and the authorization service honours the grant only when the two are the
// same. A grant for one right is therefore worth nothing for another, for another label or hostname,
// for another account's filing of the same label, for a filing that replaced the one shown, or for
// a stored copy that changed after the administrator saw it.
struct AuthorizationRight {
    enum class Kind {
        approveRegistration, // enable one waiting registration: `subject` is its label
        mapHostname,         // map one hostname to 127.0.0.1: `subject` is the hostname
        declineRegistration, // remove one waiting registration: `subject` is its label
    };

    Kind kind = Kind::mapHostname;
    std::string subject;
    // approveRegistration, declineRegistration: the SHA-256 of the stored copy the administrator was
    // shown, 64 lower-case hex digits. Empty for mapHostname.
    std::string digest;
    // approveRegistration, declineRegistration: the filing the administrator was shown. Empty (uid 0,
    // no identifier) for mapHostname.
    RegistrationFiling filing;

    static AuthorizationRight approving(std::string label, std::string digest, RegistrationFiling filing);
    static AuthorizationRight mapping(std::string hostname);
    static AuthorizationRight declining(std::string label, std::string digest, RegistrationFiling filing);

    bool operator==(const AuthorizationRight&) const = default;
};

// Whether `right` is one a grant may name: a subject of 1 to 255 printable ASCII characters without
// spaces, and a digest and filing as its kind requires. Anything else is refused before any password
// is checked.
bool wellFormed(const AuthorizationRight& right);

// Whether `id` is a filing identifier as the supervisor gives them: 32 lower-case hex digits.
bool wellFormedFilingId(const std::string& id);

// The right's fields in the authorization protocol (kind, subject, digest, filer, filing), and back;
// nullopt for fields that are not `rightFieldCount` or do not name a well-formed right.
inline constexpr std::size_t rightFieldCount = 5;
std::vector<std::string> rightFields(const AuthorizationRight& right);
std::optional<AuthorizationRight> rightFromFields(std::span<const std::string> fields);

// The right in words, for the services' logs: "approving system/<label> filed by uid <uid> (filing
// <id>, stored copy <digest>)", the same with "declining", or "mapping <hostname>". Only well-formed
// rights are described, so a subject never forges a line.
std::string describe(const AuthorizationRight& right);

} // namespace fenmarl

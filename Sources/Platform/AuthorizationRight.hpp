#pragma once

#include <optional>
#include <string>
#include <vector>

namespace fenmarl {

// The one right an administrator's grant is good for. The application names it when it asks for the
// grant, under a prompt that states it; the root service that consumes the grant names the right it
// is about to exercise, and the authorization service honours the grant only when the two are the
// same. A grant for one right is therefore worth nothing for another, for another label or hostname,
// or for a stored copy that changed after the administrator saw it.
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

    static AuthorizationRight approving(std::string label, std::string digest);
    static AuthorizationRight mapping(std::string hostname);
    static AuthorizationRight declining(std::string label, std::string digest);

    bool operator==(const AuthorizationRight&) const = default;
};

// Whether `right` is one a grant may name: a subject of 1 to 255 printable ASCII characters without
// spaces, and a digest as its kind requires. Anything else is refused before any password is checked.
bool wellFormed(const AuthorizationRight& right);

// The right's three fields in the authorization protocol (kind, subject, digest), and back; nullopt
// for fields that do not name a well-formed right.
std::vector<std::string> rightFields(const AuthorizationRight& right);
std::optional<AuthorizationRight> rightFromFields(const std::string& kind, const std::string& subject,
                                                  const std::string& digest);

// The right in words, for the services' logs: "approving system/<label> (stored copy <digest>)",
// "declining system/<label> (stored copy <digest>)" or "mapping <hostname>". Only well-formed rights are described, so a subject never forges a line.
std::string describe(const AuthorizationRight& right);

} // namespace fenmarl

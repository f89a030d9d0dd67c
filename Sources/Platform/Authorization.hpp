#pragma once

#include "Platform/AuthorizationRight.hpp"
#include "Platform/PeerProcess.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <sys/types.h>

namespace fenmarl {

// The administrator right passed from the application to a root helper. The application hands an
// administrator's account name and password to the authorization service (a root program of the
// platform layer), which verifies them and answers with a random handle naming the right it
// granted: bound to the process that asked and to the one right it asked for (AuthorizationRight),
// usable once, for at most `authorizationLifetime`. The handle is the 32-byte external form the
// application sends to the helper; the helper has the service consume it for the process on its own
// connection and for the right it is about to exercise. The bytes carry nothing else: whoever reads
// them learns no password, and they grant nothing to any other process or for any other right.
inline constexpr std::size_t authorizationExternalFormSize = 32;
using AuthorizationExternalForm = std::array<unsigned char, authorizationExternalFormSize>;

// A granted right lapses this long after it was granted.
inline constexpr std::chrono::minutes authorizationLifetime{5};

// The authorization service's socket name inside PlatformPaths::helperRunDirectory.
inline constexpr const char* authorizationServiceName = "fenmarl.platform.authorization";

// What the administrator typed into the prompt. Whoever holds it last wipes the password (wipeBytes).
struct AdministratorCredentials {
    std::string account;
    std::string password;
};

// The application's question before a right is granted: the user interface asks for an
// administrator's name and password, the authorization only learns the answer.
class AdministratorConfirmation {
public:
    virtual ~AdministratorConfirmation() = default;
    // The account name and password the user entered for `prompt`; nullopt when the user cancelled.
    virtual std::optional<AdministratorCredentials> confirm(const std::string& prompt) = 0;
};

enum class AuthorizationStatus {
    success,
    canceled,    // the user did not confirm
    denied,      // the service declined the credentials (wrong password, not an administrator)
    unavailable, // the service could not be reached or gave no usable answer
    refused,     // the service turned the request away unread; `refusal()` says why
};

// One authorization reference of the calling process. Its handle is wiped when it is destroyed.
class AuthorizationReference {
public:
    // A reference holding no right yet.
    static std::optional<AuthorizationReference> create();

    ~AuthorizationReference();
    AuthorizationReference(const AuthorizationReference&) = delete;
    AuthorizationReference& operator=(const AuthorizationReference&) = delete;
    AuthorizationReference(AuthorizationReference&& other) noexcept;
    AuthorizationReference& operator=(AuthorizationReference&& other) noexcept;

    // Asks `confirmation` with `prompt` (which states `right`), hands the credentials and `right` to
    // the service in `runDirectory` (wiping every copy of the password afterwards) and keeps the
    // handle it answers, good for `right` alone. Blocks while the user decides and while the service
    // verifies (a failed verification takes seconds). A right that is not `wellFormed` asks no one
    // and is `denied`.
    AuthorizationStatus obtainAdministratorRight(const AuthorizationRight& right, const std::string& prompt,
                                                 AdministratorConfirmation& confirmation,
                                                 const std::string& runDirectory);

    // The handle, while a right is held; nullopt otherwise.
    std::optional<AuthorizationExternalForm> externalForm() const;
    // The service's own sentence for the last request it `refused`; empty otherwise.
    const std::string& refusal() const { return refusal_; }

    // Forgets the handle and wipes it.
    void destroy();

private:
    AuthorizationReference() = default;

    AuthorizationExternalForm handle_{};
    bool holdsRight_ = false;
    std::string refusal_;
};

// A root daemon's check of a handle that arrived on a connection from `peer`, before it exercises
// `right`: the service answers whether it granted the handle to that very process (pid, start time,
// user) for that very right, and consumes it, so a handle counts once.
enum class GrantCheck {
    granted,
    unknown,     // the service granted no such handle
    refused,     // used already, stale, another process's, or granted for another right
    unavailable, // the service could not be reached or gave no usable answer
};
GrantCheck consumeAdministratorGrant(const AuthorizationExternalForm& handle, const AuthorizationRight& right,
                                     const PeerProcess& peer, const std::string& runDirectory);

// Whether the user `uid` belongs to `group`, as its primary group or a supplementary one.
bool userIsMemberOfGroup(uid_t uid, const std::string& group);

// Overwrites `size` bytes at `data` in a way the compiler may not drop.
void wipeBytes(void* data, std::size_t size);

} // namespace fenmarl

#pragma once

#include "Platform/PeerProcess.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

namespace fenmarl {

// The administrator right passed from the application to a root helper. The application grants it
// to itself after the user confirmed the one action, and hands over its 32-byte external form; the
// helper turns the bytes back into a reference and checks the right again without asking anyone. The
// bytes are no secret and grant nothing alone: they name the process that obtained the right, and
// the helper accepts them only from that very process, as the kernel names it on the same connection.
//
// External form, integers little-endian:
//   0..3   version tag "FWA1"
//   4..7   pid of the process that obtained the right
//   8..15  that process's start time (clock ticks after boot, /proc/<pid>/stat field 22)
//   16..19 its user id
//   20..27 time of the grant, microseconds since 1970 (0: no right granted)
//   28..31 random nonce, so that no two forms are alike
inline constexpr std::size_t authorizationExternalFormSize = 32;
using AuthorizationExternalForm = std::array<unsigned char, authorizationExternalFormSize>;

// A grant is valid for this long after it was made.
inline constexpr std::chrono::minutes authorizationLifetime{5};

enum class AuthorizationStatus {
    success,
    canceled, // the user did not confirm
    denied,   // the right is not (or no longer) held
};

// The application's confirmation before a right is granted: the user interface asks, the
// authorization only learns the answer.
class AdministratorConfirmation {
public:
    virtual ~AdministratorConfirmation() = default;
    // True when the user confirmed `prompt`.
    virtual bool confirm(const std::string& prompt) = 0;
};

// One authorization reference. Its contents are wiped when it is destroyed, which ends the right.
class AuthorizationReference {
public:
    // A reference of the calling process holding no right yet; nullopt when the process's own start
    // time or the random nonce cannot be had.
    static std::optional<AuthorizationReference> create();
    // The reference an external form describes; nullopt when the form is malformed (unknown tag, no
    // process, no grant time). Whether it holds a right is decided by `verifyAdministratorRight`.
    static std::optional<AuthorizationReference> fromExternalForm(const AuthorizationExternalForm& form);

    ~AuthorizationReference();
    AuthorizationReference(const AuthorizationReference&) = delete;
    AuthorizationReference& operator=(const AuthorizationReference&) = delete;
    AuthorizationReference(AuthorizationReference&& other) noexcept;
    AuthorizationReference& operator=(AuthorizationReference&& other) noexcept;

    // Asks `confirmation` with `prompt`, then grants the right when the user confirmed and the
    // calling user belongs to `administratorsGroup`. Granting again renews the grant time.
    AuthorizationStatus obtainAdministratorRight(const std::string& prompt, AdministratorConfirmation& confirmation,
                                                 const std::string& administratorsGroup);

    // The form of a reference that holds a granted right; nullopt otherwise.
    std::optional<AuthorizationExternalForm> externalForm() const;

    // The helper's check, without interaction: success only when the reference names `peer` (pid,
    // user and start time, the last read through the peer's pinned /proc folder), its grant is at
    // most `authorizationLifetime` old at `now` and not in the future, and that user belongs to
    // `administratorsGroup`.
    AuthorizationStatus verifyAdministratorRight(const PeerProcess& peer, const std::string& administratorsGroup,
                                                 std::chrono::system_clock::time_point now) const;

    // Ends the right and wipes the reference.
    void destroy();

private:
    AuthorizationReference() = default;

    std::uint32_t pid_ = 0;
    std::uint64_t startTime_ = 0;
    std::uint32_t uid_ = 0;
    std::int64_t grantTime_ = 0; // microseconds since 1970; 0 while no right is granted
    std::uint32_t nonce_ = 0;
};

// Whether the user `uid` belongs to `group`, as its primary group or a supplementary one.
bool userIsMemberOfGroup(uid_t uid, const std::string& group);

// Overwrites `size` bytes at `data` in a way the compiler may not drop.
void wipeBytes(void* data, std::size_t size);

} // namespace fenmarl

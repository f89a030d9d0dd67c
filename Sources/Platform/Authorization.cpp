/*
 * Implements both ends of an administrator grant: the application obtains a handle from the
 * authorization service, and a root helper has that handle consumed for the peer on its
 * connection. Both sides build a flat list of strings whose order the protocol fixes, send it with
 * callService and map the reply to an enum, where anything unexpected becomes "unavailable" and
 * never a grant. AuthorizationReference owns the handle between the two steps and wipes it on
 * destruction, on a move and before each new request. Group membership is looked up separately,
 * straight from the system's user database.
 */
#include "Platform/Authorization.hpp"

#include "Platform/AuthorizationProtocol.hpp"
#include "Platform/ServiceSocket.hpp"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fenmarl {
namespace {

// The bytes are overwritten before clear(), because clear() only resets the length and would leave
// wipeBytes a size of zero.
void wipe(std::string& text) {
    wipeBytes(text.data(), text.size());
    text.clear();
}

// The outcome of a grant call; a granted handle is copied into `handle`, a refusal's sentence into
// `refusal`.
AuthorizationStatus grantStatus(const ServiceCall& call, AuthorizationExternalForm& handle, std::string& refusal) {
    // A refusal counts as such only with exactly one non-empty sentence to show. Any other refusal
    // fails the "replied" test below and comes out as unavailable.
    if (call.status == ServiceCall::Status::refused && call.fields.size() == 1 && !call.fields[0].empty()) {
        refusal = call.fields[0];
        return AuthorizationStatus::refused;
    }
    if (call.status != ServiceCall::Status::replied || call.fields.empty()) {
        return AuthorizationStatus::unavailable;
    }
    const auto& fields = call.fields;
    if (fields.size() == 1 && fields[0] == AuthorizationProtocol::declined) {
        return AuthorizationStatus::denied;
    }
    // The length check has to precede the copy, since memcpy reads handle.size() bytes from the
    // field. On every other path the caller's handle is left untouched.
    if (fields.size() == 2 && fields[0] == AuthorizationProtocol::granted && fields[1].size() == handle.size()) {
        std::memcpy(handle.data(), fields[1].data(), handle.size());
        return AuthorizationStatus::success;
    }
    return AuthorizationStatus::unavailable;
}

// Runs `lookup` (one of the reentrant passwd or group calls) with a buffer that grows until it fits.
template <typename Lookup> bool withGrowingBuffer(Lookup lookup) {
    std::vector<char> buffer(1024);
    // The buffer doubles from 1024 bytes up to and including 1048576, which makes at most 11
    // tries. If the last one still reports ERANGE, the lookup counts as failed.
    while (buffer.size() <= (1U << 20)) {
        const int result = lookup(buffer.data(), buffer.size());
        if (result != ERANGE) {
            // True means the call succeeded, not that an entry exists: the reentrant lookups also
            // return 0 when nothing matches. Callers therefore set found flags of their own.
            return result == 0;
        }
        buffer.resize(buffer.size() * 2);
    }
    return false;
}

} // namespace

void wipeBytes(void* data, std::size_t size) {
    ::explicit_bzero(data, size);
}

// An unknown user, an unknown group and a failed lookup all answer false, so a caller cannot tell
// them apart from a plain non-member.
bool userIsMemberOfGroup(uid_t uid, const std::string& group) {
    if (group.empty()) {
        return false;
    }
    std::string userName;
    gid_t primaryGroup = 0;
    bool foundUser = false;
    withGrowingBuffer([&](char* buffer, std::size_t size) {
        passwd entry{};
        passwd* result = nullptr;
        const int error = ::getpwuid_r(uid, &entry, buffer, size, &result);
        if (error == 0 && result != nullptr) {
            // The entry's strings point into the buffer, which is gone once withGrowingBuffer
            // returns, so the name has to be copied inside the lambda.
            userName = entry.pw_name;
            primaryGroup = entry.pw_gid;
            foundUser = true;
        }
        return error;
    });
    gid_t wanted = 0;
    bool foundGroup = false;
    withGrowingBuffer([&](char* buffer, std::size_t size) {
        struct group entry {};
        struct group* result = nullptr;
        const int error = ::getgrnam_r(group.c_str(), &entry, buffer, size, &result);
        if (error == 0 && result != nullptr) {
            wanted = entry.gr_gid;
            foundGroup = true;
        }
        return error;
    });
    if (!foundUser || !foundGroup) {
        return false;
    }
    // The primary group is compared first, which spares listing the supplementary groups when it
    // already matches.
    if (primaryGroup == wanted) {
        return true;
    }
    std::vector<gid_t> groups(64);
    for (int attempt = 0; attempt < 8; ++attempt) {
        int count = static_cast<int>(groups.size());
        // A negative result means the array was too small, with count then holding the number
        // needed. For a user in 100 groups the first call fails with 64 slots, the array grows to
        // 100 and the second call succeeds. On success count is the number of entries filled in,
        // so the unused slots are cut off before the search.
        if (::getgrouplist(userName.c_str(), primaryGroup, groups.data(), &count) >= 0) {
            groups.resize(static_cast<std::size_t>(count));
            for (const gid_t member : groups) {
                if (member == wanted) {
                    return true;
                }
            }
            return false;
        }
        // If the reported count is no larger than the array, doubling still guarantees progress.
        // The list can also grow between calls, hence a loop with a limit of 8 attempts instead of
        // a single retry.
        groups.resize(static_cast<std::size_t>(count) > groups.size() ? static_cast<std::size_t>(count)
                                                                      : groups.size() * 2);
    }
    return false;
}

std::optional<AuthorizationReference> AuthorizationReference::create() {
    // The result always holds a value; being private, the default constructor is reachable for
    // outside code only through this function.
    return AuthorizationReference();
}

AuthorizationReference::~AuthorizationReference() {
    destroy();
}

AuthorizationReference::AuthorizationReference(AuthorizationReference&& other) noexcept
    : handle_(other.handle_), holdsRight_(other.holdsRight_), refusal_(std::move(other.refusal_)) {
    // The handle is an array, so moving it copies the bytes. Destroying the source wipes its copy
    // and clears its flag, leaving one reference that holds the right.
    other.destroy();
}

AuthorizationReference& AuthorizationReference::operator=(AuthorizationReference&& other) noexcept {
    // Without this check, a self-assignment would end in destroy() and wipe the handle it was
    // meant to keep.
    if (this != &other) {
        handle_ = other.handle_;
        holdsRight_ = other.holdsRight_;
        refusal_ = std::move(other.refusal_);
        other.destroy();
    }
    return *this;
}

void AuthorizationReference::destroy() {
    wipeBytes(handle_.data(), handle_.size());
    holdsRight_ = false;
    refusal_.clear();
}

AuthorizationStatus AuthorizationReference::obtainAdministratorRight(const AuthorizationRight& right,
                                                                     const std::string& prompt,
                                                                     AdministratorConfirmation& confirmation,
                                                                     const std::string& runDirectory) {
    // Drops any earlier right and refusal first, so whichever way this call ends, externalForm()
    // and refusal() never report the result of a previous request.
    destroy();
    if (!wellFormed(right)) {
        // The service would decline it; nobody is asked for a password that could not count.
        return AuthorizationStatus::denied;
    }
    auto credentials = confirmation.confirm(prompt);
    if (!credentials) {
        return AuthorizationStatus::canceled;
    }
    std::vector<std::string> request{AuthorizationProtocol::grant, credentials->account, credentials->password};
    // Done before the service call, which may wait up to grantLimit, 60 seconds, for its answer.
    wipe(credentials->password);
    for (auto& field : rightFields(right)) {
        request.push_back(std::move(field));
    }
    // callService wipes the request, and with it the last copy of the password, on every way out.
    ServiceCall call = callService(ServiceSocket::path(runDirectory, authorizationServiceName), request,
                                   AuthorizationProtocol::grantLimit);
    const AuthorizationStatus status = grantStatus(call, handle_, refusal_);
    // A granted reply carries the handle, so its fields are wiped too, but only after grantStatus
    // has read them.
    for (auto& field : call.fields) {
        wipe(field);
    }
    holdsRight_ = status == AuthorizationStatus::success;
    return status;
}

std::optional<AuthorizationExternalForm> AuthorizationReference::externalForm() const {
    // The flag decides, not the bytes: without a right handle_ is all zeros, and those must not be
    // passed on as a handle.
    if (!holdsRight_) {
        return std::nullopt;
    }
    return handle_;
}

GrantCheck consumeAdministratorGrant(const AuthorizationExternalForm& handle, const AuthorizationRight& right,
                                     const PeerProcess& peer, const std::string& runDirectory) {
    if (!wellFormed(right)) {
        return GrantCheck::refused;
    }
    // The start time tells the peer from a later process given the same pid; it counts only while
    // the pinned peer is still alive afterwards.
    const int folder = peer.openProcFolder();
    if (folder < 0) {
        return GrantCheck::refused;
    }
    // The start time is read through the folder descriptor, which is closed right afterwards so
    // that neither the early return below nor the service call leaves it open.
    const auto startTime = processStartTime(folder);
    ::close(folder);
    if (!startTime || !peer.alive()) {
        return GrantCheck::refused;
    }
    // The handle is binary, so its string is built with an explicit length; a zero byte inside it
    // would otherwise cut it short. The numbers go out as decimal text, for example pid 4321 as
    // "4321".
    std::vector<std::string> request{
        AuthorizationProtocol::consume, std::string(reinterpret_cast<const char*>(handle.data()), handle.size()),
        std::to_string(peer.pid()), std::to_string(*startTime), std::to_string(peer.uid())};
    for (auto& field : rightFields(right)) {
        request.push_back(std::move(field));
    }
    const ServiceCall call = callService(ServiceSocket::path(runDirectory, authorizationServiceName), request,
                                         AuthorizationProtocol::consumeLimit);
    // A refusal at connection level ends up here as unavailable. GrantCheck::refused is kept for a
    // reply that says so and for the local checks above.
    if (call.status != ServiceCall::Status::replied || call.fields.size() != 1) {
        return GrantCheck::unavailable;
    }
    const std::string& answer = call.fields.front();
    if (answer == AuthorizationProtocol::granted) {
        return GrantCheck::granted;
    }
    if (answer == AuthorizationProtocol::unknown) {
        return GrantCheck::unknown;
    }
    if (answer == AuthorizationProtocol::refused) {
        return GrantCheck::refused;
    }
    // An answer that matches none of the known words is treated like no answer at all, so a grant
    // needs the exact word.
    return GrantCheck::unavailable;
}

} // namespace fenmarl

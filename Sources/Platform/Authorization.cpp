#include "Platform/Authorization.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <limits>
#include <pwd.h>
#include <string_view>
#include <sys/random.h>
#include <unistd.h>
#include <vector>

namespace fenmarl {
namespace {

constexpr std::string_view formTag = "FWA1";

template <typename Integer> void put(AuthorizationExternalForm& form, std::size_t offset, Integer value) {
    auto bits = static_cast<std::make_unsigned_t<Integer>>(value);
    for (std::size_t i = 0; i < sizeof(Integer); ++i) {
        form[offset + i] = static_cast<unsigned char>(bits & 0xFF);
        bits = static_cast<decltype(bits)>(bits >> 8);
    }
}

template <typename Integer> Integer get(const AuthorizationExternalForm& form, std::size_t offset) {
    std::make_unsigned_t<Integer> bits = 0;
    for (std::size_t i = sizeof(Integer); i > 0; --i) {
        bits = static_cast<decltype(bits)>((bits << 8) | form[offset + i - 1]);
    }
    return static_cast<Integer>(bits);
}

std::int64_t microsecondsSince1970(std::chrono::system_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
}

std::optional<std::uint64_t> ownStartTime() {
    const int folder = ::open("/proc/self", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return std::nullopt;
    }
    const auto startTime = processStartTime(folder);
    ::close(folder);
    return startTime;
}

// Runs `lookup` (one of the reentrant passwd or group calls) with a buffer that grows until it fits.
template <typename Lookup> bool withGrowingBuffer(Lookup lookup) {
    std::vector<char> buffer(1024);
    while (buffer.size() <= (1U << 20)) {
        const int result = lookup(buffer.data(), buffer.size());
        if (result != ERANGE) {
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
    if (primaryGroup == wanted) {
        return true;
    }
    std::vector<gid_t> groups(64);
    for (int attempt = 0; attempt < 8; ++attempt) {
        int count = static_cast<int>(groups.size());
        if (::getgrouplist(userName.c_str(), primaryGroup, groups.data(), &count) >= 0) {
            groups.resize(static_cast<std::size_t>(count));
            for (const gid_t member : groups) {
                if (member == wanted) {
                    return true;
                }
            }
            return false;
        }
        groups.resize(static_cast<std::size_t>(count) > groups.size() ? static_cast<std::size_t>(count)
                                                                      : groups.size() * 2);
    }
    return false;
}

std::optional<AuthorizationReference> AuthorizationReference::create() {
    const auto startTime = ownStartTime();
    std::uint32_t nonce = 0;
    if (!startTime || ::getrandom(&nonce, sizeof nonce, 0) != static_cast<ssize_t>(sizeof nonce)) {
        return std::nullopt;
    }
    AuthorizationReference reference;
    reference.pid_ = static_cast<std::uint32_t>(::getpid());
    reference.startTime_ = *startTime;
    reference.uid_ = static_cast<std::uint32_t>(::getuid());
    reference.nonce_ = nonce;
    wipeBytes(&nonce, sizeof nonce);
    return reference;
}

std::optional<AuthorizationReference> AuthorizationReference::fromExternalForm(const AuthorizationExternalForm& form) {
    if (std::memcmp(form.data(), formTag.data(), formTag.size()) != 0) {
        return std::nullopt;
    }
    AuthorizationReference reference;
    reference.pid_ = get<std::uint32_t>(form, 4);
    reference.startTime_ = get<std::uint64_t>(form, 8);
    reference.uid_ = get<std::uint32_t>(form, 16);
    reference.grantTime_ = get<std::int64_t>(form, 20);
    reference.nonce_ = get<std::uint32_t>(form, 28);
    if (reference.pid_ == 0 || reference.pid_ > static_cast<std::uint32_t>(std::numeric_limits<pid_t>::max()) ||
        reference.grantTime_ <= 0) {
        return std::nullopt;
    }
    return reference;
}

AuthorizationReference::~AuthorizationReference() {
    destroy();
}

AuthorizationReference::AuthorizationReference(AuthorizationReference&& other) noexcept
    : pid_(other.pid_), startTime_(other.startTime_), uid_(other.uid_), grantTime_(other.grantTime_),
      nonce_(other.nonce_) {
    other.destroy();
}

AuthorizationReference& AuthorizationReference::operator=(AuthorizationReference&& other) noexcept {
    if (this != &other) {
        pid_ = other.pid_;
        startTime_ = other.startTime_;
        uid_ = other.uid_;
        grantTime_ = other.grantTime_;
        nonce_ = other.nonce_;
        other.destroy();
    }
    return *this;
}

void AuthorizationReference::destroy() {
    wipeBytes(&pid_, sizeof pid_);
    wipeBytes(&startTime_, sizeof startTime_);
    wipeBytes(&uid_, sizeof uid_);
    wipeBytes(&grantTime_, sizeof grantTime_);
    wipeBytes(&nonce_, sizeof nonce_);
}

AuthorizationStatus AuthorizationReference::obtainAdministratorRight(const std::string& prompt,
                                                                     AdministratorConfirmation& confirmation,
                                                                     const std::string& administratorsGroup) {
    if (pid_ == 0) {
        return AuthorizationStatus::denied;
    }
    if (!confirmation.confirm(prompt)) {
        return AuthorizationStatus::canceled;
    }
    // Only an administrator can grant the right, as the helper will check again.
    if (!userIsMemberOfGroup(static_cast<uid_t>(uid_), administratorsGroup)) {
        return AuthorizationStatus::denied;
    }
    grantTime_ = microsecondsSince1970(std::chrono::system_clock::now());
    return AuthorizationStatus::success;
}

std::optional<AuthorizationExternalForm> AuthorizationReference::externalForm() const {
    if (pid_ == 0 || grantTime_ <= 0) {
        return std::nullopt;
    }
    AuthorizationExternalForm form{};
    std::memcpy(form.data(), formTag.data(), formTag.size());
    put(form, 4, pid_);
    put(form, 8, startTime_);
    put(form, 16, uid_);
    put(form, 20, grantTime_);
    put(form, 28, nonce_);
    return form;
}

AuthorizationStatus AuthorizationReference::verifyAdministratorRight(const PeerProcess& peer,
                                                                     const std::string& administratorsGroup,
                                                                     std::chrono::system_clock::time_point now) const {
    if (pid_ == 0 || grantTime_ <= 0 || static_cast<std::uint32_t>(peer.pid()) != pid_ ||
        static_cast<std::uint32_t>(peer.uid()) != uid_) {
        return AuthorizationStatus::denied;
    }
    // The start time tells the process that obtained the right from a later one given the same pid.
    const int folder = peer.openProcFolder();
    if (folder < 0) {
        return AuthorizationStatus::denied;
    }
    const auto startTime = processStartTime(folder);
    ::close(folder);
    if (!startTime || *startTime != startTime_ || !peer.alive()) {
        return AuthorizationStatus::denied;
    }
    const std::int64_t age = microsecondsSince1970(now) - grantTime_;
    const std::int64_t lifetime = std::chrono::duration_cast<std::chrono::microseconds>(authorizationLifetime).count();
    if (age < 0 || age > lifetime) {
        return AuthorizationStatus::denied;
    }
    if (!userIsMemberOfGroup(static_cast<uid_t>(uid_), administratorsGroup)) {
        return AuthorizationStatus::denied;
    }
    return AuthorizationStatus::success;
}

} // namespace fenmarl

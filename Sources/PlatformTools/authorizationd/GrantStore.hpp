#pragma once

#include "Platform/Authorization.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <sys/types.h>

namespace fenmarl::authorization {

// The process a right was granted to, as the kernel named it on the requesting connection: its pid,
// its start time (which tells it from a later process given the same pid) and its user.
struct GrantHolder {
    pid_t pid = 0;
    std::uint64_t startTime = 0;
    uid_t uid = 0;

    bool operator==(const GrantHolder&) const = default;
};

enum class Consumption {
    granted, // the holder's own, for the right presented, unused, at most `authorizationLifetime` old:
             // it is used now
    unknown, // no such handle (never granted, or forgotten long ago)
    refused, // used already, stale, presented for another process or for another right
};

// The rights granted and not yet forgotten, each named by a random handle. A right counts once, for
// its holder only and for the one right it was asked for, within `authorizationLifetime` of its
// grant. A used or stale record is kept a
// while longer, so that presenting it again is answered as refused, not as unknown. At most
// `capacity` records are kept: the oldest goes first. Safe to use from several threads at once.
class GrantStore {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::size_t defaultCapacity = 1024;
    // How long a record is kept after its grant.
    static constexpr std::chrono::minutes retention = 2 * authorizationLifetime;

    explicit GrantStore(Clock clock, std::size_t capacity = defaultCapacity);

    // A fresh grant of `right` to `holder` and its handle (32 random bytes); nullopt when no random
    // bytes could be had.
    std::optional<AuthorizationExternalForm> grant(const GrantHolder& holder, const AuthorizationRight& right);

    // Uses the grant `handle` names for `presenter`, who is about to exercise `right`. Any
    // presentation uses it up, so bytes that reached another process, or that were tried for another
    // right, are worth nothing afterwards to their holder either.
    Consumption consume(const AuthorizationExternalForm& handle, const GrantHolder& presenter,
                        const AuthorizationRight& right);

    std::size_t size() const;

private:
    struct Record {
        AuthorizationExternalForm handle;
        GrantHolder holder;
        AuthorizationRight right;
        std::chrono::steady_clock::time_point granted;
        bool used = false;
    };

    void forgetOld(std::chrono::steady_clock::time_point now);

    Clock clock_;
    std::size_t capacity_;
    mutable std::mutex lock_;
    std::deque<Record> records_; // oldest first
};

} // namespace fenmarl::authorization

#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>

namespace fenmarl::authorization {

// Whose password check it is: the account of the asking process (its subordinate ids and user
// namespaces are that account) and the account name it typed. Each pair backs off on its own, so
// what one account does never slows another account's checks.
struct BackoffKey {
    uid_t caller = 0;
    std::string account;

    auto operator<=>(const BackoffKey&) const = default;
};

// The waits of failed password checks. A pair's first failure waits `firstDelay` before its decline
// is answered, each further failure in a row twice as long up to `longestDelay`; a success, or a
// quiet `forgetAfter` since the last failure, starts the pair afresh. A pair is checked once at a
// time (`begin` to `end`), so many connections guess no faster than one. Not thread-safe: its
// owner locks around every call.
class FailureBackoff {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::chrono::milliseconds firstDelay{2000};
    // Below the client's wait for an answer, so a decline is still heard as one.
    static constexpr std::chrono::milliseconds longestDelay{30000};
    static constexpr std::chrono::minutes forgetAfter{15};

    explicit FailureBackoff(Clock clock) : clock_(std::move(clock)) {}

    // Starts a check of `key`; false while another check of it is under way.
    bool begin(const BackoffKey& key);
    // The check of `key` failed: the wait its decline costs, counted.
    std::chrono::milliseconds failed(const BackoffKey& key);
    // The check of `key` succeeded: its failures are forgotten.
    void succeeded(const BackoffKey& key);
    // The check of `key`, its wait included, is over: the next may begin.
    void end(const BackoffKey& key);

    // Pairs remembered: the ones being checked and the ones with failures not yet forgotten.
    std::size_t pairs() const { return pairs_.size(); }

private:
    struct Pair {
        int failures = 0;
        bool checking = false;
        std::chrono::steady_clock::time_point lastFailure{};
    };

    void forgetQuietPairs();

    Clock clock_;
    std::map<BackoffKey, Pair> pairs_;
};

} // namespace fenmarl::authorization

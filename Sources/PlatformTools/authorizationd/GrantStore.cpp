/*
 * Holds granted rights in a queue ordered by grant time and answers whether a presented handle
 * still names a usable one. Granting appends a record and consuming marks it used in place; both
 * first drop expired records from the front, under the same lock. Handle bytes are wiped before a
 * record leaves the queue.
 */
#include "GrantStore.hpp"

#include <sys/random.h>
#include <utility>

namespace fenmarl::authorization {
namespace {

// Compares every byte whatever differs first, so the time taken tells nothing about a handle.
bool sameHandle(const AuthorizationExternalForm& left, const AuthorizationExternalForm& right) {
    unsigned char difference = 0;
    for (std::size_t i = 0; i < left.size(); ++i) {
        difference = static_cast<unsigned char>(difference | (left[i] ^ right[i]));
    }
    return difference == 0;
}

bool fillRandom(AuthorizationExternalForm& handle) {
    std::size_t filled = 0;
    while (filled < handle.size()) {
        // getrandom may return fewer bytes than asked for, so the loop continues behind those
        // already filled.
        const ssize_t got = ::getrandom(handle.data() + filled, handle.size() - filled, 0);
        if (got <= 0) {
            return false;
        }
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace

GrantStore::GrantStore(Clock clock, std::size_t capacity) : clock_(std::move(clock)), capacity_(capacity) {}

std::optional<AuthorizationExternalForm> GrantStore::grant(const GrantHolder& holder, const AuthorizationRight& right) {
    Record record{};
    // With a capacity of zero the eviction loop below would go on to pop an empty queue.
    if (capacity_ == 0 || !fillRandom(record.handle)) {
        return std::nullopt;
    }
    record.holder = holder;
    record.right = right;
    const std::lock_guard guard(lock_);
    // The time is read under the lock, so records are appended in the order of their times, which
    // forgetOld relies on.
    record.granted = clock_();
    forgetOld(record.granted);
    while (records_.size() >= capacity_) {
        wipeBytes(records_.front().handle.data(), records_.front().handle.size());
        records_.pop_front();
    }
    records_.push_back(record);
    const AuthorizationExternalForm handle = record.handle;
    wipeBytes(record.handle.data(), record.handle.size());
    return handle;
}

Consumption GrantStore::consume(const AuthorizationExternalForm& handle, const GrantHolder& presenter,
                                const AuthorizationRight& right) {
    const std::lock_guard guard(lock_);
    const auto now = clock_();
    forgetOld(now);
    for (Record& record : records_) {
        if (!sameHandle(record.handle, handle)) {
            continue;
        }
        const bool usable = !record.used && record.holder == presenter && record.right == right &&
                            now >= record.granted && now - record.granted <= authorizationLifetime;
        // Set whatever the outcome, but after `usable` was worked out: a wrong presenter or right
        // spends the grant as surely as a valid use.
        record.used = true;
        return usable ? Consumption::granted : Consumption::refused;
    }
    return Consumption::unknown;
}

std::size_t GrantStore::size() const {
    const std::lock_guard guard(lock_);
    return records_.size();
}

void GrantStore::forgetOld(std::chrono::steady_clock::time_point now) {
    // Stops at the first record young enough, since those behind it were granted no earlier.
    while (!records_.empty() && now - records_.front().granted > retention) {
        wipeBytes(records_.front().handle.data(), records_.front().handle.size());
        records_.pop_front();
    }
}

} // namespace fenmarl::authorization

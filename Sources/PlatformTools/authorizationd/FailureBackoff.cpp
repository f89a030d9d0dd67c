/*
 * Keeps one entry per caller and account: begin marks it busy, failed or succeeded records the
 * outcome, and end frees it for the next check.
 */
#include "FailureBackoff.hpp"

#include <algorithm>

namespace fenmarl::authorization {

bool FailureBackoff::begin(const BackoffKey& key) {
    forgetQuietPairs();
    Pair& pair = pairs_[key];
    if (pair.checking) {
        return false;
    }
    pair.checking = true;
    return true;
}

std::chrono::milliseconds FailureBackoff::failed(const BackoffKey& key) {
    Pair& pair = pairs_[key];
    // Doubling stops at the cap, long before the count could overflow the shift.
    const int doublings = std::min(pair.failures, 16);
    ++pair.failures;
    pair.lastFailure = clock_();
    // The first four failures in a row wait 2, 4, 8 and 16 seconds; the fifth would wait 32 and is
    // cut to 30.
    return std::min(firstDelay * (std::chrono::milliseconds::rep{1} << doublings), longestDelay);
}

void FailureBackoff::succeeded(const BackoffKey& key) {
    pairs_[key].failures = 0;
}

void FailureBackoff::end(const BackoffKey& key) {
    const auto found = pairs_.find(key);
    if (found == pairs_.end()) {
        return;
    }
    found->second.checking = false;
    if (found->second.failures == 0) {
        pairs_.erase(found);
    }
}

void FailureBackoff::forgetQuietPairs() {
    const auto now = clock_();
    std::erase_if(pairs_, [&](const auto& entry) {
        const Pair& pair = entry.second;
        // A pair under check stays however old its last failure is: dropping it would let a second
        // check of it begin.
        return !pair.checking && now - pair.lastFailure >= forgetAfter;
    });
}

} // namespace fenmarl::authorization

#pragma once

#include <string>

#include "PendingRegistrations.hpp"

namespace fenmarl {

inline constexpr const char* loginItemsHeading = "Allow in the Background";
inline constexpr const char* loginItemsExplanation =
    "These background items wait for an administrator’s approval. Each one starts once it is allowed.";
inline constexpr const char* nothingWaiting = "No items are waiting for approval.";
inline constexpr const char* credentialsDeclined = "The administrator name or password was not accepted.";
inline constexpr const char* authorizationUnavailable = "The authorization service could not be reached.";
inline constexpr const char* approvalFailed = "The item could not be allowed.";
inline constexpr const char* declineFailed = "The item could not be declined.";
inline constexpr const char* listingFailed = "The waiting items could not be read.";

// A digest in groups of 16 digits, so that a prompt can wrap it and a reader compare it piece by piece.
inline std::string groupedDigest(const std::string& digest) {
    std::string grouped;
    for (std::size_t at = 0; at < digest.size(); at += 16) {
        grouped += (at == 0 ? "" : " ") + digest.substr(at, 16);
    }
    return grouped;
}

// Whose request it is, as the row shows it: ", requested by <filer> (filing <id>)".
inline std::string requestedBy(const PendingRegistration& registration) {
    return ", requested by " + registration.filedBy + " (filing " + registration.filing + ")";
}

// The sentence the administrator confirms: what runs, as whom, whose request, and which stored copy
// the grant approves (the filing and digest `launchctl print system/<label>` shows).
inline std::string approvalPrompt(const PendingRegistration& registration) {
    return "Allow " + registration.label + requestedBy(registration) + ", to run in the background as " +
           (registration.username.empty() ? std::string("root") : registration.username) +
           ". This approves only that request and its stored copy with the SHA-256 digest " +
           groupedDigest(registration.digest) + ".";
}

inline std::string approvedSentence(const PendingRegistration& registration) {
    return "Allowed " + registration.label + requestedBy(registration) + ".";
}

// The sentence the administrator confirms to remove a request: what would have run, and who asked.
inline std::string declinePrompt(const PendingRegistration& registration) {
    return "Decline " + registration.label + requestedBy(registration) +
           ", and remove its request to run in the background. This declines only that request and its stored copy "
           "with the SHA-256 digest " +
           groupedDigest(registration.digest) + ".";
}

inline std::string declinedSentence(const PendingRegistration& registration) {
    return "Declined " + registration.label + requestedBy(registration) + ": its request was removed.";
}

} // namespace fenmarl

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
inline constexpr const char* listingFailed = "The waiting items could not be read.";

// The sentence the administrator confirms: what runs, and as whom.
inline std::string approvalPrompt(const PendingRegistration& registration) {
    return "Allow " + registration.label + " to run in the background as " +
           (registration.username.empty() ? std::string("root") : registration.username) + ".";
}

inline std::string approvedSentence(const std::string& label) {
    return "Allowed " + label + ".";
}

} // namespace fenmarl

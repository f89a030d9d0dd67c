#pragma once

#include <cstddef>
#include <string>

namespace fenmarl {

// How service actions address launchd: the user's gui domain of the real user id, and the limits of a
// launchctl run. The actions themselves are `ServiceController::perform`.
struct ServiceActions {
    static constexpr double launchTimeout = 20;
    static constexpr std::size_t launchOutputLimit = 2'000'000;
    // The one brew step with a time limit: the on-demand run of a PostgreSQL start.
    static constexpr double postgreSQLRunTimeout = 30;

    static constexpr const char* refusal = "This service registration cannot be managed by the current user.";
    static constexpr const char* unverifiedLogin = "The login registration could not be verified.";

    // The user's gui domain (`ServiceRegistrations::guiDomain()`) + "/" + label.
    static std::string serviceTarget(const std::string& label);
};

} // namespace fenmarl

#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "Platform/Authorization.hpp"

class QWidget;

namespace fenmarl {

// One answer of the supervisor to a control request from this process.
struct SupervisorReply {
    int status = 0;
    std::string output;
    std::string error;
};

// How obtaining an administrator's grant ended: its status and, when the authorization service
// refused the request, the service's own sentence.
struct GrantOutcome {
    AuthorizationStatus status = AuthorizationStatus::canceled;
    std::string refusal;

    GrantOutcome() = default;
    // A status alone, as every outcome but a refusal is.
    GrantOutcome(AuthorizationStatus status, std::string refusal = {}) // NOLINT(google-explicit-constructor)
        : status(status), refusal(std::move(refusal)) {}
};

// What the Login Items window takes from the platform, so tests answer in its place.
struct LoginItemsSeams {
    using Answer = std::function<void(std::optional<AdministratorCredentials>)>;

    // The text of `launchctl print-pending system`.
    std::function<SupervisorReply()> listPending;
    // Obtains the administrator's grant of `right` for `prompt` (which states it) with what
    // `confirmation` gives and, while the grant is held, runs `use` with its external form (only when
    // granted). Runs on a worker thread.
    std::function<GrantOutcome(const AuthorizationRight& right, const std::string& prompt,
                               AdministratorConfirmation& confirmation,
                               const std::function<void(const AuthorizationExternalForm&)>& use)>
        withGrant;
    // Asks the supervisor, from this process, to enable the waiting `filing` of `label` under `grant`.
    // Runs on a worker thread.
    using FilingRequest = std::function<SupervisorReply(const std::string& label, const std::string& filing,
                                                        const AuthorizationExternalForm& grant)>;
    FilingRequest approve;
    // Asks the supervisor, from this process, to remove the waiting `filing` of `label` under `grant`.
    // Runs on a worker thread.
    FilingRequest decline;
    // Asks for an administrator's name and password for `prompt` and answers on the GUI thread (none
    // for Cancel); when empty, the window's own dialog asks.
    std::function<void(QWidget* parent, const std::string& prompt, Answer answer)> askCredentials;
};

} // namespace fenmarl

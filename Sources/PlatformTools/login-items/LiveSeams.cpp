/*
 * Connects the window's seams to the supervisor's control functions and the authorization service.
 * Listing, approving and declining go through ask, which turns exceptions into replies. withGrant
 * obtains the right, lends its external form to a callback, and then destroys the reference, so
 * the approve or decline request has to be made inside that callback.
 */
#include "LiveSeams.hpp"

#include "ControlClient.hpp"

namespace fenmarl {
namespace {

// One request to the supervisor; one that could not be made answers with launchctl's status and
// sentence for it.
SupervisorReply ask(const std::function<launchd::ControlOutcome()>& request) {
    // Callers look only at the reply, so a failure must not leave as an exception. A ControlError
    // keeps its own status; any other standard exception becomes status 1.
    try {
        const launchd::ControlOutcome outcome = request();
        return {.status = outcome.status, .output = outcome.output, .error = outcome.error};
    } catch (const launchd::ControlError& error) {
        return {.status = error.status, .output = {}, .error = error.what()};
    } catch (const std::exception& error) {
        return {.status = 1, .output = {}, .error = error.what()};
    }
}

} // namespace

LoginItemsSeams liveLoginItemsSeams(const std::string& platformRoot, const std::string& runDirectory) {
    // The functions keep their own copies of the paths, as they can be called after the arguments
    // are gone. The inner lambdas may capture by reference because ask runs them before it
    // returns.
    return {
        .listPending = [platformRoot] { return ask([&] { return launchd::printPending(platformRoot); }); },
        .withGrant =
            [runDirectory](const AuthorizationRight& right, const std::string& prompt,
                           AdministratorConfirmation& confirmation,
                           const std::function<void(const AuthorizationExternalForm&)>& use) {
                auto reference = AuthorizationReference::create();
                if (!reference) {
                    return GrantOutcome(AuthorizationStatus::unavailable);
                }
                GrantOutcome outcome(reference->obtainAdministratorRight(right, prompt, confirmation, runDirectory),
                                     reference->refusal());
                if (outcome.status == AuthorizationStatus::success) {
                    // The form exists only for the length of the use call and is wiped right after
                    // it, so use must not keep a reference to it.
                    if (auto form = reference->externalForm()) {
                        use(*form);
                        wipeBytes(form->data(), form->size());
                    } else {
                        // Without a form use never ran, so the outcome must not stay a success.
                        outcome.status = AuthorizationStatus::denied;
                    }
                }
                // Comes after use, since the supervisor is handed the grant while the reference
                // still holds it.
                reference->destroy();
                return outcome;
            },
        .approve =
            [platformRoot](const std::string& label, const std::string& filing,
                           const AuthorizationExternalForm& grant) {
                return ask([&] { return launchd::approveRegistration(platformRoot, label, filing, grant); });
            },
        .decline =
            [platformRoot](const std::string& label, const std::string& filing,
                           const AuthorizationExternalForm& grant) {
                return ask([&] { return launchd::declineRegistration(platformRoot, label, filing, grant); });
            },
        .askCredentials = {},
    };
}

} // namespace fenmarl

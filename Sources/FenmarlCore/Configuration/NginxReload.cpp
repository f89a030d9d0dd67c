/*
 * Sends SIGHUP through launchctl to the service's label, not to a process ID; the recorded ID only
 * shows that the service was running. A normal return means launchctl reported success, not that
 * new workers serve: that proof is `waitForNewGeneration`, with its generation taken before this
 * call.
 */
#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Services/ServiceActions.hpp"
#include "FenmarlCore/Services/ServiceController.hpp"
#include "FenmarlCore/Services/ServiceRegistrations.hpp"

namespace fenmarl {

namespace {

constexpr double reloadTimeout = 5;
constexpr std::size_t reloadOutputLimit = 2'000'000;

} // namespace

void ServiceController::reloadNginx(const Installation& installation) const {
    const std::optional<Service>& service = installation.service;
    // The label becomes part of the launchctl target, so it must pass the label rule first.
    if (!service || !service->canControl || !service->pid || !validLabel(service->label)) {
        throw FenmarlError("There is no verified, controllable Nginx process to reload.");
    }
    const CommandRunner& runner = provider.runner();
    runner
        .run(runner.paths().launchctl, {"kill", "SIGHUP", ServiceActions::serviceTarget(service->label)}, {},
             std::nullopt, reloadTimeout, reloadOutputLimit, nullptr, std::nullopt)
        .require("Reload Nginx");
}

} // namespace fenmarl

/*
 * Turns one requested action into a list of brew services or launchctl commands and runs them in
 * order. `perform` first rejects an installation that is not manageable, then hands it to an
 * `ActionRun`, whose `steps` picks the commands from the state, start policy and registration the
 * inspection recorded. launchd is not asked again, so the installation passed in should be freshly
 * inspected. `checkWebBindings` is a separate guard that `perform` does not call; a caller that
 * wants it must call it first.
 */
#include "FenmarlCore/Services/ServiceActions.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Models/Component.hpp"
#include "FenmarlCore/Services/ServiceController.hpp"
#include "FenmarlCore/Services/ServiceRegistrations.hpp"

namespace fenmarl {

std::string ServiceActions::serviceTarget(const std::string& label) {
    return ServiceRegistrations::guiDomain() + "/" + label;
}

namespace {

// One service command of an action: a brew services verb, or a launchctl argument vector.
struct Step {
    enum class Kind { brew, launchctl } kind;
    std::vector<std::string> arguments;
};

// Runs the steps of one action strictly one after the other; the first failure ends the action.
class ActionRun {
public:
    // Dereferences the Homebrew and the service, so `manageable` must have accepted the
    // installation first. Apart from the output sink only references are kept, so the installation
    // must outlive the run.
    ActionRun(const ServiceController& controller, const Installation& installation, LineSink output)
        : controller_(controller), installation_(installation), brew_(*installation.brew),
          service_(*installation.service), output_(std::move(output)) {}

    // The whole list is built before the first command, so a refusal thrown by `steps` leaves the
    // service untouched.
    void carryOut(ServiceAction action) const {
        for (const Step& step : steps(action)) {
            if (step.kind == Step::Kind::brew) {
                brewStep(step.arguments, action);
            } else {
                launch(step.arguments);
            }
        }
    }

private:
    bool login() const { return service_.policy == StartupPolicy::login; }
    bool registered() const { return service_.registration.has_value(); }
    bool postgreSQLStart(ServiceAction action) const {
        return action == ServiceAction::start && ComponentRules::supportsPostgreSQLService(installation_.formula);
    }

    // `brewStep` reads the verb back from index 1 to name a failure, so the position of the verb
    // matters.
    Step brew(const std::string& verb) const { return {Step::Kind::brew, {"services", verb, installation_.formula}}; }
    Step kickstart(bool kill) const {
        std::vector<std::string> arguments{"kickstart"};
        if (kill) {
            arguments.push_back("-k");
        }
        arguments.push_back(ServiceActions::serviceTarget(service_.label));
        return {Step::Kind::launchctl, arguments};
    }
    // Dereferences the registration file; `steps` chooses this only after `registered()` holds.
    Step bootstrap() const {
        return {Step::Kind::launchctl, {"bootstrap", ServiceRegistrations::guiDomain(), *service_.registration}};
    }
    // Unloads the job but leaves its registration file in place, so it loads again at the next
    // login.
    Step bootout() const { return {Step::Kind::launchctl, {"bootout", ServiceActions::serviceTarget(service_.label)}}; }

    std::vector<Step> steps(ServiceAction action) const {
        const ServiceState state = service_.state;
        switch (action) {
        case ServiceAction::start:
            if (login() && registered()) {
                // These states are taken to mean that launchd already has the job loaded.
                // Bootstrapping a loaded job fails, so it is only told to run.
                if (state == ServiceState::starting || state == ServiceState::failed) {
                    return {kickstart(false)};
                }
                if (active(state)) {
                    return {};
                }
                return {bootstrap()};
            }
            // `run` starts the service without registering it for login, which keeps a manual
            // service manual.
            return active(state) ? std::vector<Step>{} : std::vector<Step>{brew("run")};
        case ServiceAction::stop:
            if (!login()) {
                return {brew("stop")};
            }
            if (!service_.canKeepLogin) {
                throw FenmarlError(ServiceActions::unverifiedLogin);
            }
            // A plain `brew services stop` would also remove the login registration. Where
            // Homebrew offers no `--keep`, launchctl bootout gives the same result.
            if (controller_.provider.flags(brew_, {"services", "stop"}, "--keep")) {
                Step keep = brew("stop");
                keep.arguments.push_back("--keep");
                return {keep};
            }
            return {bootout()};
        case ServiceAction::restart:
            if (login()) {
                // A stopped job is not loaded, so there is nothing to kill and its file is
                // bootstrapped; otherwise `-k` ends the running process before the new start.
                return state == ServiceState::stopped && registered() ? std::vector<Step>{bootstrap()}
                                                                      : std::vector<Step>{kickstart(true)};
            }
            // A running manual nginx gets `services stop nginx`, then `services run nginx`; if the
            // stop fails, the run is not attempted.
            return state == ServiceState::stopped ? std::vector<Step>{brew("run")}
                                                  : std::vector<Step>{brew("stop"), brew("run")};
        case ServiceAction::enableLogin:
            if (login()) {
                return {};
            }
            // `start` both starts and registers for login. A job that may be loaded on demand is
            // stopped first, also when its state is unknown.
            return state == ServiceState::stopped ? std::vector<Step>{brew("start")}
                                                  : std::vector<Step>{brew("stop"), brew("start")};
        case ServiceAction::disableLogin:
            if (!login()) {
                return {};
            }
            // Stopping removes the login registration; a service that was active is then run again
            // without one, so it keeps serving this session.
            return active(state) ? std::vector<Step>{brew("stop"), brew("run")} : std::vector<Step>{brew("stop")};
        }
        return {};
    }

    static std::string brewLabel(const std::string& verb) {
        if (verb == "run") {
            return "Homebrew service run";
        }
        if (verb == "stop") {
            return "Homebrew service stop";
        }
        return "Homebrew service start";
    }

    void brewStep(const std::vector<std::string>& arguments, ServiceAction action) const {
        // Reached only for brew steps: a PostgreSQL start through kickstart or bootstrap uses the
        // launchctl limit instead.
        if (postgreSQLStart(action)) {
            const CommandResult result =
                controller_.provider.command(brew_, arguments, ServiceActions::postgreSQLRunTimeout, output_);
            result.require("Start " + installation_.formula + " on demand");
            return;
        }
        const CommandResult result = controller_.provider.command(brew_, arguments, std::nullopt, output_);
        if (result.code != 0) {
            result.require(brewLabel(arguments[1]));
        }
    }

    void launch(const std::vector<std::string>& arguments) const {
        const CommandRunner& runner = controller_.provider.runner();
        const CommandResult result =
            runner.run(runner.paths().launchctl, arguments, {}, std::nullopt, ServiceActions::launchTimeout,
                       ServiceActions::launchOutputLimit, output_, std::nullopt);
        result.require("launchctl " + arguments.front());
    }

    const ServiceController& controller_;
    const Installation& installation_;
    const Brew& brew_;
    const Service& service_;
    LineSink output_;
};

// Whether the action may touch the installation's service at all.
bool manageable(ServiceAction action, const Installation& installation) {
    if (!installation.brew || !installation.service || !installation.service->canControl) {
        return false;
    }
    // The label becomes part of a launchctl target: one that fails the rule is nobody's to manage.
    if (!validLabel(installation.service->label)) {
        return false;
    }
    // A PostgreSQL formula that passes only the second test can be started here, but not stopped,
    // restarted or registered.
    return ComponentRules::supportsService(installation.formula) ||
           (action == ServiceAction::start && ComponentRules::supportsPostgreSQLService(installation.formula));
}

} // namespace

void ServiceController::perform(ServiceAction action, const Installation& installation, LineSink output) const {
    if (!manageable(action, installation)) {
        throw FenmarlError(ServiceActions::refusal);
    }
    ActionRun(*this, installation, std::move(output)).carryOut(action);
}

void ServiceController::checkWebBindings(ServiceAction action, const Installation& installation,
                                         bool allowExistingLAN) const {
    const bool startsNginx =
        action == ServiceAction::start || action == ServiceAction::restart || action == ServiceAction::enableLogin;
    if (installation.component != Component::nginx || allowExistingLAN || !startsNginx) {
        return;
    }
    // An exception while building the context also reaches the caller, so an Nginx whose
    // configuration cannot be determined does not pass the guard.
    nginxContext(installation).verifyLocalListeners(provider.runner(), std::nullopt);
}

} // namespace fenmarl

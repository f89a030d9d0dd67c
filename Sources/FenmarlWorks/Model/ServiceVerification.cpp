/*
 * Judges an action by comparing the service before and after it, then returns a sentence on the
 * new state or throws it with the service's detail. The rule for each action sits in one
 * predicate, so success and failure open with the same sentence.
 */
#include "FenmarlWorks/Model/ServiceVerification.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"

namespace fenmarl {
namespace {

bool succeeded(ServiceAction action, const std::optional<Service>& earlier, const Service& after) {
    // Without an earlier service there is no policy to compare, so this is false and start,
    // restart and stop count as failed. A start that ends ready but moved the policy from manual
    // to login fails as well.
    const bool policyKept = earlier && after.policy == earlier->policy;
    switch (action) {
    case ServiceAction::start:
    case ServiceAction::restart:
        return after.state == ServiceState::ready && policyKept;
    case ServiceAction::stop:
        return after.state == ServiceState::stopped && policyKept;
    case ServiceAction::enableLogin:
        return after.policy == StartupPolicy::login && after.state == ServiceState::ready;
    case ServiceAction::disableLogin:
        // Taking the login registration away must not take down a service that was running.
        return after.policy == StartupPolicy::manual &&
               (!earlier || !active(earlier->state) || after.state == ServiceState::ready);
    }
    // Reached only by a value outside the enumerators, which counts as a failure.
    return false;
}

} // namespace

std::string verifiedServiceOutcome(ServiceAction action, const std::string& formula,
                                   const std::optional<Service>& earlier, const std::optional<Service>& after) {
    if (!after) {
        throw FenmarlError("Service state is unavailable after the operation.");
    }
    const std::string outcome = formula + " · " + rawValue(after->state) + ", " + rawValue(after->policy) + ".";
    if (!succeeded(action, earlier, *after)) {
        throw FenmarlError(outcome + " " + after->detail);
    }
    return outcome;
}

} // namespace fenmarl

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fenmarl {

// The state of a package service. The raw values are the display texts the views show as they stand.
enum class ServiceState { stopped, starting, running, ready, unhealthy, failed, unknown };

// The case whose display text is exactly `text` (case-sensitive), or none.
std::optional<ServiceState> serviceStateFromRawValue(std::string_view text);
std::string rawValue(ServiceState state);
// A process exists or is coming up: starting, running, ready and unhealthy.
bool active(ServiceState state);

// How a service is started.
enum class StartupPolicy { manual, login, boot, unknown };

std::optional<StartupPolicy> startupPolicyFromRawValue(std::string_view text);
std::string rawValue(StartupPolicy policy);

// What a user can ask of a service.
enum class ServiceAction { start, stop, restart, enableLogin, disableLogin };

std::optional<ServiceAction> serviceActionFromRawValue(std::string_view text);
std::string rawValue(ServiceAction action);

// The launchd status of one installation's service, built field by field by service inspection;
// `state` and `detail` may be revised later by the readiness probe.
struct Service {
    std::string label;
    std::optional<int> pid;
    ServiceState state = ServiceState::unknown;
    StartupPolicy policy = StartupPolicy::unknown;
    std::string detail;                      // sentences explaining the state to the user
    std::optional<std::string> registration; // the property list that registers the service
    std::vector<std::string> args;           // program arguments of the registered job
    bool canControl = false;                 // service actions refuse a service without it
    bool canKeepLogin = false;               // a verified login registration may stay when stopping
    bool customEnvironment = false;
    std::optional<std::string> workingDirectory;

    bool operator==(const Service&) const = default;
};

} // namespace fenmarl

/*
 * Converts service states, startup policies and service actions to and from their display texts,
 * and tells which states count as active. Each enum has one constant table that serves both
 * directions, so a text that is written can be read back. States have their own row type and
 * lookup because they carry the active flag; policies and actions share the two templates. An
 * unmatched text gives no value, while an enumerator always gives a text.
 */
#include "FenmarlCore/Models/Service.hpp"

#include <array>

namespace fenmarl {

namespace {

struct ServiceStateInfo {
    ServiceState state;
    std::string_view rawValue;
    bool active;
};

// Unhealthy counts as active but failed does not. The unknown row stays last because info falls
// back on the last row.
constexpr std::array<ServiceStateInfo, 7> serviceStateTable{{
    {ServiceState::stopped, "Stopped", false},
    {ServiceState::starting, "Starting", true},
    {ServiceState::running, "Running", true},
    {ServiceState::ready, "Ready", true},
    {ServiceState::unhealthy, "Unhealthy", true},
    {ServiceState::failed, "Failed", false},
    {ServiceState::unknown, "Unknown", false},
}};

// A row for enums that need nothing but a text; parse and raw work on arrays of it.
template <typename Enum> struct RawValueInfo {
    Enum value;
    std::string_view rawValue;
};

constexpr std::array<RawValueInfo<StartupPolicy>, 4> startupPolicyTable{{
    {StartupPolicy::manual, "On demand"},
    {StartupPolicy::login, "At login"},
    {StartupPolicy::boot, "At boot"},
    {StartupPolicy::unknown, "Unknown"},
}};

constexpr std::array<RawValueInfo<ServiceAction>, 5> serviceActionTable{{
    {ServiceAction::start, "Start now"},
    {ServiceAction::stop, "Stop now"},
    {ServiceAction::restart, "Restart"},
    {ServiceAction::enableLogin, "Start at login"},
    {ServiceAction::disableLogin, "Disable start at login"},
}};

const ServiceStateInfo& info(ServiceState state) {
    for (const auto& entry : serviceStateTable) {
        if (entry.state == state) {
            return entry;
        }
    }
    return serviceStateTable.back(); // unreachable for a valid enumerator
}

// Enum and Count are deduced from the table passed in, so tables of different lengths share this
// code. The comparison is exact: "at login" does not match "At login".
template <typename Enum, std::size_t Count>
std::optional<Enum> parse(const std::array<RawValueInfo<Enum>, Count>& table, std::string_view text) {
    for (const auto& entry : table) {
        if (entry.rawValue == text) {
            return entry.value;
        }
    }
    return std::nullopt;
}

// The text is copied into a string of its own, so callers hold no view into the table.
template <typename Enum, std::size_t Count>
std::string raw(const std::array<RawValueInfo<Enum>, Count>& table, Enum value) {
    for (const auto& entry : table) {
        if (entry.value == value) {
            return std::string(entry.rawValue);
        }
    }
    return std::string(table.back().rawValue); // unreachable for a valid enumerator
}

} // namespace

// Each text must stay unique within the table, as the first row that matches decides.
std::optional<ServiceState> serviceStateFromRawValue(std::string_view text) {
    for (const auto& entry : serviceStateTable) {
        if (entry.rawValue == text) {
            return entry.state;
        }
    }
    return std::nullopt;
}

std::string rawValue(ServiceState state) {
    return std::string(info(state).rawValue);
}
bool active(ServiceState state) {
    return info(state).active;
}

std::optional<StartupPolicy> startupPolicyFromRawValue(std::string_view text) {
    return parse(startupPolicyTable, text);
}
std::string rawValue(StartupPolicy policy) {
    return raw(startupPolicyTable, policy);
}

std::optional<ServiceAction> serviceActionFromRawValue(std::string_view text) {
    return parse(serviceActionTable, text);
}
std::string rawValue(ServiceAction action) {
    return raw(serviceActionTable, action);
}

} // namespace fenmarl

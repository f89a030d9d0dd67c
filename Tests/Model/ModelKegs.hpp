#pragma once

#include <optional>
#include <string>

#include "FenmarlCore/Models/ServiceStatus.hpp"

namespace fenmarl::testing {

// A native Homebrew installation as discovery reports one: behind its opt link in /opt/homebrew,
// with `tool` in its bin folder.
Installation nativeKeg(Component component, const std::string& formula, const std::string& version,
                       const std::string& tool);

// A launchd service in `state` under `policy`, controllable, with a detail sentence.
Service serviceIn(ServiceState state, StartupPolicy policy, const std::string& detail = "The job is loaded.");

// `installation` with its service replaced.
Installation withService(Installation installation, std::optional<Service> service);

} // namespace fenmarl::testing

#pragma once

#include "FormulaTable.hpp"
#include "Homebrew.hpp"
#include "Launchd.hpp"

#include <optional>
#include <string>

namespace fenmarl::brewtool {

// One formula's service as Homebrew sees it at this moment: its property list in the keg, its
// registration (the copy in the folder launchd reads at login or boot), and what launchd reports.
struct ServiceStatus {
    std::string name;
    std::string label;            // homebrew.mxcl.<formula>
    std::string kegFile;          // <prefix>/opt/<formula>/homebrew.mxcl.<formula>.plist
    std::string registrationFile; // <registrations>/homebrew.mxcl.<formula>.plist
    bool registered = false;      // the registration file exists
    bool loaded = false;          // launchd prints the label
    bool schedulable = false;     // the service runs on an interval or a calendar, not at load
    std::optional<long long> pid;
    std::optional<long long> exitCode;
    std::optional<std::string> user; // who it starts as, when registered

    bool running() const { return pid.has_value() && *pid > 0; }
    // Homebrew's status word: started, scheduled, stopped, error, none or other.
    std::string status() const;
};

// Reads the service of a formula that has one (`serviceDefinition` not null).
ServiceStatus readServiceStatus(const Homebrew& homebrew, const Launchd& launchd, const Json& formula);

// The row of `brew services list --json`, with the formula's service block for the log paths.
Json serviceRow(const ServiceStatus& status, const Json& service);

} // namespace fenmarl::brewtool

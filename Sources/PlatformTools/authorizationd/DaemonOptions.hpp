#pragma once

#include <optional>
#include <string>
#include <vector>

namespace fenmarl::authorization {

struct DaemonOptions {
    std::string runDirectory;        // where the service socket is made
    std::string administratorsGroup; // whose members may grant the administrator right
    std::string subordinateUserIds;  // the accounts' subordinate id ranges (PlatformPaths'; no option)

    bool operator==(const DaemonOptions&) const = default;
};

inline constexpr const char* daemonUsage =
    "usage: authorizationd [--run-directory DIRECTORY] [--administrators-group GROUP]\n";

// The options of a command line (defaults: PlatformPaths' helper run folder and administrators'
// group); absent with `problem` set for a wrong one.
std::optional<DaemonOptions> parseDaemonOptions(const std::vector<std::string>& arguments, std::string& problem);

} // namespace fenmarl::authorization

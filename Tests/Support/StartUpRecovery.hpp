#pragma once

#include "FenmarlCore/Configuration/JournalRecovery.hpp"
#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"

#include <string>
#include <vector>

namespace fenmarl::testing {

// What the application's start settles (`recoverInterruptedWork`), run as the application runs it:
// under the operation lock of the configuration's state folder, with `server` as the one Nginx
// installation and `home` as the home folder. Returns the activity lines.
std::vector<std::string> recoverAtStartUp(const ProjectConfiguration& configuration, const RecoveryServer& server,
                                          const std::string& home);

// The activity lines, one a line, for a failure message.
std::string activityText(const std::vector<std::string>& lines);

} // namespace fenmarl::testing

#pragma once

#include "FenmarlCore/Models/Component.hpp"
#include "FenmarlCore/Models/Tools.hpp"

#include <optional>
#include <string>
#include <vector>

namespace fenmarl {

// The rules of the targeted upgrade of one native Homebrew Nginx or PHP (Stack::upgrade): which
// formulae qualify, what counts as one release series, and which configuration files are copied to the
// backups before Homebrew replaces the keg. Pure: nothing here runs a program or writes a file.
struct PackageUpgrade {
    static constexpr const char* notUpgradable =
        "Targeted upgrades are available for unpinned native Homebrew Nginx and PHP.";
    static constexpr const char* reviewChanged =
        "The installed or available version changed. Reopen the update review.";
    static constexpr const char* crossesSeries =
        "This PHP update crosses a major/minor series. Install a versioned formula and switch projects explicitly.";
    static constexpr const char* registrationUnverified =
        "This service’s current registration must be verified before replacing its installed files.";
    static constexpr const char* cannotRestart =
        "The current service is active with a registration the app cannot safely restart.";
    static constexpr const char* startPathUnverified =
        "The active configuration or stable startup path could not be verified for this upgrade.";

    // nginx, php and mysql, the last two also with a major.minor suffix. MySQL passes this pattern but
    // never the component rule.
    static bool upgradableFormula(const std::string& formula);
    // The major.minor part a version starts with ("8.3" of "8.3.14" or "8.3"), or none.
    static std::optional<std::string> series(const std::string& version);
    // Only PHP is held to its series; both versions must have one, and the same.
    static bool sameUpgradeSeries(Component component, const std::string& from, const std::string& to);

    // The files to copy before the upgrade, in copy order: the installation's configuration files, then
    // beside each ".conf" among them the included folder ("servers" for Nginx, "php-fpm.d" for PHP)
    // with its ".conf" and ".ini" entries in name order. Missing paths are passed over and every file
    // comes once, however many configuration files share a folder. A folder that cannot be listed
    // throws the platform's sentence.
    static std::vector<std::string> backupSources(const Installation& installation);
};

} // namespace fenmarl

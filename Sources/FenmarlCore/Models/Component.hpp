#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fenmarl {

// The kinds of tool the system knows. The raw value is also the component's name elsewhere: a tool found
// outside Homebrew uses it as its formula, and a database engine maps to the component of the same raw value.
enum class Component { nginx, php, mysql, apache, postgresql, mariadb, percona, python, perl, composer };

// Every component, in declaration order.
std::vector<Component> allComponents();

// The case whose raw value is exactly `text` (case-sensitive), or none.
std::optional<Component> componentFromRawValue(std::string_view text);

std::string rawValue(Component component);
std::string title(Component component);
// The symbol name the views map to an icon.
std::string icon(Component component);
bool isMySQLFamily(Component component);
bool isDatabaseServer(Component component);

// Which Homebrew formulas belong to which component, and which of them the system installs and runs as
// services. Pure functions of the formula name; case-sensitive, and a version suffix must have exactly the
// shape a rule names (php@8.3 and postgresql@16 yes, php@8 and postgresql@16.2 no).
struct ComponentRules {
    // The component of a formula: the name before its first "@" decides ("httpd", "mysql-client" and
    // "percona-server" are aliases), so php@8.3 is php and node is none.
    static std::optional<Component> identify(std::string_view formula);
    // The formula is offered for installation and managed once installed.
    static bool supportsInstallation(std::string_view formula);
    // The formula's launchd service is controlled in full: nginx, php and mysql (with a major.minor suffix).
    static bool supportsService(std::string_view formula);
    // The PostgreSQL formulas, whose service may only be started.
    static bool supportsPostgreSQLService(std::string_view formula);
};

} // namespace fenmarl

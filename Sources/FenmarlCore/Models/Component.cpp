/*
 * Maps the known tools to their texts and traits, and sorts Homebrew formula names by tool and by
 * what may be done with them. One constant table answers all lookups by component and by raw
 * value. Identification cuts a formula down to its base name, tries three aliases and then falls
 * back on the raw values, so it ignores the version. The support checks match the whole name
 * against anchored patterns instead, so a formula can be identified and still be unsupported:
 * php@8 is php but fits no pattern.
 */
#include "FenmarlCore/Models/Component.hpp"

#include "FenmarlCore/Unicode/Regex.hpp"

#include <algorithm>
#include <array>

namespace fenmarl {

namespace {

struct ComponentInfo {
    Component component;
    std::string_view rawValue;
    std::string_view title;
    std::string_view icon;
    bool isMySQLFamily;
    bool isDatabaseServer;
};

// The row order is what allComponents returns, so it has to follow the enum. The array size is
// written out: a new component needs a row and a higher count, and a count without its row would
// leave a blank entry.
constexpr std::array<ComponentInfo, 10> componentTable{{
    {Component::nginx, "nginx", "Nginx", "server.rack", false, false},
    {Component::php, "php", "PHP", "chevron.left.forwardslash.chevron.right", false, false},
    {Component::mysql, "mysql", "MySQL", "cylinder", true, true},
    {Component::apache, "apache", "Apache", "network", false, false},
    {Component::postgresql, "postgresql", "PostgreSQL", "cylinder", false, true},
    {Component::mariadb, "mariadb", "MariaDB", "cylinder", true, true},
    {Component::percona, "percona", "Percona Server", "cylinder", true, true},
    {Component::python, "python", "Python", "terminal", false, false},
    {Component::perl, "perl", "Perl", "text.alignleft", false, false},
    {Component::composer, "composer", "Composer", "shippingbox", false, false},
}};

const ComponentInfo& info(Component component) {
    for (const auto& entry : componentTable) {
        if (entry.component == component) {
            return entry;
        }
    }
    return componentTable.front(); // unreachable for a valid enumerator
}

// Tried in this order by supportsInstallation.
constexpr std::string_view servicePattern = R"(^(nginx|(?:php|mysql)(?:@[0-9]+\.[0-9]+)?)\z)";
// The suffix is one whole number, unlike the major.minor of the other patterns. The \z accepts
// nothing after it, not even a line break.
constexpr std::string_view postgreSQLPattern = R"(^postgresql(?:@[0-9]+)?\z)";
constexpr std::string_view otherServerPattern = R"(^(httpd|(?:mariadb|percona-server)(?:@[0-9]+\.[0-9]+)?)\z)";

// The first non-empty piece between "@"s, or the whole name when there is none.
std::string_view formulaBase(std::string_view formula) {
    std::size_t start = 0;
    while (start <= formula.size()) {
        const std::size_t end = std::min(formula.find('@', start), formula.size());
        if (end > start) {
            return formula.substr(start, end - start);
        }
        start = end + 1;
    }
    // Reached for an empty name or one made of "@"s alone.
    return formula;
}

} // namespace

std::vector<Component> allComponents() {
    std::vector<Component> components;
    for (const auto& entry : componentTable) {
        components.push_back(entry.component);
    }
    return components;
}

std::optional<Component> componentFromRawValue(std::string_view text) {
    for (const auto& entry : componentTable) {
        if (entry.rawValue == text) {
            return entry.component;
        }
    }
    return std::nullopt;
}

std::string rawValue(Component component) {
    return std::string(info(component).rawValue);
}
std::string title(Component component) {
    return std::string(info(component).title);
}
std::string icon(Component component) {
    return std::string(info(component).icon);
}
bool isMySQLFamily(Component component) {
    return info(component).isMySQLFamily;
}
bool isDatabaseServer(Component component) {
    return info(component).isDatabaseServer;
}

// The three aliases are formula names that differ from the raw value of their component; every
// other base name must equal a raw value exactly.
std::optional<Component> ComponentRules::identify(std::string_view formula) {
    const std::string_view base = formulaBase(formula);
    if (base == "httpd") {
        return Component::apache;
    }
    if (base == "mysql-client") {
        return Component::mysql;
    }
    if (base == "percona-server") {
        return Component::percona;
    }
    return componentFromRawValue(base);
}

// composer is compared literally, so it has no versioned form. Python and Perl formulas are
// identified above but fit none of these tests.
bool ComponentRules::supportsInstallation(std::string_view formula) {
    return formula == "composer" || regexMatches(servicePattern, formula) || regexMatches(postgreSQLPattern, formula) ||
           regexMatches(otherServerPattern, formula);
}

bool ComponentRules::supportsService(std::string_view formula) {
    return regexMatches(servicePattern, formula);
}

bool ComponentRules::supportsPostgreSQLService(std::string_view formula) {
    return regexMatches(postgreSQLPattern, formula);
}

} // namespace fenmarl

#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "FenmarlCore/Models/Component.hpp"
#include "FenmarlCore/Models/ServiceStatus.hpp"

namespace fenmarl {

// Compares two version texts with runs of decimal digits taken by their value ("8.10" above
// "8.9"); other characters compare one by one. Negative, zero or positive like strcmp.
int compareVersionText(std::string_view left, std::string_view right);

// Reads a port text: Unicode space separators and tabs trimmed at both ends (line breaks are not),
// then a decimal whole number with an optional sign that fits in 64 bits; 0 for anything else.
std::int64_t setupPortNumber(std::string_view text);

// What the user picked on the setup sheet: the ticked tools, the version chosen in a row's menu,
// and the Nginx port text. Everything else the sheet shows is derived from it and a snapshot.
struct SetupSelection {
    // The tools the sheet offers, in row order, and its two groups.
    static constexpr std::array<Component, 7> components{Component::nginx,  Component::apache,     Component::php,
                                                         Component::mysql,  Component::postgresql, Component::mariadb,
                                                         Component::percona};
    static constexpr std::array<Component, 3> webServers{Component::nginx, Component::apache, Component::php};
    static constexpr std::array<Component, 4> databases{Component::mysql, Component::postgresql, Component::mariadb,
                                                        Component::percona};

    std::set<Component> selected{Component::nginx, Component::php};
    // A formula picked from a row's menu; replaced by a later pick, never removed.
    std::map<Component, std::string> formulaChoices;
    std::string nginxPort = "8080";

    // Ticks or unticks a tool; ticking one of MySQL, MariaDB and Percona Server unticks the others.
    void setSelected(bool ticked, Component component);
    // Records the pick and ticks the tool.
    void choose(Component component, const std::string& formula);

    // The catalog entries of a tool: non-deprecated first, then newest version first, then by formula.
    static std::vector<CatalogEntry> versions(const Snapshot& snapshot, Component component);
    // The installation of the entry's formula in the native Homebrew, if any.
    static std::optional<Installation> installed(const Snapshot& snapshot, const CatalogEntry& entry);
    // "<version> · <formula>", the installed version when there is one, and " · Deprecated".
    static std::string versionTitle(const Snapshot& snapshot, const CatalogEntry& entry);

    // The entry that stands for a tool: the pick while the catalog has it, else an installed one,
    // else (PHP only) a current php@8.4, else the first in version order.
    std::optional<CatalogEntry> entry(const Snapshot& snapshot, Component component) const;
    // The entries of the ticked tools, in row order.
    std::vector<CatalogEntry> requested(const Snapshot& snapshot) const;
    // The requested entries not installed natively: what an install would add.
    std::vector<CatalogEntry> pending(const Snapshot& snapshot) const;
    // An Nginx is about to be installed, so its port matters.
    bool configuringNginx(const Snapshot& snapshot) const;
    std::int64_t selectedPort() const { return setupPortNumber(nginxPort); }
    // Both web servers ticked and their listeners may collide.
    bool warnsAboutApache(const Snapshot& snapshot) const;
    // Something is requested and all of it is installed already.
    bool allInstalled(const Snapshot& snapshot) const;
};

} // namespace fenmarl

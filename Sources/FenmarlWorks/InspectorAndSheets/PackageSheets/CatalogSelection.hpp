#pragma once

#include <optional>
#include <string>
#include <vector>

#include "FenmarlCore/Models/Component.hpp"
#include "FenmarlCore/Models/Tools.hpp"
#include "FenmarlWorks/Model/ToolCategory.hpp"

namespace fenmarl {

// The catalog entries the install sheet lists: with a required component only that component's,
// else those the category includes. The catalog's order stays.
std::vector<CatalogEntry> filteredCatalog(const std::vector<CatalogEntry>& catalog,
                                          std::optional<Component> requiredComponent, ToolCategory category);

// One titled group of the list; the title is absent for a flat list.
struct CatalogSection {
    std::optional<ToolCategory> category;
    std::vector<CatalogEntry> entries;

    bool operator==(const CatalogSection&) const = default;
};

// The list's groups: one per category (without all, in their order, empty ones left out) when
// browsing all categories freely; otherwise one untitled group of every entry.
std::vector<CatalogSection> catalogSections(const std::vector<CatalogEntry>& filtered,
                                            std::optional<Component> requiredComponent, ToolCategory category);

// The formula chosen for a caller that needs one component: among the entries that are not
// deprecated, the one named exactly like the component, else the highest version (digit runs
// compared by value, the earliest winning a tie); the first entry when all are deprecated; none for
// an empty list.
std::optional<std::string> preselectedFormula(const std::vector<CatalogEntry>& filtered,
                                              std::optional<Component> requiredComponent);

// Whether the formula is installed in a native Homebrew; another architecture's, or a tool found
// outside Homebrew, does not count.
bool installedNatively(const CatalogEntry& entry, const std::vector<Installation>& installed);

// The prefix of the first native Homebrew, if there is one.
std::optional<std::string> nativePrefix(const std::vector<Brew>& brews);

} // namespace fenmarl

/*
 * Holds the install sheet's decisions about the catalog as free functions without state, apart
 * from any widget. The sheet first narrows the catalog with the filter, then passes that result on
 * to be grouped for the list or searched for a formula to preselect. The last two functions look
 * at installations and Homebrew prefixes instead, and answer whether and where something is
 * native.
 */
#include "FenmarlWorks/InspectorAndSheets/PackageSheets/CatalogSelection.hpp"

#include <algorithm>

#include "FenmarlCore/Homebrew/CellarInventory.hpp"

namespace fenmarl {

std::vector<CatalogEntry> filteredCatalog(const std::vector<CatalogEntry>& catalog,
                                          std::optional<Component> requiredComponent, ToolCategory category) {
    std::vector<CatalogEntry> entries;
    for (const CatalogEntry& entry : catalog) {
        // A required component overrules the category, which is then not looked at.
        if (requiredComponent ? entry.component == *requiredComponent : includes(category, entry.component)) {
            entries.push_back(entry);
        }
    }
    return entries;
}

std::vector<CatalogSection> catalogSections(const std::vector<CatalogEntry>& filtered,
                                            std::optional<Component> requiredComponent, ToolCategory category) {
    if (requiredComponent || category != ToolCategory::all) {
        return {CatalogSection{.category = std::nullopt, .entries = filtered}};
    }
    std::vector<CatalogSection> sections;
    for (const ToolCategory group : allToolCategories()) {
        if (group == ToolCategory::all) {
            continue;
        }
        CatalogSection section{.category = group, .entries = {}};
        // Groups are filled independently, so an entry would appear in more than one if several
        // categories included its component; the catalog's order holds within a group.
        std::ranges::copy_if(filtered, std::back_inserter(section.entries),
                             [group](const CatalogEntry& entry) { return includes(group, entry.component); });
        if (!section.entries.empty()) {
            sections.push_back(std::move(section));
        }
    }
    return sections;
}

std::optional<std::string> preselectedFormula(const std::vector<CatalogEntry>& filtered,
                                              std::optional<Component> requiredComponent) {
    // The pointers refer into `filtered`, which stays unchanged for the whole call.
    std::vector<const CatalogEntry*> candidates;
    for (const CatalogEntry& entry : filtered) {
        if (!entry.deprecated) {
            candidates.push_back(&entry);
        }
    }
    if (candidates.empty()) {
        return filtered.empty() ? std::nullopt : std::optional(filtered.front().formula);
    }
    if (requiredComponent) {
        const std::string name = rawValue(*requiredComponent);
        for (const CatalogEntry* entry : candidates) {
            if (entry->formula == name) {
                return entry->formula;
            }
        }
    }
    // For versions 1.9, 1.10 and 1.10 in that order, the second entry replaces the first because
    // 10 exceeds 9, and the third compares equal and changes nothing.
    const CatalogEntry* newest = candidates.front();
    for (const CatalogEntry* entry : candidates) {
        // Strictly newer only, so the earliest of equal versions stays.
        if (compareVersions(entry->version, newest->version) > 0) {
            newest = entry;
        }
    }
    return newest->formula;
}

bool installedNatively(const CatalogEntry& entry, const std::vector<Installation>& installed) {
    return std::ranges::any_of(installed, [&entry](const Installation& installation) {
        // The brew is tested before it is dereferenced, as an installation may have none.
        return installation.formula == entry.formula && installation.brew && installation.brew->native();
    });
}

std::optional<std::string> nativePrefix(const std::vector<Brew>& brews) {
    const auto native = std::ranges::find_if(brews, &Brew::native);
    return native == brews.end() ? std::nullopt : std::optional(native->prefix);
}

} // namespace fenmarl

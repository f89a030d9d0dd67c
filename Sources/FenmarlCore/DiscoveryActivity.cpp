/*
 * Ties each discovery check to its display title through one table, which the listing and both
 * directions of conversion search.
 */
#include "FenmarlCore/DiscoveryActivity.hpp"

#include <array>

namespace fenmarl {

namespace {

struct DiscoveryCheckInfo {
    DiscoveryCheck check;
    std::string_view title;
};

// The row order is the order `allDiscoveryChecks` returns. The titles double as raw values, so
// rewording one changes what `discoveryCheckFromRawValue` accepts. The size must match the rows:
// with 9 and eight rows, the last would be filled in as `homebrew` with an empty title.
constexpr std::array<DiscoveryCheckInfo, 8> discoveryCheckTable{{
    {DiscoveryCheck::homebrew, "Homebrew locations"},
    {DiscoveryCheck::packages, "Installed Homebrew packages"},
    {DiscoveryCheck::externalTools, "Other local tools"},
    {DiscoveryCheck::services, "Service registrations and listeners"},
    {DiscoveryCheck::catalog, "Homebrew package catalog"},
    {DiscoveryCheck::updates, "Available package updates"},
    {DiscoveryCheck::sites, "Registered site frameworks"},
    {DiscoveryCheck::environments, "Project runtime environments"},
}};

} // namespace

std::vector<DiscoveryCheck> allDiscoveryChecks() {
    std::vector<DiscoveryCheck> checks;
    for (const auto& entry : discoveryCheckTable) {
        checks.push_back(entry.check);
    }
    return checks;
}

std::optional<DiscoveryCheck> discoveryCheckFromRawValue(std::string_view text) {
    for (const auto& entry : discoveryCheckTable) {
        if (entry.title == text) {
            return entry.check;
        }
    }
    return std::nullopt;
}

std::string rawValue(DiscoveryCheck check) {
    for (const auto& entry : discoveryCheckTable) {
        if (entry.check == check) {
            return std::string(entry.title);
        }
    }
    return {}; // unreachable for a valid enumerator
}

std::string title(DiscoveryCheck check) {
    return rawValue(check);
}

} // namespace fenmarl

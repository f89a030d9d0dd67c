#include "FenmarlCore/SiteStarter.hpp"

#include <array>

namespace fenmarl {

namespace {

struct SiteStarterInfo {
    SiteStarter starter;
    std::string_view rawValue;
};

constexpr std::array<SiteStarterInfo, 3> siteStarterTable{{
    {SiteStarter::laravel, "laravel"},
    {SiteStarter::codeIgniter, "codeIgniter"},
    {SiteStarter::wordPress, "wordPress"},
}};

const SiteStarterInfo& info(SiteStarter starter) {
    for (const auto& entry : siteStarterTable) {
        if (entry.starter == starter) {
            return entry;
        }
    }
    return siteStarterTable.front(); // unreachable for a valid enumerator
}

} // namespace

std::vector<SiteStarter> allSiteStarters() {
    std::vector<SiteStarter> starters;
    for (const auto& entry : siteStarterTable) {
        starters.push_back(entry.starter);
    }
    return starters;
}

std::string rawValue(SiteStarter starter) {
    return std::string(info(starter).rawValue);
}

std::optional<SiteStarter> siteStarterFromRawValue(std::string_view text) {
    for (const auto& entry : siteStarterTable) {
        if (entry.rawValue == text) {
            return entry.starter;
        }
    }
    return std::nullopt;
}

} // namespace fenmarl

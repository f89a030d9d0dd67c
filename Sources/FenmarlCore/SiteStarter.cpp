/*
 * Answers questions about a starter from one constant table, where each row holds its stored text,
 * shown title and Composer package. Lookups by enumerator go through info, while lookups by text
 * scan the same rows, so both directions stay in step. An empty package string is what becomes an
 * absent package and a false requiresComposer.
 */
#include "FenmarlCore/SiteStarter.hpp"

#include <array>

namespace fenmarl {

namespace {

struct SiteStarterInfo {
    SiteStarter starter;
    std::string_view rawValue;
    std::string_view title;
    std::string_view composerPackage; // empty: not made by Composer
};

// Row order is the order allSiteStarters returns, so it must follow the enum declaration. A new
// enumerator needs a row here and a larger array size; without a row, info would answer with the
// Laravel entry.
constexpr std::array<SiteStarterInfo, 3> siteStarterTable{{
    {SiteStarter::laravel, "laravel", "Laravel", "laravel/laravel"},
    {SiteStarter::codeIgniter, "codeIgniter", "CodeIgniter 4", "codeigniter4/appstarter"},
    {SiteStarter::wordPress, "wordPress", "WordPress", ""},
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

std::string title(SiteStarter starter) {
    return std::string(info(starter).title);
}

std::optional<std::string> composerPackage(SiteStarter starter) {
    const std::string_view package = info(starter).composerPackage;
    if (package.empty()) {
        return std::nullopt;
    }
    return std::string(package);
}

bool requiresComposer(SiteStarter starter) {
    return !info(starter).composerPackage.empty();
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

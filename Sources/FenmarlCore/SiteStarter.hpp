#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fenmarl {

// The PHP frameworks a site can come from, in this order.
enum class SiteStarter { laravel, codeIgniter, wordPress };

// Every starter, in declaration order.
std::vector<SiteStarter> allSiteStarters();

// The stored text: "laravel", "codeIgniter" or "wordPress".
std::string rawValue(SiteStarter starter);

// The case whose raw value is exactly `text` (case-sensitive), or none.
std::optional<SiteStarter> siteStarterFromRawValue(std::string_view text);

// The name shown to the user: "Laravel", "CodeIgniter 4" or "WordPress".
std::string title(SiteStarter starter);

// The Composer project package the starter is created from; none for WordPress, which is downloaded.
std::optional<std::string> composerPackage(SiteStarter starter);

// True for the starters that Composer creates.
bool requiresComposer(SiteStarter starter);

} // namespace fenmarl

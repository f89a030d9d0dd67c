#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fenmarl {

// The pages of the main window's sidebar. The raw value is also the page's title.
enum class Section { overview, services, runtimes, sites, updates, logs, settings };

// Every page, in sidebar order.
std::vector<Section> allSections();

// The page whose title is exactly `text` (case-sensitive), or none.
std::optional<Section> sectionFromRawValue(std::string_view text);

// "Overview", "Services", "Runtimes", "Sites", "Updates", "Logs" or "Settings".
std::string rawValue(Section section);

} // namespace fenmarl

#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "FenmarlCore/Models/Component.hpp"

namespace fenmarl {

// The filter categories of tool kinds used by the install sheet and the tool pages. Every kind lies in
// exactly one category besides `all`, which holds every kind. The raw value is the case name.
enum class ToolCategory { all, webServers, php, databases, developerTools };

// Every category, in declaration order.
std::vector<ToolCategory> allToolCategories();

// The case whose raw value is exactly `text` (case-sensitive), or none; a title is not a raw value.
std::optional<ToolCategory> toolCategoryFromRawValue(std::string_view text);

std::string rawValue(ToolCategory category);
// "All", "Web Servers", "PHP", "Databases" or "Developer Tools".
std::string title(ToolCategory category);

// Whether the category lists tools of this kind.
bool includes(ToolCategory category, Component component);

} // namespace fenmarl

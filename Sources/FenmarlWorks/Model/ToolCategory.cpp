/*
 * Maps the tool filter categories to their raw values and titles through one table, and decides
 * which components each category lists. The text functions all read that table, while `includes`
 * keeps its own switch, so a new category needs an entry in both.
 */
#include "FenmarlWorks/Model/ToolCategory.hpp"

#include <array>

namespace fenmarl {
namespace {

struct Row {
    ToolCategory category;
    const char* raw;
    const char* title;
};

// The rows must follow the declaration order of `ToolCategory`, because `rowOf` uses the enum
// value as the index: `php` has the value 2 and so reads the third row.
constexpr std::array<Row, 5> rows{{
    {ToolCategory::all, "all", "All"},
    {ToolCategory::webServers, "webServers", "Web Servers"},
    {ToolCategory::php, "php", "PHP"},
    {ToolCategory::databases, "databases", "Databases"},
    {ToolCategory::developerTools, "developerTools", "Developer Tools"},
}};

// There is no bounds check, so `category` must be one of the declared cases.
const Row& rowOf(ToolCategory category) {
    return rows[static_cast<std::size_t>(category)];
}

} // namespace

std::vector<ToolCategory> allToolCategories() {
    std::vector<ToolCategory> categories;
    for (const Row& row : rows) {
        categories.push_back(row.category);
    }
    return categories;
}

std::optional<ToolCategory> toolCategoryFromRawValue(std::string_view text) {
    for (const Row& row : rows) {
        // Compares the characters, not the pointers, because `text` is a string view: "webServers"
        // matches, "Web Servers" doesn't.
        if (text == row.raw) {
            return row.category;
        }
    }
    return std::nullopt;
}

std::string rawValue(ToolCategory category) {
    return rowOf(category).raw;
}

std::string title(ToolCategory category) {
    return rowOf(category).title;
}

bool includes(ToolCategory category, Component component) {
    switch (category) {
    case ToolCategory::all:
        return true;
    case ToolCategory::webServers:
        return component == Component::nginx || component == Component::apache;
    case ToolCategory::php:
        return component == Component::php;
    case ToolCategory::databases:
        return component == Component::postgresql || isMySQLFamily(component);
    case ToolCategory::developerTools:
        // Components are named one by one, so a newly added kind appears only under `all` until it
        // is entered in one of these cases.
        return component == Component::composer || component == Component::python || component == Component::perl;
    }
    // Reached only by a value outside the declared cases, since each of them returns above.
    return false;
}

} // namespace fenmarl

/*
 * Checks the tool categories against one table that gives the order, raw value, title and members
 * of each. The loop over the table compares the conversions and the membership of all components,
 * and counts how many specific categories claim each component. After the loop the counts must all
 * be one, so a new component fails here until it is given a category.
 */
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FenmarlWorks/Model/ToolCategory.hpp"

namespace fenmarl {
namespace {

TEST(ToolCategoryTests, SortsEveryToolKindIntoExactlyOneCategoryBesidesAll) {
    struct Row {
        ToolCategory category;
        std::string raw;
        std::string title;
        std::set<Component> members;
    };
    const std::vector<Row> table{
        {ToolCategory::all, "all", "All", {}},
        {ToolCategory::webServers, "webServers", "Web Servers", {Component::nginx, Component::apache}},
        {ToolCategory::php, "php", "PHP", {Component::php}},
        {ToolCategory::databases,
         "databases",
         "Databases",
         {Component::postgresql, Component::mysql, Component::mariadb, Component::percona}},
        {ToolCategory::developerTools,
         "developerTools",
         "Developer Tools",
         {Component::composer, Component::python, Component::perl}},
    };

    std::vector<ToolCategory> order;
    std::map<Component, int> homes;
    for (const Row& row : table) {
        SCOPED_TRACE(row.raw);
        order.push_back(row.category);
        EXPECT_EQ(rawValue(row.category), row.raw);
        EXPECT_EQ(title(row.category), row.title);
        EXPECT_EQ(toolCategoryFromRawValue(row.raw), row.category);
        // Titles must not parse. Even "PHP" differs from its raw value "php" by case, so each
        // current row expects an empty result.
        EXPECT_EQ(toolCategoryFromRawValue(row.title),
                  row.title == row.raw ? std::optional(row.category) : std::nullopt)
            << "a title is not a raw value";
        for (Component component : allComponents()) {
            const bool expected = row.category == ToolCategory::all || row.members.contains(component);
            EXPECT_EQ(includes(row.category, component), expected) << rawValue(component);
            // The category for all tools is left out of the count, as it includes each component
            // and would raise every count to two.
            if (row.category != ToolCategory::all && expected) {
                ++homes[component];
            }
        }
    }
    EXPECT_EQ(allToolCategories(), order);
    for (Component component : allComponents()) {
        // A component that no category claimed has no entry yet; operator[] then yields 0 and the
        // check fails.
        EXPECT_EQ(homes[component], 1) << rawValue(component);
    }
    EXPECT_EQ(toolCategoryFromRawValue("WebServers"), std::nullopt);
    EXPECT_EQ(toolCategoryFromRawValue(""), std::nullopt);
}

} // namespace
} // namespace fenmarl

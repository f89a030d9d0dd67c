#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FenmarlWorks/Model/Review.hpp"
#include "FenmarlWorks/Model/Section.hpp"

namespace fenmarl {
namespace {

TEST(ModelValuesTests, ReviewsAreTitledAndIdentifiedByTheirTitle) {
    const Installation nginx{.component = Component::nginx, .formula = "nginx", .providerID = "/opt/homebrew"};
    const Installation php{.component = Component::php, .formula = "php@8.3", .providerID = "/opt/homebrew"};
    const Installation mysql{.component = Component::mysql, .formula = "mysql", .providerID = "/opt/homebrew"};
    struct Case {
        Review review;
        std::string title;
    };
    const std::vector<Case> cases{
        {{Review::Install{CatalogEntry{.component = Component::php, .formula = "php@8.4"}}}, "Install php@8.4"},
        {{Review::Upgrade{Update{.installationID = php.id(), .available = "8.3.9"}, php}}, "Upgrade php@8.3"},
        {{Review::ServiceChange{ServiceAction::start, nginx}}, "Start now \u00b7 nginx"},
        {{Review::ServiceChange{ServiceAction::stop, nginx}}, "Stop now \u00b7 nginx"},
        {{Review::ServiceChange{ServiceAction::restart, php}}, "Restart \u00b7 php@8.3"},
        {{Review::ServiceChange{ServiceAction::enableLogin, mysql}}, "Start at login \u00b7 mysql"},
        {{Review::ServiceChange{ServiceAction::disableLogin, mysql}}, "Disable start at login \u00b7 mysql"},
        {{Review::Group{ServiceAction::start, {nginx, php}}}, "Start All"},
        {{Review::Group{ServiceAction::stop, {nginx, php}}}, "Stop All"},
        {{Review::Group{ServiceAction::restart, {}}}, "Stop All"},
        {{Review::TerminalChoice{php}}, "Choose PHP for Terminal"},
        {{Review::TerminalChoice{mysql}}, "Choose MySQL for Terminal"},
        {{Review::UseTerminalPATH{Component::mysql}}, "Use Terminal PATH for MySQL"},
        {{Review::UseTerminalPATH{std::nullopt}}, "Use Terminal PATH for PHP and MySQL"},
        {{Review::RefreshMetadata{}}, "Refresh Homebrew metadata"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.review.title(), c.title);
    }
    // Same title, same item: a group of other installations is the review already shown.
    EXPECT_EQ((Review{Review::Group{ServiceAction::start, {nginx}}}),
              (Review{Review::Group{ServiceAction::start, {}}}));
    EXPECT_NE((Review{Review::ServiceChange{ServiceAction::start, nginx}}),
              (Review{Review::ServiceChange{ServiceAction::start, php}}));
}

TEST(ModelValuesTests, SectionsAreBuiltOnlyFromTheirExactTitles) {
    const std::vector<std::string> titles{"Overview", "Services", "Runtimes", "Sites", "Updates", "Logs", "Settings"};
    ASSERT_EQ(allSections().size(), titles.size());
    for (std::size_t index = 0; index < titles.size(); ++index) {
        EXPECT_EQ(rawValue(allSections()[index]), titles[index]);
        EXPECT_EQ(sectionFromRawValue(titles[index]), allSections()[index]);
    }
    for (const char* text : {"overview", "Logs ", "", "Site"}) {
        EXPECT_EQ(sectionFromRawValue(text), std::nullopt) << text;
    }
}

} // namespace
} // namespace fenmarl

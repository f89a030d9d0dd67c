#include <string>

#include <gtest/gtest.h>

#include "Model/ModelFixture.hpp"
#include "Support/ErrorMessage.hpp"

namespace fenmarl::testing {
namespace {

using ModelStartupTests = ModelFixture;

TEST_F(ModelStartupTests, StartsDiscoveringWithTheStoredPreferences) {
    Preferences stored;
    stored.showInspector = false;
    stored.phpDefault = "/opt/homebrew:php";
    stored.projects = {Project::make("Shop", "/Users/ada/Sites/shop", "/Users/ada/Sites/shop/public", "shop.test", 8081,
                                     "/opt/homebrew:php", "/opt/homebrew:nginx")};
    store.save(stored);

    WorkspaceModel& model = makeModel();
    EXPECT_EQ(model.preferences().phpDefault, stored.phpDefault);
    EXPECT_EQ(model.preferences().projects, stored.projects);
    EXPECT_FALSE(model.inspector());
    EXPECT_EQ(model.stateIssue(), std::nullopt);
    EXPECT_EQ(model.status(), "Discovering local tools\u2026");
    EXPECT_TRUE(model.isDiscoveringAtLaunch());
    EXPECT_EQ(model.section(), Section::overview);
    EXPECT_EQ(model.operation(), std::nullopt);
    EXPECT_FALSE(model.snapshot().checkedAt.has_value());
}

TEST_F(ModelStartupTests, UnreadablePreferencesLeaveTheDefaultsAndAStateIssue) {
    writeFile(store.preferencesPath(), "{ not json");
    const std::string reason = messageOf([&] { store.load(); });

    WorkspaceModel& model = makeModel();
    EXPECT_EQ(model.stateIssue(), "Preferences could not be read. " + reason);
    EXPECT_TRUE(model.preferences().projects.empty());
    EXPECT_TRUE(model.inspector());
}

TEST_F(ModelStartupTests, NoPreferencesFileIsNoIssue) {
    WorkspaceModel& model = makeModel();
    EXPECT_EQ(model.stateIssue(), std::nullopt);
    EXPECT_TRUE(model.inspector());
}

} // namespace
} // namespace fenmarl::testing

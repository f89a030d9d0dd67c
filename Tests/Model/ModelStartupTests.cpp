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
    const std::string opening = "The preferences could not be read: t";
    ASSERT_TRUE(reason.starts_with(opening)) << reason;
    EXPECT_EQ(model.stateIssue(), "Preferences could not be read. T" + reason.substr(opening.size()));
    EXPECT_TRUE(model.preferences().projects.empty());
    EXPECT_TRUE(model.inspector());
}

// The reader quotes what it last read: a cut-off file whose database address holds a password must not
// show it, and the notice opens with its words once.
TEST_F(ModelStartupTests, TheStateIssueIsMaskedAndSaysItsOpeningOnce) {
    writeFile(store.preferencesPath(),
              "{\"projects\": [{\"databaseEndpoint\": \"mysql://app:S3cretPw@127.0.0.1:3306/shop");

    WorkspaceModel& model = makeModel();
    ASSERT_TRUE(model.stateIssue());
    const std::string issue = *model.stateIssue();
    EXPECT_EQ(issue.find("S3cretPw"), std::string::npos) << issue;
    EXPECT_NE(issue.find("[redacted]"), std::string::npos) << issue;
    EXPECT_TRUE(issue.starts_with("Preferences could not be read. ")) << issue;
    EXPECT_EQ(issue.find("could not be read", 20), std::string::npos) << issue;
}

TEST_F(ModelStartupTests, NoPreferencesFileIsNoIssue) {
    WorkspaceModel& model = makeModel();
    EXPECT_EQ(model.stateIssue(), std::nullopt);
    EXPECT_TRUE(model.inspector());
}

} // namespace
} // namespace fenmarl::testing

#include <gtest/gtest.h>

#include "Model/ModelFixture.hpp"

namespace fenmarl::testing {
namespace {

using ModelPropertyTests = ModelFixture;

TEST_F(ModelPropertyTests, SettersAnnounceChangesAndAReviewUnderTheSameTitleStillTakesItsNewPayload) {
    WorkspaceModel& model = makeModel();
    int searches = 0;
    int reviews = 0;
    QObject::connect(&model, &WorkspaceModel::searchChanged, [&] { ++searches; });
    QObject::connect(&model, &WorkspaceModel::reviewChanged, [&] { ++reviews; });

    model.setSearch("php");
    model.setSearch("php");
    EXPECT_EQ(searches, 1) << "an equal value is not announced again";

    const Installation nginx{.component = Component::nginx, .formula = "nginx", .providerID = "/opt/homebrew"};
    const Installation php{.component = Component::php, .formula = "php", .providerID = "/opt/homebrew"};
    model.setReview(Review{Review::Group{ServiceAction::start, {nginx}}});
    model.setReview(Review{Review::Group{ServiceAction::start, {nginx, php}}});
    ASSERT_TRUE(model.review().has_value());
    EXPECT_EQ(std::get<Review::Group>(model.review()->action).installations.size(), 2u)
        << "the confirmed group must be the one shown last";
    EXPECT_EQ(reviews, 2);
}

TEST_F(ModelPropertyTests, PathRequestsReachTheDesktopHandlersUnchangedAndDoNothingWithoutThem) {
    WorkspaceModel& model = makeModel();
    model.revealPath("/opt/homebrew/etc/nginx/nginx.conf");
    model.openPath("/Users/me/Sites/my site");
    EXPECT_EQ(revealedPaths, std::vector<std::string>{"/opt/homebrew/etc/nginx/nginx.conf"});
    EXPECT_EQ(openedPaths, std::vector<std::string>{"/Users/me/Sites/my site"});

    WorkspaceModel bare(WorkspaceServices{.facade = facade, .store = store, .userID = ordinaryUser});
    bare.revealPath("/tmp");
    bare.openPath("/tmp");
}

} // namespace
} // namespace fenmarl::testing

// The application's side of the administrator right without the authorization service: a cancelled
// prompt asks no one, a missing service grants nothing, and group membership. The service itself is
// tested as root with real PAM (Tests/PlatformTools/AuthorizationServiceRootTests.cpp).

#include "Platform/Authorization.hpp"

#include "Support/AdministratorAnswer.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <grp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fenmarl {
namespace {

using Answer = testing::AdministratorAnswer;
using testing::ownGroup;

TEST(Authorization, ACancelledPromptOrAMissingServiceHoldsNoRight) {
    testing::TemporaryDirectory nowhere;
    auto reference = AuthorizationReference::create();
    ASSERT_TRUE(reference.has_value());
    EXPECT_FALSE(reference->externalForm().has_value());

    Answer cancel;
    EXPECT_EQ(reference->obtainAdministratorRight("Allow it.", cancel, nowhere.path()), AuthorizationStatus::canceled);
    EXPECT_EQ(cancel.prompts, std::vector<std::string>{"Allow it."});
    EXPECT_FALSE(reference->externalForm().has_value());

    Answer typed("someone", "a password");
    EXPECT_EQ(reference->obtainAdministratorRight("Allow it.", typed, nowhere.path()),
              AuthorizationStatus::unavailable);
    EXPECT_FALSE(reference->externalForm().has_value());
}

TEST(Authorization, AHandleCannotBeCheckedWithoutTheService) {
    testing::TemporaryDirectory nowhere;
    int pair[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    const auto self = PeerProcess::ofConnection(pair[0]);
    ASSERT_TRUE(self.has_value());
    AuthorizationExternalForm handle{};
    handle.fill(0x5a);
    EXPECT_EQ(consumeAdministratorGrant(handle, *self, nowhere.path()), GrantCheck::unavailable);
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(Authorization, MembershipCountsThePrimaryGroupAndSupplementaryOnes) {
    EXPECT_TRUE(userIsMemberOfGroup(::getuid(), ownGroup()));
    EXPECT_FALSE(userIsMemberOfGroup(::getuid(), "kestrow-no-such-group"));
    EXPECT_FALSE(userIsMemberOfGroup(::getuid(), ""));
    // The test user's supplementary group, where the test command made one.
    if (::getgrnam("kestrow-test-extra") != nullptr && ::getuid() != 0) {
        gid_t groups[64];
        const int count = ::getgroups(64, groups);
        const gid_t extra = ::getgrnam("kestrow-test-extra")->gr_gid;
        EXPECT_EQ(userIsMemberOfGroup(::getuid(), "kestrow-test-extra"),
                  std::find(groups, groups + std::max(count, 0), extra) != groups + std::max(count, 0));
    }
}

} // namespace
} // namespace fenmarl

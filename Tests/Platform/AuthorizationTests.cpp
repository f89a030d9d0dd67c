// The application's side of the administrator right without the authorization service: the right a
// grant names, a cancelled prompt asks no one, a missing service grants nothing, and group
// membership. The service itself is
// tested as root with real PAM (Tests/PlatformTools/AuthorizationServiceRootTests.cpp).

#include "Platform/Authorization.hpp"

#include "Support/AdministratorAnswer.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <grp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace fenmarl {
namespace {

using Answer = testing::AdministratorAnswer;
using testing::ownGroup;

// A well-formed right, for the tests in which the refusal must come from something other than the
// right itself.
const AuthorizationRight mapping = AuthorizationRight::mapping("site.test");

// Turns one right of each kind into fields and back, which must give an equal right, then feeds in
// field lists that must give none.
TEST(Authorization, ARightTravelsAsItsFiveFieldsAndOnlyAWellFormedOneDoes) {
    // The accepted lengths are 64 lower-case hex digits for a digest and 32 for a filing. The rows
    // with substr(1) below are one digit short, 63 and 31.
    const std::string digest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    const std::string filing = "00112233445566778899aabbccddeeff";
    // The decline is filed by uid 0, so zero is a valid filer, unlike the empty field refused
    // below.
    for (const auto& right :
         {mapping, AuthorizationRight::approving("fenmarl.workspace.manager.https", digest, {1001, filing}),
          AuthorizationRight::declining("fenmarl.workspace.manager.https", digest, {0, filing})}) {
        const auto fields = rightFields(right);
        ASSERT_EQ(fields.size(), rightFieldCount);
        EXPECT_EQ(rightFromFields(fields), right) << describe(right);
    }
    // The fields stand in the order kind, subject, digest, filer, filing. A mapping must leave the
    // last three empty, while an approval or decline needs them. \"01001\" is refused although it
    // reads as the number 1001, so a uid has a single accepted spelling.
    const struct {
        const char* name;
        std::vector<std::string> fields;
    } malformed[] = {
        {"an unknown kind", {"remove-hostname", "site.test", "", "", ""}},
        {"no subject", {"map-hostname", "", "", "", ""}},
        {"a subject with a space", {"map-hostname", "site.test x", "", "", ""}},
        {"a subject with a line feed", {"map-hostname", "site.test\nforged", "", "", ""}},
        {"a subject of 256 bytes", {"map-hostname", std::string(256, 'a'), "", "", ""}},
        {"a mapping with a digest", {"map-hostname", "site.test", digest, "", ""}},
        {"a mapping with a filing", {"map-hostname", "site.test", "", "1001", filing}},
        {"an approval without a digest", {"approve-registration", "test.first", "", "1001", filing}},
        {"an approval with a short digest", {"approve-registration", "test.first", digest.substr(1), "1001", filing}},
        {"an approval with an upper-case digest",
         {"approve-registration", "test.first", "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef",
          "1001", filing}},
        {"an approval without its filer", {"approve-registration", "test.first", digest, "", filing}},
        {"an approval with a filer that is no uid", {"approve-registration", "test.first", digest, "-1", filing}},
        {"an approval with a filer in another spelling",
         {"approve-registration", "test.first", digest, "01001", filing}},
        {"an approval without its filing", {"approve-registration", "test.first", digest, "1001", ""}},
        {"a decline with a short filing", {"decline-registration", "test.first", digest, "1001", filing.substr(1)}},
        {"three fields", {"approve-registration", "test.first", digest}},
    };
    for (const auto& c : malformed) {
        EXPECT_FALSE(rightFromFields(c.fields).has_value()) << c.name;
    }
}

TEST(Authorization, AMalformedRightAsksNoOneAndIsNeverPresented) {
    testing::TemporaryDirectory nowhere;
    auto reference = AuthorizationReference::create();
    ASSERT_TRUE(reference.has_value());
    // This answer would supply a name and password if asked, so an empty list of prompts shows
    // that the right was turned down before anyone was asked.
    Answer typed("someone", "a password");
    // The approval has no digest. The expected status is `denied`, whereas a well-formed right
    // with a typed answer gets `unavailable` from the same kind of empty folder.
    EXPECT_EQ(reference->obtainAdministratorRight(AuthorizationRight::approving("test.first", "", {}), "Allow it.",
                                                  typed, nowhere.path()),
              AuthorizationStatus::denied);
    EXPECT_TRUE(typed.prompts.empty());
    int pair[2] = {-1, -1};
    // Both ends of the pair belong to this process, so it serves as its own peer and no listening
    // server is needed.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    AuthorizationExternalForm handle{};
    // The space makes the subject malformed. `unavailable` here would mean that the check had gone
    // as far as looking for the service.
    EXPECT_EQ(consumeAdministratorGrant(handle, AuthorizationRight::mapping("site test"),
                                        PeerProcess::ofConnection(pair[0]).value(), nowhere.path()),
              GrantCheck::refused);
    ::close(pair[0]);
    ::close(pair[1]);
}

// Uses one reference for both attempts, so the second also shows that a cancelled prompt does not
// spoil it for another try. The external form has to stay empty before, between and after them.
TEST(Authorization, ACancelledPromptOrAMissingServiceHoldsNoRight) {
    testing::TemporaryDirectory nowhere;
    auto reference = AuthorizationReference::create();
    ASSERT_TRUE(reference.has_value());
    EXPECT_FALSE(reference->externalForm().has_value());

    // Without a name and password the answer stands for a user who cancels.
    Answer cancel;
    EXPECT_EQ(reference->obtainAdministratorRight(mapping, "Allow it.", cancel, nowhere.path()),
              AuthorizationStatus::canceled);
    // Exactly one prompt with the caller's own text: cancelling does not lead to a second
    // question.
    EXPECT_EQ(cancel.prompts, std::vector<std::string>{"Allow it."});
    EXPECT_FALSE(reference->externalForm().has_value());

    Answer typed("someone", "a password");
    // With credentials typed, the request goes on to the service, which has nothing in this empty
    // folder. The status tells that apart from a refusal.
    EXPECT_EQ(reference->obtainAdministratorRight(mapping, "Allow it.", typed, nowhere.path()),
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
    // A well-formed right and a real peer leave the missing service as the reason, and the result
    // says so instead of `refused`.
    EXPECT_EQ(consumeAdministratorGrant(handle, mapping, *self, nowhere.path()), GrantCheck::unavailable);
    ::close(pair[0]);
    ::close(pair[1]);
}

// The user's own group must count. A group that does not exist and an empty name both mean no
// membership, not an error.
TEST(Authorization, MembershipCountsThePrimaryGroupAndSupplementaryOnes) {
    EXPECT_TRUE(userIsMemberOfGroup(::getuid(), ownGroup()));
    EXPECT_FALSE(userIsMemberOfGroup(::getuid(), "kestrow-no-such-group"));
    EXPECT_FALSE(userIsMemberOfGroup(::getuid(), ""));
    // The test user's supplementary group, where the test command made one.
    if (::getgrnam("kestrow-test-extra") != nullptr && ::getuid() != 0) {
        gid_t groups[64];
        const int count = ::getgroups(64, groups);
        // The gid is copied out at once, because getgrnam returns storage that a later lookup may
        // overwrite.
        const gid_t extra = ::getgrnam("kestrow-test-extra")->gr_gid;
        // Compares with the kernel's list for this process instead of expecting true, since the
        // group may exist without this user in it. A failed getgroups gives -1, which max() turns
        // into an empty range and so into an expected false.
        EXPECT_EQ(userIsMemberOfGroup(::getuid(), "kestrow-test-extra"),
                  std::find(groups, groups + std::max(count, 0), extra) != groups + std::max(count, 0));
    }
}

} // namespace
} // namespace fenmarl

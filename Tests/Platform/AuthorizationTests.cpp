// The administrator right of the platform layer: the external form it writes, the forms it refuses
// to read back, and group membership. The helper's full re-check runs through the core's
// HostnameAuthorization (Tests/FenmarlCore/HostnameHelperProtocol).

#include "Platform/Authorization.hpp"

#include "Support/AdministratorAnswer.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

namespace fenmarl {
namespace {

using Answer = testing::AdministratorAnswer;
using testing::ownGroup;

template <typename Integer> Integer readLittleEndian(const AuthorizationExternalForm& form, std::size_t offset) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(Integer); ++i) {
        value |= static_cast<std::uint64_t>(form[offset + i]) << (8 * i);
    }
    return static_cast<Integer>(value);
}

TEST(Authorization, FormNamesTheGrantingProcessAndTheTime) {
    auto reference = AuthorizationReference::create();
    ASSERT_TRUE(reference.has_value());
    EXPECT_EQ(reference->externalForm(), std::nullopt) << "no form before a right is granted";

    Answer yes(true);
    const auto before = std::chrono::system_clock::now();
    ASSERT_EQ(reference->obtainAdministratorRight("Allow it.", yes, ownGroup()), AuthorizationStatus::success);
    const auto after = std::chrono::system_clock::now();
    EXPECT_EQ(yes.prompts, std::vector<std::string>{"Allow it."});

    const auto form = reference->externalForm();
    ASSERT_TRUE(form.has_value());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(form->data()), 4), "FWA1");
    EXPECT_EQ(readLittleEndian<std::uint32_t>(*form, 4), static_cast<std::uint32_t>(::getpid()));
    const int self = ::open("/proc/self", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(readLittleEndian<std::uint64_t>(*form, 8), processStartTime(self));
    ::close(self);
    EXPECT_EQ(readLittleEndian<std::uint32_t>(*form, 16), static_cast<std::uint32_t>(::getuid()));
    const auto granted = readLittleEndian<std::int64_t>(*form, 20);
    using std::chrono::duration_cast;
    using std::chrono::microseconds;
    EXPECT_GE(granted, duration_cast<microseconds>(before.time_since_epoch()).count());
    EXPECT_LE(granted, duration_cast<microseconds>(after.time_since_epoch()).count());

    // Two grants differ by their nonces even when made in the same microsecond by the same process.
    auto second = AuthorizationReference::create();
    ASSERT_TRUE(second.has_value());
    ASSERT_EQ(second->obtainAdministratorRight("Allow it.", yes, ownGroup()), AuthorizationStatus::success);
    EXPECT_NE(second->externalForm(), form);

    // Destroying the reference ends the right: it has no form any more.
    reference->destroy();
    EXPECT_EQ(reference->externalForm(), std::nullopt);
}

TEST(Authorization, GrantsNothingUnconfirmedOrToANonAdministrator) {
    auto reference = AuthorizationReference::create();
    ASSERT_TRUE(reference.has_value());
    Answer no(false);
    EXPECT_EQ(reference->obtainAdministratorRight("Allow it.", no, ownGroup()), AuthorizationStatus::canceled);
    Answer yes(true);
    EXPECT_EQ(reference->obtainAdministratorRight("Allow it.", yes, "kestrow-no-such-group"),
              AuthorizationStatus::denied);
    EXPECT_EQ(reference->externalForm(), std::nullopt);
}

TEST(Authorization, ReadsBackOnlyWellFormedForms) {
    auto reference = AuthorizationReference::create();
    Answer yes(true);
    ASSERT_EQ(reference->obtainAdministratorRight("Allow it.", yes, ownGroup()), AuthorizationStatus::success);
    const AuthorizationExternalForm good = *reference->externalForm();
    EXPECT_TRUE(AuthorizationReference::fromExternalForm(good).has_value());
    EXPECT_EQ(AuthorizationReference::fromExternalForm(good)->externalForm(), good);

    const struct {
        const char* name;
        std::size_t offset;
        std::size_t size;
        unsigned char value;
    } damages[] = {
        {"all zero", 0, 32, 0},
        {"other tag", 0, 1, 'G'},
        {"other version", 3, 1, '2'},
        {"no process", 4, 4, 0},
        {"pid beyond any pid", 7, 1, 0x80},
        {"never granted", 20, 8, 0},
        {"grant before 1970", 27, 1, 0x80},
    };
    for (const auto& damage : damages) {
        AuthorizationExternalForm form = good;
        std::memset(form.data() + damage.offset, damage.value, damage.size);
        EXPECT_FALSE(AuthorizationReference::fromExternalForm(form).has_value()) << damage.name;
    }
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

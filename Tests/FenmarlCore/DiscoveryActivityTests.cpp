/*
 * Pins down how discovery checks convert to and from their display titles, and shows that an
 * activity is identified by its check and target while its state counts only towards equality.
 */
#include "FenmarlCore/DiscoveryActivity.hpp"

#include <gtest/gtest.h>

namespace fenmarl {
namespace {

TEST(DiscoveryCheck, ListsEightChecksInOrderAndParsesExactTitles) {
    const auto checks = allDiscoveryChecks();
    ASSERT_EQ(checks.size(), 8U);
    EXPECT_EQ(checks.front(), DiscoveryCheck::homebrew);
    EXPECT_EQ(checks[3], DiscoveryCheck::services);
    EXPECT_EQ(checks.back(), DiscoveryCheck::environments);
    for (const auto check : checks) {
        EXPECT_EQ(discoveryCheckFromRawValue(title(check)), check);
    }
    EXPECT_EQ(discoveryCheckFromRawValue("Homebrew locations"), DiscoveryCheck::homebrew);
    // Lookup is case-sensitive and accepts titles rather than enumerator names, so the lower-case
    // title and `homebrew` both give nullopt.
    EXPECT_EQ(discoveryCheckFromRawValue("homebrew locations"), std::nullopt);
    EXPECT_EQ(discoveryCheckFromRawValue("homebrew"), std::nullopt);
}

TEST(DiscoveryActivity, IdentityIsCheckAndTarget) {
    const DiscoveryActivity checking{{DiscoveryCheck::packages, "/opt/homebrew"}, DiscoveryActivity::State::checking};
    const DiscoveryActivity checked{{DiscoveryCheck::packages, "/opt/homebrew"}, DiscoveryActivity::State::checked};
    const DiscoveryActivity other{{DiscoveryCheck::homebrew, "/opt/homebrew"}, DiscoveryActivity::State::checking};
    EXPECT_EQ(checking.id, checked.id);
    // Equality takes in the state as well as the id, so an item that moves from checking to
    // checked becomes unequal yet can still be matched by id.
    EXPECT_NE(checking, checked);
    EXPECT_NE(checking.id, other.id);
    EXPECT_EQ(checked.check(), DiscoveryCheck::packages);
    EXPECT_EQ(checked.target(), "/opt/homebrew");
}

} // namespace
} // namespace fenmarl

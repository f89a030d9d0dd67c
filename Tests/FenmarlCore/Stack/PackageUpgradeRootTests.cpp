// The targeted upgrade refuses a process running as root before it runs anything: Homebrew would
// leave root-owned files in the user's prefix.

#include "FenmarlCore/Stack/PackageUpgrade.hpp"
#include "FenmarlCore/Stack/Stack.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/ScriptedHomebrew.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace fenmarl {
namespace {

TEST(PackageUpgradeRoot, RootIsRefusedBeforeBrewRuns) {
    if (::getuid() != 0) {
        GTEST_SKIP() << "runs only as root: it checks the refusal of root";
    }
    const testing::ScriptedHomebrew homebrew;
    const Stack stack(homebrew.provider(), StateStore(homebrew.runner().home() + "/state"));
    Installation nginx;
    nginx.component = Component::nginx;
    nginx.formula = "nginx";
    nginx.providerID = homebrew.prefix();
    nginx.version = "1.27.4";
    nginx.brew = homebrew.brew();
    const Update update{nginx.id(), {"1.27.4"}, "1.28.0", false};

    EXPECT_EQ(testing::messageOf([&] { stack.upgrade(update, nginx, nullptr); }), PackageUpgrade::notUpgradable);
    EXPECT_EQ(homebrew.calls(), std::vector<std::string>{});
}

} // namespace
} // namespace fenmarl

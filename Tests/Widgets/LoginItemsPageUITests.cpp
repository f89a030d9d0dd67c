// The application's way to the page where helpers wait for approval: the platform's stand-in
// program under the platform root, started apart from the application with that root.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "FenmarlWorks/App/LoginItemsPage.hpp"
#include "Support/Eventually.hpp"
#include "Support/ScriptFile.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace fenmarl::testing {
namespace {

TEST(LoginItemsPage, StartsThePlatformsProgramWithItsRootAndSaysWhenThereIsNone) {
    TemporaryDirectory root;
    const PlatformPaths paths = PlatformPaths::linux(root.path());
    ASSERT_EQ(paths.loginItems, root / "usr/libexec/login-items");
    EXPECT_FALSE(openLoginItemsPage(paths));

    std::filesystem::create_directories(root / "usr/libexec");
    const std::string started = root / "started";
    writeScript(paths.loginItems,
                "printf '%s\\n' \"$@\" > '" + started + ".part' && mv '" + started + ".part' '" + started + "'\n");
    EXPECT_TRUE(openLoginItemsPage(paths));
    ASSERT_TRUE(eventually([&] { return !readFileOrEmpty(started).empty(); }));
    EXPECT_EQ(readFile(started), "--root\n" + root.path() + "\n");
}

} // namespace
} // namespace fenmarl::testing

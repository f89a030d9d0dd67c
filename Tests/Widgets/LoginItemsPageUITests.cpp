// The application's way to the page where helpers wait for approval: the platform's stand-in
// program under the platform root, started apart from the application with that root.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <unistd.h>

#include "FenmarlCore/Command/Patterns.hpp"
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
    // The program also writes what its fourth argument's descriptor is.
    writeScript(paths.loginItems, "{ printf '%s\\n' \"$@\"; cat \"/proc/$$/fdinfo/$4\"; } > '" + started +
                                      ".part' && mv '" + started + ".part' '" + started + "'\n");
    EXPECT_TRUE(openLoginItemsPage(paths));
    ASSERT_TRUE(eventually([&] { return !readFileOrEmpty(started).empty(); }));
    const std::string written = readFile(started);
    // A lifeline to this very process: a process descriptor, which no later process can come to name.
    const auto lifeline = firstMatch(R"(^--root\n[^\n]*\n--lifeline\n([0-9]+)\n)", written);
    ASSERT_TRUE(lifeline) << written;
    EXPECT_EQ(written.rfind("--root\n" + root.path() + "\n--lifeline\n" + *lifeline + "\n", 0), 0u) << written;
    EXPECT_NE(written.find("\nPid:\t" + std::to_string(::getpid()) + "\n"), std::string::npos) << written;
}

} // namespace
} // namespace fenmarl::testing

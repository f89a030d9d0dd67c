// The real application window: the application started under a virtual X server, as the account
// the tests run as, on a temporary platform root with the launchd stand-in and one nginx keg. It is
// found from outside by its title, its launch discovery ends, and a screenshot of the real window
// goes into the build tree.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Support/BundledApplication.hpp"
#include "Support/HomebrewFixture.hpp"
#include "Support/LaunchdFixture.hpp"
#include "Support/VirtualDisplay.hpp"

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;

TEST(KestrowWindowUITests, TheApplicationShowsItsWindowUnderXAndEndsItsLaunchDiscovery) {
    if (const auto missing = VirtualDisplay::missingPrograms(); !missing.empty()) {
        GTEST_SKIP() << missing.front() << " is not installed (packages xvfb, xdotool, imagemagick)";
    }
    LaunchdFixture launchd;
    HomebrewFixture homebrew(launchd.root(), std::nullopt, launchd.home());
    const ProgramOutput install = homebrew.brew({"install", "--formula", "homebrew/core/nginx"});
    ASSERT_EQ(install.status, 0) << install.err;

    VirtualDisplay screen;
    const std::vector<std::string> environment = {"DISPLAY=" + screen.display(), "HOME=" + launchd.home(),
                                                  "PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=xcb", "LANG=C.UTF-8"};
    BackgroundProgram kestrow(bundledApplication(KESTROW_AT_ROOT, launchd.base()),
                              {launchd.root(), "--state-directory", launchd.base() + "/state"}, environment);

    const std::string output = kestrow.waitForLine("launch discovery ended", 60);
    EXPECT_NE(output.find("launch discovery ended: Discovery complet"), std::string::npos) << output;
    const ProgramOutput search =
        runProgram("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^Kestrow$"}, environment);
    EXPECT_EQ(search.status, 0) << "no visible window titled Kestrow: " << search.err;
    EXPECT_FALSE(search.out.empty());

    // The launch overlay fades out once the discovery ended; the picture shows the settled window.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const fs::path folder = fs::path(FENMARL_BUILD_DIR) / "ui-screenshots";
    fs::create_directories(folder);
    const ProgramOutput shot =
        runProgram("/usr/bin/import", {"-window", "root", (folder / "kestrow-real-window.png").string()}, environment);
    EXPECT_EQ(shot.status, 0) << shot.err;
}

} // namespace
} // namespace fenmarl::testing

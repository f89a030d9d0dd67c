// Installing, inspecting and upgrading php in the real window: the application under a virtual X
// server, as the account the tests run as, on a temporary platform root with the brew stand-in and
// the launchd stand-in, driven through its own controls (kestrow-install-flow). The keg, its
// configuration files and the upgrade are checked from outside.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "Support/BundledApplication.hpp"
#include "Support/HomebrewFixture.hpp"
#include "Support/LaunchdFixture.hpp"

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;

TEST(InstallFlowWindowTests, InstallingPHPFromTheInstallSheetShowsItsKegInTheInspectorAndTheUpdatesPageUpgradesIt) {
    if (!fs::exists("/usr/bin/xvfb-run")) {
        GTEST_SKIP() << "xvfb-run is not installed (package xvfb)";
    }
    if (::getuid() == 0) {
        GTEST_SKIP() << "the application refuses changing work as root; this flow is the unprivileged user's.";
    }
    LaunchdFixture launchd;
    HomebrewFixture homebrew(launchd.root(), std::nullopt, launchd.home());
    // Homebrew's build-tools gate, as the run script lays it out.
    fs::copy_file(platformTool("xcode-select"), launchd.paths().xcodeSelect);
    const fs::path screenshots = fs::path(FENMARL_BUILD_DIR) / "ui-screenshots";
    fs::create_directories(screenshots);
    const std::vector<std::string> environment = {"HOME=" + launchd.home(), "PATH=/usr/bin:/bin",
                                                  "QT_QPA_PLATFORM=xcb", "LANG=C.UTF-8"};
    const ProgramOutput flow = runProgram("/usr/bin/xvfb-run",
                                          {"-a", "-s", "-screen 0 1440x900x24 -nolisten tcp",
                                           bundledApplication(KESTROW_INSTALL_FLOW, launchd.base()), launchd.root(),
                                           screenshots.string(), "--state-directory", launchd.base() + "/state"},
                                          environment);
    ASSERT_EQ(flow.status, 0) << flow.out << flow.err;

    const std::string prefix = homebrew.prefix();
    const std::string& out = flow.out;
    const std::size_t installedAt = out.find("installed php ");
    ASSERT_NE(installedAt, std::string::npos) << out;
    const std::string version = out.substr(installedAt + 14, out.find(' ', installedAt + 14) - installedAt - 14);
    EXPECT_TRUE(fs::exists(prefix + "/Cellar/php/" + version + "/INSTALL_RECEIPT.json")) << version;
    EXPECT_NE(out.find("config " + prefix + "/etc/php/"), std::string::npos)
        << "the Config segment lists the keg's configuration files: " << out;
    const std::size_t upgradedAt = out.find("upgraded php to ");
    ASSERT_NE(upgradedAt, std::string::npos) << out;
    const std::string upgraded = out.substr(upgradedAt + 16, out.find(' ', upgradedAt + 16) - upgradedAt - 16);
    EXPECT_NE(upgraded, version);
    EXPECT_TRUE(fs::exists(prefix + "/Cellar/php/" + upgraded + "/INSTALL_RECEIPT.json")) << out;
    EXPECT_TRUE(fs::exists(fs::path(prefix) / "opt/php"));
    EXPECT_EQ(fs::canonical(fs::path(prefix) / "opt/php").filename(), upgraded) << "opt/php follows the upgrade";
}

} // namespace
} // namespace fenmarl::testing

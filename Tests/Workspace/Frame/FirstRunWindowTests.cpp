// The first run in the real window: the application started under a virtual X server as the
// account the tests run as, on a temporary platform root whose Homebrew prefix of the brew stand-in
// holds nothing yet, driven through its own buttons. The launch overlay is up while the discovery
// runs and gone once it ends; the setup sheet previews and installs nginx and php (Debian's
// programs in real kegs) on the test's own Nginx port; Services then lists both, and nginx, started
// from its row, is ready on that loopback port. Each step is also checked from outside: the kegs in
// the prefix, the job in the launchd stand-in, the port answering.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "Support/BundledApplication.hpp"
#include "Support/Eventually.hpp"
#include "Support/HomebrewFixture.hpp"
#include "Support/HostChecks.hpp"
#include "Support/LaunchdFixture.hpp"
#include "Support/ScriptedHomebrew.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/VirtualDisplay.hpp"
#include "Workspace/Frame/DrivenApplication.hpp"

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;

// A keg counts once its version folder is in the cellar.
bool hasKeg(const HomebrewFixture& homebrew, const std::string& formula) {
    const fs::path folder = fs::path(homebrew.cellar()) / formula;
    return fs::is_directory(folder) && !fs::is_empty(folder);
}

TEST(FirstRunWindowTests, TheOverlayGivesWayAndTheSetupSheetInstallsNginxAndPHPThatServicesShows) {
    if (::getuid() == 0) {
        GTEST_SKIP() << "the window refuses to install as root; the first run is the unprivileged user's";
    }
    if (!VirtualDisplay::missingPrograms().empty() || !installed("/usr/sbin/nginx") ||
        !installed("/usr/sbin/php-fpm8.2") || !installed("/usr/bin/php8.2")) {
        GTEST_SKIP() << "Xvfb, xdotool, import, nginx or PHP-FPM is not installed";
    }
    LaunchdFixture launchd;
    HomebrewFixture homebrew(launchd.root(), std::nullopt, launchd.home());
    // Homebrew installs only with the command-line developer tools in place.
    writeExecutable(homebrew.paths().xcodeSelect, "#!/bin/sh\necho /Library/Developer/CommandLineTools\n");
    ASSERT_FALSE(hasKeg(homebrew, "nginx") || hasKeg(homebrew, "php"));
    const int port = freeLoopbackPort();
    const fs::path folder = fs::path(FENMARL_SCREENSHOT_DIR);
    fs::create_directories(folder);
    const auto picture = [&folder](const std::string& name) { return (folder / name).string(); };

    VirtualDisplay display;
    const std::vector<std::string> environment = {"DISPLAY=" + display.display(), "HOME=" + launchd.home(),
                                                  "PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=xcb", "LANG=C.UTF-8"};
    // Run from the bundle's layout, as a user gets it, so its own brand marks show in the pictures.
    BackgroundProgram application(bundledApplication(KESTROW_DRIVE, launchd.base()),
                                  {launchd.root(), "--overlay-screenshot", picture("first-run-overlay-real-window.png"),
                                   "--state-directory", launchd.base() + "/state"},
                                  environment);

    // The overlay is up while the discovery runs, and gone once it has ended.
    const std::string overlay = application.waitForLine("overlay screenshot:", 60);
    EXPECT_NE(overlay.find("overlay screenshot: ok, overlay shown"), std::string::npos) << overlay;
    const std::string launched = application.waitForLine("launch discovery ended", 60);
    ASSERT_NE(launched.find("launch discovery ended"), std::string::npos) << launched;
    Driver kestrow(application);
    EXPECT_TRUE(eventually([&kestrow] { return kestrow.ask("shown InitialDiscoveryOverlay") == "no"; }));
    EXPECT_EQ(kestrow.ask("service nginx"), "none");

    // The setup sheet from the Overview's button: Nginx and PHP ticked, the Nginx port the test's.
    ASSERT_EQ(kestrow.ask("section Overview"), "ok");
    ASSERT_EQ(kestrow.ask("click InitialEnvironmentSetup"), "ok");
    ASSERT_EQ(kestrow.ask("sheet"), "EnvironmentSetupSheet");
    ASSERT_EQ(kestrow.ask("type NginxPort " + std::to_string(port)), "ok");
    EXPECT_EQ(kestrow.ask("text NginxPort"), std::to_string(port));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(kestrow.ask("screenshot " + picture("first-run-selection-real-window.png")), "ok");

    // Preview: the plan review names the fresh Nginx configuration on that port.
    ASSERT_EQ(kestrow.ask("click PreviewSetup"), "ok");
    const std::string previewed = kestrow.ask("idle", 120);
    EXPECT_EQ(kestrow.ask("text SetupError"), "missing") << previewed;
    ASSERT_EQ(kestrow.ask("text PlanNginxNote"),
              "Fresh Nginx configuration uses 127.0.0.1:" + std::to_string(port) + ".")
        << previewed;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(kestrow.ask("screenshot " + picture("first-run-plan-review-real-window.png")), "ok");
    EXPECT_FALSE(hasKeg(homebrew, "nginx") || hasKeg(homebrew, "php")) << "a preview installs nothing";

    // Install: both kegs land in the prefix, and the sheet offers Services.
    ASSERT_EQ(kestrow.ask("click InstallSelectedPackages"), "ok");
    const std::string done = kestrow.ask("idle", 280);
    EXPECT_EQ(kestrow.ask("text SetupError"), "missing") << done << "\n" << launchd.log();
    EXPECT_TRUE(hasKeg(homebrew, "nginx") && hasKeg(homebrew, "php")) << done;
    EXPECT_EQ(kestrow.ask("text SetupClose"), "Done");
    EXPECT_EQ(kestrow.ask("screenshot " + picture("first-run-completion-real-window.png")), "ok");
    ASSERT_EQ(kestrow.ask("click OpenServices"), "ok");
    EXPECT_TRUE(eventually([&kestrow] { return kestrow.ask("sheet") == "none"; }));

    // Services lists both; nginx started from its row is ready on the chosen port.
    ASSERT_EQ(kestrow.ask("shown ServicesPage"), "yes");
    EXPECT_NE(kestrow.ask("service php"), "none");
    const std::string before = kestrow.ask("service nginx");
    ASSERT_NE(before, "none");
    if (before != "Ready" && before != "Running") {
        ASSERT_EQ(kestrow.ask("rowclick nginx StartService"), "ok");
        if (kestrow.ask("sheet") == "ReviewSheet") {
            ASSERT_EQ(kestrow.ask("click ConfirmReview"), "ok");
        }
        const std::string started = kestrow.ask("idle", 60);
        EXPECT_EQ(started.rfind("nginx · ", 0), 0u) << started;
    }
    EXPECT_TRUE(eventually([port] { return acceptsTCP("127.0.0.1", port); })) << launchd.log();
    EXPECT_TRUE(eventually([&kestrow] { return kestrow.ask("service nginx") == "Ready"; }))
        << kestrow.ask("service nginx");
    const CommandResult job = launchd.launchctl({"print", launchd.guiDomain() + "/homebrew.mxcl.nginx"});
    EXPECT_EQ(job.code, 0) << job.stderr;
    EXPECT_NE(job.stdout.find("state = running"), std::string::npos) << job.stdout;
    EXPECT_EQ(kestrow.ask("screenshot " + picture("first-run-services-real-window.png")), "ok");

    homebrew.brew({"services", "stop", "nginx"});
}

} // namespace
} // namespace fenmarl::testing

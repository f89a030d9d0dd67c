// The services road in the real window: the application started under a virtual X server as the
// account the tests run as, on a temporary platform root with the launchd stand-in and a real
// nginx keg serving on a loopback port, driven through its own buttons. Services lists nginx
// running; Stop goes through the review sheet and stops it (the port no longer answers, launchd no
// longer has the job), the status bar tells the result, and Start brings it back.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Support/BundledApplication.hpp"
#include "Support/Eventually.hpp"
#include "Support/FixedPorts.hpp"
#include "Support/HomebrewFixture.hpp"
#include "Support/LaunchdFixture.hpp"
#include "Support/VirtualDisplay.hpp"
#include "Workspace/Frame/DrivenApplication.hpp"

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;

TEST(ServicesRoadWindowTests, NginxStopsThroughTheReviewSheetAndStartsAgain) {
    if (!VirtualDisplay::missingPrograms().empty() || !fs::exists("/usr/sbin/nginx")) {
        GTEST_SKIP() << "Xvfb, xdotool, import or nginx is not installed";
    }
    // The keg runs as the brew stand-in installs it, on its own port.
    FENMARL_REQUIRE_FIXED_PORTS(HomebrewFixture::nginxKegPort);
    LaunchdFixture launchd;
    HomebrewFixture homebrew(launchd.root(), std::nullopt, launchd.home());
    const ProgramOutput install = homebrew.brew({"install", "--formula", "homebrew/core/nginx"});
    ASSERT_EQ(install.status, 0) << install.err;
    const int port = HomebrewFixture::nginxKegPort;
    const auto serves = [&launchd, port] {
        const auto page = launchd.runner().run(
            launchd.paths().curl,
            {"-sS", "--noproxy", "*", "--max-time", "2", "http://127.0.0.1:" + std::to_string(port) + "/"}, {},
            std::nullopt, 5.0, 100000, nullptr, std::nullopt);
        return page.code == 0 && page.stdout.find("Welcome to nginx!") != std::string::npos;
    };
    const ProgramOutput started = homebrew.brew({"services", "start", "nginx"});
    ASSERT_EQ(started.status, 0) << started.err;
    ASSERT_TRUE(eventually(serves)) << launchd.log();

    VirtualDisplay display;
    const std::vector<std::string> environment = {"DISPLAY=" + display.display(), "HOME=" + launchd.home(),
                                                  "PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=xcb", "LANG=C.UTF-8"};
    BackgroundProgram application(bundledApplication(KESTROW_DRIVE, launchd.base()),
                                  {launchd.root(), "--state-directory", launchd.base() + "/state"}, environment);
    const std::string launched = application.waitForLine("launch discovery ended", 60);
    ASSERT_NE(launched.find("launch discovery ended"), std::string::npos) << launched;
    Driver kestrow(application);

    // Services lists nginx as running and ready.
    EXPECT_EQ(kestrow.ask("section Services"), "ok");
    EXPECT_EQ(kestrow.ask("service nginx"), "Ready");
    const auto jobState = [&launchd] {
        const CommandResult job = launchd.launchctl({"print", launchd.guiDomain() + "/homebrew.mxcl.nginx"});
        return job.code == 0 && job.stdout.find("state = running") != std::string::npos;
    };
    EXPECT_TRUE(jobState());

    // Stop: the review sheet opens, and is kept as a screenshot before it is confirmed.
    ASSERT_EQ(kestrow.ask("click StopService"), "ok");
    ASSERT_EQ(kestrow.ask("sheet"), "ReviewSheet");
    const fs::path folder = fs::path(FENMARL_SCREENSHOT_DIR);
    fs::create_directories(folder);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const ProgramOutput shot =
        runProgram("/usr/bin/import", {"-window", "root", (folder / "services-review-sheet-real-window.png").string()},
                   environment);
    EXPECT_EQ(shot.status, 0) << shot.err;
    ASSERT_EQ(kestrow.ask("click ConfirmReview"), "ok");
    const std::string stopped = kestrow.ask("idle", 60);
    EXPECT_EQ(stopped.rfind("nginx · Stopped", 0), 0u) << stopped;
    EXPECT_EQ(kestrow.ask("sheet"), "none");
    // A fresh look from outside agrees: the port is closed and launchd has no running job.
    EXPECT_FALSE(serves());
    EXPECT_FALSE(jobState()) << launchd.log();
    EXPECT_EQ(kestrow.ask("service nginx"), "Stopped");

    // Start as installed: the keg's own server listens on every interface, which the window refuses to
    // start and says what to change.
    ASSERT_EQ(kestrow.ask("click StartService"), "ok");
    ASSERT_EQ(kestrow.ask("sheet"), "ReviewSheet");
    ASSERT_EQ(kestrow.ask("click ConfirmReview"), "ok");
    EXPECT_EQ(kestrow.ask("idle", 60), "For local-only startup, change listen 8080 in " +
                                           homebrew.nginxConfiguration() +
                                           " to an explicit loopback address. For example, use listen "
                                           "127.0.0.1:8080; or listen [::1]:8080;.");
    EXPECT_FALSE(serves());
    EXPECT_FALSE(jobState()) << launchd.log();

    // Once the user has made that change, Start brings it back.
    homebrew.listenNginxOnLoopback(port);
    ASSERT_EQ(kestrow.ask("click StartService"), "ok");
    ASSERT_EQ(kestrow.ask("sheet"), "ReviewSheet");
    ASSERT_EQ(kestrow.ask("click ConfirmReview"), "ok");
    const std::string running = kestrow.ask("idle", 60);
    EXPECT_EQ(running.rfind("nginx · ", 0), 0u) << running;
    EXPECT_TRUE(eventually(serves)) << launchd.log();
    EXPECT_TRUE(jobState()) << launchd.log();
    EXPECT_TRUE(eventually([&kestrow] { return kestrow.ask("service nginx") == "Ready"; }))
        << kestrow.ask("service nginx");
}

} // namespace
} // namespace fenmarl::testing

// The application on a desktop without a tray host (a bare virtual X server), run as the account the
// tests run as: closing its window ends the process, since nothing could bring the window back; a
// second start while a copy runs brings that copy's window forward and ends without a window of its
// own; and the socket a killed copy left behind does not keep the next start from running.
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Support/BundledApplication.hpp"
#include "Support/Eventually.hpp"
#include "Support/HomebrewFixture.hpp"
#include "Support/LaunchdFixture.hpp"
#include "Support/VirtualDisplay.hpp"
#include "Workspace/Frame/DrivenApplication.hpp"

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;

// The sockets in the runtime folder.
std::vector<fs::path> socketsIn(const fs::path& folder) {
    std::vector<fs::path> sockets;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        if (entry.is_socket()) {
            sockets.push_back(entry.path());
        }
    }
    return sockets;
}

TEST(OneCopyWindowTests, WithoutATrayClosingTheWindowQuitsAndASecondStartBringsTheWindowForward) {
    if (::getuid() == 0) {
        GTEST_SKIP() << "the window is the unprivileged user's";
    }
    if (!VirtualDisplay::missingPrograms().empty()) {
        GTEST_SKIP() << "Xvfb, xdotool or import is not installed";
    }
    LaunchdFixture launchd;
    HomebrewFixture homebrew(launchd.root(), std::nullopt, launchd.home());
    const fs::path runtime = fs::path(launchd.base()) / "run";
    fs::create_directories(runtime);
    ::chmod(runtime.c_str(), 0700);
    const fs::path pictures = fs::path(FENMARL_SCREENSHOT_DIR);
    fs::create_directories(pictures);

    VirtualDisplay display;
    const std::vector<std::string> environment = {
        "DISPLAY=" + display.display(), "HOME=" + launchd.home(), "PATH=/usr/bin:/bin",
        "QT_QPA_PLATFORM=xcb",          "LANG=C.UTF-8",           "XDG_RUNTIME_DIR=" + runtime.string()};
    const std::string program = bundledApplication(KESTROW_DRIVE, launchd.base());
    const std::vector<std::string> arguments = {launchd.root(), "--state-directory", launchd.base() + "/state"};
    const auto launched = [](BackgroundProgram& copy) {
        return copy.waitForLine("launch discovery ended", 60).find("launch discovery ended") != std::string::npos;
    };

    auto first = std::make_unique<BackgroundProgram>(program, arguments, environment);
    ASSERT_TRUE(launched(*first));
    Driver kestrow(*first);
    EXPECT_EQ(socketsIn(runtime).size(), 1u) << "the running copy listens in the user's runtime folder";

    // A second start while the window is out of sight: the window comes back, the second start ends.
    ASSERT_EQ(kestrow.ask("hide"), "ok");
    ASSERT_EQ(kestrow.ask("window"), "hidden");
    {
        BackgroundProgram second(program, arguments, environment);
        EXPECT_EQ(second.waitForExit(30), std::optional<int>(0));
        EXPECT_EQ(second.waitForLine("launch discovery ended", 0).find("launch discovery ended"), std::string::npos)
            << "the second start ran an application of its own";
    }
    EXPECT_TRUE(eventually([&kestrow] { return kestrow.ask("window") == "shown"; }));
    EXPECT_EQ(kestrow.ask("screenshot " + (pictures / "one-copy-window-brought-forward.png").string()), "ok");

    // Without a tray nothing could reopen a closed window: Close Window ends the process.
    ASSERT_EQ(kestrow.ask("menu CloseWindow"), "ok");
    EXPECT_EQ(first->waitForExit(30), std::optional<int>(0));
    EXPECT_TRUE(socketsIn(runtime).empty()) << "a copy that quit leaves no socket";

    // A copy killed outright leaves its socket; the next start still runs and answers later starts.
    first = std::make_unique<BackgroundProgram>(program, arguments, environment);
    ASSERT_TRUE(launched(*first));
    first->signal(SIGKILL);
    first->waitForExit(10);
    first.reset();
    ASSERT_EQ(socketsIn(runtime).size(), 1u) << "the killed copy's socket stays behind";
    BackgroundProgram next(program, arguments, environment);
    ASSERT_TRUE(launched(next)) << "the stale socket kept the next start from running";
    Driver again(next);
    ASSERT_EQ(again.ask("hide"), "ok");
    BackgroundProgram later(program, arguments, environment);
    EXPECT_EQ(later.waitForExit(30), std::optional<int>(0));
    EXPECT_TRUE(eventually([&again] { return again.ask("window") == "shown"; }));
}

} // namespace
} // namespace fenmarl::testing

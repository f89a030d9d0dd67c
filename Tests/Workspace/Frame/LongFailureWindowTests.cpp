// A starter that fails with a long message, in the real window on a 900-pixel-high virtual screen:
// Composer answers the Laravel starter with its whole usage text, as it does without a network. The
// Add Site sheet keeps its buttons on the screen, its notice holding the message, and the status
// bar stays one line tall.
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "Support/BundledApplication.hpp"
#include "Support/HomebrewFixture.hpp"
#include "Support/HostChecks.hpp"
#include "Support/LaunchdFixture.hpp"
#include "Support/ScriptedHomebrew.hpp"
#include "Support/VirtualDisplay.hpp"
#include "Workspace/Frame/DrivenApplication.hpp"

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;

struct Rectangle {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    // Touching edges count as inside, since x + width and y + height are the first coordinates
    // past a rectangle. A sheet at y 200 with height 700 ends at 900 and fits a 900-pixel-high
    // screen; at height 701 it does not.
    bool inside(const Rectangle& outer) const {
        return x >= outer.x && y >= outer.y && x + width <= outer.x + outer.width &&
               y + height <= outer.y + outer.height;
    }
};

// The driver's "x y w h in x y w h": the widget's rectangle and the screen's.
std::pair<Rectangle, Rectangle> placement(const std::string& answer) {
    // Extraction splits on white space: "100 50 600 800 in 0 0 1440 900" gives a widget of 600 by
    // 800 and a screen of 1440 by 900, with `in` taking up the word between them. An answer of
    // another form stops the stream at the first word that is no number and leaves the later
    // fields at zero.
    std::istringstream words(answer);
    Rectangle widget;
    Rectangle screen;
    std::string in;
    words >> widget.x >> widget.y >> widget.width >> widget.height >> in >> screen.x >> screen.y >> screen.width >>
        screen.height;
    return {widget, screen};
}

// The Composer keg's program replaced by one that fails with Composer's own usage text of create-project.
void failWithUsage(const HomebrewFixture& homebrew) {
    // Only the folder is resolved, not the program's own name. If that name is itself a link,
    // remove takes away the link, and the new script is not written through it onto the link's
    // target.
    const fs::path link = homebrew.prefix() + "/opt/composer/bin/composer";
    const fs::path script = fs::canonical(link.parent_path()) / "composer";
    fs::remove(script);
    // The redirection lets shell_exec capture both output streams, and the script repeats them on
    // its error stream. Its exit code of 1 is what the status check at the end of the test looks
    // for.
    writeExecutable(script.string(), "#!/usr/bin/php\n<?php\n"
                                     "fwrite(STDERR, shell_exec('/usr/bin/php /usr/bin/composer create-project --help "
                                     "--no-ansi 2>&1'));\n"
                                     "exit(1);\n");
}

TEST(LongFailureWindowTests, ALongStarterFailureKeepsTheSheetsButtonsOnTheScreenAndTheStatusBarOneLine) {
    if (::getuid() == 0) {
        GTEST_SKIP() << "the window refuses changing work as root; this road is the unprivileged user's";
    }
    if (!VirtualDisplay::missingPrograms().empty() || !installed("/usr/sbin/nginx") ||
        !installed("/usr/sbin/php-fpm8.2") || !installed("/usr/bin/php8.2") || !installed("/usr/bin/composer")) {
        GTEST_SKIP() << "Xvfb, xdotool, import, nginx, PHP-FPM or Composer is not installed";
    }
    // The Homebrew prefix is built inside the launchd root, and the Composer program can only be
    // replaced once its keg is installed. All of this comes before the application starts, so its
    // launch discovery already meets the failing Composer.
    LaunchdFixture launchd;
    HomebrewFixture homebrew(launchd.root(), std::nullopt, launchd.home());
    homebrew.install({"nginx", "php", "composer"});
    failWithUsage(homebrew);
    fs::create_directories(launchd.base() + "/Sites");

    VirtualDisplay display;
    const std::vector<std::string> environment = {"DISPLAY=" + display.display(), "HOME=" + launchd.home(),
                                                  "PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=xcb", "LANG=C.UTF-8"};
    BackgroundProgram application(bundledApplication(KESTROW_DRIVE, launchd.base()),
                                  {launchd.root(), "--state-directory", launchd.base() + "/state"}, environment);
    const std::string launched = application.waitForLine("launch discovery ended", 60);
    ASSERT_NE(launched.find("launch discovery ended"), std::string::npos) << launched;
    Driver kestrow(application);
    const fs::path pictures = fs::path(FENMARL_SCREENSHOT_DIR);
    fs::create_directories(pictures);

    ASSERT_EQ(kestrow.ask("section Sites"), "ok");
    // Measured before anything has failed, as the height to compare with at the end. The check for
    // more than zero rules out an answer that placement could not read.
    const int barHeight = placement(kestrow.ask("geometry WorkspaceStatusBar")).first.height;
    ASSERT_GT(barHeight, 0);
    ASSERT_EQ(kestrow.ask("click AddSite"), "ok");
    ASSERT_EQ(kestrow.ask("sheet"), "ProjectSheet");
    ASSERT_EQ(kestrow.ask("choose ProjectSource Laravel"), "ok");
    ASSERT_EQ(kestrow.ask("shown ComposerRequired"), "no");
    for (const auto& [field, text] : std::vector<std::pair<std::string, std::string>>{
             {"Name", "blog"},
             {"ParentFolder", launchd.base() + "/Sites"},
             {"NewFolderName", "blog"},
             {"Hostname", "blog.test"},
             {"LoopbackPort", std::to_string(LaunchdFixture::freePort())}}) {
        ASSERT_EQ(kestrow.ask("type " + field + " " + text), "ok") << field;
    }
    ASSERT_EQ(kestrow.ask("click RegisterSite"), "ok");
    // Composer runs within this wait, so it gets a longer limit than the other questions. The
    // answer carries the status text.
    const std::string status = kestrow.ask("idle", 120);
    EXPECT_NE(status.find("exited with status 1"), std::string::npos) << status;
    EXPECT_NE(kestrow.ask("text SheetError").find("create-project"), std::string::npos) << "the usage is shown";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(kestrow.ask("screenshot " + (pictures / "add-site-long-failure-real-window.png").string()), "ok");
    EXPECT_EQ(kestrow.ask("sheetshot ProjectSheet " + (pictures / "add-site-long-failure-sheet.png").string()), "ok");

    const auto [sheet, screen] = placement(kestrow.ask("geometry ProjectSheet"));
    EXPECT_EQ(screen.height, 900);
    EXPECT_TRUE(sheet.inside(screen)) << kestrow.ask("geometry ProjectSheet");
    // The buttons are measured on their own, because a sheet's rectangle says nothing about where
    // its children were laid out.
    for (const char* button : {"Cancel", "RegisterSite"}) {
        const std::string answer = kestrow.ask(std::string("geometry ") + button);
        EXPECT_TRUE(placement(answer).first.inside(screen)) << button << ": " << answer;
    }
    EXPECT_EQ(placement(kestrow.ask("geometry WorkspaceStatusBar")).first.height, barHeight)
        << "the status bar grew with the failure";
    EXPECT_EQ(kestrow.ask("click Cancel"), "ok");
}

} // namespace
} // namespace fenmarl::testing

// The sites road in the real window: the application started under a virtual X server as the
// account the tests run as, on a temporary platform root with the launchd stand-in running real
// nginx and PHP-FPM kegs on loopback ports, driven through its own fields and buttons. A project
// folder is added as demo.test, its block reviewed and applied, and the site answers through
// PHP-FPM; a broken edit is then refused while the live site keeps answering. Every step is also
// checked from outside: curl with --resolve, `nginx -t` of the keg, the block and the preferences file.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "FenmarlCore/Persistence/StateStore.hpp"
#include "Support/BundledApplication.hpp"
#include "Support/Eventually.hpp"
#include "Support/FixedPorts.hpp"
#include "Support/HomebrewFixture.hpp"
#include "Support/HostChecks.hpp"
#include "Support/LaunchdFixture.hpp"
#include "Support/VirtualDisplay.hpp"
#include "Workspace/Frame/DrivenApplication.hpp"

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;

// A text as the driver prints it on one line.
std::string textLine(std::string text) {
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) {
        text.replace(at, 1, "\\n");
    }
    return text;
}

TEST(SitesRoadWindowTests, AFolderIsAddedReviewedAndServedAndABrokenEditIsRefused) {
    if (::getuid() == 0) {
        GTEST_SKIP() << "the window refuses changing work as root; this road is the unprivileged user's";
    }
    if (!VirtualDisplay::missingPrograms().empty() || !installed("/usr/sbin/nginx") ||
        !installed("/usr/sbin/php-fpm8.2") || !installed("/usr/bin/php8.2")) {
        GTEST_SKIP() << "Xvfb, xdotool, import, nginx or PHP-FPM is not installed";
    }
    // The kegs run as the brew stand-in installs them, on their own ports.
    FENMARL_REQUIRE_FIXED_PORTS(HomebrewFixture::nginxKegPort, HomebrewFixture::fpmKegPort);
    LaunchdFixture launchd;
    HomebrewFixture homebrew(launchd.root(), std::nullopt, launchd.home());
    homebrew.install({"nginx", "php"});
    const int nginxPort = HomebrewFixture::nginxKegPort;
    std::vector<std::string> started;
    struct StopServices {
        HomebrewFixture& homebrew;
        std::vector<std::string>& formulae;
        ~StopServices() {
            for (const std::string& formula : formulae) {
                homebrew.brew({"services", "stop", formula});
            }
        }
    } stopServices{homebrew, started};
    for (const std::string formula : {"php", "nginx"}) {
        const ProgramOutput ran = homebrew.brew({"services", "run", formula});
        ASSERT_EQ(ran.status, 0) << formula << ran.out << ran.err << launchd.log();
        started.push_back(formula);
    }
    const auto page = [&launchd](int port) {
        const ProgramOutput out = runProgram(launchd.paths().curl, {"-s", "-m", "5", "--noproxy", "*", "--resolve",
                                                                    "demo.test:" + std::to_string(port) + ":127.0.0.1",
                                                                    "http://demo.test:" + std::to_string(port) + "/"});
        return out.status == 0 ? out.out : "curl exited with " + std::to_string(out.status);
    };
    const auto nginxTest = [&homebrew] {
        return runProgram(homebrew.prefix() + "/opt/nginx/bin/nginx",
                          {"-t", "-q", "-c", homebrew.nginxConfiguration()});
    };
    ASSERT_TRUE(eventually([&] { return page(nginxPort).find("Welcome to nginx!") != std::string::npos; }, 30))
        << launchd.log();

    // The project folder, its front page one that only PHP-FPM renders.
    const std::string folder = launchd.base() + "/Sites/demo";
    fs::create_directories(folder + "/public");
    writeFile(folder + "/public/index.php", "<?php echo 'demo served by ', PHP_SAPI, \"\\n\";\n");
    const int sitePort = LaunchdFixture::freePort();
    const std::string served = "demo served by fpm-fcgi\n";
    const std::string servers = homebrew.prefix() + "/etc/nginx/servers/";
    const StateStore store(launchd.base() + "/state");

    VirtualDisplay display;
    const std::vector<std::string> environment = {"DISPLAY=" + display.display(), "HOME=" + launchd.home(),
                                                  "PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=xcb", "LANG=C.UTF-8"};
    BackgroundProgram application(bundledApplication(KESTROW_DRIVE, launchd.base()),
                                  {launchd.root(), "--state-directory", store.directory}, environment);
    const std::string launched = application.waitForLine("launch discovery ended", 60);
    ASSERT_NE(launched.find("launch discovery ended"), std::string::npos) << launched;
    Driver kestrow(application);
    const fs::path pictures = fs::path(FENMARL_SCREENSHOT_DIR);
    fs::create_directories(pictures);
    const auto picture = [&](const std::string& name) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(kestrow.ask("screenshot " + (pictures / name).string()), "ok") << name;
    };

    // Add Site: the folder typed into the sheet's fields; registering closes it and the review opens.
    ASSERT_EQ(kestrow.ask("section Sites"), "ok");
    ASSERT_EQ(kestrow.ask("click AddSite"), "ok");
    ASSERT_EQ(kestrow.ask("sheet"), "ProjectSheet");
    for (const auto& [field, text] :
         std::vector<std::pair<std::string, std::string>>{{"Name", "Demo"},
                                                          {"ProjectFolder", folder},
                                                          {"DocumentRoot", folder + "/public"},
                                                          {"Hostname", "demo.test"},
                                                          {"LoopbackPort", std::to_string(sitePort)}}) {
        EXPECT_EQ(kestrow.ask("type " + field + " " + text), "ok") << field;
        EXPECT_EQ(kestrow.ask("text " + field), text) << field;
    }
    picture("sites-add-site-real-window.png");
    ASSERT_EQ(kestrow.ask("click RegisterSite"), "ok");
    EXPECT_EQ(kestrow.ask("idle", 60), "Project configuration is ready to review.");
    ASSERT_EQ(kestrow.ask("sheet"), "ConfigurationReview");
    // Registered and pending; nothing written to Nginx yet.
    Preferences stored = store.load();
    ASSERT_EQ(stored.projects.size(), 1u);
    EXPECT_EQ(stored.projects[0].hostname, "demo.test");
    EXPECT_EQ(stored.projects[0].directory, folder);
    EXPECT_EQ(stored.projects[0].httpPort, sitePort);
    EXPECT_EQ(stored.projects[0].configurationPending, std::optional<bool>(true));
    EXPECT_EQ(kestrow.ask("text DraftSummary").rfind("demo.test · ", 0), 0u);
    const std::string block = kestrow.ask("text DraftPath");
    ASSERT_EQ(block.rfind(servers, 0), 0u) << block;
    EXPECT_FALSE(fs::exists(block));
    picture("sites-configuration-editor-real-window.png");

    // Validate & Apply: the block is live, the card shows the site served, PHP-FPM renders the page.
    ASSERT_EQ(kestrow.ask("click ValidateAndApply"), "ok");
    EXPECT_EQ(kestrow.ask("idle", 120), "Applied, reloaded and site responded.");
    EXPECT_EQ(kestrow.ask("sheet"), "none");
    EXPECT_EQ(page(sitePort), served);
    const std::string liveBlock = readFile(block);
    EXPECT_EQ(nginxTest().status, 0);
    stored = store.load();
    ASSERT_EQ(stored.projects.size(), 1u);
    EXPECT_EQ(stored.projects[0].configurationPending, std::nullopt);
    EXPECT_EQ(kestrow.ask("text SiteResult"), "Applied, reloaded and site responded");
    EXPECT_EQ(kestrow.ask("text ConfigurationRequired"), "missing");
    EXPECT_EQ(kestrow.ask("text OpenSite"), "Open Site");
    EXPECT_EQ(kestrow.ask("text SiteAddress"), "demo.test:" + std::to_string(sitePort));
    EXPECT_EQ(kestrow.ask("resize 1280 820"), "ok");
    picture("sites-page-wide-real-window.png");
    // The window's smallest width, the inspector shown: the narrowest the page gets.
    EXPECT_EQ(kestrow.ask("resize 1030 820"), "ok");
    picture("sites-page-narrow-real-window.png");

    // Broken edits: the card's review shows the live block; a directive Nginx does not know, inside
    // the server, fails its test, and one outside the server fails the block's own check. Each is
    // refused with its reason on the sheet, the live block and site untouched.
    ASSERT_EQ(kestrow.ask("click ReviewConfiguration"), "ok");
    EXPECT_EQ(kestrow.ask("idle", 60), "Project configuration is ready to review.");
    ASSERT_EQ(kestrow.ask("sheet"), "ConfigurationReview");
    EXPECT_EQ(kestrow.ask("text CandidateEditor"), textLine(liveBlock));
    struct BrokenEdit {
        std::string command;
        std::string reason;
        std::string picture;
    };
    for (const BrokenEdit& edit : std::vector<BrokenEdit>{
             {"insert CandidateEditor     not_a_directive on;\\n", "not_a_directive",
              "sites-configuration-refused-real-window.png"},
             {"type CandidateEditor \\nnot_a_directive on;\\n", "one server", ""}}) {
        EXPECT_EQ(kestrow.ask("click UseGeneratedConfiguration"), "ok");
        EXPECT_EQ(kestrow.ask(edit.command), "ok") << edit.command;
        ASSERT_EQ(kestrow.ask("click ValidateAndApply"), "ok");
        const std::string refused = kestrow.ask("idle", 120);
        EXPECT_NE(refused.find(edit.reason), std::string::npos) << refused;
        EXPECT_EQ(kestrow.ask("sheet"), "ConfigurationReview");
        EXPECT_NE(kestrow.ask("text ApplyError").find(edit.reason), std::string::npos) << edit.command;
        // The refused text stays in the editor for the user to mend.
        EXPECT_NE(kestrow.ask("text CandidateEditor").find("not_a_directive on;"), std::string::npos);
        if (!edit.picture.empty()) {
            picture(edit.picture);
        }
        EXPECT_EQ(readFile(block), liveBlock);
        const ProgramOutput test = nginxTest();
        EXPECT_EQ(test.status, 0) << test.out << test.err;
        EXPECT_EQ(page(sitePort), served);
        EXPECT_EQ(store.load().projects, stored.projects);
    }
}

} // namespace
} // namespace fenmarl::testing

// The reachability road in the real window, as root in the test's private namespaces: the launchd
// stand-in runs as root with the bundle's helpers, the nginx and PHP kegs run as the test user, and
// the application runs as that user under a virtual X server from a root-owned bundle, driven
// through its own buttons. A site added as demo.test goes through the HTTPS checklist (Prepare,
// Trust, Enable Port 443, Set Up Hostname, the hosts-file helper adding the mapping after the
// administrator prompt) and then to port 80 through the change-port sheet. Chromium, run as the
// user with the user's NSS database, opens https://demo.test/ by the namespace's hosts file without
// a certificate error, and curl reaches http://demo.test/ through the port 80 forwarder.
//
// The window runs as an unprivileged user: each Enable click registers its helper, which the
// supervisor keeps awaiting approval, so the sheet shows its "Allow Kestrow in System Settings" row;
// an administrator (the test, as root) approves with `launchctl enable system/<label>`, and the
// sheet's own check then finds the helper ready and goes on. A second road approves the way a user
// does: in the platform's Login Items window that "Open Login Items" starts, driven with
// xdotool, with an administrator's name and password.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "FenmarlWorks/Helpers/BundledDaemon.hpp"
#include "Platform/PlatformPaths.hpp"
#include "Support/AuthorizationDaemonProcess.hpp"
#include "Support/Eventually.hpp"
#include "Support/HelperBundle.hpp"
#include "Support/HomebrewFixture.hpp"
#include "Support/HostChecks.hpp"
#include "Support/LaunchdFixture.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestAccounts.hpp"
#include "Support/VirtualDisplay.hpp"
#include "Workspace/Frame/DrivenApplication.hpp"

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* testUser = "kestrow-test";
constexpr const char* chromiumProgram = "/usr/bin/chromium";
constexpr const char* setprivProgram = "/usr/bin/setpriv";
constexpr const char* served = "demo served by fpm-fcgi\n";

// The test user's ids.
struct Account {
    uid_t uid;
    gid_t gid;
};

void chownTree(const std::string& path, const Account& user) {
    ASSERT_EQ(::lchown(path.c_str(), user.uid, user.gid), 0) << path;
    if (!fs::is_directory(fs::symlink_status(path))) {
        return;
    }
    for (const auto& entry : fs::recursive_directory_iterator(path)) {
        ASSERT_EQ(::lchown(entry.path().c_str(), user.uid, user.gid), 0) << entry.path();
    }
}

// `program` run as the test user with exactly `environment`.
std::vector<std::string> asUser(const std::string& program, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--reuid=" + std::string(testUser), "--regid=" + std::string(testUser),
                                         "--init-groups", "--", program});
    return arguments;
}

class ReachabilityRoad : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0 || !etcIsPrivateCopy()) {
            GTEST_SKIP() << "runs only as root in private namespaces (the root stage of scripts/test)";
        }
        const passwd* account = ::getpwnam(testUser);
        if (account == nullptr) {
            GTEST_SKIP() << "needs the unprivileged test user " << testUser;
        }
        user = Account{account->pw_uid, account->pw_gid};
        if (!VirtualDisplay::missingPrograms().empty() || !installed("/usr/sbin/nginx") ||
            !installed("/usr/sbin/php-fpm8.2") || !installed("/usr/bin/php8.2") || !installed(chromiumProgram) ||
            !installed(setprivProgram) || !installed("/usr/sbin/usermod")) {
            GTEST_SKIP() << "Xvfb, xdotool, import, nginx, PHP-FPM, chromium, setpriv or usermod is not installed";
        }
        // Private to this test's mount namespace: the helpers' run folder is made inside it.
        ASSERT_EQ(::mount("kestrow-run", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755"), 0);
        ensureForwarderAccount();
        // The user is a standard account; an administrator of this namespace's user database types
        // their name and password into the prompt, which the authorization service checks.
        administratorAccount = makeTestAccount("kestrow-admin", true);
        authorization.emplace(authorizationLog / "authorizationd.log");
    }

    // The bundle root's, the supervisor, the kegs running as the user, the application started as
    // the user under the virtual display, and the site demo.test added on a port of its own and applied.
    void startWithSite(bool withHostnameHelper) {
        // The bundle as an installed copy holds it, the application among its helpers.
        bundle.emplace();
        const std::string program = bundle->path() + "/Contents/MacOS/Kestrow";
        fs::copy_file(KESTROW_DRIVE_TEAM, program, fs::copy_options::overwrite_existing);
        ASSERT_EQ(::chown(program.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
        if (!withHostnameHelper) {
            fs::remove(executableFile(BundledDaemon::hostname, bundle->path()));
        }

        launchd.emplace();
        fs::permissions(launchd->base(), fs::perms(0755));
        // The application takes the account's home from the user database: in this namespace's copy it
        // is the test's home, so the certificate database and every file of the user's stay in the test.
        moveHome(launchd->home());
        homebrew.emplace(launchd->root(), std::nullopt, launchd->home());
        // The resolver's stand-in, for the hostname checks.
        const std::string resolver = launchd->paths().dscacheutil;
        fs::copy_file(platformTool("dscacheutil"), resolver, fs::copy_options::overwrite_existing);
        fs::permissions(resolver, fs::perms(0755));
        // The platform's Login Items window, which "Open Login Items" starts.
        const std::string loginItemsProgram = launchd->paths().loginItems;
        fs::create_directories(fs::path(loginItemsProgram).parent_path());
        fs::copy_file(platformTool("login-items"), loginItemsProgram, fs::copy_options::overwrite_existing);
        ASSERT_EQ(::chown(loginItemsProgram.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(loginItemsProgram.c_str(), 0755), 0);
        // The kegs run as the brew stand-in installs them: this namespace's ports are the test's own.
        homebrew->install({"nginx", "php"});
        folder = launchd->base() + "/Sites/demo";
        fs::create_directories(folder + "/public");
        writeFile(folder + "/public/index.php", "<?php echo 'demo served by ', PHP_SAPI, \"\\n\";\n");
        const std::string state = launchd->base() + "/state";
        fs::create_directories(state);
        fs::create_directories(launchd->base() + "/runtime");
        fs::permissions(launchd->base() + "/runtime", fs::perms(0700));
        for (const std::string& owned :
             {launchd->home(), homebrew->prefix(), launchd->base() + "/Sites", state, launchd->base() + "/runtime"}) {
            chownTree(owned, user);
        }
        // The user's gui domain is the home's owner's, read when the supervisor starts.
        launchd->stop();
        launchd->start();

        for (const std::string formula : {"php", "nginx"}) {
            const ProgramOutput ran = brewAsUser({"services", "run", formula});
            ASSERT_EQ(ran.status, 0) << formula << ran.out << ran.err << launchd->log();
            startedFormulas.push_back(formula);
        }

        // The application, as the user, saves its pictures into the build tree.
        fs::create_directories(FENMARL_SCREENSHOT_DIR);
        ASSERT_EQ(::chown(FENMARL_SCREENSHOT_DIR, user.uid, user.gid), 0);
        display.emplace();
        std::vector<std::string> environment = userEnvironment();
        environment.insert(environment.end(), {"DISPLAY=" + display->display(), "QT_QPA_PLATFORM=xcb"});
        application.emplace(setprivProgram, asUser(program, {launchd->root(), "--state-directory", state}),
                            environment);
        const std::string launched = application->waitForLine("launch discovery ended", 90);
        ASSERT_NE(launched.find("launch discovery ended"), std::string::npos) << launched;
        kestrow.emplace(*application);

        // The site, added on a port of its own and applied.
        sitePort = LaunchdFixture::freePort();
        ASSERT_EQ(kestrow->ask("section Sites"), "ok");
        ASSERT_EQ(clickWhenEnabled("AddSite"), "ok");
        ASSERT_EQ(kestrow->ask("sheet"), "ProjectSheet");
        for (const auto& [field, text] :
             std::vector<std::pair<std::string, std::string>>{{"Name", "Demo"},
                                                              {"ProjectFolder", folder},
                                                              {"DocumentRoot", folder + "/public"},
                                                              {"Hostname", "demo.test"},
                                                              {"LoopbackPort", std::to_string(sitePort)}}) {
            ASSERT_EQ(kestrow->ask("type " + field + " " + text), "ok") << field;
        }
        ASSERT_EQ(clickWhenEnabled("RegisterSite"), "ok");
        ASSERT_EQ(kestrow->ask("idle", 60), "Project configuration is ready to review.");
        ASSERT_EQ(clickWhenEnabled("ValidateAndApply"), "ok");
        ASSERT_EQ(kestrow->ask("idle", 120), "Applied, reloaded and site responded.");
        ASSERT_EQ(kestrow->ask("sheet"), "none");
    }

    void TearDown() override {
        if (loginItems) {
            ::kill(*loginItems, SIGTERM);
        }
        application.reset();
        display.reset();
        for (const std::string& formula : startedFormulas) {
            brewAsUser({"services", "stop", formula});
        }
        if (!launchd || !bundle) {
            return;
        }
        for (const auto daemon : {BundledDaemon::hostname, BundledDaemon::http, BundledDaemon::https}) {
            try {
                administrator().unregister(daemon);
            } catch (const std::exception&) {
                // Not registered.
            }
        }
    }

    // The test user's home in this namespace's copy of the user database. Written in place, since
    // usermod refuses while the user runs other programs.
    static void moveHome(const std::string& home) {
        const std::string text = readFile("/etc/passwd");
        std::string lines = "\n" + text;
        std::size_t at = lines.find("\n" + std::string(testUser) + ":");
        ASSERT_NE(at, std::string::npos) << text;
        // The home is the sixth field: after the fifth colon of the entry.
        for (int field = 0; field < 5 && at != std::string::npos; ++field) {
            at = lines.find(':', at + 1);
        }
        const std::size_t end = at == std::string::npos ? at : lines.find(':', at + 1);
        ASSERT_NE(end, std::string::npos) << text;
        lines.replace(at + 1, end - at - 1, home);
        writeFile("/etc/passwd", lines.substr(1));
        ASSERT_EQ(::getpwnam(testUser)->pw_dir, home);
    }

    // The registry as root sees it: an administrator's registration of the bundle's helpers.
    BundledDaemons administrator() const {
        auto registration = std::make_shared<DaemonRegistration>(
            bundle->path(), launchd->paths().systemLaunchDaemons, [this](const std::vector<std::string>& arguments) {
                const auto result = launchd->launchctl(arguments);
                return LaunchctlOutcome{result.code, result.stdout, result.stderr};
            });
        return BundledDaemons{bundle->path(), registration,
                              [] { return std::optional<std::string>(FENMARL_TEST_TEAM); }};
    }

    // What an administrator runs to allow a helper the window registered.
    void approve(BundledDaemon daemon) const {
        const auto enabled = launchd->launchctl({"enable", std::string("system/") + entryOf(daemon).identifier});
        ASSERT_EQ(enabled.code, 0) << enabled.stderr << launchd->log();
    }

    std::vector<std::string> userEnvironment() const {
        return {"HOME=" + launchd->home(),
                "PATH=/usr/bin:/bin",
                "LANG=C.UTF-8",
                "USER=" + std::string(testUser),
                "LOGNAME=" + std::string(testUser),
                "XDG_RUNTIME_DIR=" + launchd->base() + "/runtime"};
    }

    ProgramOutput brewAsUser(const std::vector<std::string>& arguments) const {
        std::vector<std::string> all{"-arm64", homebrew->brewPath()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        const std::vector<std::string> environment = {"HOME=" + launchd->home(),
                                                      "PATH=" + homebrew->prefix() + "/bin:" + homebrew->prefix() +
                                                          "/sbin:/usr/bin:/bin",
                                                      "LANG=C.UTF-8",
                                                      "HOMEBREW_NO_AUTO_UPDATE=1",
                                                      "HOMEBREW_NO_ANALYTICS=1",
                                                      "HOMEBREW_NO_ENV_HINTS=1",
                                                      "HOMEBREW_NO_COLOR=1"};
        return runProgram(setprivProgram, asUser(homebrew->archPath(), all), environment);
    }

    std::string curl(const std::string& url) const {
        const ProgramOutput out =
            runProgram("/usr/bin/curl", {"-s", "-m", "10", "--noproxy", "*", url}, std::vector<std::string>{});
        return out.status == 0 ? out.out : "curl exited with " + std::to_string(out.status);
    }

    // Asks `command` until its answer is done (or `expected`), for at most `seconds`; the last answer.
    std::string until(const std::string& command, const std::function<bool(const std::string&)>& done,
                      double seconds = 60) {
        std::string answer;
        eventually(
            [&] {
                answer = kestrow->ask(command);
                if (done(answer)) {
                    return true;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                return false;
            },
            seconds);
        return answer;
    }
    std::string until(const std::string& command, const std::string& expected, double seconds = 60) {
        return until(
            command, [&](const std::string& answer) { return answer == expected; }, seconds);
    }

    // Clicks the button once it takes the click, for at most `seconds`; the last answer ("ok" once
    // clicked). A page holds its controls while it checks again, so a button that shows its step is
    // not yet one that can be clicked.
    std::string clickWhenEnabled(const std::string& name, double seconds = 60) {
        return until(
            "click " + name, [](const std::string& answer) { return answer != "disabled"; }, seconds);
    }

    void picture(const std::string& command, const std::string& name) {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        const fs::path pictures = fs::path(FENMARL_SCREENSHOT_DIR);
        EXPECT_EQ(kestrow->ask(command + " " + (pictures / name).string()), "ok") << name;
    }

    // Where a window is on the virtual screen.
    struct Place {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };

    // xdotool on the virtual display: the user's own mouse and keyboard.
    ProgramOutput xdotool(const std::vector<std::string>& arguments) const {
        return runProgram("/usr/bin/xdotool", arguments, std::vector<std::string>{"DISPLAY=" + display->display()});
    }

    // The visible windows titled exactly `title`, by window id.
    std::vector<std::pair<std::string, Place>> windowsTitled(const std::string& title) const {
        std::vector<std::pair<std::string, Place>> found;
        std::istringstream ids(xdotool({"search", "--onlyvisible", "--name", "^" + title + "$"}).out);
        for (std::string id; std::getline(ids, id);) {
            Place place;
            std::istringstream lines(xdotool({"getwindowgeometry", "--shell", id}).out);
            for (std::string line; std::getline(lines, line);) {
                const std::size_t equals = line.find('=');
                if (equals == std::string::npos) {
                    continue;
                }
                const std::string key = line.substr(0, equals);
                const int value = std::atoi(line.c_str() + equals + 1);
                if (key == "X") {
                    place.x = value;
                } else if (key == "Y") {
                    place.y = value;
                } else if (key == "WIDTH") {
                    place.width = value;
                } else if (key == "HEIGHT") {
                    place.height = value;
                }
            }
            found.emplace_back(id, place);
        }
        return found;
    }

    // The Login Items window, or its credentials dialog (the one of the dialog's fixed width).
    std::optional<std::pair<std::string, Place>> loginItemsWindow(bool dialog) const {
        for (const auto& window : windowsTitled("Login Items")) {
            if ((window.second.width == credentialsDialogWidth) == dialog) {
                return window;
            }
        }
        return std::nullopt;
    }

    void clickAt(int x, int y) const {
        const ProgramOutput clicked =
            xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"});
        EXPECT_EQ(clicked.status, 0) << clicked.err;
    }

    // What the user types, from a file so that no password is in a command line.
    void typeText(const std::string& text) const {
        const std::string typed = writeFile(typing / "typed", text);
        const ProgramOutput done = xdotool({"type", "--delay", "30", "--file", typed});
        fs::remove(typed);
        EXPECT_EQ(done.status, 0) << done.err;
    }

    // The whole virtual screen, as the user sees it.
    void screen(const std::string& name) const {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        const ProgramOutput shot =
            runProgram("/usr/bin/import", {"-window", "root", (fs::path(FENMARL_SCREENSHOT_DIR) / name).string()},
                       std::vector<std::string>{"DISPLAY=" + display->display()});
        EXPECT_EQ(shot.status, 0) << name << shot.err;
    }

    // In the credentials dialog, which opens with its password field focused: a click on its sentence
    // to bring it forward, Shift+Tab back to the account name the user's own fills, the
    // administrator's name over it, Tab, `password` and Return, its default button.
    void answerCredentials(const std::string& account, const std::string& password) {
        const std::optional<std::pair<std::string, Place>> dialog = loginItemsWindow(true);
        ASSERT_TRUE(dialog);
        const Place& at = dialog->second;
        clickAt(at.x + 40, at.y + 26);
        EXPECT_EQ(xdotool({"key", "--delay", "50", "shift+Tab", "ctrl+a"}).status, 0);
        typeText(account);
        EXPECT_EQ(xdotool({"key", "Tab"}).status, 0);
        typeText(password);
        screen(password == administratorAccount.password ? "login-items-credentials-real-window.png"
                                                         : "login-items-wrong-password-real-window.png");
        EXPECT_EQ(xdotool({"key", "Return"}).status, 0);
        ASSERT_TRUE(eventually([&] { return !loginItemsWindow(true); }, 20)) << "the dialog stayed open";
    }

    // The supervisor's account of the label.
    std::string printed(const std::string& label) const {
        const auto shown = launchd->launchctl({"print", "system/" + label});
        return "status " + std::to_string(shown.code) + "\n" + shown.stdout + shown.stderr;
    }

    static constexpr int credentialsDialogWidth = 420;
    // Where the first row's Allow button is in the window's layout (from its picture under the
    // virtual display's fonts).
    static constexpr int allowFromRight = 76;
    static constexpr int allowFromTop = 94;

    Account user{};
    TestAccount administratorAccount;
    TemporaryDirectory authorizationLog;
    // Root's alone: what the user types passes through it.
    TemporaryDirectory typing;
    std::optional<AuthorizationDaemonProcess> authorization;
    std::optional<HelperBundle> bundle;
    std::optional<LaunchdFixture> launchd;
    std::optional<HomebrewFixture> homebrew;
    std::optional<VirtualDisplay> display;
    std::optional<BackgroundProgram> application;
    std::optional<Driver> kestrow;
    std::vector<std::string> startedFormulas;
    std::string folder;
    int sitePort = 0;
    // The Login Items window the application started, ended with the test.
    std::optional<pid_t> loginItems;
};

TEST_F(ReachabilityRoad, ASiteGetsTrustedHTTPSItsHostnameAndPort80FromTheWindow) {
    // The hosts-file helper is missing from the bundle at first, so the hostname sheet offers its
    // manual steps.
    ASSERT_NO_FATAL_FAILURE(startWithSite(false));

    // HTTPS: the checklist opens on its first step.
    ASSERT_EQ(kestrow->ask("choose SiteOptions ManageHTTPS"), "ok");
    ASSERT_EQ(kestrow->ask("sheet"), "HTTPSSetupSheet");
    EXPECT_EQ(kestrow->ask("text HTTPSAddress"), "https://demo.test/");
    ASSERT_EQ(until("text StepButton", "Prepare HTTPS"), "Prepare HTTPS");
    EXPECT_EQ(kestrow->ask("text StepText"), "Create a certificate for this site and configure an HTTPS listener in "
                                             "Nginx. The HTTP address stays available.");
    picture("screenshot", "https-prepare-real-window.png");

    // Prepare: the model's operation turns the site's HTTPS on and the checklist checks again by itself.
    ASSERT_EQ(clickWhenEnabled("StepButton"), "ok");
    kestrow->ask("idle", 120);
    ASSERT_EQ(until("text StepButton", "Trust Certificate", 60), "Trust Certificate")
        << kestrow->ask("text HTTPSError");
    EXPECT_EQ(kestrow->ask("shown TrustedLabel"), "no");
    picture("screenshot", "https-trust-real-window.png");

    // Trust: the authority lands in the user's NSS database; Nginx already serves the TLS listener.
    ASSERT_EQ(clickWhenEnabled("StepButton"), "ok");
    ASSERT_EQ(until("text StepButton", "Enable Port 443", 60), "Enable Port 443")
        << kestrow->ask("text StepNotice") << kestrow->ask("text HTTPSError");
    EXPECT_EQ(kestrow->ask("shown TrustedLabel"), "yes");

    // Enable Port 443: the unprivileged copy's registration awaits an administrator; once the
    // forwarder is approved, Check HTTPS finds it ready and the checks go through port 443.
    ASSERT_EQ(clickWhenEnabled("StepButton"), "ok");
    ASSERT_EQ(until("text StepButton", "Open Login Items"), "Open Login Items")
        << kestrow->ask("text HTTPSError") << launchd->log();
    EXPECT_EQ(kestrow->ask("text StepText"), "Allow Kestrow in Login Items, then return here and click Check HTTPS.");
    EXPECT_EQ(kestrow->ask("shown HTTPSError"), "no");
    picture("screenshot", "https-approval-real-window.png");
    approve(BundledDaemon::https);
    ASSERT_EQ(clickWhenEnabled("CheckHTTPS"), "ok");
    ASSERT_EQ(until("text StepButton", "Set Up Hostname"), "Set Up Hostname")
        << kestrow->ask("text StepNotice") << kestrow->ask("text HTTPSError") << launchd->log();
    EXPECT_EQ(kestrow->ask("shown HTTPSError"), "no");

    // Set Up Hostname: the hostname sheet over the checklist, first with the manual steps of a copy
    // that lacks the helper.
    ASSERT_EQ(clickWhenEnabled("StepButton"), "ok");
    ASSERT_EQ(until("shown ManualSteps", "yes"), "yes");
    EXPECT_EQ(kestrow->ask("text HostnameSetupSheet/HelperMessage"),
              "This app copy is missing the FenmarlHostnameHelper helper or its property list. Extract the signed "
              "ZIP again.");
    EXPECT_EQ(kestrow->ask("text HostnameSetupSheet/CopyHostsEntry"), "Copy Hosts Entry");
    picture("sheetshot HostnameSetupSheet", "hostname-manual-steps-real-window.png");

    // The helper back in the bundle: registered from the sheet, approved by an administrator, then
    // the hostname added after the prompt.
    bundle->replaceHelper("FenmarlHostnameHelper", "hostname-helper");
    ASSERT_EQ(clickWhenEnabled("HostnameSetupSheet/CheckHostname"), "ok");
    ASSERT_EQ(until("text HostnameSetupSheet/StepButton", "Enable Hostname Helper"), "Enable Hostname Helper");
    ASSERT_EQ(clickWhenEnabled("HostnameSetupSheet/StepButton"), "ok");
    ASSERT_EQ(until("text HostnameSetupSheet/StepButton", "Open Login Items"), "Open Login Items")
        << kestrow->ask("text HostnameSetupSheet/HostnameError") << launchd->log();
    EXPECT_EQ(kestrow->ask("text HostnameSetupSheet/StepSentence"),
              "Allow Kestrow in Login Items. Then return here to add the hostname.");
    approve(BundledDaemon::hostname);
    ASSERT_EQ(clickWhenEnabled("HostnameSetupSheet/CheckHostname"), "ok");
    ASSERT_EQ(until("text HostnameSetupSheet/StepButton", "Add Hostname"), "Add Hostname");
    // A wrong password, and a standard account's own right one, are declined, and nothing is mapped.
    const TestAccount standardAccount = makeTestAccount("kestrow-standard", false);
    for (const auto& [name, password] : {std::pair{administratorAccount.name, administratorAccount.password + "x"},
                                         std::pair{standardAccount.name, standardAccount.password}}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(clickWhenEnabled("HostnameSetupSheet/StepButton"), "ok");
        ASSERT_EQ(until("shown AdministratorPrompt", "yes", 30), "yes");
        ASSERT_EQ(kestrow->ask("type AdministratorPrompt/AdministratorAccount " + name), "ok");
        ASSERT_EQ(kestrow->ask("type AdministratorPrompt/AdministratorPassword " + password), "ok");
        ASSERT_EQ(kestrow->ask("choose AdministratorPrompt Allow"), "ok");
        ASSERT_EQ(until("text HostnameSetupSheet/HostnameError",
                        "The system declined administrator authorization for the hostname."),
                  "The system declined administrator authorization for the hostname.");
        EXPECT_EQ(readFile("/etc/hosts").find("demo.test"), std::string::npos) << readFile("/etc/hosts");
        ASSERT_EQ(until("text HostnameSetupSheet/StepButton", "Add Hostname"), "Add Hostname");
    }
    ASSERT_EQ(clickWhenEnabled("HostnameSetupSheet/StepButton"), "ok");
    // The prompt offers the user's own account; the administrator types theirs and the password.
    ASSERT_EQ(until("shown AdministratorPrompt", "yes", 30), "yes");
    EXPECT_EQ(kestrow->ask("text AdministratorPrompt/AdministratorAccount"), testUser);
    ASSERT_EQ(kestrow->ask("type AdministratorPrompt/AdministratorAccount " + administratorAccount.name), "ok");
    ASSERT_EQ(kestrow->ask("type AdministratorPrompt/AdministratorPassword " + administratorAccount.password), "ok");
    picture("sheetshot AdministratorPrompt", "administrator-prompt-real-window.png");
    ASSERT_EQ(kestrow->ask("choose AdministratorPrompt Allow"), "ok");
    ASSERT_EQ(until("text HostnameSetupSheet/ResolverRow", "Debian resolves demo.test to 127.0.0.1."),
              "Debian resolves demo.test to 127.0.0.1.")
        << kestrow->ask("text HostnameSetupSheet/HostnameError") << launchd->log();
    EXPECT_NE(readFile("/etc/hosts").find("127.0.0.1 demo.test"), std::string::npos) << readFile("/etc/hosts");
    EXPECT_EQ(kestrow->ask("text HostnameSetupSheet/OpenSite"), "Open Site");

    // Done: the checklist checks again and ends verified.
    ASSERT_EQ(clickWhenEnabled("HostnameSetupSheet/Done"), "ok");
    ASSERT_EQ(until("text StepNotice", "The hostname, port 443, and certificate are verified."),
              "The hostname, port 443, and certificate are verified.");
    EXPECT_EQ(kestrow->ask("shown OpenHTTPS"), "yes");
    picture("screenshot", "https-verified-real-window.png");
    ASSERT_EQ(clickWhenEnabled("Done"), "ok");
    ASSERT_EQ(until("sheet", "none"), "none");

    // Chromium, as the user with the user's certificate database, by the hosts file.
    const std::string profile = launchd->base() + "/chromium-profile";
    fs::create_directories(profile);
    chownTree(profile, user);
    std::vector<std::string> browserEnvironment = userEnvironment();
    browserEnvironment.push_back("DISPLAY=" + display->display());
    // Bounded, since a browser that hangs would otherwise hold the test until ctest ends it.
    std::vector<std::string> browser =
        asUser(chromiumProgram, {"--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                 "--user-data-dir=" + profile, "--disable-background-networking",
                                 "--disable-component-update", "--disable-sync", "--dump-dom", "https://demo.test/"});
    browser.insert(browser.begin(), {"120", setprivProgram});
    const ProgramOutput page = runProgram("/usr/bin/timeout", browser, browserEnvironment);
    EXPECT_NE(page.out.find("demo served by fpm-fcgi"), std::string::npos) << page.out << page.err;
    EXPECT_EQ(page.err.find("net::ERR_CERT_"), std::string::npos) << page.err;

    // Port 80: typing 80 in the change-port sheet opens its page; the site moves to 8080, the
    // forwarder is registered and approved as above, and the page verifies the route and the hostname.
    ASSERT_EQ(kestrow->ask("choose SiteOptions ChangePort"), "ok");
    ASSERT_EQ(kestrow->ask("sheet"), "ChangeSitePortSheet");
    ASSERT_EQ(kestrow->ask("type NewPort 80"), "ok");
    ASSERT_EQ(until("shown Port80SetupPage", "yes"), "yes");
    ASSERT_EQ(until("text MoveSite", "Move Site to 8080"), "Move Site to 8080");
    EXPECT_EQ(kestrow->ask("text Port80Message"), "This site currently uses port " + std::to_string(sitePort) +
                                                      ". Move it to 8080 to use the port 80 helper.");
    ASSERT_EQ(clickWhenEnabled("MoveSite"), "ok");
    // The button shows once the site is on 8080, and takes a click only once the move's work and the
    // page's check of the forwarder have ended.
    ASSERT_EQ(until("text EnablePort80", "Enable Port 80", 120), "Enable Port 80") << kestrow->ask("text Port80Error");
    ASSERT_EQ(clickWhenEnabled("EnablePort80"), "ok") << kestrow->ask("text Port80Error");
    ASSERT_EQ(until("shown OpenSystemSettings", "yes"), "yes") << kestrow->ask("text Port80Error") << launchd->log();
    EXPECT_EQ(kestrow->ask("text Port80Message"), "Allow Kestrow in Login Items, then check again.");
    approve(BundledDaemon::http);
    ASSERT_EQ(clickWhenEnabled("CheckAgain"), "ok");
    ASSERT_EQ(until("text RouteNotice", "The hostname and port 80 route are verified."),
              "The hostname and port 80 route are verified.")
        << kestrow->ask("text Port80Error") << launchd->log();
    EXPECT_EQ(kestrow->ask("text Port80Buttons/OpenSite"), "Open Site");
    EXPECT_EQ(kestrow->ask("text Port80Address"), "http://demo.test/");
    picture("screenshot", "port80-verified-real-window.png");
    EXPECT_EQ(curl("http://demo.test/"), served);
    ASSERT_EQ(clickWhenEnabled("Done"), "ok");
    EXPECT_EQ(until("sheet", "none"), "none");
}

// The application's own registration, filed from the window by the standard account, waits; the
// window's "Open Login Items" starts the platform's Login Items window, where the user clicks
// Allow and types an administrator's name and password. A wrong password leaves it waiting with the
// refusal sentence; the right one enables exactly that registration and the helper runs.
TEST_F(ReachabilityRoad, TheWindowsHelperWaitsAndIsAllowedInLoginItemsWithAnAdministratorsPassword) {
    ASSERT_NO_FATAL_FAILURE(startWithSite(true));
    const std::string label = entryOf(BundledDaemon::hostname).identifier;
    // A standard account: no member of the administrators' group.
    const ProgramOutput groups = runProgram("/usr/bin/id", {"-nG", testUser}, std::vector<std::string>{});
    ASSERT_EQ(groups.status, 0) << groups.err;
    ASSERT_EQ((" " + groups.out).find(" sudo"), std::string::npos) << groups.out;

    ASSERT_EQ(kestrow->ask("choose SiteOptions SetUpHostname"), "ok");
    ASSERT_EQ(until("sheet", "HostnameSetupSheet"), "HostnameSetupSheet");
    ASSERT_EQ(until("text StepButton", "Enable Hostname Helper"), "Enable Hostname Helper")
        << kestrow->ask("text HostnameError") << kestrow->ask("text StepSentence") << kestrow->ask("shown StepButton");
    ASSERT_EQ(clickWhenEnabled("StepButton"), "ok");
    ASSERT_EQ(until("text StepButton", "Open Login Items"), "Open Login Items")
        << kestrow->ask("text HostnameError") << launchd->log();
    const std::string waiting = printed(label);
    EXPECT_NE(waiting.find("status 0\n"), std::string::npos) << waiting;
    EXPECT_NE(waiting.find("state = awaiting approval"), std::string::npos) << waiting;
    EXPECT_NE(waiting.find("filed by = " + std::string(testUser) + " (uid " + std::to_string(user.uid) + ")"),
              std::string::npos)
        << waiting;
    EXPECT_NE(waiting.find("program = " + executableFile(BundledDaemon::hostname, bundle->path())), std::string::npos)
        << waiting;

    // Open System Settings: the platform's window, run as the user, lists the registration.
    ASSERT_EQ(clickWhenEnabled("StepButton"), "ok");
    std::optional<std::pair<std::string, Place>> window;
    ASSERT_TRUE(eventually([&] { return (window = loginItemsWindow(false)).has_value(); }, 30))
        << kestrow->ask("text HostnameError");
    const ProgramOutput owner = xdotool({"getwindowpid", window->first});
    ASSERT_EQ(owner.status, 0) << owner.err;
    loginItems = static_cast<pid_t>(std::atoi(owner.out.c_str()));
    struct stat process {};
    ASSERT_EQ(::stat(("/proc/" + std::to_string(*loginItems)).c_str(), &process), 0);
    EXPECT_EQ(process.st_uid, user.uid);
    // The listing is one request to the supervisor, made as the window shows.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    screen("login-items-waiting-real-window.png");
    // Allow, clicked again while the window is still busy listing (when it takes no click).
    const Place& at = window->second;
    const auto clickAllow = [&] {
        ASSERT_TRUE(eventually(
            [&] {
                clickAt(at.x + at.width - allowFromRight, at.y + allowFromTop);
                return eventually([&] { return loginItemsWindow(true).has_value(); }, 3);
            },
            30))
            << "no credentials dialog";
    };

    // A wrong password: declined by the authorization service, and the registration still waits.
    ASSERT_NO_FATAL_FAILURE(clickAllow());
    ASSERT_NO_FATAL_FAILURE(answerCredentials(administratorAccount.name, administratorAccount.password + "x"));
    EXPECT_TRUE(eventually(
        [&] { return authorization->log().find("declined administrator authorization") != std::string::npos; }, 20))
        << authorization->log();
    screen("login-items-declined-real-window.png");
    EXPECT_NE(printed(label).find("state = awaiting approval"), std::string::npos) << printed(label);

    // The administrator's password: the registration is enabled and the helper runs.
    ASSERT_NO_FATAL_FAILURE(clickAllow());
    ASSERT_NO_FATAL_FAILURE(answerCredentials(administratorAccount.name, administratorAccount.password));
    EXPECT_TRUE(eventually([&] { return printed(label).find("state = running") != std::string::npos; }, 30))
        << printed(label) << authorization->log() << launchd->log();
    EXPECT_NE(authorization->log().find("granted administrator authorization as \"" + administratorAccount.name),
              std::string::npos)
        << authorization->log();
    screen("login-items-allowed-real-window.png");

    // Back in the application, the sheet finds the helper ready.
    ASSERT_EQ(clickWhenEnabled("CheckHostname"), "ok");
    EXPECT_EQ(until("text StepButton", "Add Hostname"), "Add Hostname")
        << kestrow->ask("text HostnameError") << launchd->log();
    picture("sheetshot HostnameSetupSheet", "hostname-helper-allowed-real-window.png");
    // And it serves: the hostname added after the application's own administrator prompt.
    ASSERT_EQ(clickWhenEnabled("StepButton"), "ok");
    ASSERT_EQ(until("shown AdministratorPrompt", "yes", 30), "yes");
    ASSERT_EQ(kestrow->ask("type AdministratorPrompt/AdministratorAccount " + administratorAccount.name), "ok");
    ASSERT_EQ(kestrow->ask("type AdministratorPrompt/AdministratorPassword " + administratorAccount.password), "ok");
    ASSERT_EQ(kestrow->ask("choose AdministratorPrompt Allow"), "ok");
    EXPECT_EQ(until("text ResolverRow", "Debian resolves demo.test to 127.0.0.1."),
              "Debian resolves demo.test to 127.0.0.1.")
        << kestrow->ask("text HostnameError") << launchd->log();
    EXPECT_NE(readFile("/etc/hosts").find("127.0.0.1 demo.test"), std::string::npos) << readFile("/etc/hosts");
}

} // namespace
} // namespace fenmarl::testing

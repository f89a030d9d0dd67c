// The sites road repeated: the application in a real window on a virtual display, over the launchd
// stand-in running real nginx and PHP-FPM kegs on loopback ports. Each round adds a project folder
// as "<name>.test" through the Add Site sheet, applies its block, moves it to another port through
// the site's options menu and removes it, checking each step from outside (curl, `nginx -t`, the
// block file and the preferences).
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FenmarlCore/Persistence/StateStore.hpp"
#include "Support/Eventually.hpp"
#include "Support/HomebrewFixture.hpp"
#include "Support/LaunchdFixture.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/VirtualDisplay.hpp"
#include "Workspace/Frame/DrivenApplication.hpp"
#include "Workspace/Frame/Soak/SoakScenario.hpp"

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;

using Problems = std::vector<std::string>;

// Points the PHP keg's pool at 127.0.0.1:`port` instead of the shared 9000.
bool listenFpmOnLoopback(const HomebrewFixture& homebrew, int port) {
    for (const auto& entry : fs::recursive_directory_iterator(homebrew.prefix() + "/etc/php")) {
        if (entry.path().filename() != "www.conf") {
            continue;
        }
        std::string text = readFile(entry.path().string());
        const std::string listen = "listen = 127.0.0.1:9000";
        const std::size_t at = text.find(listen);
        if (at == std::string::npos) {
            return false;
        }
        text.replace(at, listen.size(), "listen = 127.0.0.1:" + std::to_string(port));
        writeFile(entry.path().string(), text);
        return true;
    }
    return false;
}

// Brings up the services, the display and the application once in setUp, then runs add, apply,
// change port and remove for each site name. Steps report by appending to a shared Problems list,
// where an empty list means success, and a failed step ends the round because the next one starts
// from the sheet or the port it leaves. The Driver operates the window, while curl, nginx -t and
// the state store check the outcome independently of what the window says.
class SitesRoadSoakScenario final : public SoakScenario {
public:
    ~SitesRoadSoakScenario() override {
        // The window goes before the services it used and the display it is drawn on.
        application_.reset();
        // Stops in the reverse of the starting order, so nginx goes before the PHP pool it
        // forwards to. This runs in the destructor's body, while homebrew_ and launchd_ still
        // exist.
        for (auto formula = started_.rbegin(); formula != started_.rend(); ++formula) {
            homebrew_.brew({"services", "stop", *formula});
        }
    }

    // Returns at the first failure with one problem, since each later stage needs the earlier
    // ones. siteSteps must not run unless this returned an empty list, because driver_ is set only
    // near the end.
    Problems setUp() override {
        if (!VirtualDisplay::missingPrograms().empty()) {
            return {"Xvfb, xdotool or import is not installed"};
        }
        homebrew_.install({"nginx", "php"});
        // Both ports are moved before the services start, as each program reads its listen address
        // from its configuration when it starts.
        homebrew_.listenNginxOnLoopback(LaunchdFixture::freePort());
        if (!listenFpmOnLoopback(homebrew_, LaunchdFixture::freePort())) {
            return {"the PHP keg's pool has no listen line to move"};
        }
        for (const std::string formula : {"php", "nginx"}) {
            const ProgramOutput ran = homebrew_.brew({"services", "run", formula});
            if (ran.status != 0) {
                return {"brew services run " + formula + " failed: " + ran.out + ran.err + launchd_.log()};
            }
            // Recorded only after a successful run, so the destructor stops just the services that
            // came up. If nginx fails, php is already listed and is still stopped.
            started_.push_back(formula);
        }
        display_.emplace();
        // DISPLAY puts the window on the virtual display, and HOME is the same folder that
        // homebrew_ was given.
        const std::vector<std::string> environment = {"DISPLAY=" + display_->display(), "HOME=" + launchd_.home(),
                                                      "PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=xcb", "LANG=C.UTF-8"};
        // The platform root has to be the first argument, because SoakPlaces::of reads it back
        // from there. The state directory is the one store_ reads, so registered() sees the
        // preferences this application writes.
        application_ = std::make_unique<BackgroundProgram>(
            KESTROW_DRIVE, std::vector<std::string>{launchd_.root(), "--state-directory", store_.directory},
            environment);
        const std::string launched = application_->waitForLine("launch discovery ended", 60);
        if (launched.find("launch discovery ended") == std::string::npos) {
            return {"the application did not end its launch discovery: " + launched};
        }
        driver_.emplace(*application_);
        // The page is shown once here; every round begins by clicking AddSite without choosing a
        // section again.
        if (driver_->ask("section Sites") != "ok") {
            return {"the Sites page could not be shown"};
        }
        return {};
    }

    // Runs one whole round for a new site. The folder and its page are written first, since the
    // Add Site sheet is given both paths, and they stay on disk after the site is removed.
    Problems siteSteps(const std::string& siteName) override {
        Problems problems;
        const std::string hostname = siteName + ".test";
        const std::string folder = launchd_.base() + "/Sites/" + siteName;
        fs::create_directories(folder + "/public");
        writeFile(folder + "/public/index.php", "<?php echo '" + siteName + " served by ', PHP_SAPI, \"\\n\";\n");
        // PHP_SAPI is "fpm-fcgi" only when PHP-FPM runs the script, so for the name "a1" the exact
        // body "a1 served by fpm-fcgi" and a newline proves that nginx passed the request to the
        // pool. The raw source of index.php would not match.
        const std::string served = siteName + " served by fpm-fcgi\n";
        const int firstPort = LaunchdFixture::freePort();
        // The || keeps apply from running when add failed, because apply needs the review sheet
        // that add leaves open.
        if (!add(siteName, folder, hostname, firstPort, problems) || !apply(hostname, firstPort, served, problems)) {
            return problems;
        }
        const int secondPort = LaunchdFixture::freePort();
        if (!changePort(hostname, firstPort, secondPort, served, problems)) {
            return problems;
        }
        // The second port is passed, as that is where the site was last served.
        remove(hostname, secondPort, problems);
        return problems;
    }

private:
    std::string ask(const std::string& command, double seconds = 10) { return driver_->ask(command, seconds); }

    // `want` for the answer to `command`, else a problem naming the step.
    bool expect(const std::string& step, const std::string& command, const std::string& want, Problems& problems,
                double seconds = 10) {
        const std::string answer = ask(command, seconds);
        // The whole answer must match, so a changed status sentence fails the step even when the
        // action itself worked.
        if (answer == want) {
            return true;
        }
        problems.push_back(step + ": \"" + command + "\" answered \"" + answer + "\", not \"" + want + "\"");
        return false;
    }

    std::string page(const std::string& hostname, int port) const {
        const ProgramOutput out = runProgram(
            launchd_.paths().curl, {"-s", "-m", "5", "--noproxy", "*", "--resolve",
                                    hostname + ":" + std::to_string(port) + ":127.0.0.1",
                                    "http://" + hostname + ":" + std::to_string(port) + "/"});
        // A failure comes back as text, not as an exception: a refused connection gives "curl
        // exited with 7", which neither equals the served page nor contains "served by". An HTTP
        // error page still counts as status 0, and its body is returned.
        return out.status == 0 ? out.out : "curl exited with " + std::to_string(out.status);
    }

    // Tests the main configuration with the files it includes, so a broken site block shows up
    // even while the running nginx still serves its old configuration.
    void checkNginx(const std::string& step, Problems& problems) const {
        const ProgramOutput test =
            runProgram(homebrew_.prefix() + "/opt/nginx/bin/nginx", {"-t", "-q", "-c", homebrew_.nginxConfiguration()});
        if (test.status != 0) {
            problems.push_back(step + ": nginx -t failed: " + test.out + test.err);
        }
    }

    // Loads the preferences from disk on each call, so the answer reflects what the application
    // has saved and not what it shows.
    std::optional<Project> registered(const std::string& hostname) const {
        for (const Project& project : store_.load().projects) {
            if (project.hostname == hostname) {
                return project;
            }
        }
        return std::nullopt;
    }

    // Picks the `steps`-th item of the site's options menu from the keyboard, as a user would:
    // Down from the top for the first items, Up (which wraps) for the last.
    bool chooseSiteOption(const std::string& key, int steps, Problems& problems) {
        if (!expect("options menu", "click SiteOptions", "ok", problems)) {
            return false;
        }
        // The keys go to whatever holds the keyboard, so the menu gets a moment to open and take
        // it.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        // One step of "Down" becomes "key --delay 120 Down Return", with 120 milliseconds between
        // the keys.
        std::vector<std::string> arguments{"key", "--delay", "120"};
        for (int step = 0; step < steps; ++step) {
            arguments.push_back(key);
        }
        arguments.push_back("Return");
        const ProgramOutput pressed =
            runProgram("/usr/bin/xdotool", arguments, std::vector<std::string>{"DISPLAY=" + display_->display()});
        if (pressed.status != 0) {
            problems.push_back("options menu: xdotool failed: " + pressed.err);
            return false;
        }
        // True says only that the keys were sent. Callers wait for the expected sheet to learn
        // whether the right item was picked.
        return true;
    }

    // Fills in the Add Site sheet and registers the project. It succeeds with the
    // ConfigurationReview sheet open, which is where apply begins.
    bool add(const std::string& siteName, const std::string& folder, const std::string& hostname, int port,
             Problems& problems) {
        if (!expect("add", "click AddSite", "ok", problems) || !expect("add", "sheet", "ProjectSheet", problems)) {
            return false;
        }
        for (const auto& [field, text] : std::vector<std::pair<std::string, std::string>>{
                 {"Name", siteName},
                 {"ProjectFolder", folder},
                 {"DocumentRoot", folder + "/public"},
                 {"Hostname", hostname},
                 {"LoopbackPort", std::to_string(port)}}) {
            if (!expect("add", "type " + field + " " + text, "ok", problems)) {
                return false;
            }
        }
        if (!expect("add", "click RegisterSite", "ok", problems) ||
            !expect("add", "idle", "Project configuration is ready to review.", problems, 60) ||
            !expect("add", "sheet", "ConfigurationReview", problems)) {
            return false;
        }
        // The project must be in the saved preferences already, before its server block is
        // applied.
        const std::optional<Project> project = registered(hostname);
        if (!project || project->httpPort != port) {
            problems.push_back("add: " + hostname + " is not registered on port " + std::to_string(port));
            return false;
        }
        return true;
    }

    // Confirms the review sheet that add left open. Up to 120 seconds are allowed for the status,
    // which must report the reload and the site's response word for word.
    bool apply(const std::string& hostname, int port, const std::string& served, Problems& problems) {
        if (!expect("apply", "click ValidateAndApply", "ok", problems) ||
            !expect("apply", "idle", "Applied, reloaded and site responded.", problems, 120) ||
            !expect("apply", "sheet", "none", problems)) {
            return false;
        }
        if (page(hostname, port) != served) {
            problems.push_back("apply: " + hostname + ":" + std::to_string(port) + " answers \"" +
                               page(hostname, port) + "\"");
            return false;
        }
        checkNginx("apply", problems);
        // The list was empty when the step began, so an empty list here means that this step found
        // nothing, nginx's own test included.
        return problems.empty();
    }

    bool changePort(const std::string& hostname, int from, int to, const std::string& served, Problems& problems) {
        // "Change Port…" is the menu's first item.
        if (!chooseSiteOption("Down", 1, problems) ||
            !eventually([this] { return ask("sheet") == "ChangeSitePortSheet"; }, 10)) {
            problems.push_back("change port: the sheet did not open (" + ask("sheet") + ")");
            return false;
        }
        if (!expect("change port", "type NewPort " + std::to_string(to), "ok", problems) ||
            !expect("change port", "click ChangePort", "ok", problems)) {
            return false;
        }
        // The status is not compared but kept, to be quoted if the sheet stays open or the saved
        // port is wrong.
        const std::string status = ask("idle", 120);
        if (!eventually([this] { return ask("sheet") == "none"; }, 10)) {
            problems.push_back("change port: the sheet stayed open; status \"" + status + "\"");
            return false;
        }
        const std::optional<Project> project = registered(hostname);
        if (!project || project->httpPort != to) {
            problems.push_back("change port: " + hostname + " is not registered on port " + std::to_string(to) +
                               "; status \"" + status + "\"");
            return false;
        }
        if (page(hostname, to) != served) {
            problems.push_back("change port: " + hostname + ":" + std::to_string(to) + " answers \"" +
                               page(hostname, to) + "\"");
        }
        // The old port must stop serving this page. A refused connection passes, since its text
        // differs from the served page. This check and the one for the new port both run, so one
        // round can report both.
        if (page(hostname, from) == served) {
            problems.push_back("change port: the old port " + std::to_string(from) + " still serves the site");
        }
        checkNginx("change port", problems);
        return problems.empty();
    }

    void remove(const std::string& hostname, int port, Problems& problems) {
        // Looked up before the removal, because the block's file name is built from the project's
        // id and the preferences should no longer hold it afterwards.
        const std::optional<Project> project = registered(hostname);
        const std::string block =
            homebrew_.prefix() + "/etc/nginx/servers/fenmarl-works-" + (project ? project->id.lowercaseText() : "") +
            ".conf";
        // "Remove Site…" is the menu's last item: Up from the top wraps to it.
        if (!chooseSiteOption("Up", 1, problems) ||
            !eventually([this] { return ask("sheet") == "RemoveSiteSheet"; }, 10)) {
            problems.push_back("remove: the sheet did not open (" + ask("sheet") + ")");
            return;
        }
        if (!expect("remove", "click RemoveSite", "ok", problems)) {
            return;
        }
        const std::string status = ask("idle", 120);
        if (!eventually([this] { return ask("sheet") == "none"; }, 10)) {
            problems.push_back("remove: the sheet stayed open; status \"" + status + "\"");
            return;
        }
        // No check returns early from here on, so one round lists everything the removal left
        // behind.
        if (registered(hostname)) {
            problems.push_back("remove: " + hostname + " is still registered; status \"" + status + "\"");
        }
        if (fs::exists(block)) {
            problems.push_back("remove: its server block is still in the servers folder");
        }
        if (page(hostname, port).find("served by") != std::string::npos) {
            problems.push_back("remove: " + hostname + ":" + std::to_string(port) + " still serves the site");
        }
        // What remains must still be a valid configuration once the site's block has gone.
        checkNginx("remove", problems);
    }

    // Declared first because homebrew_ and store_ are built from its paths. Members are destroyed
    // in reverse order, so it also outlives them.
    LaunchdFixture launchd_;
    HomebrewFixture homebrew_{launchd_.root(), std::nullopt, launchd_.home()};
    StateStore store_{launchd_.base() + "/state"};
    std::vector<std::string> started_;
    // Empty until setUp has checked that the display programs are installed. It is declared before
    // application_ so that the display outlives the window.
    std::optional<VirtualDisplay> display_;
    std::unique_ptr<BackgroundProgram> application_;
    std::optional<Driver> driver_;
};

} // namespace

// ProductSoakScenario.cpp defines this same function, so a soak program links one of the two files
// and thereby picks its scenario.
std::unique_ptr<SoakScenario> makeSoakScenario() {
    return std::make_unique<SitesRoadSoakScenario>();
}

} // namespace fenmarl::testing

/*
 * Drives one copy of the application through its window by text commands and compares what it
 * answers with what can be seen from outside: files, launchd jobs, open ports, HTTP pages, SQL
 * logins and the stored preferences. Each step gathers its mismatches in a Findings and returns
 * them, so an empty list means the step held. The steps share one State and build on each other:
 * firstLaunch creates the driver, setUpEnvironment installs the kegs and starts nginx and PHP, and
 * addLaravelSite records the site that the later site steps work on until removeSite clears it. A
 * step returns early where its remaining commands would have nothing to act on.
 */
#include "Workspace/Frame/ProductScenario.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <stdexcept>
#include <thread>
#include <tuple>

#include <pwd.h>
#include <unistd.h>

#include "FenmarlCore/LocalTLS/LocalTLS.hpp"
#include "FenmarlCore/Persistence/StateStore.hpp"
#include "FenmarlWorks/Model/LaunchOptions.hpp"
#include "Support/BundledApplication.hpp"
#include "Support/Eventually.hpp"
#include "Support/FixedPorts.hpp"
#include "Support/HomebrewFixture.hpp"
#include "Support/LaunchdFixture.hpp"
#include "Support/OfflineComposer.hpp"
#include "Support/ScriptedHomebrew.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/VirtualDisplay.hpp"
#include "Workspace/Frame/DrivenApplication.hpp"

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* chromium = "/usr/bin/chromium";
// The whole body of the starter's page. Pages fetched with curl are compared with it exactly,
// while Chromium's printed document is only searched for it, because the browser wraps the text in
// markup.
constexpr const char* laravelPage = "Laravel starter";

// Looks up the name by the real user id, and gives an empty string when the user database has no
// entry. The database step types this name as the administrator and later expects the same name to
// be refused over TCP without a password.
std::string account() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr ? entry->pw_name : "";
}

// The account's home as the user database gives it: where the application keeps the trust it adds,
// whatever HOME says.
std::string accountHome() {
    const passwd* entry = ::getpwuid(::getuid());
    // Both pointers are tested because building a std::string from a null pointer is undefined;
    // the root folder is the answer when no home is known.
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "/";
}

// A keg counts once its version folder is in the cellar.
bool hasKeg(const HomebrewFixture& homebrew, const std::string& formula) {
    const fs::path folder = fs::path(homebrew.cellar()) / formula;
    // The directory test has to come first: fs::is_empty throws for a path that does not exist,
    // which is the normal case before an install.
    return fs::is_directory(folder) && !fs::is_empty(folder);
}

// The problems of one step, each a sentence saying what was found instead of what was wanted.
class Findings {
public:
    // Returns the condition it was given, so a caller can record a problem and branch on it in one
    // expression. The problem text is an argument and is therefore built even when the condition
    // holds, including any question to the application inside it.
    bool expect(bool condition, const std::string& problem) {
        if (!condition) {
            problems_.push_back(problem);
        }
        return condition;
    }
    bool equal(const std::string& found, const std::string& wanted, const std::string& what) {
        return expect(found == wanted, what + ": \"" + found + "\", not \"" + wanted + "\"");
    }
    bool startsWith(const std::string& found, const std::string& wanted, const std::string& what) {
        // With a start position of 0, rfind can match only at the very beginning, so the rest of a
        // long text is not searched.
        return expect(found.rfind(wanted, 0) == 0, what + ": \"" + found + "\" does not start with \"" + wanted + "\"");
    }
    bool contains(const std::string& found, const std::string& wanted, const std::string& what) {
        // The found text is cut to its first 400 characters in the message only; the search covers
        // all of it.
        return expect(found.find(wanted) != std::string::npos,
                      what + ": \"" + found.substr(0, 400) + "\" lacks \"" + wanted + "\"");
    }
    // Moves the list out, so it belongs at the end of a step: after it, clean() no longer tells
    // what the step found.
    Problems take() { return std::move(problems_); }
    bool clean() const { return problems_.empty(); }

private:
    Problems problems_;
};

// The first dotted number of a text ("nginx version: nginx/1.22.1" gives "1.22.1"); empty for none.
std::string firstVersion(const std::string& text) {
    std::smatch match;
    // At least one dot with digits after it is required. "postgresql@15" therefore gives an empty
    // string, while "postgres (PostgreSQL) 15.10" gives "15.10".
    return std::regex_search(text, match, std::regex(R"([0-9]+(\.[0-9]+)+)")) ? match.str() : std::string();
}

// The version a program prints when asked, on either stream.
std::string printedVersion(const std::string& program, const std::vector<std::string>& arguments) {
    const ProgramOutput printed = runProgram(program, arguments, std::vector<std::string>{"PATH=/usr/bin:/bin"});
    const std::string version = firstVersion(printed.out + printed.err);
    // A sentence is returned in place of an empty version. Callers compare this with firstVersion
    // of a text from the window, and two empty strings would count as a match although neither
    // side showed a version.
    return version.empty() ? program + " printed no version: " + printed.out + printed.err : version;
}

// A row of the setup sheet and the Debian program its keg runs.
struct SetupRowProgram {
    // Also the end of the row's widget name: "nginx" is asked for as "SetupRow-nginx/".
    std::string row;
    std::string program;
    std::vector<std::string> arguments;
};

// The table may name programs this machine lacks: setUpEnvironment skips a row whose program is
// not executable, which is why mariadb can stand here without being listed in missingComponents.
const std::vector<SetupRowProgram>& setupRowPrograms() {
    static const std::vector<SetupRowProgram> rows{
        {"nginx", "/usr/sbin/nginx", {"-v"}},
        {"php", "/usr/bin/php8.2", {"-v"}},
        {"postgresql", "/usr/lib/postgresql/15/bin/postgres", {"--version"}},
        {"mariadb", "/usr/sbin/mariadbd", {"--version"}},
    };
    return rows;
}

// The supervisor in the user's places when given, else in its scratch folder.
LaunchdOptions launchdIn(const std::optional<UserPlaces>& places) {
    return places ? LaunchdOptions{.root = places->root, .home = places->home} : LaunchdOptions{};
}

// Where the application keeps its state: its own default in the user's home, else the scratch folder.
std::string stateFolder(const LaunchdFixture& launchd, const std::optional<UserPlaces>& places) {
    return places ? LaunchOptions::stateDirectory({}, places->home + "/" + launchd.paths().applicationSupportInHome)
                  : launchd.base() + "/state";
}

// The port a text field shows, or 0 when it shows no port.
int shownPort(const std::string& text) {
    // The length and digit tests run before std::stoi, which throws on text without a number and
    // on one too large for an int. "8080" gives 8080; an empty text, "80a" and "123456" give 0.
    return !text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos
               ? std::stoi(text)
               : 0;
}

} // namespace

// The site the site steps are about, from `addLaravelSite` to `removeSite`.
struct SiteUnderTest {
    std::string name;
    std::string hostname;
    std::string folder;
    // The port the site is served on now. changePort replaces it once its checks have run, so
    // removeSite looks at the port last used.
    int port = 0;
    std::string block; // the server block's path once reviewed
    // The database fields stay empty until createAndLinkDatabase fills them from the site's name.
    std::string database;
    std::string login;
    std::string password;
};

// Everything the steps share. Members are initialised in the order they are declared, and that
// order matters: launchd reads options, homebrew needs launchd's root and home, and store needs
// both launchd and options. Destruction runs the other way, so the driver goes before the
// application, and the application before the display it draws on. Moving a member can break
// either chain.
struct ProductScenario::State {
    explicit State(ScenarioOptions given) : options(std::move(given)) {}

    ScenarioOptions options;
    LaunchdFixture launchd{launchdIn(options.userPlaces)};
    HomebrewFixture homebrew{launchd.root(), std::nullopt, launchd.home()};
    StateStore store{stateFolder(launchd, options.userPlaces)};
    // Where new sites' folders go: a user's Sites folder, else the scratch folder's.
    std::string sitesFolder = (options.userPlaces ? launchd.home() : launchd.base()) + "/Sites";
    // The ports the setup sheet and the kegs choose as installed: nothing is moved from outside.
    int nginxPort = ProductScenario::nginxPort;
    int fpmPort = ProductScenario::fpmPort;
    int postgresPort = ProductScenario::postgresPort;
    // Empty until firstLaunch, which creates the display before the application because the
    // application's environment names it.
    std::optional<VirtualDisplay> display;
    std::unique_ptr<BackgroundProgram> application;
    // Null until the application has reported the end of its launch discovery. It works through
    // `application` and must not outlive it.
    std::unique_ptr<Driver> kestrow;
    std::vector<std::string> started; // services to stop at the end, from outside
    std::optional<SiteUnderTest> site;
    // Counts calls of addLaravelSite, failed ones included. The number goes into the Chromium
    // profile's folder name, such as "chromium-1-blog.test", so adding the same name twice still
    // gives two profiles.
    int sites = 0;

    // Without a driver the answer is a sentence that matches none of the expected replies. A step
    // run before a successful launch thus reports a readable problem instead of using a null
    // pointer.
    std::string ask(const std::string& command, double seconds = Driver::defaultWait) {
        return kestrow ? kestrow->ask(command, seconds) : "<the application is not running>";
    }

    // A picture of the open sheet, else of the window; the layout settles first.
    void picture(Findings& findings, const std::string& name) {
        // An empty folder name turns pictures off, and this is not a problem of the step.
        if (options.screenshotFolder.empty()) {
            return;
        }
        fs::create_directories(options.screenshotFolder);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The application writes the file itself and answers "ok"; any other answer counts as a
        // problem of the step, like a failed check.
        findings.equal(ask("screenshot " + (fs::path(options.screenshotFolder) / name).string()), "ok",
                       "the picture " + name);
    }

    // A picture of the whole virtual screen, for a sheet opened over another sheet.
    void screenPicture(Findings& findings, const std::string& name) {
        if (options.screenshotFolder.empty() || !display) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        // Taken by an outside program from the display's root window, so stacked sheets appear
        // together. It needs the display's name, hence the test for `display` above.
        const ProgramOutput shot =
            runProgram("/usr/bin/import", {"-window", "root", (fs::path(options.screenshotFolder) / name).string()},
                       std::vector<std::string>{"DISPLAY=" + display->display(), "PATH=/usr/bin:/bin"});
        findings.expect(shot.status == 0, "the picture " + name + ": " + shot.err);
    }

    // Clicks a control once it is enabled: a sheet may hold its controls while it checks again.
    bool clickWhenEnabled(Findings& findings, const std::string& name) {
        std::string answer;
        // The click itself is what gets repeated: a "disabled" answer means nothing happened, and
        // the first other answer ends the loop, so the control is pressed once at most. An answer
        // such as "missing" ends the wait at once and becomes the problem; if time runs out,
        // "disabled" does.
        eventually([&] { return (answer = ask("click " + name)) != "disabled"; });
        return findings.equal(answer, "ok", "clicking " + name);
    }

    // Clicks a control, and when the click opens the review sheet, confirms it there.
    bool clickAndConfirm(Findings& findings, const std::string& command) {
        // `command` is a complete driver command, for example "rowclick php StartService", not
        // just a control's name. The result is true only when the click was taken and was followed
        // either by a confirmed review or by no sheet.
        if (!findings.equal(ask(command), "ok", command)) {
            return false;
        }
        const std::string sheet = ask("sheet");
        if (sheet == "ReviewSheet") {
            return findings.equal(ask("click ConfirmReview"), "ok", "confirming the review of " + command);
        }
        // Any sheet other than the review is unexpected, so its name is recorded and the caller
        // must not treat the action as done.
        return findings.equal(sheet, "none", "the sheet after " + command);
    }

    // Asks nginx on the loopback address under the site's own host name; --resolve supplies the
    // address, so the .test name needs no DNS entry. HTTP error pages are returned like other
    // bodies, since curl still exits with 0 for them. When curl fails, the result is a sentence
    // that differs from laravelPage, which lets the same call prove both that a site is served and
    // that it no longer is.
    std::string page(const std::string& host, int port, const std::string& path = "/") const {
        const ProgramOutput out = runProgram(launchd.paths().curl,
                                             {"-s", "-m", "5", "--noproxy", "*", "--resolve",
                                              host + ":" + std::to_string(port) + ":127.0.0.1",
                                              "http://" + host + ":" + std::to_string(port) + path});
        return out.status == 0 ? out.out : "curl exited with " + std::to_string(out.status);
    }

    // Runs the keg's nginx only to check the configuration file: -t leaves the running server
    // alone, and -q drops the messages that are not errors, so a failure's text shows the cause.
    ProgramOutput nginxTest() const {
        return runProgram(homebrew.prefix() + "/opt/nginx/bin/nginx", {"-t", "-q", "-c", homebrew.nginxConfiguration()});
    }
    void expectNginxTestPasses(Findings& findings) const {
        const ProgramOutput test = nginxTest();
        findings.expect(test.status == 0, "nginx -t failed: " + test.out + test.err);
    }

    // Asks launchd itself instead of the window. The print must succeed and also report the
    // running state, so a job that is loaded but has stopped counts as not running.
    bool jobRuns(const std::string& formula) const {
        const CommandResult job = launchd.launchctl({"print", launchd.guiDomain() + "/homebrew.mxcl." + formula});
        return job.code == 0 && job.stdout.find("state = running") != std::string::npos;
    }

    ProgramOutput psql(const std::string& login, const std::string& password, const std::string& database) const {
        return homebrew.psqlAs(postgresPort, launchd.home(), login, password, database);
    }

    // The registered site of that hostname in preferences.json, read afresh.
    std::optional<Project> storedSite(const std::string& hostname) const {
        for (const Project& project : store.load().projects) {
            if (project.hostname == hostname) {
                return project;
            }
        }
        return std::nullopt;
    }

    // One statement as the cluster's owner, over its socket in /tmp as the keg made it.
    ProgramOutput ownerSQL(const std::string& statement) const {
        // A host beginning with a slash is a socket folder to psql, so this does not use TCP. With
        // -w psql fails instead of waiting for a password nobody can type, and the connect timeout
        // bounds each attempt made while the server starts.
        return runProgram(homebrew.prefix() + "/opt/postgresql@15/bin/psql",
                          {"-h", "/tmp", "-p", std::to_string(postgresPort), "-d", "postgres", "-w", "-At", "-c",
                           statement},
                          std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + launchd.home(), "PGCONNECT_TIMEOUT=5"});
    }

    // Works on the composer keg inside the prefix, so addLaravelSite calls it only after the
    // application's own Composer install has been checked; `sourceDirectory` must be the root of
    // the source tree that holds the starter fixtures.
    void offlineComposer() const {
        installOfflineComposer(homebrew.prefix(), options.sourceDirectory + "/Tests/Fixtures/Starters");
    }

    // A fresh headless Chromium whose home is the account's, so that it reads the NSS database the
    // trust changed; every name but the site's resolves nowhere.
    CommandResult loadInChromium(const std::string& hostname, const std::string& address) const {
        // A separate profile for each load keeps one site's browser state, such as its cache, out
        // of the next one's result.
        const std::string profile = launchd.base() + "/chromium-" + std::to_string(sites) + "-" + hostname;
        // Chromium takes the first mapping rule that matches, so the site's rule must stand before
        // the one for all names. --dump-dom prints the loaded document on standard output, where
        // trustHTTPS looks for the starter's text; network errors are read from standard error.
        return CommandRunner(accountHome(), launchd.paths()).run(chromium,
                                    {"--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                     "--user-data-dir=" + profile, "--disable-background-networking",
                                     "--disable-component-update", "--disable-sync",
                                     "--host-resolver-rules=MAP " + hostname + " 127.0.0.1, MAP * ~NOTFOUND",
                                     "--dump-dom", address},
                                    {}, std::nullopt, 120, 4'000'000, nullptr, std::nullopt);
    }
};

// Only the fixtures are laid out here. The display and the application start in firstLaunch, so
// constructing a scenario opens no window.
ProductScenario::ProductScenario(ScenarioOptions options) : state_(std::make_unique<State>(std::move(options))) {
    // Homebrew installs only with the command-line developer tools in place.
    writeExecutable(state_->homebrew.paths().xcodeSelect, "#!/bin/sh\necho /Library/Developer/CommandLineTools\n");
}

// The driver goes first because it works through the application, and the application goes before
// the services are stopped from outside. The services stop in the reverse order of their start:
// after php, nginx and postgresql@15 were started, postgresql@15 stops first and php last. This
// must happen here, while State still holds the launchd and Homebrew fixtures that brew needs.
ProductScenario::~ProductScenario() {
    state_->kestrow.reset();
    state_->application.reset();
    for (auto formula = state_->started.rbegin(); formula != state_->started.rend(); ++formula) {
        state_->homebrew.brew({"services", "stop", *formula});
    }
}

// The ports a run needs to find free. The last one belongs to the HTTPS step, which checks it
// again just before use.
std::vector<int> ProductScenario::fixedPorts() {
    return {nginxPort, fpmPort, postgresPort, LocalTLS::upstreamPort};
}

// Returns the paths that are not present and readable, beginning with those the virtual display
// needs; an empty list means the scenario can run. Chromium and certutil are asked for only with a
// team-signed copy, because without one trustHTTPS ends at the sheet's notice and loads no page in
// a browser.
std::vector<std::string> ProductScenario::missingComponents(bool teamSignedCopy) {
    std::vector<std::string> missing = VirtualDisplay::missingPrograms();
    std::vector<std::string> programs{"/usr/sbin/nginx",
                                      "/usr/sbin/php-fpm8.2",
                                      "/usr/bin/php8.2",
                                      "/usr/bin/composer",
                                      "/usr/lib/postgresql/15/bin/postgres",
                                      "/usr/lib/postgresql/15/bin/initdb",
                                      "/usr/lib/postgresql/15/bin/psql",
                                      "/usr/bin/openssl",
                                      "/usr/bin/curl",
                                      "/usr/bin/lsof"};
    if (teamSignedCopy) {
        programs.insert(programs.end(), {"/usr/bin/certutil", chromium});
    }
    for (const std::string& program : programs) {
        if (::access(program.c_str(), R_OK) != 0) {
            missing.push_back(program);
        }
    }
    return missing;
}

Problems ProductScenario::firstLaunch() {
    State& s = *state_;
    Findings findings;
    // A second launch would replace the display under a running application, so it is refused
    // before anything is touched.
    if (!findings.expect(!s.application, "the application was already started")) {
        return findings.take();
    }
    findings.expect(!hasKeg(s.homebrew, "nginx") && !hasKeg(s.homebrew, "php"), "the prefix is not empty");
    s.display.emplace();
    const std::vector<std::string> environment = {"DISPLAY=" + s.display->display(), "HOME=" + s.launchd.home(),
                                                  "PATH=/usr/bin:/bin", "QT_QPA_PLATFORM=xcb", "LANG=C.UTF-8"};
    std::vector<std::string> arguments{s.launchd.root(), "--state-directory", s.store.directory};
    if (!s.options.screenshotFolder.empty()) {
        fs::create_directories(s.options.screenshotFolder);
        // Inserted after the first argument, because the platform root must stay in front. The
        // result is root, --overlay-screenshot, its file, --state-directory, its folder.
        arguments.insert(arguments.begin() + 1,
                         {"--overlay-screenshot",
                          (fs::path(s.options.screenshotFolder) / "product-first-launch-overlay.png").string()});
    }
    // A team-signed copy comes in a bundle already; any other runs from the bundle's layout too, as a
    // user gets it, so its own brand marks show in the pictures.
    const std::string program = s.options.teamSignedCopy ? s.options.driveProgram
                                                         : bundledApplication(s.options.driveProgram, s.launchd.base());
    s.application = std::make_unique<BackgroundProgram>(program, arguments, environment);
    if (!s.options.screenshotFolder.empty()) {
        findings.contains(s.application->waitForLine("overlay screenshot:", 60), "overlay screenshot: ok, overlay shown",
                          "the launch overlay");
    }
    const std::string launched = s.application->waitForLine("launch discovery ended", 90);
    if (!findings.contains(launched, "launch discovery ended", "the launch")) {
        // Dropping the application leaves the scenario as if it had not been launched: later
        // questions get the not-running answer, and the guard at the top lets firstLaunch be tried
        // again.
        s.application.reset();
        return findings.take();
    }
    // Made only once the launch lines have been read, because the driver talks over the same
    // program's input and output.
    s.kestrow = std::make_unique<Driver>(*s.application);
    // The overlay may still be up when the discovery has ended, so its disappearance is awaited
    // rather than checked once.
    findings.expect(eventually([&s] { return s.ask("shown InitialDiscoveryOverlay") == "no"; }),
                    "the launch overlay stayed up after the discovery");
    // "none" is the answer for a service the window does not list, which is what a prefix without
    // kegs must give.
    findings.equal(s.ask("service nginx"), "none", "nginx before the setup");
    findings.equal(s.ask("section Overview"), "ok", "showing the Overview");
    findings.equal(s.ask("shown InitialEnvironmentSetup"), "yes", "the Overview's setup button");
    findings.expect(s.store.load().projects.empty(), "a fresh root has sites registered");
    s.picture(findings, "product-overview-first-launch.png");
    return findings.take();
}

// Goes through the setup sheet in three stages: selection, preview and install. It then leaves the
// sheet for Services and brings up PHP-FPM and nginx, which the site steps need for serving pages.
// PostgreSQL is installed here but not started; createAndLinkDatabase does that from its own
// sheet.
Problems ProductScenario::setUpEnvironment() {
    State& s = *state_;
    Findings findings;
    const std::string port = std::to_string(s.nginxPort);
    // The chain stops at the first command that fails, so one problem is recorded and the later
    // commands are not sent to a window in the wrong state. The site steps that open a sheet use
    // the same form.
    if (!findings.equal(s.ask("section Overview"), "ok", "showing the Overview") ||
        !findings.equal(s.ask("click InitialEnvironmentSetup"), "ok", "the setup button") ||
        !findings.equal(s.ask("sheet"), "EnvironmentSetupSheet", "the open sheet")) {
        return findings.take();
    }
    // Nginx and PHP are ticked already, Nginx on the port the sheet offers; PostgreSQL is ticked as it
    // comes, with the version the sheet picks by itself: the one this machine has.
    findings.equal(s.ask("text NginxPort"), port, "the Nginx port the sheet offers");
    findings.equal(s.ask("click SetupRow-postgresql/SetupCheckbox"), "ok", "ticking PostgreSQL");
    // Every row shows the version of the program its keg would run.
    for (const SetupRowProgram& row : setupRowPrograms()) {
        if (::access(row.program.c_str(), X_OK) != 0) {
            continue;
        }
        const std::string scope = "SetupRow-" + row.row + "/";
        // A row shows its version either as plain text or in a menu, so the step first asks which
        // of the two is visible and reads that one.
        const std::string shown = s.ask("shown " + scope + "SetupVersionText") == "yes"
                                      ? s.ask("text " + scope + "SetupVersionText")
                                      : s.ask("text " + scope + "SetupVersionMenu");
        findings.equal(firstVersion(shown), printedVersion(row.program, row.arguments),
                       "the version the " + row.row + " row shows (" + shown + ")");
    }
    s.picture(findings, "product-setup-selection.png");

    if (!findings.equal(s.ask("click PreviewSetup"), "ok", "Preview")) {
        return findings.take();
    }
    const std::string previewed = s.ask("idle", 120);
    // "missing" means the sheet has no such label, so here it is the good answer. The status
    // returned by "idle" goes into the message to show how the operation ended.
    findings.equal(s.ask("text SetupError"), "missing", "the setup error after the preview (" + previewed + ")");
    findings.equal(s.ask("text PlanNginxNote"), "Fresh Nginx configuration uses 127.0.0.1:" + port + ".",
                   "the plan's Nginx note");
    s.picture(findings, "product-setup-plan-review.png");
    // A preview may only plan. A version folder in nginx's cellar at this point would mean the
    // install ran before it was confirmed.
    findings.expect(!hasKeg(s.homebrew, "nginx"), "the preview installed nginx");

    if (!findings.equal(s.ask("click InstallSelectedPackages"), "ok", "Install Selected Packages")) {
        return findings.take();
    }
    const std::string done = s.ask("idle", 400);
    findings.equal(s.ask("text SetupError"), "missing", "the setup error after installing (" + done + ")");
    // The ticked rows as formulas: the row named postgresql installs the versioned postgresql@15.
    // MariaDB was not ticked, so it is not expected.
    for (const std::string formula : {"nginx", "php", "postgresql@15"}) {
        findings.expect(hasKeg(s.homebrew, formula), formula + " is not in the cellar after the setup: " + done);
    }
    // PostgreSQL writes PG_VERSION into each data folder it initialises, so this file shows that a
    // cluster was created and not just an empty folder.
    findings.expect(fs::exists(s.homebrew.prefix() + "/var/postgresql@15/PG_VERSION"),
                    "the PostgreSQL keg has no cluster");
    findings.equal(s.ask("text SetupClose"), "Done", "the setup sheet's closing button");
    s.picture(findings, "product-setup-completion.png");
    findings.equal(s.ask("click OpenServices"), "ok", "Open Services");
    findings.expect(eventually([&s] { return s.ask("sheet") == "none"; }), "the setup sheet stayed open");
    // Problems gathered so far end the step here, because starting services from an incomplete
    // install would only add failures that follow from the first.
    if (!findings.clean()) {
        return findings.take();
    }

    // nginx and PHP-FPM started from their rows in Services.
    findings.equal(s.ask("section Services"), "ok", "showing Services");
    findings.expect(eventually([&s] { return s.ask("service php") != "none"; }), "Services does not list php");
    for (const std::string formula : {"php", "nginx"}) {
        const std::string state = s.ask("service " + formula);
        // A service that already runs is left alone. Only those started here are added to
        // `started`, so the destructor stops what this run began and nothing else.
        if (state != "Ready" && state != "Running") {
            if (s.clickAndConfirm(findings, "rowclick " + formula + " StartService")) {
                s.started.push_back(formula);
                // The final status names the service first, as in "php · ", so a status left by
                // some other operation does not pass.
                findings.startsWith(s.ask("idle", 90), formula + " · ", "the status after starting " + formula);
            }
        }
        findings.expect(eventually([&s, formula] { return s.jobRuns(formula); }, 20),
                        "launchd does not run " + formula + ": " + s.launchd.log());
    }
    // A running job may need a moment before it listens, so the port is checked separately from
    // launchd's answer.
    findings.expect(eventually([&s] { return acceptsTCP("127.0.0.1", s.fpmPort); }, 20),
                    "PHP-FPM does not listen on its port");
    findings.expect(eventually([&s] { return acceptsTCP("127.0.0.1", s.nginxPort); }, 20),
                    "nginx does not listen on the setup's port");
    findings.expect(eventually([&s] { return s.ask("service nginx") == "Ready"; }), "nginx is not shown Ready");
    s.expectNginxTestPasses(findings);
    // Services shows every keg at the version its program prints.
    const std::string opt = s.homebrew.prefix() + "/opt/";
    // The programs are run through the prefix's opt links, unlike the setup sheet's check, which
    // ran Debian's paths because no keg existed yet. The label differs by row: PostgreSQL's
    // version is read from RuntimeTitle, the other two from InstallationVersion.
    for (const auto& [formula, label, program, arguments] :
         std::vector<std::tuple<std::string, std::string, std::string, std::vector<std::string>>>{
             {"nginx", "InstallationVersion", opt + "nginx/bin/nginx", {"-v"}},
             {"php", "InstallationVersion", opt + "php/bin/php", {"-v"}},
             {"postgresql@15", "RuntimeTitle", opt + "postgresql@15/bin/postgres", {"--version"}}}) {
        const std::string shown = s.ask("rowtext " + formula + " " + label);
        findings.equal(firstVersion(shown), printedVersion(program, arguments),
                       "the version Services shows for " + formula + " (" + shown + ")");
    }
    s.picture(findings, "product-services.png");
    return findings.take();
}

// Creates the site through the Add Site sheet and leaves the configuration review open for
// applyBlock. The new site is built in a local variable and stored in State at the very end, so
// after an early return the following steps report that no site was added instead of working on
// half a site.
Problems ProductScenario::addLaravelSite(const std::string& name) {
    State& s = *state_;
    Findings findings;
    // Counted before anything can fail, so a failed attempt does not share its number with the
    // next.
    ++s.sites;
    SiteUnderTest site;
    site.name = name;
    site.hostname = name + ".test";
    site.folder = s.sitesFolder + "/" + name;
    site.port = LaunchdFixture::freePort();
    fs::create_directories(s.sitesFolder);
    // Forgets any earlier site first, otherwise a failure below would leave the next steps acting
    // on the old one.
    s.site.reset();

    if (!findings.equal(s.ask("section Sites"), "ok", "showing Sites") ||
        !findings.equal(s.ask("click AddSite"), "ok", "Add Site") ||
        !findings.equal(s.ask("sheet"), "ProjectSheet", "the open sheet")) {
        return findings.take();
    }
    findings.equal(s.ask("choose ProjectSource Laravel"), "ok", "picking the Laravel starter");
    // Taken until the composer keg is installed, so a second site in the same run normally skips
    // this branch.
    if (s.ask("shown ComposerRequired") == "yes") {
        // The first starter site asks for Composer: its install sheet opens over the Add Site sheet.
        s.picture(findings, "product-add-site-composer-required.png");
        if (!findings.equal(s.ask("click InstallComposer"), "ok", "Install Composer") ||
            !findings.expect(eventually([&s] { return s.ask("shown InstallSheet") == "yes"; }),
                             "the install sheet did not open")) {
            return findings.take();
        }
        s.screenPicture(findings, "product-install-composer.png");
        if (!findings.equal(s.ask("click InstallSheet/InstallFormula"), "ok", "installing Composer")) {
            return findings.take();
        }
        const std::string installed = s.ask("idle", 300);
        findings.expect(hasKeg(s.homebrew, "composer"), "composer is not in the cellar: " + installed);
        findings.expect(eventually([&s] { return s.ask("shown InstallSheet") == "no"; }),
                        "the install sheet stayed open");
        findings.expect(eventually([&s] { return s.ask("shown ComposerRequired") == "no"; }),
                        "the Add Site sheet still asks for Composer");
        findings.equal(s.ask("sheet"), "ProjectSheet", "the sheet after installing Composer");
        // Composer must be installed and the sheet back in order before the keg's program is
        // replaced; otherwise the replacement would hide a failed install.
        if (!findings.clean()) {
            return findings.take();
        }
        // No network here: the keg's Composer is replaced by one that offers only the starter fixture.
        s.offlineComposer();
    }
    if (s.options.userPlaces) {
        // A user keeps the port the sheet offers.
        site.port = shownPort(s.ask("text LoopbackPort"));
        findings.expect(site.port > 0, "the sheet offers no port: \"" + s.ask("text LoopbackPort") + "\"");
    }
    for (const auto& [field, text] : std::vector<std::pair<std::string, std::string>>{
             {"Name", name},
             {"ParentFolder", s.sitesFolder},
             {"NewFolderName", name},
             {"Hostname", site.hostname},
             {"LoopbackPort", std::to_string(site.port)}}) {
        // Each field is read back straight after typing, which catches text the field refused or
        // changed even though the typing was answered with "ok".
        findings.equal(s.ask("type " + field + " " + text), "ok", "typing into " + field);
        findings.equal(s.ask("text " + field), text, "the text of " + field);
    }
    findings.equal(s.ask("shown ComposerRequired"), "no", "the Composer notice");
    findings.equal(s.ask("text RegisterSite"), "Create Laravel Site", "the sheet's primary button");
    s.picture(findings, "product-add-laravel-site.png");
    if (!findings.equal(s.ask("click RegisterSite"), "ok", "Create Laravel Site")) {
        return findings.take();
    }
    findings.equal(s.ask("idle", 300), "Project configuration is ready to review.", "the status after creating");
    findings.equal(s.ask("sheet"), "ConfigurationReview", "the sheet after creating");

    // From outside: Composer laid out the starter, and the site is registered, pending its block.
    findings.expect(fs::exists(site.folder + "/vendor/autoload.php"), "the starter has no vendor/autoload.php");
    findings.expect(fs::exists(site.folder + "/public/index.php"), "the starter has no public/index.php");
    const std::optional<Project> stored = s.storedSite(site.hostname);
    // expect returns whether the site was found, so the optional is read only when it holds a
    // project.
    if (findings.expect(stored.has_value(), "preferences.json does not hold " + site.hostname)) {
        findings.equal(stored->directory, site.folder, "the stored folder");
        findings.equal(stored->documentRoot, site.folder + "/public", "the stored document root");
        findings.equal(std::to_string(stored->httpPort), std::to_string(site.port), "the stored port");
        // Compared with an optional holding true, so an absent value fails as well: a new site
        // must be marked as pending explicitly.
        findings.expect(stored->configurationPending == std::optional<bool>(true), "the site is not stored pending");
    }
    // Read from the open review because the application chooses the file's name. applyBlock later
    // expects the file at this path, and removeSite expects it to be gone.
    site.block = s.ask("text DraftPath");
    findings.startsWith(site.block, s.homebrew.prefix() + "/etc/nginx/servers/", "the block's path");
    findings.expect(!fs::exists(site.block), "the block was written before it was applied");
    s.picture(findings, "product-configuration-review.png");
    s.site = site;
    return findings.take();
}

Problems ProductScenario::applyBlock() {
    State& s = *state_;
    Findings findings;
    if (!findings.expect(s.site.has_value(), "no site was added")) {
        return findings.take();
    }
    const SiteUnderTest& site = *s.site;
    // The review is normally still open from addLaravelSite. When it is not, it is opened again
    // from the site's card, and the wait lets its draft be ready before it is applied.
    if (s.ask("sheet") != "ConfigurationReview") {
        findings.equal(s.ask("section Sites"), "ok", "showing Sites");
        findings.equal(s.ask("click ReviewConfiguration"), "ok", "Review Configuration");
        s.ask("idle", 60);
    }
    if (!findings.equal(s.ask("click ValidateAndApply"), "ok", "Validate & Apply")) {
        return findings.take();
    }
    findings.equal(s.ask("idle", 120), "Applied, reloaded and site responded.", "the status after applying");
    findings.equal(s.ask("sheet"), "none", "the sheet after applying");

    // From outside: the block is live, nginx passes its test, and PHP-FPM runs the starter's front
    // controller for any path.
    findings.expect(fs::exists(site.block), "the block is not on disk");
    s.expectNginxTestPasses(findings);
    // The body must equal the starter's text exactly, so PHP source sent as plain text or an error
    // page fails.
    findings.equal(s.page(site.hostname, site.port), laravelPage, "the site's front page");
    findings.equal(s.page(site.hostname, site.port, "/some/route"), laravelPage, "a route of the site");
    const std::optional<Project> stored = s.storedSite(site.hostname);
    // This tests whether the optional holds a value at all, not what the value is. An applied site
    // must have no pending mark stored; a stored false would still be reported.
    findings.expect(stored && !stored->configurationPending, "preferences.json still holds the site pending");
    findings.equal(s.ask("text SiteResult"), "Applied, reloaded and site responded", "the card's result");
    findings.equal(s.ask("text SiteAddress"), site.hostname + ":" + std::to_string(site.port), "the card's address");
    s.picture(findings, "product-sites.png");
    return findings.take();
}

Problems ProductScenario::createAndLinkDatabase() {
    State& s = *state_;
    Findings findings;
    if (!findings.expect(s.site.has_value(), "no site was added")) {
        return findings.take();
    }
    SiteUnderTest& site = *s.site;
    // Derived from the site's name and kept in State: "blog" gives blog_db and blog_user. The
    // process number makes the password unlikely to occur in preferences.json by chance, so the
    // search for it further down is meaningful.
    site.database = site.name + "_db";
    site.login = site.name + "_user";
    site.password = "Pw-" + std::to_string(::getpid()) + "-" + site.name;
    // Typed into the sheet and later compared with the stored link, so the application must keep
    // it in exactly this form.
    const std::string endpoint = "127.0.0.1:" + std::to_string(s.postgresPort);

    if (!findings.equal(s.ask("section Sites"), "ok", "showing Sites") ||
        !findings.equal(s.ask("click DatabaseAction"), "ok", "Link Database…") ||
        !findings.equal(s.ask("sheet"), "SiteDatabaseSheet", "the open sheet")) {
        return findings.take();
    }
    findings.equal(s.ask("choose DatabaseEngine PostgreSQL"), "ok", "picking PostgreSQL");
    findings.equal(s.ask("choose DatabaseAction Create & Link"), "ok", "picking Create & Link");
    for (const auto& [field, text] : std::vector<std::pair<std::string, std::string>>{
             {"DatabaseName", site.database},
             {"DatabaseEndpoint", endpoint},
             {"AdministratorUser", account()},
             {"NewUsername", site.login},
             {"NewPassword", site.password}}) {
        findings.equal(s.ask("type " + field + " " + text), "ok", "typing into " + field);
    }
    // The server is started from the sheet's own panel.
    if (s.ask("shown StartPostgreSQL") == "yes" && s.ask("text StartPostgreSQL") == "Start PostgreSQL") {
        s.picture(findings, "product-database-postgresql-waiting.png");
        findings.equal(s.ask("click StartPostgreSQL"), "ok", "Start PostgreSQL");
        s.ask("idle", 90);
        // The destructor stops each listed service once, so a server started again for a later
        // site must not be listed twice.
        if (std::find(s.started.begin(), s.started.end(), "postgresql@15") == s.started.end()) {
            s.started.push_back("postgresql@15");
        }
    }
    findings.equal(s.ask("shown PostgreSQLReady"), "yes", "the PostgreSQL panel's ready line");
    findings.equal(s.ask("text StartPostgreSQL"), "Check PostgreSQL", "the PostgreSQL panel's button");
    // Polled from outside the window, because the panel's ready line alone does not show that the
    // server takes connections.
    findings.expect(eventually([&s] { return s.ownerSQL("SELECT 1").status == 0; }, 20),
                    "PostgreSQL does not accept its owner through its socket: " + s.launchd.log());
    s.picture(findings, "product-database-create.png");
    if (!findings.equal(s.ask("click PrimaryAction"), "ok", "Create & Link")) {
        return findings.take();
    }
    findings.equal(s.ask("idle", 90), "Created and linked " + site.database + " for " + site.hostname + ".",
                   "the status after creating the database");
    findings.expect(eventually([&s] { return s.ask("sheet") == "none"; }), "the database sheet stayed open");

    // From outside: the new login connects to its database on the cluster as installed, with its own
    // password only; the owner too needs one over TCP.
    const ProgramOutput login = s.psql(site.login, site.password, site.database);
    // The expected output is the login's own name and a newline, so the check also shows as whom
    // the server accepted the connection.
    findings.equal(login.out, site.login + "\n", "psql as the new login with its password (" + login.err + ")");
    findings.expect(s.psql(site.login, "not-the-password", site.database).status != 0,
                    "the new login connects with a wrong password");
    // The counterpart to the socket check above: the same owner gets in there without a password,
    // and must not over TCP.
    findings.expect(s.psql(account(), "", "postgres").status != 0, "the owner connects over TCP without a password");
    const std::optional<Project> stored = s.storedSite(site.hostname);
    findings.expect(stored && stored->databaseLink == SiteDatabase{DatabaseEngine::postgresql, site.database, endpoint,
                                                                   site.login},
                    "preferences.json does not hold the database link");
    // The raw file is searched rather than the loaded projects, so the password would be found in
    // any part of it. The link check just before shows that the file held the site, so an
    // unreadable file does not pass unnoticed.
    const std::string preferences = readFileOrEmpty(s.store.directory + "/preferences.json");
    findings.expect(preferences.find(site.password) == std::string::npos, "preferences.json holds the password");
    findings.equal(s.ask("text DatabaseAction"), "Edit Database Link…", "the card's database button");
    s.picture(findings, "product-sites-database-linked.png");
    return findings.take();
}

Problems ProductScenario::trustHTTPS() {
    State& s = *state_;
    Findings findings;
    if (!findings.expect(s.site.has_value(), "no site was added")) {
        return findings.take();
    }
    const SiteUnderTest& site = *s.site;
    // Another server on this port could answer in place of the site, so the step ends with that
    // finding. When siteSteps adds a further site, this also demands that the port was released
    // again.
    if (const auto held = heldLoopbackPort({LocalTLS::upstreamPort})) {
        findings.expect(false, *held);
        return findings.take();
    }
    if (!findings.equal(s.ask("section Sites"), "ok", "showing Sites") ||
        !findings.equal(s.ask("choose SiteOptions ManageHTTPS"), "ok", "Set Up HTTPS…") ||
        !findings.equal(s.ask("sheet"), "HTTPSSetupSheet", "the open sheet")) {
        return findings.take();
    }
    s.ask("idle", 60);
    if (!s.options.teamSignedCopy) {
        // Without the team's signature the port-443 helper cannot be used, so no step is offered,
        // not even Prepare HTTPS, and the site stays as it was.
        // The sheet's own checks run after it opens, outside any model operation, so the idle model
        // says nothing about them: the notice they end with says the sheet has settled.
        const bool settled = eventually(
            [&s] { return s.ask("text StepNotice").find("team-signed copy") != std::string::npos; }, 60);
        findings.expect(settled, "the sheet's notice: \"" + s.ask("text StepNotice") + "\" lacks \"team-signed copy\"");
        findings.equal(s.ask("shown HTTPSError"), "no", "the sheet's error beside the notice");
        findings.equal(s.ask("shown StepButton"), "no", "an HTTPS step offered by an unsigned copy");
        s.picture(findings, "product-https-unsigned-copy.png");
        const std::optional<Project> stored = s.storedSite(site.hostname);
        findings.expect(stored && !stored->https, "preferences.json holds HTTPS on for an unsigned copy");
        s.clickWhenEnabled(findings, "Done");
        findings.expect(eventually([&s] { return s.ask("sheet") == "none"; }), "the HTTPS sheet stayed open");
        return findings.take();
    }
    // The sheet decides its first step by checks of its own, so the button's text is awaited
    // before it is pictured and clicked.
    findings.expect(eventually([&s] { return s.ask("text StepButton") == "Prepare HTTPS"; }),
                    "the sheet's first step is \"" + s.ask("text StepButton") + "\", not Prepare HTTPS");
    s.picture(findings, "product-https-prepare.png");
    if (!s.clickWhenEnabled(findings, "StepButton")) {
        return findings.take();
    }
    findings.equal(s.ask("idle", 120), "HTTPS configuration prepared. Approve the local certificate in Set Up HTTPS.",
                   "the status after preparing");
    const std::optional<Project> prepared = s.storedSite(site.hostname);
    findings.expect(prepared && prepared->https, "preferences.json does not hold HTTPS on");
    s.expectNginxTestPasses(findings);
    // The same StepButton serves both steps and changes its text. Waiting for "Trust Certificate"
    // keeps the next click from pressing the step that has just run.
    findings.expect(eventually([&s] { return s.ask("text StepButton") == "Trust Certificate"; }),
                    "the sheet's second step is \"" + s.ask("text StepButton") + "\", not Trust Certificate");
    if (!s.clickWhenEnabled(findings, "StepButton")) {
        return findings.take();
    }
    // The closing status is not compared here; the trusted line and Chromium's own load decide
    // whether the step worked.
    s.ask("idle", 120);
    findings.expect(eventually([&s] { return s.ask("shown TrustedLabel") == "yes"; }), "the trusted line is not shown");
    s.picture(findings, "product-https-trusted.png");

    // From outside: headless Chromium, reading the account's NSS database, loads the site over HTTPS
    // without a certificate error.
    const CommandResult load =
        s.loadInChromium(site.hostname, "https://" + site.hostname + ":" + std::to_string(LocalTLS::upstreamPort) + "/");
    // Keeps the last 1500 characters for messages: 4000 start at 2500, and 800 start at 0. The
    // comparison is needed because the size is unsigned, so 800 - 1500 would wrap to a huge
    // position and substr would throw.
    const std::string complaints = load.stderr.substr(load.stderr.size() > 1500 ? load.stderr.size() - 1500 : 0);
    findings.contains(load.stdout, laravelPage, "the page Chromium loaded over HTTPS (" + complaints + ")");
    // Searches all of the error output, not the shortened text, since a certificate error may come
    // early and be followed by other messages.
    findings.expect(load.stderr.find("net::ERR_CERT_") == std::string::npos,
                    "Chromium refused the certificate: " + complaints);
    s.clickWhenEnabled(findings, "Done");
    findings.expect(eventually([&s] { return s.ask("sheet") == "none"; }), "the HTTPS sheet stayed open");
    return findings.take();
}

Problems ProductScenario::changePort() {
    State& s = *state_;
    Findings findings;
    if (!findings.expect(s.site.has_value(), "no site was added")) {
        return findings.take();
    }
    // `site` refers into State, so the port set at the end reaches the steps that follow. Until
    // then it holds the old port, which the check that the old address has gone quiet still needs.
    SiteUnderTest& site = *s.site;
    // A user moves a site to the next port; the suite's sites each take a free one.
    const int moved = s.options.userPlaces ? site.port + 1 : LaunchdFixture::freePort();
    if (!findings.equal(s.ask("section Sites"), "ok", "showing Sites") ||
        !findings.equal(s.ask("choose SiteOptions ChangePort"), "ok", "Change Port…") ||
        !findings.equal(s.ask("sheet"), "ChangeSitePortSheet", "the open sheet")) {
        return findings.take();
    }
    findings.equal(s.ask("type NewPort " + std::to_string(moved)), "ok", "typing the new port");
    s.picture(findings, "product-change-port.png");
    if (!findings.equal(s.ask("click ChangePort"), "ok", "Change Port")) {
        return findings.take();
    }
    const std::string status = s.ask("idle", 120);
    findings.contains(status, "verified", "the status after the change");
    findings.expect(eventually([&s] { return s.ask("sheet") == "none"; }), "the port sheet stayed open");

    // From outside: served on the new port only, stored, and nginx passes its test.
    findings.equal(s.page(site.hostname, moved), laravelPage, "the site on its new port");
    // Only the starter's page counts as a failure here; a refused connection comes back from
    // page() as a sentence and passes.
    findings.expect(s.page(site.hostname, site.port) != laravelPage, "the site still answers on its old port");
    const std::optional<Project> stored = s.storedSite(site.hostname);
    findings.expect(stored && stored->httpPort == moved, "preferences.json does not hold the new port");
    s.expectNginxTestPasses(findings);
    // Updated after both ports were checked and before the card is read; from here on, removeSite
    // and later moves use the new number.
    site.port = moved;
    findings.equal(s.ask("text SiteAddress"), site.hostname + ":" + std::to_string(moved), "the card's address");
    return findings.take();
}

Problems ProductScenario::readServiceLog() {
    State& s = *state_;
    Findings findings;
    if (!findings.equal(s.ask("section Services"), "ok", "showing Services") ||
        !findings.equal(s.ask("rowclick nginx InspectInstallation"), "ok", "inspecting nginx") ||
        !findings.equal(s.ask("click LogsTab"), "ok", "the inspector's Logs tab")) {
        return findings.take();
    }
    s.picture(findings, "product-services-inspector-logs.png");
    if (!findings.equal(s.ask("click ReadLog"), "ok", "Read <log>")) {
        return findings.take();
    }
    findings.equal(s.ask("idle", 60), "Log snapshot loaded.", "the status after reading");
    findings.equal(s.ask("shown LogsPage"), "yes", "the Logs page");
    // The label reads as a name, a separator and the file's path. In "Nginx · /p" the separator
    // begins at byte 5 and is 4 bytes long in UTF-8, so the path taken from it begins at byte 9.
    const std::string source = s.ask("text LogSource");
    findings.startsWith(source, "Nginx · " + s.homebrew.prefix() + "/var/log/nginx/", "the excerpt's source");
    // From outside: the excerpt ends with the file's last line.
    const std::string path = source.substr(std::min(source.size(), source.find(" · ") + std::string(" · ").size()));
    std::string text = readFileOrEmpty(path);
    // Trailing newlines are removed first, otherwise the last line would come out empty.
    // "a\nb\n\n" becomes "a\nb", and the text after its last newline is "b"; a text without a
    // newline is taken whole.
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    const std::string last = text.substr(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    const std::string excerpt = s.ask("text LogExcerpt");
    findings.expect(!excerpt.empty() && excerpt != "missing", "the excerpt is empty");
    // An empty or unreadable log gives no line to look for, and a search for an empty text would
    // succeed anywhere, so the comparison is left out.
    if (!last.empty()) {
        findings.contains(excerpt, last, "the excerpt of " + path);
    }
    // ActivityEmpty is the widget asked for here, and its absence is taken to mean that the table
    // has rows; "missing" is again the wanted answer.
    findings.expect(s.ask("text ActivityEmpty") == "missing", "the activity table is empty");
    s.picture(findings, "product-logs.png");
    // Below the 120 newest activity lines, the excerpt itself.
    findings.equal(s.ask("reveal LogExcerptPanel"), "ok", "scrolling to the excerpt");
    s.picture(findings, "product-logs-excerpt.png");
    return findings.take();
}

Problems ProductScenario::removeSite() {
    State& s = *state_;
    Findings findings;
    if (!findings.expect(s.site.has_value(), "no site was added")) {
        return findings.take();
    }
    // A copy, unlike in the other steps, so the site's details do not depend on State, whose entry
    // is cleared before the step returns.
    const SiteUnderTest site = *s.site;
    if (!findings.equal(s.ask("section Sites"), "ok", "showing Sites") ||
        !findings.equal(s.ask("choose SiteOptions RemoveSite"), "ok", "Remove Site…") ||
        !findings.equal(s.ask("sheet"), "RemoveSiteSheet", "the open sheet")) {
        return findings.take();
    }
    s.picture(findings, "product-remove-site.png");
    if (!findings.equal(s.ask("click RemoveSite"), "ok", "Remove Site")) {
        return findings.take();
    }
    s.ask("idle", 120);
    findings.expect(eventually([&s] { return s.ask("sheet") == "none"; }), "the removal sheet stayed open");

    // From outside: unregistered, the block gone, nginx passes its test, the site no longer served.
    findings.expect(!s.storedSite(site.hostname), "preferences.json still holds " + site.hostname);
    findings.expect(!fs::exists(site.block), "the block is still on disk");
    s.expectNginxTestPasses(findings);
    // Asked on the site's last port, so a site moved by changePort is looked for where it was
    // really served.
    findings.expect(s.page(site.hostname, site.port) != laravelPage, "the site is still served");
    s.picture(findings, "product-sites-after-removal.png");
    // After this, a site step that needs a site reports that none was added until addLaravelSite
    // succeeds again.
    s.site.reset();
    return findings.take();
}

// Runs the whole life of one site in order and stops at the first step with problems, since each
// step needs the state the one before it left. The application must already be launched and its
// environment set up. Because the last step removes the site, the sequence can be repeated in the
// same run.
Problems ProductScenario::siteSteps(const std::string& siteName) {
    const std::vector<std::pair<std::string, std::function<Problems()>>> steps{
        {"add", [&] { return addLaravelSite(siteName); }},
        {"apply", [&] { return applyBlock(); }},
        {"database", [&] { return createAndLinkDatabase(); }},
        {"https", [&] { return trustHTTPS(); }},
        {"port", [&] { return changePort(); }},
        {"log", [&] { return readServiceLog(); }},
        {"remove", [&] { return removeSite(); }},
    };
    for (const auto& [name, step] : steps) {
        Problems problems = step();
        if (!problems.empty()) {
            for (std::string& problem : problems) {
                // Names the site and the step in front of each problem, for example "shop port:
                // …", because the caller gets one plain list for all the steps.
                problem = siteName + " " + name + ": " + problem;
            }
            return problems;
        }
    }
    return {};
}

Problems ProductScenario::visitSettings() {
    State& s = *state_;
    Findings findings;
    findings.equal(s.ask("section Settings"), "ok", "showing Settings");
    findings.equal(s.ask("shown SettingsPage"), "yes", "the Settings page");
    // The one Homebrew in use, and the state folder the application was started with.
    findings.equal(s.ask("text HomebrewPrefix"), s.homebrew.prefix(), "the Homebrew row's prefix");
    findings.contains(s.ask("text WorkspaceData"), s.store.directory, "the workspace data folder");
    s.picture(findings, "product-settings.png");
    return findings.take();
}

std::string ProductScenario::launchdLog() const {
    return state_->launchd.log();
}

// Lists running processes whose command line mentions the scenario's scratch folder, as the
// process number followed by the command line.
std::vector<std::string> ProductScenario::platformProcesses() const {
    std::vector<std::string> found;
    const std::string base = state_->launchd.base();
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename().string();
        // The digit test skips entries of /proc that are not processes and must stay first, as
        // std::stoi throws on a name without a number. The test's own process is left out.
        if (pid.find_first_not_of("0123456789") != std::string::npos || std::stoi(pid) == ::getpid()) {
            continue;
        }
        // The kegs run Debian's programs, so a process is known by the paths on its command line.
        std::string line = readFileOrEmpty((entry.path() / "cmdline").string());
        // Arguments in cmdline are separated by null characters; turned into spaces, they print as
        // one readable line.
        std::replace(line.begin(), line.end(), '\0', ' ');
        if (line.find(base) != std::string::npos) {
            found.push_back(pid + " " + line);
        }
    }
    return found;
}

std::string ProductScenario::root() const {
    return state_->launchd.root();
}

std::string ProductScenario::prefix() const {
    return state_->homebrew.prefix();
}

// Null until firstLaunch has succeeded. The scenario keeps ownership, so the pointer must not be
// deleted or used after the scenario is destroyed.
Driver* ProductScenario::driver() {
    return state_->kestrow.get();
}

} // namespace fenmarl::testing

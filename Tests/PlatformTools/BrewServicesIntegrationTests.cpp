// `brew services` of the brew stand-in driving the launchd stand-in, both under one temporary platform
// root: a supervisor with its own home, a Homebrew whose HOME is that home, and the keg's real nginx
// served as a launchd job and reached with curl.

#include "Support/Eventually.hpp"
#include "Support/HomebrewFixture.hpp"
#include "Support/LaunchdFixture.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <pwd.h>
#include <thread>
#include <unistd.h>

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Homebrew's label for a formula is `homebrew.mxcl.` plus its name. registration() builds the
// plist's file name from the same prefix, so the two must stay in step.
const std::string nginxLabel = "homebrew.mxcl.nginx";

// A uid without a passwd entry, as in some containers, yields its number as text. The name is
// copied into the returned string because getpwuid hands out storage that a later call may
// overwrite.
std::string userName() {
    const passwd* entry = ::getpwuid(::getuid());
    return entry != nullptr ? entry->pw_name : std::to_string(::getuid());
}

bool asRoot() {
    return ::getuid() == 0;
}

// A table whose nginx keg runs coreutils, for the failures that need no real server.
const char* const trueTable = R"({"formulae": [
  {"name": "nginx", "versions": {"stable": "1.27.4"},
   "service": {"run": ["$HOMEBREW_PREFIX/opt/nginx/bin/nginx", "600"], "working_dir": "$HOMEBREW_PREFIX"},
   "keg": {"links": {"bin/nginx": "/bin/sleep"}}},
  {"name": "composer", "versions": {"stable": "2.8.4"}, "keg": {"links": {"bin/composer": "/bin/true"}}}
]})";

// GoogleTest builds a new fixture object per test, so no job, registration or supervisor carries
// over from one test to the next. The helpers turn brew's and launchctl's answers into values that
// can be compared whole.
class BrewServicesTest : public ::testing::Test {
protected:
    LaunchdFixture launchd;

    void TearDown() override {
        // RefusesWhatItCannotManageWithHomebrewsErrors stops the supervisor itself, so a stop is
        // asked for here just when there is still a pid. Its exit status is checked as well, so a
        // supervisor that ends badly fails the test.
        if (launchd.supervisorPid() > 0) {
            EXPECT_EQ(launchd.stop(), 0) << launchd.log();
        }
    }

    // Where brew registers a service to start with the session: the user's LaunchAgents (the
    // platform's LaunchDaemons as root, in the system domain).
    std::string registration(const std::string& formula) const {
        // The root case hangs off the platform root and the user case off the supervisor's home.
        // For nginx as an ordinary user this gives
        // `<home>/Library/LaunchAgents/homebrew.mxcl.nginx.plist`.
        const std::string folder =
            asRoot() ? launchd.root() + "/Library/LaunchDaemons" : launchd.home() + "/Library/LaunchAgents";
        return folder + "/homebrew.mxcl." + formula + ".plist";
    }
    std::string domain() const { return asRoot() ? std::string("system") : launchd.guiDomain(); }
    // launchctl addresses a job as domain, slash, label: as root the nginx job is
    // `system/homebrew.mxcl.nginx`.
    std::string target(const std::string& label) const { return domain() + "/" + label; }

    // EXPECT_EQ does not end the function, so after a failed run the parse still happens. Output
    // that is not JSON then throws, which GoogleTest reports as a failure of the test.
    static json rows(const HomebrewFixture& homebrew) {
        const auto list = homebrew.brew({"services", "list", "--json"});
        EXPECT_EQ(list.status, 0) << list.err;
        return json::parse(list.out);
    }
    // Each call runs brew again, so two calls may see different moments. Tests that check several
    // fields of one moment keep the returned row in a variable. A missing row fails the test and
    // gives an empty object, on which a later at() throws.
    static json row(const HomebrewFixture& homebrew, const std::string& name) {
        for (const auto& entry : rows(homebrew)) {
            if (entry.at("name") == name) {
                return entry;
            }
        }
        ADD_FAILURE() << "no service row for " << name;
        return json::object();
    }

    // The service's state as the core reads a row: status, running, loaded, pid and registration.
    static json state(const json& entry) {
        // The pid's number cannot be known beforehand, so it is reduced to null or the text "a
        // pid". What remains can be compared in one EXPECT_EQ that prints both sides on a
        // mismatch.
        return json{{"status", entry.at("status")},
                    {"running", entry.at("running")},
                    {"loaded", entry.at("loaded")},
                    {"pid", entry.at("pid").is_null() ? json(nullptr) : json("a pid")},
                    {"registered", entry.at("registered")}};
    }
    // Builds the expected value with the same keys as the overload above, so a key added to one
    // must be added to the other. The flags read running, loaded, pid, registered: ("none", false,
    // false, false, true) is a job that is not loaded but whose login file remains.
    static json state(const std::string& status, bool running, bool loaded, bool pid, bool registered) {
        return json{{"status", status},
                    {"running", running},
                    {"loaded", loaded},
                    {"pid", pid ? json("a pid") : json(nullptr)},
                    {"registered", registered}};
    }

    // arguments.at(1) is the subcommand, such as "stop". The message is put together just when the
    // check fails, and the output is returned even then, so the caller's own checks still run.
    ProgramOutput succeed(const HomebrewFixture& homebrew, const std::vector<std::string>& arguments) const {
        const auto result = homebrew.brew(arguments);
        EXPECT_EQ(result.status, 0) << arguments.at(1) << ":\n" << result.out << result.err << launchd.log();
        return result;
    }

    // Asks launchctl directly, as a second source for the pid that brew reports. Empty means that
    // the label is not loaded or that it is loaded without a process.
    std::optional<long long> printedPid(const std::string& label) const {
        const auto printed = launchd.launchctl({"print", target(label)});
        const auto at = printed.stdout.find("\tpid = ");
        if (printed.code != 0 || at == std::string::npos) {
            return std::nullopt;
        }
        // The marker is seven characters long: a tab, `pid`, a space, `=` and a space. stoll then
        // reads digits and stops at the end of the line.
        return std::stoll(printed.stdout.substr(at + 7));
    }
};

// A real nginx keg whose server listens on a free loopback port.
class BrewNginxServiceTest : public BrewServicesTest {
protected:
    // A skip in SetUp also keeps the test body from running. The keg is installed and the port
    // chosen before the configuration is pointed at that port, and no server runs until a test
    // starts the service.
    void SetUp() override {
        if (::access("/usr/sbin/nginx", X_OK) != 0 || ::access("/usr/bin/curl", X_OK) != 0) {
            GTEST_SKIP() << "Debian's nginx or curl is not installed on this machine.";
        }
        homebrew.install({"nginx"});
        port = LaunchdFixture::freePort();
        homebrew.listenNginxOnLoopback(port);
        if (asRoot()) {
            // Workers of a root master become nobody, who cannot enter the private temporary folder.
            writeFile(configurationFile(), "user root;\n" + readFile(configurationFile()));
        }
    }

    std::string configurationFile() const { return homebrew.nginxConfiguration(); }
    // The path goes through the `opt` link and not through a version folder of the Cellar. It is
    // what a row gives as `file` while nothing is registered.
    std::string kegFile() const { return homebrew.prefix() + "/opt/nginx/homebrew.mxcl.nginx.plist"; }

    // Makes one attempt, so callers waiting for a start wrap it in eventually(). Proxy settings of
    // the environment are bypassed, and curl gives up after two seconds. Looking for nginx's
    // welcome text keeps another program's answer on that port from counting.
    bool serves() const {
        const auto page = launchd.runner().run(
            launchd.paths().curl,
            {"-sS", "--noproxy", "*", "--max-time", "2", "http://127.0.0.1:" + std::to_string(port) + "/"}, {},
            std::nullopt, 5.0, 100000, nullptr, std::nullopt);
        return page.code == 0 && page.stdout.find("Welcome to nginx!") != std::string::npos;
    }

    // The launchd member belongs to the base class, so it exists before this initializer asks for
    // its root and home, and it outlives this member. Sharing both folders is what lets brew and
    // launchd see the same registrations.
    HomebrewFixture homebrew{launchd.root(), std::nullopt, launchd.home()};
    int port = 0;
};

// Follows one service through start, stop with --keep, a repeated stop, a new start and a plain
// stop. At the main steps brew's row is checked against the registration file and the server
// itself.
TEST_F(BrewNginxServiceTest, StartRegistersAtLoginStopKeepKeepsItAndStopRemovesIt) {
    EXPECT_EQ(state(row(homebrew, "nginx")), state("none", false, false, false, false));
    EXPECT_EQ(row(homebrew, "nginx").at("file"), kegFile());

    const auto start = succeed(homebrew, {"services", "start", "nginx"});
    EXPECT_NE(start.out.find("==> Successfully started `nginx` (label: homebrew.mxcl.nginx)\n"), std::string::npos)
        << start.out;
    ASSERT_TRUE(fs::exists(registration("nginx")));
    // The registration is a byte-for-byte copy of the keg's plist, readable by everyone and
    // writable by its owner.
    EXPECT_EQ(readFile(registration("nginx")), readFile(kegFile()));
    EXPECT_EQ(fs::status(registration("nginx")).permissions(), fs::perms(0644));
    // A successful start means that launchd took the job, not that nginx is listening yet, hence
    // the polling.
    ASSERT_TRUE(eventually([&] { return serves(); })) << launchd.log();

    json started = row(homebrew, "nginx");
    EXPECT_EQ(state(started), state("started", true, true, true, true));
    // Without a printed pid the right side becomes -1, which no process has, so the check fails
    // instead of throwing.
    EXPECT_EQ(started.at("pid"), printedPid(nginxLabel).value_or(-1));
    // The kernel's `exe` link names the file that the process runs, with the keg's links already
    // resolved. This shows that the pid is nginx itself and not a wrapper around it.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(started.at("pid").get<long long>()) + "/exe"),
              "/usr/sbin/nginx");
    EXPECT_EQ(started.at("file"), registration("nginx"));
    EXPECT_EQ(started.at("user"), asRoot() ? "root" : userName());
    EXPECT_EQ(started.at("service_name"), nginxLabel);
    const auto again = succeed(homebrew, {"services", "start", "nginx"});
    EXPECT_EQ(again.out, "Service `nginx` already started, use `brew services restart nginx` to restart.\n");
    EXPECT_EQ(row(homebrew, "nginx").at("pid"), started.at("pid")) << "a second start leaves the job alone";

    // As the core stops a login service: the formula, then --keep.
    const auto keep = succeed(homebrew, {"services", "stop", "nginx", "--keep"});
    EXPECT_NE(keep.out.find("==> Successfully stopped `nginx` (label: homebrew.mxcl.nginx)\n"), std::string::npos)
        << keep.out;
    EXPECT_TRUE(fs::exists(registration("nginx"))) << "--keep keeps the login registration";
    // Asked once, without eventually(): stop must not return while the server still answers.
    EXPECT_FALSE(serves());
    EXPECT_EQ(launchd.launchctl({"print", target(nginxLabel)}).code, 113);
    const json kept = row(homebrew, "nginx");
    // Registration and loading are separate facts: the file is still there for the next login, yet
    // launchd no longer knows the job.
    EXPECT_EQ(state(kept), state("none", false, false, false, true));
    EXPECT_EQ(kept.at("file"), registration("nginx"));

    // Stopping a stopped service again is no failure, and --keep still keeps the file.
    const auto twice = succeed(homebrew, {"services", "stop", "nginx", "--keep"});
    EXPECT_NE(twice.err.find("Warning: Service `nginx` is not started."), std::string::npos) << twice.err;
    EXPECT_TRUE(fs::exists(registration("nginx")));

    // Starts while the kept registration is already in place, so an existing file must not stand
    // in the way.
    succeed(homebrew, {"services", "start", "nginx"});
    ASSERT_TRUE(eventually([&] { return serves(); })) << launchd.log();
    const auto stop = succeed(homebrew, {"services", "stop", "nginx"});
    EXPECT_NE(stop.out.find("==> Successfully stopped `nginx`"), std::string::npos) << stop.out;
    EXPECT_FALSE(fs::exists(registration("nginx"))) << "a plain stop unregisters";
    EXPECT_FALSE(serves());
    const json stopped = row(homebrew, "nginx");
    EXPECT_EQ(state(stopped), state("none", false, false, false, false));
    EXPECT_EQ(stopped.at("file"), kegFile());
    EXPECT_TRUE(stopped.at("user").is_null());
}

TEST_F(BrewNginxServiceTest, RunServesForThisSessionOnlyAndRestartKeepsItThatWay) {
    if (asRoot()) {
        // Root's services start at boot; running one for a session is refused, and nothing runs.
        const auto refused = homebrew.brew({"services", "run", "nginx"});
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, "Error: Service `nginx` cannot be run (but can be started) as root.\n");
        EXPECT_FALSE(serves());
        return;
    }
    const auto run = succeed(homebrew, {"services", "run", "nginx"});
    EXPECT_NE(run.out.find("==> Successfully ran `nginx` (label: homebrew.mxcl.nginx)\n"), std::string::npos)
        << run.out;
    ASSERT_TRUE(eventually([&] { return serves(); })) << launchd.log();
    EXPECT_FALSE(fs::exists(registration("nginx")));
    // launchctl prints the plist that a job was loaded from. For `run` it is the keg's own file,
    // which is why nothing has to be copied into the login folder.
    EXPECT_NE(launchd.launchctl({"print", target(nginxLabel)}).stdout.find("\tpath = " + kegFile() + "\n"),
              std::string::npos);
    const json ran = row(homebrew, "nginx");
    EXPECT_EQ(state(ran), state("started", true, true, true, false));
    EXPECT_EQ(ran.at("file"), kegFile());

    // The restart has to notice that the loaded job is unregistered and end with `run`. Ending
    // with `start` would quietly turn a session service into a login service.
    const auto restart = succeed(homebrew, {"services", "restart", "nginx"});
    EXPECT_NE(restart.out.find("==> Successfully stopped `nginx`"), std::string::npos) << restart.out;
    EXPECT_NE(restart.out.find("==> Successfully ran `nginx`"), std::string::npos) << restart.out;
    ASSERT_TRUE(eventually([&] { return serves(); })) << launchd.log();
    const json restarted = row(homebrew, "nginx");
    EXPECT_EQ(state(restarted), state("started", true, true, true, false)) << "still not registered at login";
    // The earlier row was read before the restart, so a different pid proves that a new process
    // serves the page.
    EXPECT_NE(restarted.at("pid"), ran.at("pid"));

    // A service that is not loaded is restarted as Homebrew does it: started, so registered.
    succeed(homebrew, {"services", "stop", "nginx"});
    EXPECT_FALSE(serves());
    const auto cold = succeed(homebrew, {"services", "restart", "nginx"});
    EXPECT_NE(cold.out.find("==> Successfully started `nginx`"), std::string::npos) << cold.out;
    ASSERT_TRUE(eventually([&] { return serves(); })) << launchd.log();
    EXPECT_TRUE(fs::exists(registration("nginx")));
    // The conversion to a number throws on a null pid, so the comparison below cannot pass for
    // lack of a process.
    const long long before = row(homebrew, "nginx").at("pid");
    succeed(homebrew, {"services", "restart", "nginx"});
    ASSERT_TRUE(eventually([&] { return serves(); })) << launchd.log();
    const json registered = row(homebrew, "nginx");
    EXPECT_EQ(state(registered), state("started", true, true, true, true));
    EXPECT_NE(registered.at("pid"), before);
}

TEST_F(BrewNginxServiceTest, ListReportsHowLaunchdLastSawAJobThatEnded) {
    succeed(homebrew, {"services", "start", "nginx"});
    ASSERT_TRUE(eventually([&] { return serves(); })) << launchd.log();

    // nginx ends cleanly on SIGTERM; launchd keeps the job loaded with its exit code.
    EXPECT_EQ(launchd.launchctl({"kill", "SIGTERM", target(nginxLabel)}).code, 0);
    // The kill command delivers the signal without waiting for nginx to end, so the row is polled
    // until launchd has seen the exit.
    ASSERT_TRUE(eventually([&] { return row(homebrew, "nginx").at("status") == "stopped"; }))
        << row(homebrew, "nginx").dump() << launchd.log();
    const json stopped = row(homebrew, "nginx");
    // `stopped` differs from `none` in that the job is still loaded. Exit code 0 gives `stopped`
    // here, and exit code 1 gives `error` further down.
    EXPECT_EQ(state(stopped), state("stopped", false, true, false, true));
    EXPECT_EQ(stopped.at("exit_code"), 0);

    // A loaded job without a process starts again: launchd is handed the registration afresh.
    const auto start = succeed(homebrew, {"services", "start", "nginx"});
    EXPECT_NE(start.out.find("==> Successfully started `nginx`"), std::string::npos) << start.out;
    ASSERT_TRUE(eventually([&] { return serves(); })) << launchd.log();
    EXPECT_EQ(row(homebrew, "nginx").at("status"), "started");

    // A configuration nginx refuses: the job exits with status 1 and the row says error.
    writeFile(homebrew.prefix() + "/etc/nginx/servers/broken.conf", "this is not a directive;\n");
    // The restart itself succeeds, since launchd accepts the job and nginx fails afterwards. The
    // failure therefore shows in the row and not in brew's exit status.
    succeed(homebrew, {"services", "restart", "nginx"});
    ASSERT_TRUE(eventually([&] { return row(homebrew, "nginx").at("status") == "error"; }))
        << row(homebrew, "nginx").dump() << launchd.log();
    const json failed = row(homebrew, "nginx");
    EXPECT_EQ(state(failed), state("error", false, true, false, true));
    EXPECT_EQ(failed.at("exit_code"), 1);
    const auto table = succeed(homebrew, {"services", "list"});
    EXPECT_NE(table.out.find("nginx error  1"), std::string::npos) << table.out;
}

TEST_F(BrewServicesTest, RefusesWhatItCannotManageWithHomebrewsErrors) {
    // This keg's nginx is a link to sleep with the argument 600, so a started job stays up for ten
    // minutes without a port or a configuration. The test thus also runs on machines without
    // nginx.
    const HomebrewFixture homebrew(launchd.root(), std::string(trueTable), launchd.home());
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    // These run before anything is installed, which is why starting nginx is refused as not
    // installed. In the stop case the unknown second name is the one reported, although nginx
    // comes first.
    const std::vector<Case> cases = {
        {{"services", "start", "nosuch"}, "Error: No available formula with the name \"nosuch\".\n"},
        {{"services", "stop", "nginx", "nosuch"}, "Error: No available formula with the name \"nosuch\".\n"},
        {{"services", "run", "composer"},
         "Error: Invalid usage: Formula `composer` has not implemented #plist, #service or installed a locatable "
         "service file\n"},
        {{"services", "start"}, "Error: Invalid usage: Formula(e) missing, please provide a formula name.\n"},
        {{"services", "start", "nginx"}, "Error: Formula `nginx` is not installed.\n"},
        {{"services", "stop", "--force", "nginx"}, "Error: invalid option: --force\n"},
        {{"services", "frobnicate", "nginx"}, "Error: unknown brew services subcommand: frobnicate\n"},
    };
    for (const auto& c : cases) {
        const auto result = homebrew.brew(c.arguments);
        EXPECT_EQ(result.status, 1) << c.arguments.at(1);
        EXPECT_EQ(result.err, c.error);
        EXPECT_FALSE(fs::exists(registration("nginx")));
    }

    // launchd refuses the job: brew names the failed launchctl command and registers nothing.
    homebrew.install({"nginx"});
    const std::string kegFile = homebrew.prefix() + "/opt/nginx/homebrew.mxcl.nginx.plist";
    const std::string plist = readFile(kegFile);
    // The real plist is kept in a variable because the later steps need a job that launchd
    // accepts.
    writeFile(kegFile, "not a property list\n");
    const auto start = homebrew.brew({"services", "start", "nginx"});
    EXPECT_EQ(start.status, 1);
    // The failed command names the login registration and not the keg's file, so brew must take
    // that file away again once the bootstrap fails.
    EXPECT_NE(start.err.find("Error: Failure while executing; `" + launchd.paths().launchctl + " bootstrap " +
                             domain() + " " + registration("nginx") + "` exited with 5."),
              std::string::npos)
        << start.err;
    EXPECT_NE(start.err.find("Bootstrap failed: "), std::string::npos) << "launchctl's own message passes through";
    EXPECT_FALSE(fs::exists(registration("nginx"))) << "a failed start leaves no login registration";
    EXPECT_EQ(row(homebrew, "nginx").at("status"), "none");

    writeFile(kegFile, plist);
    // Root is left out because brew refuses `run` for root by itself, before the disabled label
    // could matter.
    if (!asRoot()) {
        ASSERT_EQ(launchd.launchctl({"disable", target(nginxLabel)}).code, 0);
        const auto run = homebrew.brew({"services", "run", "nginx"});
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find("` exited with 119."), std::string::npos) << run.err;
        // start enables the label again, as Homebrew's does.
        succeed(homebrew, {"services", "start", "nginx"});
        EXPECT_TRUE(eventually([&] { return row(homebrew, "nginx").at("status") == "started"; }));
    }

    // Without its supervisor launchctl cannot load anything: the failure is brew's, not a success.
    succeed(homebrew, {"services", "stop", "nginx"});
    ASSERT_EQ(launchd.stop(), 0) << launchd.log();
    const auto offline = homebrew.brew({"services", "start", "nginx"});
    EXPECT_EQ(offline.status, 1);
    EXPECT_NE(offline.err.find("` exited with 75."), std::string::npos) << offline.err;
    EXPECT_FALSE(fs::exists(registration("nginx")));
    // Listing still works with the supervisor gone and reports the service as not loaded.
    EXPECT_EQ(row(homebrew, "nginx").at("status"), "none");
}

} // namespace
} // namespace fenmarl::testing

// Service inspection of a real nginx keg (the brew stand-in's, running Debian's nginx) registered as the
// user's login agent and run by the launchd stand-in, with lsof and curl doing the listener and readiness
// checks; and a real MySQL keg (Debian's MariaDB behind the keg's mysqld_safe) run the same way, whose
// server is the wrapper's child.

#include "FenmarlCore/Services/ServiceController.hpp"
#include "FenmarlCore/Unicode/Regex.hpp"

#include "Support/CallRecorder.hpp"
#include "Support/CallTables.hpp"
#include "Support/Eventually.hpp"
#include "Support/HomebrewFixture.hpp"
#include "Support/LaunchdFixture.hpp"
#include "Support/MariaDBServer.hpp"
#include "Support/NginxServer.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace fenmarl {
namespace {

using testing::eventually;

namespace fs = std::filesystem;
using testing::HomebrewFixture;
using testing::LaunchdFixture;
using testing::MariaDBServer;
using testing::NginxServer;

// Two end-to-end runs carry a keg from installation to a launchd job and compare what
// ServiceController::inspect reports on the way. Each test looks up the brew, formulae,
// installation and service rows once, then inspects repeatedly with those same values, so a
// changed report reflects the system: a plist in LaunchAgents, a job loaded or removed, a tool
// losing its execute bits. The launchd fixture comes first because its root, home and runner feed
// the Homebrew fixture and the provider. The nginx run goes from stopped to ready and back, while
// the MySQL run follows a wrapper to its server child and finally checks the recorded calls.
TEST(ServiceInspectionIntegration, FollowsAnNginxKegFromStoppedToReadyAndBackUnderLaunchd) {
    LaunchdFixture launchd;
    if (!NginxServer::installed() || !fs::exists(launchd.paths().curl) || !fs::exists(launchd.paths().lsof)) {
        GTEST_SKIP() << "Debian's nginx, curl or lsof is not installed";
    }
    const HomebrewFixture homebrew(launchd.root());
    homebrew.install({"nginx"});
    // Picked before the configuration is written, because the same number is expected twice: first
    // read from nginx.conf while nothing listens, later from the live listener.
    const int port = LaunchdFixture::freePort();
    homebrew.listenNginxOnLoopback(port);

    const ServiceController controller{HomebrewProvider(launchd.runner(), std::nullopt)};
    const BrewDiscovery discovered = controller.provider.discoverBrews({});
    // A fatal assertion, since front() on an empty vector is undefined. The failure message makes
    // the same emptiness test before it takes the first issue.
    ASSERT_EQ(discovered.brews.size(), 1u) << (discovered.issues.empty() ? "" : discovered.issues.front());
    const Brew brew = discovered.brews.front();
    const std::vector<Formula> formulae = controller.provider.installedFormulas(brew);
    ASSERT_EQ(formulae.size(), 1u);
    const std::optional<Installation> installation = controller.provider.installation(formulae.front(), brew);
    ASSERT_TRUE(installation && installation->serviceExecutable);
    const std::vector<BrewService> rows = controller.provider.serviceRows(brew);
    // The rows were read before the agent was registered and are never refreshed, so the later
    // ready state and login policy have to come from what inspect itself looks up.
    auto inspect = [&] { return controller.inspect(*installation, formulae.front(), rows, {brew}, false, nullptr); };

    // Installed, not registered: stopped for now, controllable, with Homebrew's own arguments.
    const Installation stopped = inspect();
    ASSERT_TRUE(stopped.service);
    EXPECT_EQ(stopped.service->label, "homebrew.mxcl.nginx");
    EXPECT_EQ(stopped.service->state, ServiceState::stopped) << stopped.service->detail;
    EXPECT_EQ(stopped.service->policy, StartupPolicy::manual);
    EXPECT_EQ(stopped.service->detail, "No active user registration was found.");
    EXPECT_EQ(stopped.service->args,
              (std::vector<std::string>{homebrew.prefix() + "/opt/nginx/bin/nginx", "-g", "daemon off;"}));
    EXPECT_TRUE(stopped.service->canControl);
    // Control does not depend on a registration, but keeping the login item does: this flips to
    // true once the plist is in LaunchAgents.
    EXPECT_FALSE(stopped.service->canKeepLogin);
    EXPECT_EQ(stopped.configuration, std::vector<std::string>{homebrew.prefix() + "/etc/nginx/nginx.conf"});
    EXPECT_EQ(stopped.endpoint, "127.0.0.1:" + std::to_string(port)) << "from the configuration";

    // Registered as the user's login agent and loaded: launchd runs it and it answers HTTP.
    const std::string agents = launchd.home() + "/Library/LaunchAgents";
    fs::create_directories(agents);
    const std::string plist = agents + "/homebrew.mxcl.nginx.plist";
    // Without an overwrite option copy_file throws if the target exists. The copy has to precede
    // the bootstrap, which is given this path, and the same path is later expected as the
    // registration.
    fs::copy_file(homebrew.prefix() + "/opt/nginx/homebrew.mxcl.nginx.plist", plist);
    const CommandResult loaded = launchd.launchctl({"bootstrap", launchd.guiDomain(), plist});
    ASSERT_EQ(loaded.code, 0) << loaded.stderr << launchd.log();

    Installation running;
    // A zero exit from bootstrap does not show that nginx answers yet, so the inspection is
    // repeated. Each pass overwrites `running`, which leaves the checks below looking at the very
    // report that was ready, or at the last one if the wait ran out.
    EXPECT_TRUE(eventually([&] {
        running = inspect();
        return running.service->state == ServiceState::ready;
    })) << running.service->detail
        << "\n"
        << launchd.log();
    // Refers into `running`, so that object must not be assigned again while these checks use it;
    // the inspection after bootout goes into its own variable.
    const Service& service = *running.service;
    EXPECT_EQ(service.policy, StartupPolicy::login);
    // Any status is an answer (as root the keg's workers may not read its folder and answer 403).
    EXPECT_TRUE(regexMatches(
        R"(^HTTP [0-9]{3} from the listener owned by Nginx\. Project responses are checked separately\.\z)",
        service.detail))
        << service.detail;
    ASSERT_TRUE(service.pid);
    // The exe link names the program the process is executing, whatever path launched it, so this
    // ties the reported pid to a live Debian nginx.
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*service.pid) + "/exe"), NginxServer::program);
    EXPECT_EQ(service.registration, plist);
    EXPECT_TRUE(service.canControl);
    EXPECT_TRUE(service.canKeepLogin);
    EXPECT_FALSE(service.customEnvironment);
    EXPECT_EQ(service.workingDirectory, homebrew.prefix());
    EXPECT_EQ(running.endpoint, "127.0.0.1:" + std::to_string(port)) << "from the listener lsof found";
    // An empty list also counts as sorted; the search that follows is what proves the access log
    // was reported.
    EXPECT_TRUE(std::is_sorted(running.logPaths.begin(), running.logPaths.end()));
    EXPECT_NE(
        std::find(running.logPaths.begin(), running.logPaths.end(), homebrew.prefix() + "/var/log/nginx/access.log"),
        running.logPaths.end());

    // Out of launchd again, the login registration stays.
    const CommandResult bootout = launchd.launchctl({"bootout", launchd.guiDomain() + "/homebrew.mxcl.nginx"});
    ASSERT_EQ(bootout.code, 0) << bootout.stderr;
    // Inspected once, without polling: the job must already be gone when bootout returns. The
    // plist was not deleted, which is why the policy stays login while the pid is empty.
    const Installation after = inspect();
    EXPECT_EQ(after.service->state, ServiceState::stopped);
    EXPECT_EQ(after.service->policy, StartupPolicy::login);
    EXPECT_EQ(after.service->detail, "Stopped for this session. Login registration remains.");
    EXPECT_EQ(after.service->pid, std::nullopt);
}

// The direct child of `parent` whose program is Debian's MariaDB server, as the process table shows it.
std::optional<int> serverChild(int parent) {
    // Returns the first match in directory order, or nothing when no process fits. Grandchildren
    // do not count, because only the immediate parent's pid is compared.
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Process folders have all-digit names. Entries such as "self" or "meminfo" are passed
        // over, so std::stoi below receives only digits.
        if (name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code error;
        // A process can exit during the walk, and another user's link may be unreadable. The
        // error_code overload turns that into a skipped entry, where the throwing one would end
        // the search.
        const fs::path program = fs::read_symlink(entry.path() / "exe", error);
        const std::string status = testing::readFileOrEmpty(entry.path() / "status");
        // The line breaks on both sides make the match exact: for parent 12 the text sought is
        // "PPid:", a tab and "12" as a whole line, so a parent of 123 does not match.
        if (!error && program == "/usr/sbin/mariadbd" &&
            status.find("\nPPid:\t" + std::to_string(parent) + "\n") != std::string::npos) {
            return std::stoi(name);
        }
    }
    return std::nullopt;
}

TEST(ServiceInspectionIntegration, FollowsAMySQLKegsServerChildUnderLaunchd) {
    LaunchdFixture launchd;
    if (!MariaDBServer::installed() || !fs::exists(launchd.paths().lsof) || !fs::exists(launchd.paths().pgrep)) {
        GTEST_SKIP() << "Debian's MariaDB server and clients, lsof or pgrep is not installed on this machine.";
    }
    if (::geteuid() == 0) {
        GTEST_SKIP() << "MariaDB refuses to run as root without --user=root, which the keg's service does not pass; "
                        "this test runs as an unprivileged user.";
    }
    const HomebrewFixture homebrew(launchd.root(), std::nullopt, launchd.home());
    MariaDBServer::install(homebrew);
    // The keg's option file names port 3306; the test's server takes a free loopback port instead.
    const std::string optionFile = homebrew.prefix() + "/etc/my.cnf";
    const int port = LaunchdFixture::freePort();
    std::string options = testing::readFile(optionFile);
    // The surrounding line breaks restrict the match to a whole line, so "# port = 3306" or "port
    // = 33060" would not be taken for it.
    const std::size_t portLine = options.find("\nport = 3306\n");
    ASSERT_NE(portLine, std::string::npos) << options;
    // 13 is the length of the text found: 11 characters of "port = 3306" plus two line breaks. The
    // replacement may be longer, as with port 40123, which gives 14.
    options.replace(portLine, 13, "\nport = " + std::to_string(port) + "\n");
    testing::writeFile(optionFile, options);
    const std::string socket = homebrew.prefix() + "/var/mysql/mysql.sock";

    // Declared before the controller so that it outlives the runner attached to it. The calls it
    // gathers are compared with the tables at the end.
    const testing::CallRecorder recorder;
    const ServiceController controller{HomebrewProvider(recorder.attach(launchd.runner()), std::nullopt)};
    const BrewDiscovery discovered = controller.provider.discoverBrews({});
    ASSERT_EQ(discovered.brews.size(), 1u) << (discovered.issues.empty() ? "" : discovered.issues.front());
    const Brew brew = discovered.brews.front();
    const std::vector<Formula> formulae = controller.provider.installedFormulas(brew);
    // Yields an iterator into `formulae`, which the inspect lambda dereferences on each call, so
    // the vector must stay unchanged until the last inspection.
    const auto formula =
        std::find_if(formulae.begin(), formulae.end(), [](const Formula& f) { return f.name == "mysql"; });
    ASSERT_NE(formula, formulae.end());
    const std::optional<Installation> installation = controller.provider.installation(*formula, brew);
    ASSERT_TRUE(installation && installation->serviceExecutable);
    const std::vector<BrewService> rows = controller.provider.serviceRows(brew);
    auto inspect = [&] { return controller.inspect(*installation, *formula, rows, {brew}, false, nullptr); };

    const std::string agents = launchd.home() + "/Library/LaunchAgents";
    fs::create_directories(agents);
    const std::string plist = agents + "/homebrew.mxcl.mysql.plist";
    fs::copy_file(homebrew.prefix() + "/opt/mysql/homebrew.mxcl.mysql.plist", plist);
    const CommandResult loaded = launchd.launchctl({"bootstrap", launchd.guiDomain(), plist});
    ASSERT_EQ(loaded.code, 0) << loaded.stderr << launchd.log();

    // launchd runs the wrapper; the listeners are its server child's, and the child answers the ping.
    // The server may answer on TCP a moment before its socket file listens: wait for both.
    const std::string listeners = socket + ", 127.0.0.1:" + std::to_string(port);
    Installation ready;
    EXPECT_TRUE(eventually(
        [&] {
            // Both conditions are tested on one report. The endpoint is compared as a single
            // string, so the socket path must come first and the TCP address second, joined by a
            // comma and a space.
            ready = inspect();
            return ready.service->state == ServiceState::ready && ready.endpoint == listeners;
        },
        60))
        << ready.service->detail << "\n"
        << launchd.log();
    const Service& service = *ready.service;
    // This pid is the wrapper's, in line with the mysqld_safe argument below. It must be present
    // because the child lookup dereferences it.
    ASSERT_TRUE(service.pid);
    EXPECT_EQ(service.policy, StartupPolicy::login);
    EXPECT_TRUE(service.canControl);
    EXPECT_EQ(service.args.front(), homebrew.prefix() + "/opt/mysql/bin/mysqld_safe");
    EXPECT_EQ(service.detail, "MySQL answered its server ping. Authenticated queries are checked separately.");
    // Found through /proc independently of inspect, which gives the later detail sentence a pid to
    // be checked against.
    const std::optional<int> child = serverChild(*service.pid);
    ASSERT_TRUE(child) << "the wrapper " << *service.pid << " has no MariaDB server child";
    EXPECT_EQ(ready.endpoint, listeners);
    // The server's options, from its registration and from the server itself.
    EXPECT_NE(std::find(ready.configuration.begin(), ready.configuration.end(), optionFile), ready.configuration.end());
    EXPECT_EQ(ready.dataDirectory, homebrew.prefix() + "/var/mysql");

    // Without a ping tool the probe leaves the sentence of the followed child standing.
    fs::permissions(homebrew.prefix() + "/opt/mysql/bin/mysqladmin",
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::remove);
    // With no execute bit left mysqladmin cannot be run, yet the server is untouched: the state
    // drops from ready to running, not to stopped, and pid and endpoint hold.
    const Installation followed = inspect();
    EXPECT_EQ(followed.service->state, ServiceState::running);
    EXPECT_EQ(followed.service->pid, service.pid);
    // Only the ending is fixed, leaving the text before it free. For child 412 it must close with
    // "child 412.", so neither 1412 nor 4120 would pass.
    EXPECT_TRUE(followed.service->detail.ends_with(" Verified MySQL server child " + std::to_string(*child) + "."))
        << followed.service->detail;
    EXPECT_EQ(followed.endpoint, ready.endpoint);

    // Every call on the way had its figures.
    std::vector<testing::ExpectedCall> table = testing::homebrewCallTable();
    // Discovery and inspection went through the same recorder, so the two tables are joined before
    // the calls are compared.
    const auto& inspection = testing::inspectionCallTable();
    table.insert(table.end(), inspection.begin(), inspection.end());
    std::set<std::string> used;
    // Checking the calls that were made does not show that a particular one took place. The kinds
    // collected in `used` let the loop require each of the six by name, including the ping made
    // before mysqladmin lost its execute bits.
    EXPECT_TRUE(testing::callsFollow(recorder.calls(), table, used));
    for (const char* kind : {"pgrep server child", "lsof child executable", "mysqladmin readiness",
                             "mysqld option printing", "launchctl print", "lsof TCP listeners"}) {
        EXPECT_TRUE(used.contains(kind)) << kind;
    }
}

} // namespace
} // namespace fenmarl

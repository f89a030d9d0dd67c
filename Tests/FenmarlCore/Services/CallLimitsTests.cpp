// The time limit and output limit of every external call of Homebrew and service control. Each core
// function runs through its real code path against scripted programs, with a runner that records every
// call; every recorded call must be of a kind in the area's table and carry that kind's figures, and the
// drives of an area must together reach every kind of its table.

#include "FenmarlCore/Services/ServiceController.hpp"

#include "Support/CallRecorder.hpp"
#include "Support/CallTables.hpp"
#include "Support/ErrorMessage.hpp"
#include "Support/PropertyListText.hpp"
#include "Support/ScriptFile.hpp"
#include "Support/ScriptedHomebrew.hpp"
#include "Support/ScriptedLaunchctl.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;
using testing::CallRecorder;
using testing::ExpectedCall;
using testing::messageOf;
using testing::printedJob;
using testing::ScriptedHomebrew;
using testing::ScriptedLaunchctl;
using testing::TemporaryDirectory;
using testing::writeFileCreatingFolders;
using testing::writeScript;

// Makes the missing parent folders before writing, because the kegs below are laid out from
// nothing. The result of writeScript is passed on, so a caller can store it as a program path, as
// SetUp does for pgrep.
std::string script(const std::string& path, const std::string& body) {
    fs::create_directories(fs::path(path).parent_path());
    return writeScript(path, body);
}

// Reduces a table to the names its rows carry. Rows that share a name collapse into one entry, so
// the closing comparison of each test asks for every name to be reached, not for every row.
std::set<std::string> kinds(const std::vector<ExpectedCall>& table) {
    std::set<std::string> names;
    for (const ExpectedCall& row : table) {
        names.insert(row.what);
    }
    return names;
}

// Checks one drive's calls and notes which kinds it reached.
void expectCallsFollow(const CallRecorder& recorder, const std::vector<ExpectedCall>& table,
                       std::set<std::string>& used) {
    // `used` grows across the drives of a test, while the recorder is emptied after each one.
    // Without the clear, a later drive would be judged on earlier calls again and a failure would
    // point at the wrong step.
    EXPECT_TRUE(testing::callsFollow(recorder.calls(), table, used));
    recorder.clear();
}

// Takes the provider's queries one at a time and checks the recorded calls after each. A new query
// of the provider belongs here with its own expectCallsFollow, or its calls go unchecked.
TEST(CallLimits, TheHomebrewCommandLineAndItsQueries) {
    ScriptedHomebrew homebrew;
    homebrew.serveFixture("installed.json", "installed.json");
    homebrew.serveFixture("outdated.json", "outdated.json");
    homebrew.serveFixture("services.json", "services.json");
    // percona-server is unknown, so the combined catalog run fails and every name is asked alone.
    homebrew.serveCatalog({"nginx", "httpd", "php", "mysql", "postgresql", "mariadb", "composer", "php@8.3"});
    const CallRecorder recorder;
    // The provider gets the runner that attach returns, not the scripted Homebrew's own. Calls
    // made through any other runner would not show up in recorder.calls().
    const HomebrewProvider provider(recorder.attach(homebrew.runner()), std::nullopt);
    const Brew brew = homebrew.brew();
    const auto& table = testing::homebrewCallTable();
    std::set<std::string> used;

    const BrewDiscovery discovered = provider.discoverBrews(nullptr);
    EXPECT_EQ(discovered.brews.size(), 1u);
    expectCallsFollow(recorder, table, used);
    // The result must hold something, which shows the query ran through to a parsed answer. A
    // query that gave up early could make fewer calls and still satisfy the table.
    EXPECT_FALSE(provider.installedFormulas(brew).empty());
    expectCallsFollow(recorder, table, used);
    EXPECT_FALSE(provider.outdated(brew).formulae.empty());
    expectCallsFollow(recorder, table, used);
    EXPECT_FALSE(provider.serviceRows(brew).empty());
    expectCallsFollow(recorder, table, used);
    EXPECT_FALSE(provider.available(brew).empty());
    expectCallsFollow(recorder, table, used);
    // The answer is no in this setup, but the question itself still runs a command, and that call
    // has to keep its limits as well.
    EXPECT_FALSE(provider.flags(brew, {"services", "stop"}, "--keep"));
    expectCallsFollow(recorder, table, used);

    // Comparing whole sets makes an unreached kind fail: a row added to the table needs a drive in
    // this test that triggers it.
    EXPECT_EQ(used, kinds(table));
}

// Performs each action on hand-built installations and checks the calls after each one. The mix
// matters more than the single results, since the route to brew or to launchctl depends on the
// action, the startup policy, the state and the registration.
TEST(CallLimits, TheServiceActions) {
    ScriptedHomebrew homebrew;
    const ScriptedLaunchctl launchctl(homebrew.paths());
    // This help text offers --keep, so the login stop among the drives can go through brew. It is
    // replaced after the loop to force the other route, so both texts are needed to reach every
    // kind.
    homebrew.write("help/services-stop.txt", "Usage: brew services stop (--all|--keep) [formula]\n");
    const CallRecorder recorder;
    const ServiceController controller{HomebrewProvider(recorder.attach(homebrew.runner()), std::nullopt)};
    // The path names nginx only. Rows that pass `registered` as true must therefore be nginx rows;
    // the PostgreSQL row passes false.
    const std::string registration = homebrew.paths().root + "/Library/LaunchAgents/homebrew.mxcl.nginx.plist";
    const auto& table = testing::actionCallTable();
    std::set<std::string> used;

    // Builds an installation with just the fields these drives vary, plus both capability flags
    // set to true. Any formula other than "nginx" becomes a PostgreSQL component, so a row for a
    // third program needs this mapping extended first.
    auto item = [&](const std::string& formula, StartupPolicy policy, ServiceState state, bool registered) {
        Installation installation;
        installation.component = formula == "nginx" ? Component::nginx : Component::postgresql;
        installation.formula = formula;
        installation.brew = homebrew.brew();
        Service service;
        service.label = "homebrew.mxcl." + formula;
        service.state = state;
        service.policy = policy;
        // A manual service has no registration here, so the optional stays empty instead of
        // holding an empty path.
        service.registration = registered ? std::optional(registration) : std::nullopt;
        service.canControl = true;
        service.canKeepLogin = true;
        installation.service = service;
        return installation;
    };
    struct Drive {
        ServiceAction action;
        Installation item;
    };
    // Start appears four times because its route varies: two rows have no registration, and the
    // two registered login rows differ only in being failed or stopped. Restart appears once with
    // a login registration and once without. Dropping a row can leave a kind of the table
    // unreached and fail the last comparison.
    const std::vector<Drive> drives = {
        {ServiceAction::start, item("postgresql@16", StartupPolicy::manual, ServiceState::stopped, false)},
        {ServiceAction::start, item("nginx", StartupPolicy::manual, ServiceState::stopped, false)},
        {ServiceAction::start, item("nginx", StartupPolicy::login, ServiceState::failed, true)},
        {ServiceAction::start, item("nginx", StartupPolicy::login, ServiceState::stopped, true)},
        {ServiceAction::restart, item("nginx", StartupPolicy::login, ServiceState::running, true)},
        {ServiceAction::restart, item("nginx", StartupPolicy::manual, ServiceState::running, false)},
        {ServiceAction::stop, item("nginx", StartupPolicy::login, ServiceState::running, true)},
        {ServiceAction::enableLogin, item("nginx", StartupPolicy::manual, ServiceState::stopped, false)},
    };
    for (const Drive& drive : drives) {
        // Names the formula and action in a failure, since all rows share the same expectations.
        // The two registered nginx starts give the same text, so their order in the table tells
        // them apart.
        SCOPED_TRACE(drive.item.formula + " " + rawValue(drive.action));
        // messageOf turns a thrown error into text, so a failing action is reported with its
        // message and the loop goes on to the remaining rows.
        EXPECT_EQ(messageOf([&] { controller.perform(drive.action, drive.item, nullptr); }), "(no error)");
        expectCallsFollow(recorder, table, used);
    }
    // Without --keep in the help, a login stop leaves launchd directly.
    homebrew.write("help/services-stop.txt", "Usage: brew services stop (--all) [formula]\n");
    EXPECT_EQ(messageOf([&] {
                  controller.perform(ServiceAction::stop,
                                     item("nginx", StartupPolicy::login, ServiceState::running, true), nullptr);
              }),
              "(no error)");
    expectCallsFollow(recorder, table, used);
    EXPECT_EQ(launchctl.calls().size(), 4u) << "kickstart, bootstrap, kickstart -k, bootout";

    EXPECT_EQ(used, kinds(table));
}

// A Homebrew laid out on disk with scripted nginx, php, php-fpm, mysqld, mysqladmin and pgrep, and a
// scripted launchctl.
class InspectionCalls : public ::testing::Test {
protected:
    // Lays out three kegs with their opt links. The scripts answer by fixed text, so no real
    // server is started and the expected endpoints can be read off the strings below.
    void SetUp() override {
        // Prints the same process number whatever it is asked. That is enough to carry the child
        // search past pgrep and on to looking at what the process runs.
        paths.pgrep = script(root / "bin/pgrep", "echo 4242\n");
        fs::create_directories(home);
        // The opt folder has to exist before the links are made, as create_symlink does not create
        // parent folders.
        fs::create_directories(prefix + "/opt");

        // With -V the build paths go to standard error, and arguments ending in "-T -q" print the
        // configuration dump. Other arguments match no arm, so the script ends with status 0 and
        // no output.
        script(prefix + "/Cellar/nginx/1.27.5/bin/nginx", "case \"$*\" in\n"
                                                          "-V) echo 'configure arguments: --prefix=" +
                                                              prefix + " --conf-path=" + nginxConfiguration +
                                                              "' >&2 ;;\n"
                                                              "*'-T -q') printf '# configuration file %s:\\nevents "
                                                              "{}\\nhttp { server { listen 127.0.0.1:8080; } }\\n' '" +
                                                              nginxConfiguration +
                                                              "' ;;\n"
                                                              "esac\n");
        // A relative target is resolved from the folder of the link: opt/nginx leads to
        // opt/../Cellar/nginx/1.27.5, which stays inside the temporary prefix.
        fs::create_symlink("../Cellar/nginx/1.27.5", prefix + "/opt/nginx");
        writeFileCreatingFolders(nginxConfiguration, "events {}\nhttp { server { listen 127.0.0.1:8080; } }\n");

        script(prefix + "/Cellar/php/8.3.14/bin/php", "echo 'Loaded Configuration File: (none)'\n");
        script(prefix + "/Cellar/php/8.3.14/sbin/php-fpm", "echo 'NOTICE: listen = 127.0.0.1:9000' >&2\n");
        fs::create_symlink("../Cellar/php/8.3.14", prefix + "/opt/php");
        writeFileCreatingFolders(prefix + "/etc/php/8.3/php-fpm.conf", "[global]\n");

        // The first arm needs --print-defaults as the last argument and yields port 3306, later
        // seen as "Configured TCP 3306". Everything else gets the search list, so the order of the
        // arms matters.
        script(prefix + "/Cellar/mysql/9.3.0/bin/mysqld",
               "case \"$*\" in\n"
               "*--print-defaults) echo '--port=3306' ;;\n"
               "*) printf 'Default options are read from the following files in the given order:\\n/etc/my.cnf\\n' ;;\n"
               "esac\n");
        // Status 0 stands for an answered ping, which is what makes the MySQL readiness come out
        // as ready without a listener.
        script(prefix + "/Cellar/mysql/9.3.0/bin/mysqladmin", "exit 0\n");
        fs::create_symlink("../Cellar/mysql/9.3.0", prefix + "/opt/mysql");
    }

    // Both executables are named through the opt link and not through the versioned Cellar folder,
    // so the link made in SetUp must exist for them to run.
    Installation installation(Component component, const std::string& formula, const std::string& version,
                              const std::string& executable, const std::string& serviceExecutable) const {
        Installation item;
        item.component = component;
        item.formula = formula;
        item.providerID = prefix;
        item.providerName = "Homebrew";
        item.architecture = "arm64";
        item.version = version;
        item.versions = {version};
        item.executable = prefix + "/opt/" + formula + "/" + executable;
        item.serviceExecutable = prefix + "/opt/" + formula + "/" + serviceExecutable;
        item.stableRoot = prefix + "/opt/" + formula;
        item.brew = brew;
        return item;
    }

    static Service running(const std::string& label, const std::vector<std::string>& arguments) {
        Service service;
        service.label = label;
        service.state = ServiceState::running;
        service.policy = StartupPolicy::login;
        // The test's own process number belongs to a live process for the whole test, so lookups
        // by number have something real to inspect.
        service.pid = ::getpid();
        service.args = arguments;
        service.canControl = true;
        return service;
    }

    // Members are initialised in the order they are declared, and each of these builds on earlier
    // ones: root gives paths, paths gives prefix, and prefix gives the nginx configuration and
    // brew. Reordering them would read members before they are constructed.
    TemporaryDirectory root;
    PlatformPaths paths = PlatformPaths::linux(root.path());
    std::string home = root / "home";
    std::string prefix = paths.homebrewCandidates.front().prefix;
    std::string nginxConfiguration = prefix + "/etc/nginx/nginx.conf";
    Brew brew{prefix + "/bin/brew", prefix, "arm64"};
    ScriptedLaunchctl launchctl{paths};
    CallRecorder recorder;
};

TEST_F(InspectionCalls, EveryProbeOfAnInstallation) {
    // The controller is made in the test body because SetUp replaces paths.pgrep first. Built as a
    // fixture member from `paths`, it would be created before that change.
    const ServiceController controller{HomebrewProvider(recorder.attach(CommandRunner(home, paths)), std::nullopt)};
    const auto& table = testing::inspectionCallTable();
    std::set<std::string> used;

    // A PHP installation inspected whole (php --ini, the launchd query), its PHP-FPM context and the
    // listeners of a process.
    Installation php = installation(Component::php, "php", "8.3.14", "bin/php", "sbin/php-fpm");
    const std::string fpm = *php.serviceExecutable;
    // The same job is answered in the system domain and in the user's own, so the inspection finds
    // it whichever domain it asks about.
    for (const bool system : {false, true}) {
        const std::string domain = system ? "system" : ScriptedLaunchctl::guiDomain();
        launchctl.answer(domain, "homebrew.mxcl.php",
                         printedJob({.target = domain + "/homebrew.mxcl.php",
                                     .program = fpm,
                                     .arguments = {fpm, "--nodaemonize"},
                                     .pid = std::to_string(::getpid()),
                                     .state = "running"}));
    }
    Formula formula;
    formula.name = "php";
    formula.tap = "homebrew/core";
    formula.service = FormulaService{.run = std::vector<std::string>{fpm, "--nodaemonize"}};
    const Installation inspected = controller.inspect(php, formula, std::nullopt, {brew}, false, nullptr);
    // An inspection without a service would have skipped the launchd part, so the test stops here
    // instead of checking an incomplete set of calls.
    ASSERT_TRUE(inspected.service);
    expectCallsFollow(recorder, table, used);
    // inspect returned a separate installation and `php` still has no service. One is set by hand
    // so that fpmContext sees a running PHP-FPM with known arguments.
    php.service = running("homebrew.mxcl.php", {fpm, "--nodaemonize"});
    EXPECT_EQ(controller.fpmContext(php).endpoint, "127.0.0.1:9000");
    expectCallsFollow(recorder, table, used);
    // The result is dropped on purpose: what this process listens on is not fixed, and only the
    // call's limits are under test.
    controller.endpoints(::getpid());
    expectCallsFollow(recorder, table, used);

    // Nginx: its build paths, the listener audit of the guard, the HTTP probe and the reload.
    Installation nginx = installation(Component::nginx, "nginx", "1.27.5", "bin/nginx", "bin/nginx");
    nginx.service = running("homebrew.mxcl.nginx", {*nginx.serviceExecutable, "-g", "daemon off;"});
    EXPECT_EQ(messageOf([&] { controller.checkWebBindings(ServiceAction::start, nginx, false); }), "(no error)");
    expectCallsFollow(recorder, table, used);
    // readiness writes its verdict into the installation it is given, which is why `nginx` is not
    // const and its state is read afterwards.
    controller.readiness(nginx, {"127.0.0.1:1"});
    EXPECT_EQ(nginx.service->state, ServiceState::unhealthy) << "nothing answers on port 1";
    expectCallsFollow(recorder, table, used);
    EXPECT_EQ(messageOf([&] { controller.reloadNginx(nginx); }), "(no error)");
    expectCallsFollow(recorder, table, used);

    // MySQL: the server's options, its child and its ping.
    Installation mysql = installation(Component::mysql, "mysql", "9.3.0", "bin/mysql", "bin/mysqld");
    controller.mysqlConfiguration(mysql);
    EXPECT_EQ(mysql.endpoint, "Configured TCP 3306");
    expectCallsFollow(recorder, table, used);
    // The scripted pgrep offers 4242 as a child, but that process is not found running this
    // mysqld, so the search ends without a result after making its calls.
    EXPECT_EQ(controller.mysqlChild(::getpid(), *mysql.serviceExecutable), std::nullopt);
    expectCallsFollow(recorder, table, used);
    mysql.service = running("homebrew.mxcl.mysql", {*mysql.serviceExecutable});
    controller.readiness(mysql, {"127.0.0.1:3306"});
    EXPECT_EQ(mysql.service->state, ServiceState::ready);
    expectCallsFollow(recorder, table, used);

    EXPECT_EQ(used, kinds(table));
}

} // namespace
} // namespace fenmarl

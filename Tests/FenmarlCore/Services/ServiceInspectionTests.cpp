// Service inspection from seeded registrations (property lists in a temporary platform root) and seeded
// launchd answers (a scripted launchctl), for a Homebrew nginx whose keg is laid out on disk.

#include "FenmarlCore/Services/ServiceController.hpp"

#include "Support/PropertyListText.hpp"
#include "Support/ScriptFile.hpp"
#include "Support/ScriptedLaunchctl.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;
namespace plist = testing::plist;
using testing::printedJob;
using testing::ScriptedLaunchctl;
using testing::TemporaryDirectory;
using testing::writeFileCreatingFolders;
using testing::writeScript;

// Larger than any process id this host hands out, so no listener lookup can find a process behind it.
constexpr int absentPid = 99'999'999;
// These are the two standard labels for a formula named nginx. "homebrew.mxcl.nginx" sorts before
// "sh.brew.nginx", and the expected call and report lists below count on that order whenever no
// Homebrew row names a label of its own.
const std::string nginxLabel = "homebrew.mxcl.nginx";
const std::string brewLabel = "sh.brew.nginx";

// The enumerators stand in search order: system daemons, system agents, then the user's agents.
// The progress test walks them in this order to build its expected reports, so its list and this
// one have to agree.
enum class Folder { daemons, agents, user };

// A shell script at `path`, its folders created.
std::string script(const std::string& path, const std::string& body) {
    // create_directories accepts folders that already exist, so several scripts can share one bin
    // folder. The PHP test relies on this when it puts php beside the nginx that SetUp has already
    // written into the keg.
    fs::create_directories(fs::path(path).parent_path());
    return writeScript(path, body);
}

// Each test runs on a new instance of this fixture, and so on its own temporary root. Tests seed
// property lists with registerJob and launchd answers with loaded, then call inspect. What one
// inspection leaves behind, such as the recorded launchctl calls, stays until the test ends.
class ServiceInspection : public ::testing::Test {
protected:
    // Both Homebrew prefixes get an nginx, each reached through an opt link. The second one is not
    // decoration: the rows about another Homebrew's nginx need a rival executable that really
    // exists on disk, and it is present in every test of this fixture.
    void SetUp() override {
        // A keg whose nginx answers nothing, so the Nginx context adds nothing and stays out of the way.
        script(keg + "/bin/nginx", "exit 1\n");
        fs::create_directories(prefix + "/opt");
        // The link target is read relative to the folder that holds the link. From prefix/opt,
        // "../Cellar/nginx/1.27.5" leads to prefix/Cellar/nginx/1.27.5, the same folder as keg,
        // and this is what makes the path in executable resolve to the script written above.
        fs::create_symlink("../Cellar/nginx/1.27.5", prefix + "/opt/nginx");
        script(otherPrefix + "/Cellar/nginx/1.26.0/bin/nginx", "exit 1\n");
        fs::create_directories(otherPrefix + "/opt");
        fs::create_symlink("../Cellar/nginx/1.26.0", otherPrefix + "/opt/nginx");
    }

    // The baseline that qualifies for inspection. Tests copy it and spoil one or two fields, so a
    // changed result can be traced to those fields. Both executables name the path through the opt
    // link and not the keg, matching the first entry of ownRun; a keg path here would differ from
    // it as text.
    Installation nginx() const {
        Installation installation;
        installation.component = Component::nginx;
        installation.formula = "nginx";
        installation.providerID = prefix;
        installation.providerName = "Homebrew";
        installation.architecture = "arm64";
        installation.version = "1.27.5";
        installation.versions = {"1.27.5"};
        installation.executable = executable;
        installation.serviceExecutable = executable;
        installation.stableRoot = prefix + "/opt/nginx";
        installation.brew = brew;
        return installation;
    }

    // Tap and run list are both conditions for control: the tests below replace one at a time and
    // expect canControl to turn false. The run list equals ownRun, so by default the formula
    // starts exactly the installation's own executable.
    Formula formula() const {
        Formula formula;
        formula.name = "nginx";
        formula.tap = "homebrew/core";
        formula.service = FormulaService{.run = ownRun};
        return formula;
    }

    // The user case leaves the switch and falls to the last return, so the function returns a
    // value on every path while the switch still names each enumerator.
    std::string folder(Folder kind) const {
        switch (kind) {
        case Folder::daemons:
            return paths.systemLaunchDaemons;
        case Folder::agents:
            return paths.systemLaunchAgents;
        case Folder::user:
            break;
        }
        return paths.userLaunchAgents(home);
    }

    // Writes <folder>/<label>.plist and returns its path.
    std::string registerJob(Folder kind, const std::string& label, const std::vector<std::string>& arguments,
                            const std::string& entries = "",
                            const std::optional<std::string>& key = std::nullopt) const {
        // The label always names the file, while key, when given, replaces only the label written
        // inside it. That lets a test make the two disagree, as the one with a line break in the
        // inner label does.
        return writeFileCreatingFolders(folder(kind) + "/" + label + ".plist",
                                        plist::registration(key.value_or(label), arguments, entries));
    }

    // The user's domain comes from the scripted launchctl instead of being spelled out, so that
    // seeded answers and expected calls use the same text.
    std::string domain(bool system) const { return system ? "system" : ScriptedLaunchctl::guiDomain(); }

    // launchd prints the job as loaded from `path`, running `program`.
    void loaded(bool system, const std::string& label, const std::optional<std::string>& program,
                const std::optional<int>& pid, const std::optional<std::string>& exit = "(never exited)",
                const std::optional<std::string>& path = std::nullopt) const {
        // The printed arguments are ownRun whatever program says, so a row that passes another
        // program differs from a good one in the program line alone. No property list is written
        // here: a job seeded only through this call is known to launchd but has no file in the
        // searched folders, which is why such rows expect the manual policy.
        launchctl.answer(domain(system), label,
                         printedJob({.target = domain(system) + "/" + label,
                                     .path = path,
                                     .program = program,
                                     .arguments = ownRun,
                                     .pid = pid ? std::optional(std::to_string(*pid)) : std::nullopt,
                                     .lastExitCode = exit}));
    }

    // An empty brace for rows gives an unset optional, meaning no answer from Homebrew, which is
    // not the same as an empty list of services. The formula has three forms: absent when
    // useFormula is false, the given metadata, or the default from formula().
    Installation inspect(const Installation& installation, const std::optional<std::vector<BrewService>>& rows = {},
                         const std::optional<Formula>& metadata = std::nullopt, bool useFormula = true,
                         const DiscoveryProgress& progress = nullptr) const {
        // Both Homebrews are passed every time, so the controller can see that the other prefix
        // has nginx as well. The false is the flag for an explicit request; the PostgreSQL test
        // calls the controller directly in order to set it to true.
        return controller.inspect(installation, useFormula ? std::optional(metadata.value_or(formula())) : std::nullopt,
                                  rows, {brew, otherBrew}, false, progress);
    }

    // Members are initialised in the order they are declared, and each one below builds on earlier
    // ones: paths needs root, controller needs home and paths, executable needs prefix, ownRun
    // needs executable. Moving a line above what it uses would read a member that has not been
    // constructed yet.
    TemporaryDirectory root;
    PlatformPaths paths = PlatformPaths::linux(root.path());
    std::string home = root / "home";
    ServiceController controller{HomebrewProvider(CommandRunner(home, paths), std::nullopt)};
    // Built from the same paths as the controller's runner, so the launchctl that the controller
    // starts is the scripted one in this temporary root.
    ScriptedLaunchctl launchctl{paths};
    // The first and the last candidate serve as two separate Homebrews, the first paired with
    // arm64 and the last with x86_64. The tests about foreign executables need these two prefixes
    // to differ.
    std::string prefix = paths.homebrewCandidates.front().prefix;
    std::string otherPrefix = paths.homebrewCandidates.back().prefix;
    Brew brew{prefix + "/bin/brew", prefix, "arm64"};
    Brew otherBrew{otherPrefix + "/bin/brew", otherPrefix, "x86_64"};
    std::string keg = prefix + "/Cellar/nginx/1.27.5";
    std::string executable = prefix + "/opt/nginx/bin/nginx";
    std::string otherExecutable = otherPrefix + "/opt/nginx/bin/nginx";
    std::vector<std::string> ownRun{executable, "-g", "daemon off;"};
    std::vector<std::string> foreignRun{otherExecutable, "-g", "daemon off;"};
};

// One row of the decision table. The number that opens a name is the rule the row exercises, and
// several rows may share a number. The seed runs inside the loop, after the folders have been
// cleared, and not when the table is built.
struct TableCase {
    std::string name;
    std::function<void()> seed;
    std::optional<std::vector<BrewService>> rows;
    ServiceState state;
    StartupPolicy policy;
    std::string detail;
    std::optional<int> pid;
    bool canControl;
};

// The rules overlap and the lowest number wins, so a row also shows what its rule overrides. A
// lone user's agent is rule 10, stopped, but the same file with a failing launchctl call beside it
// is rule 8, unverified. Reordering the rules in the controller would show up here as a wrong
// sentence.
TEST_F(ServiceInspection, DecidesStatePolicySentenceAndPidByTheFirstFittingRow) {
    const std::string ambiguous = "A registration exists with ambiguous or different executable ownership.";
    const std::string administered =
        "A system or administrator registration is present. Management requires the future signed helper.";
    const std::string failed = "Provider or launchd reported a failed service. Review configuration and logs.";
    const std::string unverified = "The launchd registration could not be verified.";
    const std::string noListener = " A listener owned by that process has not been verified.";
    // Fills in the name so that a row states only the fields it is about. The result is wrapped in
    // an optional because a set list means that Homebrew answered, while the empty brace of the
    // other rows means it did not.
    auto row = [](BrewService service) {
        service.name = "nginx";
        return std::optional(std::vector<BrewService>{std::move(service)});
    };
    using S = ServiceState;
    using P = StartupPolicy;
    const std::vector<TableCase> cases = {
        {"1: one label in the system agents and the user's agents",
         [&] {
             // The conflict is visible from the files alone, as launchd has no answer for either.
             // The policy is boot although a user's agent exists too, because the registration in
             // the system folder takes precedence.
             registerJob(Folder::agents, nginxLabel, ownRun);
             registerJob(Folder::user, nginxLabel, ownRun);
         },
         {},
         S::unknown,
         P::boot,
         ambiguous,
         std::nullopt,
         false},
        {"1: the job answers in both domains and keeps its pid",
         [&] {
             // The same conflict with no files at all: launchd answers for one label in both
             // domains. Ownership stays undecided and control is refused, yet the process id is
             // still reported.
             loaded(false, nginxLabel, executable, absentPid);
             loaded(true, nginxLabel, executable, absentPid);
         },
         {},
         S::unknown,
         P::boot,
         ambiguous,
         absentPid,
         false},
        {"2: a system daemon that launchd runs",
         [&] {
             // A system file and a system answer for one label describe the same job, so they do
             // not count as the two registrations of rule 1. The state can therefore be told as
             // running, but control stays off because the job belongs to the administrator.
             registerJob(Folder::daemons, nginxLabel, ownRun);
             loaded(true, nginxLabel, executable, absentPid);
         },
         {},
         S::running,
         P::boot,
         administered,
         absentPid,
         false},
        {"3: a system daemon that is not loaded",
         [&] { registerJob(Folder::daemons, nginxLabel, ownRun); },
         {},
         S::unknown,
         P::boot,
         administered,
         std::nullopt,
         false},
        {"4: a user agent of another Homebrew's nginx",
         [&] { registerJob(Folder::user, nginxLabel, foreignRun); },
         {},
         S::unknown,
         P::unknown,
         ambiguous,
         std::nullopt,
         false},
        {"4: launchd runs another program",
         [&] { loaded(false, nginxLabel, "/usr/sbin/nginx", absentPid); },
         {},
         S::unknown,
         P::manual,
         ambiguous,
         std::nullopt,
         false},
        {"4: two labels loaded in the user's domain",
         [&] {
             // Each of these jobs runs the installation's own executable, and neither would be
             // ambiguous alone. Two active labels for one tool leave open which of them to act on,
             // so the state is unknown.
             loaded(false, nginxLabel, executable, absentPid);
             loaded(false, brewLabel, executable, absentPid);
         },
         {},
         S::unknown,
         P::manual,
         ambiguous,
         absentPid,
         false},
        {"4: printed without a program while another Homebrew has nginx",
         [&] {
             // The printed job has no program, only the path of a file that names this
             // installation's executable. With a second nginx in the other prefix that does not
             // settle ownership. The policy is still login, since it follows from the file.
             const std::string file = registerJob(Folder::user, nginxLabel, ownRun);
             loaded(false, nginxLabel, std::nullopt, absentPid, "(never exited)", file);
         },
         {},
         S::unknown,
         P::login,
         ambiguous,
         absentPid,
         false},
        {"5: the user's agent runs",
         [&] {
             // The process id appears in the sentence without digit separators, as 99999999. No
             // process has that id, so no listener can be tied to it and the sentence ends with
             // the remark about the unverified listener.
             registerJob(Folder::user, nginxLabel, ownRun);
             loaded(false, nginxLabel, executable, absentPid);
         },
         {},
         S::running,
         P::login,
         "launchd reports process 99999999." + noListener,
         absentPid,
         true},
        {"6: Homebrew reports an error", [] {}, row({.status = "error"}), S::failed, P::manual, failed, std::nullopt,
         true},
        {"7: the loaded job last exited with 78",
         [&] { loaded(false, nginxLabel, executable, std::nullopt, "78"); },
         {},
         S::failed,
         P::manual,
         failed,
         std::nullopt,
         true},
        {"7: the user's agent last exited with 1",
         [&] {
             // Registered and loaded under the second standard label, which shows that it is
             // judged like the first. The file turns the policy into login, while the row before
             // it, with no file, expects manual for the same failed state.
             registerJob(Folder::user, brewLabel, ownRun);
             loaded(false, brewLabel, executable, std::nullopt, "1");
         },
         {},
         S::failed,
         P::login,
         failed,
         std::nullopt,
         true},
        {"8: launchctl fails for another reason",
         [&] { launchctl.answer(domain(false), nginxLabel, "", 5, "Operation not permitted\n"); },
         {},
         S::unknown,
         P::unknown,
         unverified,
         std::nullopt,
         false},
        {"8: Homebrew says running, launchd knows no label", [] {}, row({.running = true}), S::unknown, P::manual,
         unverified, std::nullopt, false},
        {"8: Homebrew says loaded, launchd knows no label", [] {}, row({.loaded = true}), S::unknown, P::manual,
         unverified, std::nullopt, false},
        {"8: the user's agent while launchd cannot be asked",
         [&] {
             // One failing call, in the system domain, is enough to make the whole answer
             // unverified, even though the user's domain simply has no such job. The policy
             // remains login because the file is readable; with neither a file nor a usable
             // answer, as in the first row of this rule, it is unknown.
             registerJob(Folder::user, nginxLabel, ownRun);
             launchctl.answer(domain(true), nginxLabel, "", 1);
         },
         {},
         S::unknown,
         P::login,
         unverified,
         std::nullopt,
         false},
        {"9: loaded and never run",
         [&] { loaded(false, nginxLabel, executable, std::nullopt); },
         {},
         S::starting,
         P::manual,
         "Registration loaded. No process ID is available yet.",
         std::nullopt,
         true},
        {"9: loaded without an exit line",
         [&] { loaded(false, nginxLabel, executable, std::nullopt, std::nullopt); },
         {},
         S::starting,
         P::manual,
         "Registration loaded. No process ID is available yet.",
         std::nullopt,
         true},
        {"10: only the user's agent",
         [&] { registerJob(Folder::user, nginxLabel, ownRun); },
         {},
         S::stopped,
         P::login,
         "Stopped for this session. Login registration remains.",
         std::nullopt,
         true},
        {"11: nothing registered, nothing loaded",
         [] {},
         {},
         S::stopped,
         P::manual,
         "No active user registration was found.",
         std::nullopt,
         true},
        {"11: a quiet Homebrew row", [] {}, row({.running = false, .loaded = false, .status = "none"}), S::stopped,
         P::manual, "No active user registration was found.", std::nullopt, true},
    };
    // The rows share one fixture, so every pass has to begin by removing what the previous row
    // seeded.
    for (const TableCase& c : cases) {
        // These three folders hold the system registrations, the user's registrations and the
        // seeded launchctl answers. Leaving one out would let a file or answer from one row decide
        // the next. remove_all does nothing for a path that does not exist, which covers the first
        // pass.
        fs::remove_all(root / "Library");
        fs::remove_all(home + "/Library");
        fs::remove_all(root / "launchctl-answers");
        c.seed();
        const Installation inspected = inspect(nginx(), c.rows);
        // This has to be an ASSERT, since the next line dereferences the optional. A failure here
        // ends the test and skips the remaining rows, whereas the EXPECT lines below let the
        // others run.
        ASSERT_TRUE(inspected.service) << c.name;
        const Service& service = *inspected.service;
        EXPECT_EQ(service.state, c.state) << c.name;
        EXPECT_EQ(service.policy, c.policy) << c.name;
        EXPECT_EQ(service.detail, c.detail) << c.name;
        EXPECT_EQ(service.pid, c.pid) << c.name;
        EXPECT_EQ(service.canControl, c.canControl) << c.name;
    }
}

// Each installation that falls outside must come back equal to what went in, with no progress
// report and no launchctl call. A missing formula alone does not close the gate, because nginx
// without one still gets a service in the control test; the mariadb case changes the component as
// well.
TEST_F(ServiceInspection, LeavesToolsOutsideTheGateAsTheyCameAndAsksNoOne) {
    // A registration that a search for mariadb could find, so that the unchanged result below
    // shows that nobody looked and not merely that nothing was there.
    registerJob(Folder::user, "homebrew.mxcl.mariadb", {"/bin/mariadbd"});
    Installation outside = nginx();
    outside.brew.reset();
    // Log paths are rebuilt during a real inspection, where a stale one disappears, so keeping
    // this value shows that the record was passed through untouched.
    outside.logPaths = {"/kept.log"};
    int reports = 0;
    const DiscoveryProgress count = [&](const DiscoveryActivity&) { ++reports; };
    EXPECT_EQ(inspect(outside, {}, std::nullopt, true, count), outside);

    Installation mariadb = nginx();
    mariadb.component = Component::mariadb;
    mariadb.formula = "mariadb";
    EXPECT_EQ(inspect(mariadb, {}, std::nullopt, false, count), mariadb);

    Installation noServiceExecutable = nginx();
    noServiceExecutable.serviceExecutable.reset();
    EXPECT_EQ(inspect(noServiceExecutable, {}, std::nullopt, true, count), noServiceExecutable);

    Installation postgres = nginx();
    postgres.component = Component::postgresql;
    postgres.formula = "postgresql@16";
    EXPECT_EQ(controller.inspect(postgres, std::nullopt, std::nullopt, {}, false, count), postgres);
    // Both checks must come before the explicit start below, which does search the folders and ask
    // launchctl and would change the two counts.
    EXPECT_EQ(reports, 0);
    EXPECT_TRUE(launchctl.calls().empty());

    // The PostgreSQL start asks for it explicitly.
    const Installation started = controller.inspect(postgres, std::nullopt, std::nullopt, {}, true, count);
    ASSERT_TRUE(started.service);
    EXPECT_EQ(started.service->label, "homebrew.mxcl.postgresql@16");
    EXPECT_EQ(started.service->state, ServiceState::stopped);
    EXPECT_FALSE(started.service->canControl) << "no formula";
    // Two standard labels, each asked in the user's domain and in the system domain, make 2 x 2 =
    // 4 calls.
    EXPECT_EQ(launchctl.calls().size(), 4u);
}

// The whole sequence is compared, not just its contents. One opening report, two for each of 3
// folders x 2 labels, and one closing report make 1 + 12 + 1 = 14 entries.
TEST_F(ServiceInspection, ReportsTheExecutableFirstAndLastAndEveryProbedFileBetween) {
    std::mutex lock;
    std::vector<DiscoveryActivity> reports;
    inspect(nginx(), {}, std::nullopt, true, [&](const DiscoveryActivity& activity) {
        // The lock keeps the vector intact should reports arrive from more than one thread. It
        // does not put them in order; that order is what the final comparison demands.
        const std::lock_guard guard(lock);
        reports.push_back(activity);
    });
    using State = DiscoveryActivity::State;
    std::vector<DiscoveryActivity> expected{{{DiscoveryCheck::services, executable}, State::checking}};
    for (const Folder kind : {Folder::daemons, Folder::agents, Folder::user}) {
        for (const std::string& label : {nginxLabel, brewLabel}) {
            // No property list is written in this test, so a file is reported as checking and then
            // checked even when it does not exist.
            const DiscoveryActivity::ID id{DiscoveryCheck::services, folder(kind) + "/" + label + ".plist"};
            expected.push_back({id, State::checking});
            expected.push_back({id, State::checked});
        }
    }
    expected.push_back({{DiscoveryCheck::services, executable}, State::checked});
    EXPECT_EQ(reports, expected);
}

// Three inspections in turn, each with a stronger source for the record: the formula alone, a
// formula whose run list is foreign, and then a user's registration that overrides the formula.
TEST_F(ServiceInspection, FillsTheRecordFromTheEffectiveRegistrationThenLaunchdThenTheFormula) {
    // Nothing anywhere: the first query label, the formula's own run list, its folder and logs.
    Formula metadata = formula();
    metadata.service->working_dir = prefix;
    // This is the same path that the Homebrew row below reports, and the expected list holds it
    // once, so paths from the two sources are merged without duplicates.
    metadata.service->log_path = prefix + "/var/log/nginx/out.log";
    metadata.service->error_log_path = prefix + "/var/log/nginx/err.log";
    Installation incoming = nginx();
    incoming.logPaths = {"/stale/from/before.log"};
    Installation inspected =
        inspect(incoming,
                std::vector<BrewService>{
                    {.name = "nginx", .service_name = brewLabel, .log_path = prefix + "/var/log/nginx/out.log"}},
                metadata);
    // The row's own name moves to the front although it sorts second among the candidates. With
    // nothing registered or loaded, the first label asked becomes the label of the record.
    EXPECT_EQ(inspected.service->label, brewLabel) << "Homebrew's own name is asked first";
    EXPECT_EQ(inspected.service->registration, std::nullopt);
    EXPECT_EQ(inspected.service->args, ownRun);
    EXPECT_EQ(inspected.service->workingDirectory, prefix);
    EXPECT_FALSE(inspected.service->customEnvironment);
    EXPECT_FALSE(inspected.service->canKeepLogin);
    // The stale path is gone and the rest is in text order, with err.log before out.log.
    EXPECT_EQ(inspected.logPaths,
              (std::vector<std::string>{prefix + "/var/log/nginx/err.log", prefix + "/var/log/nginx/out.log"}));
    // Each label is asked in the user's domain and then in the system domain before the next label
    // is tried. The recorded calls add up over the whole test, so this comparison has to stand
    // before the second inspection.
    EXPECT_EQ(launchctl.calls(),
              (std::vector<std::string>{"print " + domain(false) + "/" + brewLabel, "print system/" + brewLabel,
                                        "print " + domain(false) + "/" + nginxLabel, "print system/" + nginxLabel}));

    // A run list that is not the installation's own is not offered as its arguments, nor for control.
    metadata.service->run = foreignRun;
    inspected = inspect(nginx(), {}, metadata);
    EXPECT_EQ(inspected.service->label, nginxLabel);
    EXPECT_TRUE(inspected.service->args.empty());
    EXPECT_FALSE(inspected.service->canControl);

    // The user's registration decides arguments, folder, environment and logs.
    const std::string file = registerJob(Folder::user, nginxLabel, {executable, "-c", "/etc/x.conf"},
                                         plist::entry("WorkingDirectory", plist::string("/srv")) +
                                             plist::entry("EnvironmentVariables", plist::dictionary({{"A", "b"}})) +
                                             plist::entry("StandardOutPath", plist::string("/logs/z.log")) +
                                             plist::entry("StandardErrorPath", plist::string("/logs/a.log")));
    // The formula still lists ownRun, yet the arguments come from the file. Arguments and
    // environment of the user's own choosing do not cost control here, because the executable is
    // still the installation's own.
    inspected = inspect(nginx(), {}, formula());
    EXPECT_EQ(inspected.service->registration, file);
    EXPECT_EQ(inspected.service->args, (std::vector<std::string>{executable, "-c", "/etc/x.conf"}));
    EXPECT_EQ(inspected.service->workingDirectory, "/srv");
    EXPECT_TRUE(inspected.service->customEnvironment);
    EXPECT_TRUE(inspected.service->canControl);
    // With a user's registration in place there is a login start to keep; the first inspection,
    // with no registration, expects false for the same field.
    EXPECT_TRUE(inspected.service->canKeepLogin);
    // Text order again: the file names z.log first, for standard output, but a.log leads the list.
    EXPECT_EQ(inspected.logPaths, (std::vector<std::string>{"/logs/a.log", "/logs/z.log"}));
}

// launchctl prints arguments as plain text: arguments that read like a pid line, a closing brace or a
// clean exit are still arguments, and the job that is not running stays a job that failed.
TEST_F(ServiceInspection, ReadsAPrintedJobsPropertiesOnlyFromItsOwnLevel) {
    // Each of the last three would do harm if read as a property. The brace would end the argument
    // block early, "pid = 1" would make the job look alive, and "last exit code = 0" would cancel
    // the real exit code of 1.
    const std::vector<std::string> arguments{executable, "-g", "daemon off;", "}", "pid = 1", "last exit code = 0"};
    const std::string print = printedJob({.target = domain(false) + "/" + nginxLabel,
                                    .program = executable,
                                    .arguments = arguments,
                                    .lastExitCode = "1"});
    launchctl.answer(domain(false), nginxLabel, print);

    const Installation inspected = inspect(nginx());
    ASSERT_TRUE(inspected.service);
    EXPECT_EQ(inspected.service->state, ServiceState::failed);
    EXPECT_EQ(inspected.service->pid, std::nullopt);
    EXPECT_EQ(inspected.service->args, arguments);
}

TEST_F(ServiceInspection, JudgesTheEnvironmentOfAJobKnownOnlyFromLaunchd) {
    // Removes the earlier answers and seeds a single new one, so each call judges exactly one
    // printed job. No property list exists in this test, which leaves the printed text as the only
    // source for the environment.
    auto printed = [&](const std::vector<std::string>& arguments, const std::map<std::string, std::string>& variables) {
        fs::remove_all(root / "launchctl-answers");
        launchctl.answer(domain(false), nginxLabel,
                         printedJob({.target = domain(false) + "/" + nginxLabel,
                                     .program = executable,
                                     .arguments = arguments,
                                     .environment = variables}));
        return inspect(nginx()).service->customEnvironment;
    };
    EXPECT_FALSE(printed(ownRun, {}));
    EXPECT_TRUE(printed(ownRun, {{"NGINX", "1"}}));
    EXPECT_TRUE(printed({"/usr/sbin/nginx"}, {})) << "arguments that are not ours may hide settings";

    // Homebrew's per-formula environment file counts whatever launchd says.
    fs::remove_all(root / "launchctl-answers");
    // This comes last because the file stays in the home folder for the rest of the test and would
    // turn the earlier false result into true. With all answers removed, the flag is set although
    // no job is loaded at all.
    writeFileCreatingFolders(home + "/.homebrew/services/nginx.env", "A=b\n");
    EXPECT_TRUE(inspect(nginx()).service->customEnvironment);
}

TEST_F(ServiceInspection, OffersControlOnlyForANativeCoreFormula) {
    // This registration stays for the whole test, and the first check shows that it permits
    // control. Each later false therefore comes from the one thing that line changes.
    registerJob(Folder::user, nginxLabel, ownRun);
    EXPECT_TRUE(inspect(nginx()).service->canControl);

    Installation intel = nginx();
    intel.brew->architecture = "x86_64";
    EXPECT_FALSE(inspect(intel).service->canControl);
    EXPECT_FALSE(inspect(intel).service->canKeepLogin);

    Formula tapped = formula();
    tapped.tap = "someone/tap";
    EXPECT_FALSE(inspect(nginx(), {}, tapped).service->canControl);
    EXPECT_FALSE(inspect(nginx(), {}, std::nullopt, false).service->canControl);
    // Without a Homebrew row, the formula's run list must be the installation's own.
    Formula foreign = formula();
    foreign.service->run = foreignRun;
    EXPECT_FALSE(inspect(nginx(), {}, foreign).service->canControl);
    // The same foreign run list that was refused just above is accepted once Homebrew lists the
    // service, even though this row carries nothing but the name.
    EXPECT_TRUE(inspect(nginx(), std::vector<BrewService>{{.name = "nginx"}}, foreign).service->canControl);
}

TEST_F(ServiceInspection, NeverHandsOnALabelThatFailsTheRule) {
    // The file's name matches, but the label inside it carries a line break and a second target.
    registerJob(Folder::user, nginxLabel, ownRun, "", "homebrew.mxcl.nginx\nsystem/com.apple.x");
    // Both outside sources of a label are bad: the row's service name ends in a line feed and the
    // file's inner label holds a second line. Neither may reach launchctl, so only the standard
    // labels are left to ask.
    const Installation inspected =
        inspect(nginx(), std::vector<BrewService>{{.name = "nginx", .service_name = "homebrew.mxcl.nginx\n"}});
    EXPECT_EQ(inspected.service->label, nginxLabel);
    EXPECT_EQ(inspected.service->state, ServiceState::stopped);
    // The file still counts as the user's registration, hence login and stopped. Only its inner
    // label is discarded and replaced by a valid one.
    EXPECT_EQ(inspected.service->policy, StartupPolicy::login);
    // Checks every recorded call against the four permitted texts. A label with a line break would
    // show up here as a call that matches none of them.
    for (const std::string& call : launchctl.calls()) {
        EXPECT_TRUE(call == "print " + domain(false) + "/" + nginxLabel || call == "print system/" + nginxLabel ||
                    call == "print " + domain(false) + "/" + brewLabel || call == "print system/" + brewLabel)
            << call;
    }
    EXPECT_EQ(launchctl.calls().size(), 4u);
}

TEST_F(ServiceInspection, ListsPHPConfigurationFilesOnceInTheOrderFound) {
    // The file and the scan folder below are really created, because only paths that exist are
    // taken over from the printed text.
    const std::string ini = writeFileCreatingFolders(prefix + "/etc/php/8.3/php.ini", "");
    const std::string scan = prefix + "/etc/php/8.3/conf.d";
    fs::create_directories(scan);
    // The script answers nothing but --ini and exits with 2 for any other argument, so the
    // expected paths can only come from that one question. Its lines follow the layout of php
    // --ini, including the padding after the colons.
    const std::string php = script(keg + "/bin/php", "[ \"$1\" = --ini ] || exit 2\n"
                                                     "echo 'Configuration File (php.ini) Path: " +
                                                         prefix +
                                                         "/etc/php/8.3'\n"
                                                         "echo 'Loaded Configuration File:         " +
                                                         ini +
                                                         "'\n"
                                                         "echo 'Scan for additional .ini files in: " +
                                                         scan +
                                                         "'\n"
                                                         "echo 'Additional .ini files parsed:      (none)'\n");
    Installation installation = nginx();
    installation.component = Component::php;
    installation.formula = "php";
    installation.executable = php;
    installation.serviceExecutable = php;
    // The scan folder is already known and is printed again by the script. The result keeps it
    // once, in its first position, with the newly found ini file after it.
    installation.configuration = {scan};
    Formula metadata = formula();
    metadata.name = "php";
    metadata.service->run = std::vector<std::string>{php};
    EXPECT_EQ(inspect(installation, {}, metadata).configuration, (std::vector<std::string>{scan, ini}));

    // Outside the gate the files are added and nothing is cleaned up.
    installation.formula = "php@8";
    // The incoming scan folder stays in front and both printed paths are appended in the order of
    // the output, ini first and then scan. That gives three entries with scan listed twice.
    EXPECT_EQ(inspect(installation, {}, metadata).configuration, (std::vector<std::string>{scan, ini, scan}));

    // A value that is not an absolute existing path adds nothing; a failing run adds nothing.
    writeScript(php, "echo 'Loaded Configuration File: (none)'\necho 'Scan for additional .ini files in: conf.d'\n");
    // Cleared so that the result can contain only what the replaced script adds: "(none)" is no
    // path, and "conf.d" is relative.
    installation.configuration.clear();
    EXPECT_TRUE(inspect(installation, {}, metadata).configuration.empty());
    // The printed path is absolute and exists, so it would be accepted from a successful run. Only
    // the exit status of 1 keeps it out.
    writeScript(php, "echo 'Loaded Configuration File: " + ini + "'\nexit 1\n");
    EXPECT_TRUE(inspect(installation, {}, metadata).configuration.empty());
}

} // namespace
} // namespace fenmarl

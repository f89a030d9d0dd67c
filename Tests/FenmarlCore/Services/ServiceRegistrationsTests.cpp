// The label rule, where registrations are looked for, how launchd is asked (through a scripted launchctl
// in a temporary platform root) and how its printed answer reads.

#include "FenmarlCore/Services/ServiceController.hpp"
#include "FenmarlCore/Services/ServiceRegistrations.hpp"

#include "Support/PropertyListText.hpp"
#include "Support/ScriptedLaunchctl.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;
namespace plist = testing::plist;
using testing::PrintedJob;
using testing::printedJob;
using testing::ScriptedLaunchctl;
using testing::TemporaryDirectory;
using testing::writeFileCreatingFolders;

// The rule has to cover the whole text, not a prefix or a single line of it: a label later becomes
// part of a file path and of a launchctl target, where a slash or a line break would change what
// is addressed.
TEST(ServiceLabels, AcceptOnlyWholeLabelsOfTheRuleCharacters) {
    // The first character must be a letter or digit, so "9" passes while a leading dot, hyphen or
    // at sign fails. The last entry passes its length of 21, which is 19 characters, a zero byte
    // and an x. Without the length the string would end at the zero byte and read as a valid
    // label.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"homebrew.mxcl.nginx", true},
        {"sh.brew.nginx", true},
        {"homebrew.mxcl.php@8.3", true},
        {"sh.brew.mysql@8.4", true},
        {"homebrew.mxcl.postgresql@16", true},
        {"org.example.web_server-2", true}, // another prefix: the rule judges only the characters
        {"9", true},
        {"", false},
        {".homebrew.mxcl.nginx", false},
        {"-homebrew.mxcl.nginx", false},
        {"@nginx", false},
        {"homebrew.mxcl.nginx\n", false}, // ICU's $ would match before this line feed
        {"homebrew.mxcl.nginx\r\n", false},
        {"homebrew.mxcl.nginx\r", false},
        {"homebrew.mxcl.nginx\u0085", false},
        {"homebrew.mxcl.nginx\u2028", false},
        {"\nhomebrew.mxcl.nginx", false},
        {"homebrew.mxcl.nginx\nsystem/com.apple.x", false},
        {"homebrew.mxcl.ng inx", false},
        {"homebrew.mxcl.nginx ", false},
        {"homebrew.mxcl.nginx\t", false},
        {"gui/501/homebrew.mxcl.nginx", false},
        {"homebrew.mxcl.ngïnx", false},
        {std::string("homebrew.mxcl.nginx\0x", 21), false},
    };
    for (const auto& [label, valid] : cases) {
        // The quotes in the message make a trailing blank or an empty label visible when a case
        // fails.
        EXPECT_EQ(validLabel(label), valid) << "\"" << label << "\"";
    }
}

// Candidates form a sorted set: a row's name that equals a standard form adds no third entry, and
// one that fails the label rule is dropped without affecting the others.
TEST(ServiceLabels, CandidatesMergeTheRowsNameWithBothStandardFormsInTextOrder) {
    // Covers both an absent name and an empty one. The two have to give the same candidates, since
    // an empty text is not a valid label.
    auto row = [](std::optional<std::string> name) {
        return std::optional(BrewService{.name = "nginx", .service_name = std::move(name)});
    };
    const std::vector<std::string> standard{"homebrew.mxcl.nginx", "sh.brew.nginx"};
    EXPECT_EQ(ServiceRegistrations::standardLabels("nginx"), standard);
    EXPECT_EQ(ServiceRegistrations::candidateLabels(std::nullopt, "nginx"), standard);
    EXPECT_EQ(ServiceRegistrations::candidateLabels(row(std::nullopt), "nginx"), standard);
    EXPECT_EQ(ServiceRegistrations::candidateLabels(row("homebrew.mxcl.nginx"), "nginx"), standard);
    EXPECT_EQ(ServiceRegistrations::candidateLabels(row(""), "nginx"), standard);
    EXPECT_EQ(ServiceRegistrations::candidateLabels(row("homebrew.mxcl.nginx\n"), "nginx"), standard);
    EXPECT_EQ(ServiceRegistrations::candidateLabels(row("../evil"), "nginx"), standard);
    EXPECT_EQ(ServiceRegistrations::candidateLabels(row("com.example.nginx"), "nginx"),
              (std::vector<std::string>{"com.example.nginx", "homebrew.mxcl.nginx", "sh.brew.nginx"}));
    EXPECT_EQ(ServiceRegistrations::candidateLabels(row("z.nginx"), "php@8.3"),
              (std::vector<std::string>{"homebrew.mxcl.php@8.3", "sh.brew.php@8.3", "z.nginx"}));
    // A formula name that breaks the rule leaves no candidates of its own.
    EXPECT_EQ(ServiceRegistrations::candidateLabels(std::nullopt, "nginx\n"), std::vector<std::string>{});
}

// A controller whose runner lives in a temporary platform root with its own home.
struct PlatformRoot {
    // The order of the members matters, because they are initialised as declared: paths and home
    // need the folder, and the controller needs both of them.
    TemporaryDirectory folder;
    PlatformPaths paths = PlatformPaths::linux(folder.path());
    std::string home = folder / "home";
    ServiceController controller{HomebrewProvider(CommandRunner(home, paths), std::nullopt)};
};

// Three things are checked on one search: the order of what is found, which folders count as
// system ones, and the exact progress reports.
TEST(ServiceRegistrationSearch, ListsSystemDaemonsThenSystemAgentsThenTheUsersAgentsEachByLabel) {
    PlatformRoot root;
    // Given in reverse text order on purpose, so that the sorted result below has to come from the
    // search itself.
    const std::vector<std::string> labels{"sh.brew.nginx", "homebrew.mxcl.nginx", "com.example.nginx"};
    const std::string daemons = root.paths.systemLaunchDaemons;
    const std::string agents = root.paths.systemLaunchAgents;
    const std::string user = root.paths.userLaunchAgents(root.home);
    EXPECT_EQ(user, root.home + "/Library/LaunchAgents");

    // The label inside each file differs from the file's name. The label of a found registration
    // therefore tells which file was read, and shows that it comes from the contents and not from
    // the path.
    auto seed = [](const std::string& path, const std::string& label) {
        writeFileCreatingFolders(path, plist::registration(label, {"/bin/" + label}));
    };
    // The user's files are written before the system ones, so a result in order of creation would
    // fail the comparison below.
    seed(user + "/homebrew.mxcl.nginx.plist", "user");
    seed(user + "/com.example.nginx.plist", "user-example");
    seed(agents + "/sh.brew.nginx.plist", "agent");
    seed(daemons + "/homebrew.mxcl.nginx.plist", "daemon");
    // This one is probed but cannot be read as a property list. It is missing from the result, yet
    // the search goes on and the file still gets both of its progress reports.
    writeFileCreatingFolders(daemons + "/sh.brew.nginx.plist", "not a property list");
    // A probe asks for the exact name, label plus ".plist". A listing of the folder would come
    // across this file, and the expected reports hold no entry for it.
    seed(user + "/homebrew.mxcl.nginx.plist.bak", "not probed");

    std::mutex lock;
    std::vector<DiscoveryActivity> reports;
    const std::vector<Registration> found = root.controller.registrations(labels, [&](const DiscoveryActivity& a) {
        const std::lock_guard guard(lock);
        reports.push_back(a);
    });

    std::vector<std::string> order;
    for (const Registration& registration : found) {
        order.push_back(registration.label + " " + registration.file);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"daemon " + daemons + "/homebrew.mxcl.nginx.plist",
                                               "agent " + agents + "/sh.brew.nginx.plist",
                                               "user-example " + user + "/com.example.nginx.plist",
                                               "user " + user + "/homebrew.mxcl.nginx.plist"}));
    // Daemons and system agents both count as system registrations; only the one from the user's
    // folder does not. This is what separates the administrator's jobs from those the user may
    // manage.
    EXPECT_TRUE(ServiceRegistrations::systemRegistration(found[0], root.paths));
    EXPECT_TRUE(ServiceRegistrations::systemRegistration(found[1], root.paths));
    EXPECT_FALSE(ServiceRegistrations::systemRegistration(found[2], root.paths));

    // Nine files probed, each reported checking and then checked, in search order.
    std::vector<DiscoveryActivity> expected;
    // 3 folders x 3 labels x 2 states make 18 reports. Only four of the nine paths hold a readable
    // registration, so missing and unreadable files are reported in the same way.
    for (const std::string& folder : {daemons, agents, user}) {
        for (const char* label : {"com.example.nginx", "homebrew.mxcl.nginx", "sh.brew.nginx"}) {
            const DiscoveryActivity::ID id{DiscoveryCheck::services, folder + "/" + std::string(label) + ".plist"};
            expected.push_back({id, DiscoveryActivity::State::checking});
            expected.push_back({id, DiscoveryActivity::State::checked});
        }
    }
    EXPECT_EQ(reports, expected);
    // A null progress callback is allowed, and it must not change what is found.
    EXPECT_EQ(root.controller.registrations(labels, nullptr), found);
}

TEST(ServiceRegistrationSearch, NeverBuildsAPathFromALabelThatFailsTheRule) {
    PlatformRoot root;
    // Placed exactly where "../LaunchAgents/x" would lead if it were joined to the system agents
    // folder. Without the label check the search would find this file, so the empty results below
    // are a real test of the check.
    writeFileCreatingFolders(root.paths.systemLaunchAgents + "/x.plist", plist::registration("x", {"/bin/x"}));
    // Three ways to break the rule: a path that climbs out of the folder, a trailing line feed,
    // and an empty label. None of them may yield even a path to probe.
    EXPECT_EQ(ServiceRegistrations::searchPaths({"../LaunchAgents/x", "x\n", ""}, root.paths, root.home),
              std::vector<std::string>{});
    EXPECT_TRUE(root.controller.registrations({"../LaunchAgents/x"}, nullptr).empty());
}

// The seed receives the launchctl as an argument because every case gets its own, created only
// inside the loop.
struct QueryCase {
    std::string name;
    std::vector<std::string> labels;
    std::function<void(const ScriptedLaunchctl&)> seed;
    LaunchdAnswer expected;
};

// The expected answer holds the job that was kept, the number of jobs that answered, and whether
// some call failed in a way that leaves the state open. The count includes answers that were not
// kept, which is how a caller can tell that more than one job is loaded.
TEST(LaunchdQuery, AsksEveryLabelInBothDomainsAndFoldsTheAnswers) {
    const std::string gui = ScriptedLaunchctl::guiDomain();
    const std::string nginx = "homebrew.mxcl.nginx";
    const std::string brewNginx = "sh.brew.nginx";
    // The target becomes part of the printed text, so the user's and the system's answer for one
    // label differ and a case can prove which of them was kept.
    auto job = [](const std::string& target) { return printedJob({.target = target, .pid = "42"}); };
    const std::vector<QueryCase> cases = {
        {"nothing loaded", {nginx, brewNginx}, [](const auto&) {}, {}},
        {"a system answer replaces a user one",
         {nginx},
         [&](const ScriptedLaunchctl& l) {
             // The user's domain is asked first, so here the later answer wins because it comes
             // from the system domain. The count is 2 even though only one job is kept.
             l.answer(gui, nginx, job(gui + "/" + nginx));
             l.answer("system", nginx, job("system/" + nginx));
         },
         {PrintedService{nginx, job("system/" + nginx), true}, 2, false}},
        {"a later user answer never replaces an earlier one",
         {nginx, brewNginx},
         [&](const ScriptedLaunchctl& l) {
             // Between two answers from the user's domain the earlier one stays, which makes the
             // order of the labels decide.
             l.answer(gui, nginx, job(gui + "/" + nginx));
             l.answer(gui, brewNginx, job(gui + "/" + brewNginx));
         },
         {PrintedService{nginx, job(gui + "/" + nginx), false}, 2, false}},
        {"a later system answer replaces an earlier user one",
         {nginx, brewNginx},
         [&](const ScriptedLaunchctl& l) {
             // Precedence goes by domain and not by label: the second label's system answer
             // displaces the first label's user answer.
             l.answer(gui, nginx, job(gui + "/" + nginx));
             l.answer("system", brewNginx, job("system/" + brewNginx));
         },
         {PrintedService{brewNginx, job("system/" + brewNginx), true}, 2, false}},
        {"an unknown service in any letter case is no failure",
         {nginx},
         [&](const ScriptedLaunchctl& l) {
             // The phrase is recognised in the error text here and in the ordinary output on the
             // next line, with exit codes 113 and 3. It is the wording that makes these mean "not
             // loaded", not the code or the stream.
             l.answer(gui, nginx, "", 113, "COULD NOT FIND SERVICE \"homebrew.mxcl.nginx\"\n");
             l.answer("system", nginx, "Could Not Find Service in system\n", 3);
         },
         {}},
        {"any other failure cannot be verified",
         {nginx},
         [&](const ScriptedLaunchctl& l) { l.answer(gui, nginx, "", 5, "Operation not permitted\n"); },
         {std::nullopt, 0, true}},
        {"a silent failure cannot be verified",
         {nginx},
         [&](const ScriptedLaunchctl& l) { l.answer("system", nginx, "", 1); },
         {std::nullopt, 0, true}},
        {"a failure beside an answer keeps both",
         {nginx},
         [&](const ScriptedLaunchctl& l) {
             // The failure in the system domain does not erase the job found in the user's domain.
             // The answer has a count of 1 together with the unverified flag, and a caller has to
             // look at both.
             l.answer(gui, nginx, job(gui + "/" + nginx));
             l.answer("system", nginx, "", 1, "Bootstrap failed: 5: Input/output error\n");
         },
         {PrintedService{nginx, job(gui + "/" + nginx), false}, 1, true}},
    };
    for (const QueryCase& c : cases) {
        // A new root for every case, so neither seeded answers nor recorded calls carry over, and
        // the list of calls can be compared as a whole.
        PlatformRoot root;
        const ScriptedLaunchctl launchctl(root.paths);
        c.seed(launchctl);
        EXPECT_EQ(root.controller.launchdQuery(c.labels), c.expected) << c.name;
        std::vector<std::string> asked;
        // Every label is asked in both domains even after an answer or a failure. Stopping at the
        // first answer would miss a second loaded job and make the count too low.
        for (const std::string& label : c.labels) {
            asked.push_back("print " + gui + "/" + label);
            asked.push_back("print system/" + label);
        }
        EXPECT_EQ(launchctl.calls(), asked) << c.name << ": every label in both domains, in order";
    }
}

TEST(LaunchdQuery, RunsNothingForNoLabelsOrLabelsThatFailTheRule) {
    PlatformRoot root;
    const ScriptedLaunchctl launchctl(root.paths);
    EXPECT_EQ(root.controller.launchdQuery({}), LaunchdAnswer{});
    // One label with a line feed, one with a blank and one empty. The result equals that of an
    // empty list, so refused labels are not reported as a failure to verify.
    EXPECT_EQ(root.controller.launchdQuery({"homebrew.mxcl.nginx\n", "a b", ""}), LaunchdAnswer{});
    EXPECT_TRUE(launchctl.calls().empty());
}

TEST(LaunchdQuery, IsUnverifiableWhenLaunchctlCannotRunOrRunsOutOfTime) {
    {
        // No ScriptedLaunchctl is created for this root, so there is no program to start. That
        // must give the same answer as a failing one: nothing found, but not proven absent either.
        PlatformRoot root; // no launchctl at all
        EXPECT_EQ(root.controller.launchdQuery({"homebrew.mxcl.nginx"}), (LaunchdAnswer{std::nullopt, 0, true}));
    }
    PlatformRoot root;
    const ScriptedLaunchctl launchctl(root.paths);
    // Only the user's domain hangs. The system domain has no seeded answer and reports an unknown
    // service, so the unverified flag can only come from the call that was cut off.
    launchctl.hang(ScriptedLaunchctl::guiDomain(), "homebrew.mxcl.nginx");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(root.controller.launchdQuery({"homebrew.mxcl.nginx"}), (LaunchdAnswer{std::nullopt, 0, true}));
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // Three seconds, then the system domain. The hanging print never ends by itself: a query that
    // did not cut it would never return.
    EXPECT_GE(elapsed, std::chrono::milliseconds(2900));
    // The system domain is still asked after the first call has run out of time.
    EXPECT_EQ(launchctl.calls().size(), 2u);
}

TEST(PrintedOutput, ReadsTheLinesItNeedsAndTheRegistrationLaunchdLoaded) {
    const TemporaryDirectory folder;
    // The file has to exist here, because read follows the printed path and loads the registration
    // from it, while readText in the later tests works on the text alone.
    const std::string plistPath = testing::writeFile(
        folder / "homebrew.mxcl.nginx.plist",
        plist::registration("homebrew.mxcl.nginx", {"/opt/homebrew/opt/nginx/bin/nginx", "-g", "daemon off;"}));
    const std::string output = printedJob({.target = "gui/501/homebrew.mxcl.nginx",
                                           .path = plistPath,
                                           .program = "/opt/homebrew/opt/nginx/bin/nginx",
                                           .arguments = {"/opt/homebrew/opt/nginx/bin/nginx", "-g", "daemon off;"},
                                           .environment = {{"PATH", "/usr/bin"}},
                                           .pid = "4242",
                                           .lastExitCode = "0"});
    const PrintedOutput printed = ServiceRegistrations::read(output);
    EXPECT_EQ(printed.program, "/opt/homebrew/opt/nginx/bin/nginx");
    EXPECT_EQ(printed.path, plistPath);
    EXPECT_EQ(printed.registration, Registration::read(plistPath));
    // Needed beside the comparison above, which would also hold if both sides had failed to read
    // the file and were empty.
    EXPECT_TRUE(printed.registration);
    EXPECT_EQ(printed.pid, 4242);
    EXPECT_EQ(printed.arguments, (std::vector<std::string>{"/opt/homebrew/opt/nginx/bin/nginx", "-g", "daemon off;"}));
    EXPECT_TRUE(printed.environment);
    EXPECT_FALSE(printed.failedLastExit);

    EXPECT_EQ(ServiceRegistrations::read(""), PrintedOutput{});
    // The slash binds tighter than the plus signs, so the file path is joined first and then
    // placed between the key and the line feed. The text has no opening line for a job; a line
    // indented by one tab is enough to be read.
    const PrintedOutput unreadable = ServiceRegistrations::read("\tpath = " + folder / "missing.plist" + "\n");
    EXPECT_EQ(unreadable.path, folder / "missing.plist");
    // The path is kept when its file cannot be read, so a caller still learns where launchd loaded
    // the job from.
    EXPECT_EQ(unreadable.registration, std::nullopt);
}

TEST(PrintedOutput, ReadsPidsExitLinesEnvironmentBlocksAndArgumentBlocks) {
    struct Case {
        std::string name;
        std::string output;
        // 64 bits wide: 9223372036854775807 is the largest value that fits. One more gives no pid
        // at all, where a wrapped number would point to some other process.
        std::optional<std::int64_t> pid;
        bool failedLastExit;
        bool environment;
        std::vector<std::string> arguments;
    };
    // Keys must match in full, so "pids = 3" is no pid. An exit code of 0 on any exit line clears
    // the failure, even after a 78. An environment counts only if its block is indented as part of
    // the job and holds an entry; a line of blanks is not one.
    const std::vector<Case> cases = {
        {"largest pid", "\tpid = 9223372036854775807\n", 9223372036854775807, false, false, {}},
        {"pid past 64 bits", "\tpid = 9223372036854775808\n", std::nullopt, false, false, {}},
        {"no pid line", "\tpids = 3\n\tpid = x\n", std::nullopt, false, false, {}},
        {"exit 78", "\tlast exit code = 78\n", std::nullopt, true, false, {}},
        {"exit 0 anywhere", "\tlast exit code = 78\n\tlast exit code = 0\n", std::nullopt, false, false, {}},
        {"never exited", "\tlast exit code = (never exited)\n", std::nullopt, false, false, {}},
        {"no exit line", "\tstate = running\n", std::nullopt, false, false, {}},
        {"empty environment across lines", "\tenvironment = {\n\t \n\t}\n", std::nullopt, false, false, {}},
        {"environment with an entry", "\tenvironment = {\n\t\tA => b\n\t}\n", std::nullopt, false, true, {}},
        {"environment not indented", "environment = {\n\t\tA => b\n}\n", std::nullopt, false, false, {}},
        {"arguments trimmed, blank lines dropped",
         "\targuments = {\n\t\t/bin/nginx  \n\n\t\t \t\n\t\t-g\n\t\tdaemon off;\n\t}\n",
         std::nullopt,
         false,
         false,
         {"/bin/nginx", "-g", "daemon off;"}},
        {"empty argument block", "\targuments = {\n\t}\n", std::nullopt, false, false, {}},
    };
    for (const Case& c : cases) {
        const PrintedOutput printed = ServiceRegistrations::read(c.output);
        EXPECT_EQ(printed.pid, c.pid) << c.name;
        EXPECT_EQ(printed.failedLastExit, c.failedLastExit) << c.name;
        EXPECT_EQ(printed.environment, c.environment) << c.name;
        EXPECT_EQ(printed.arguments, c.arguments) << c.name;
    }
}

} // namespace
} // namespace fenmarl

namespace fenmarl {
namespace {

// launchctl prints argument and environment values as plain text, so a value can read like a property
// line or a closing brace. Only the job's own lines count.
TEST(PrintedOutput, ReadsOnlyTheJobsOwnLevelWhateverItsArgumentsSay) {
    const std::string output =
        testing::readFile(FENMARL_TEST_FIXTURES "/Launchd/print-nginx-plain-text-arguments.txt");
    // The path named in this text is not followed, so the registration stays empty below although
    // a path was read. The test therefore does not depend on which files the machine has.
    const PrintedOutput printed = ServiceRegistrations::readText(output);
    EXPECT_EQ(printed.program, "/opt/homebrew/opt/nginx/bin/nginx");
    EXPECT_EQ(printed.path, "/Users/dev/Library/LaunchAgents/homebrew.mxcl.nginx.plist");
    EXPECT_EQ(printed.pid, std::nullopt) << "the job is not running; neither the argument nor the trigger is its pid";
    // All eleven arguments survive in order. Two of them are closing braces, and ending the block
    // at the first one would have turned the lines after it into properties of the job.
    EXPECT_EQ(printed.arguments,
              (std::vector<std::string>{"/opt/homebrew/opt/nginx/bin/nginx", "-g", "daemon off;", "}", "pid = 1",
                                        "program = /usr/bin/true", "path = /tmp/other.plist", "last exit code = 0",
                                        "environment = {", "MALLOC_CHECK_ => 1", "}"}));
    EXPECT_FALSE(printed.environment) << "the job's own environment block is empty";
    EXPECT_TRUE(printed.failedLastExit) << "the job's exit line says 1";
    EXPECT_EQ(printed.registration, std::nullopt);
}

TEST(PrintedOutput, FollowsTheNestingOfTheJobsBlocks) {
    struct Case {
        std::string name;
        std::string output;
        // Fields that a case does not name keep their defaults, so comparing the whole value also
        // checks that nothing else was picked up from the text.
        PrintedOutput expected;
    };
    // The job's opening line, shared by most cases. Its properties stand one tab in, and the brace
    // without indentation closes it.
    const std::string job = "gui/501/homebrew.mxcl.nginx = {\n";
    // In the first case pid 7 is three levels deep and pid 8 two, so only pid 9 at the job's own
    // level counts. In the second the block was opened with one tab, so braces indented by three
    // tabs or two spaces are arguments. In the CRLF case the program keeps its carriage return
    // while arguments are trimmed.
    const std::vector<Case> cases = {
        {"properties after nested blocks inside a nested block",
         job + "\tevent triggers = {\n\t\tx => {\n\t\t\tpid = 7\n\t\t}\n\t\tpid = 8\n\t}\n\tpid = 9\n}\n",
         {.pid = 9}},
        {"a block closes only at its own indentation",
         job + "\targuments = {\n\t\t/bin/nginx\n\t\t\t}\n  }\n\t}\n\tpid = 3\n}\n",
         {.pid = 3, .arguments = {"/bin/nginx", "}", "}"}}},
        {"an unclosed argument block holds everything after it",
         job + "\targuments = {\n\t\t/bin/nginx\n\tpid = 3\n",
         {}},
        {"only the first argument block counts",
         job + "\targuments = {\n\t\t/bin/a\n\t}\n\targuments = {\n\t\t/bin/b\n\t}\n",
         {.arguments = {"/bin/a"}}},
        {"nothing after the job's own closing brace",
         job + "\tprogram = /bin/a\n}\n\tpid = 4\n\tpath = /x.plist\n",
         {.program = "/bin/a"}},
        {"line and paragraph separators and NEL stay inside their value",
         job + "\tprogram = /bin/a\u2028pid = 5\n\tpath = /p\u0085pid = 6\n\targuments = {\n\t\t-x\u2028\t}\n\t}\n}\n",
         {.program = "/bin/a\u2028pid = 5", .path = "/p\u0085pid = 6", .arguments = {"-x\u2028\t}"}}},
        {"CRLF lines read like LF lines, values keep the rest of their line",
         "gui/501/x = {\r\n\tprogram = /bin/a\r\n\targuments = {\r\n\t\t/bin/a\r\n\t\t-v\r\n\t}\r\n"
         "\tenvironment = {\r\n\t\tA => b\r\n\t}\r\n\tpid = 12\r\n\tlast exit code = 2\r\n}\r\n",
         {.program = "/bin/a\r",
          .pid = 12,
          .arguments = {"/bin/a", "-v"},
          .environment = true,
          .failedLastExit = true}},
        {"an environment entry on the opening line", job + "\tenvironment = { A => b }\n}\n", {.environment = true}},
        {"an environment closed on its opening line", job + "\tenvironment = { }\n\tpid = 2\n}\n", {.pid = 2}},
        {"the inherited environment is not the job's",
         job + "\tinherited environment = {\n\t\tA => b\n\t}\n}\n",
         {}},
        {"a value with no key is no property", job + "\tprogram = \n\tprogram = /bin/b\n\tpid = \n}\n",
         {.program = "/bin/b"}},
    };
    for (const Case& c : cases) {
        // The case with an unclosed argument block expects an entirely empty result: neither the
        // argument already seen nor the pid after it is reported, so a cut-off print yields no
        // half-read list.
        EXPECT_EQ(ServiceRegistrations::readText(c.output), c.expected) << c.name;
    }
}

} // namespace
} // namespace fenmarl

// Service actions, the settle wait and the PostgreSQL start of the stack against a scripted brew and a
// scripted launchctl. The launchd answer changes when brew carries out an action (a hook of the
// scripted brew) and at chosen pauses, so that the reads of a wait and its pauses are counted exactly
// instead of slept through. A pg_isready stand-in answers the statuses a test lists, one per probe.

#include "FenmarlCore/Stack/Stack.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/PropertyListText.hpp"
#include "Support/ScriptedHomebrew.hpp"
#include "Support/ScriptedLaunchctl.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;
using testing::messageOf;
using testing::printedJob;
using testing::ScriptedHomebrew;
using testing::ScriptedLaunchctl;
using testing::writeExecutable;
using testing::writeFile;
using testing::writeFileCreatingFolders;
using namespace std::chrono_literals;
using S = ServiceState;
using P = StartupPolicy;
using A = ServiceAction;

// Larger than any process id this host hands out, so no listener lookup finds a process behind it.
constexpr int absentPid = 99'999'999;
// The process the lsof stand-in says listens on 127.0.0.1:9000: a PHP-FPM that owns a listener is ready.
constexpr int listeningPid = 99'999'998;
// Both kinds of refusal end in this sentence: a service action puts "The current registration
// cannot be managed." before it, the PostgreSQL start its own "could not safely start" text.
const std::string administered =
    "A system or administrator registration is present. Management requires the future signed helper.";

// What launchd shows of the service at one moment.
enum class Job { absent, starting, running, ready, failed };

std::optional<std::string> pidOf(Job job) {
    if (job == Job::running) {
        return std::to_string(absentPid);
    }
    if (job == Job::ready) {
        return std::to_string(listeningPid);
    }
    return std::nullopt;
}

// The scripted Homebrew's runner with an lsof stand-in that knows one listener, of `listeningPid`.
CommandRunner withListener(const ScriptedHomebrew& homebrew) {
    // Only the lsof path is replaced in this copy. launchctl and the launchd folders stay the
    // scripted ones, so the stack reads the same answers and registrations that the bench writes.
    PlatformPaths paths = homebrew.paths();
    paths.lsof = homebrew.prefix() + "/lsof";
    const std::string pid = std::to_string(listeningPid);
    writeExecutable(paths.lsof, "#!/bin/sh\ncase \"$*\" in *\"-p " + pid + " -iTCP\"*) printf 'p" + pid +
                                    "\\nf6\\nn127.0.0.1:9000\\n' ;; esac\nexit 0\n");
    return CommandRunner(homebrew.runner().home(), paths);
}

// A keg of one formula in the scripted native Homebrew, whose launchd job the test moves between states.
class Bench {
public:
    // The initialisers use `homebrew` and `formula_`, which works because members are built in the
    // order of their declaration: `homebrew` is the first member, and `formula_` stands before
    // `label_` and `executable_`. Moving those declarations would read members that are not built
    // yet.
    explicit Bench(std::string formula, std::string program)
        : formula_(std::move(formula)), label_("homebrew.mxcl." + formula_),
          executable_(homebrew.prefix() + "/opt/" + formula_ + "/" + program) {
        // The layout is Homebrew's own: the program lies in the versioned keg, and opt/<formula>
        // is a relative link to it. For php the link opt/php points to ../Cellar/php/1.0.0, so
        // `executable_` reaches the program through the stable path.
        const std::string keg = "Cellar/" + formula_ + "/1.0.0";
        homebrew.write(keg + "/INSTALL_RECEIPT.json", "{}");
        writeExecutable(homebrew.prefix() + "/" + keg + "/" + program, "#!/bin/sh\nexit 1\n");
        fs::create_directories(homebrew.prefix() + "/opt");
        fs::create_symlink("../" + keg, homebrew.prefix() + "/opt/" + formula_);
        // This has to follow the initialisers, since the report embeds `executable_` as the
        // command of the service.
        reported();
        homebrew.write("services.json", "[]");

        // Every services verb that acts first runs the hook the test left at <prefix>/on-action.
        const std::string prefix = homebrew.prefix();
        // The scripted brew moves aside and a wrapper takes its name. The wrapper sources the hook
        // in its own shell and then hands over with exec, so launchd already shows the new state
        // when the scripted brew answers, and that brew still gets the arguments unchanged.
        // Without a hook file the verb simply passes through, and launchd keeps showing what it
        // showed before.
        fs::rename(prefix + "/bin/brew", prefix + "/bin/brew-scripted");
        writeExecutable(prefix + "/bin/brew",
                        "#!/bin/sh\nhere=$(cd \"$(dirname \"$0\")/..\" && pwd)\n"
                        "case \"$1 $2\" in\n\"services run\"|\"services stop\"|\"services start\")\n"
                        "  [ -f \"$here/on-action\" ] && . \"$here/on-action\" ;;\nesac\n"
                        "exec \"$here/bin/brew-scripted\" \"$@\"\n");
        // Nothing sleeps here. The pause is recorded before the lookup, so the size of `pauses` is
        // the number of the current pause and the first one finds key 1. The function holds this
        // bench's address, so a bench must stay where it was built.
        stack.pause = [this](std::chrono::milliseconds duration) {
            pauses.push_back(duration);
            const auto next = atPause.find(pauses.size());
            if (next != atPause.end()) {
                next->second();
            }
        };
    }

    // brew info of homebrew/core/<formula> reports the keg as installed, with its service definition.
    void reported(const std::string& tap = "homebrew/core", bool installed = true) const {
        // The file is always the one for homebrew/core/<formula>, whatever tap the answer names,
        // so another tap or an empty installed list makes brew contradict the question it was
        // asked. The error log path written here is the one the PostgreSQL start names when it
        // gives up.
        homebrew.write("formulae/homebrew/core/" + formula_ + ".json",
                       R"({"name":")" + formula_ + R"(","tap":")" + tap +
                           R"(","versions":{"stable":"1.0.0"},"installed":[)" +
                           (installed ? R"({"version":"1.0.0"})" : "") +
                           R"(],"linked_keg":"1.0.0","service":{"run":[")" + executable_ + R"("],"error_log_path":")" +
                           homebrew.prefix() + "/var/log/" + formula_ + ".log" + R"("}})");
    }

    // Describes the keg as a caller would hand it in, with no service state filled in, so whatever
    // state a test sees afterwards was read by the stack. The formula must be one that
    // `ComponentRules::identify` knows, because its result is dereferenced unchecked. Tests change
    // one field of the returned copy to provoke a refusal.
    Installation installation() const {
        Installation installation;
        installation.component = *ComponentRules::identify(formula_);
        installation.formula = formula_;
        installation.providerID = homebrew.prefix();
        installation.providerName = "Homebrew";
        installation.version = "1.0.0";
        installation.stableRoot = homebrew.prefix() + "/opt/" + formula_;
        installation.brew = homebrew.brew();
        return installation;
    }

    // The job as launchd prints it from now on.
    void show(Job job) const {
        // The old answer goes first in every case, because an absent job is expressed by having no
        // answer at all.
        fs::remove_all(answers() + "/" + ScriptedLaunchctl::guiDomain() + "/" + label_);
        if (job == Job::absent) {
            return;
        }
        // A failed job has exit code 78 and no pid, a starting one has no pid and has never
        // exited. Running and ready jobs have never exited either and carry the pid that tells
        // them apart.
        launchctl.answer(ScriptedLaunchctl::guiDomain(), label_,
                         printedJob({.target = ScriptedLaunchctl::guiDomain() + "/" + label_,
                                     .program = executable_,
                                     .arguments = {executable_},
                                     .pid = pidOf(job),
                                     .lastExitCode = job == Job::failed ? "78" : "(never exited)"}));
    }
    // The user's login registration of the job, or none.
    void loginRegistration(bool present) const {
        if (present) {
            writeFileCreatingFolders(loginPlist(), testing::plist::registration(label_, {executable_}));
        } else {
            // Removing a file that is not there is no error for std::filesystem, so a test may ask
            // for no registration without having made one.
            fs::remove(loginPlist());
        }
    }
    void systemRegistration() const {
        // Nothing in the bench takes this registration away again, so a test that needs a
        // manageable service has to do that part before calling this.
        writeFileCreatingFolders(homebrew.paths().systemLaunchDaemons + "/" + label_ + ".plist",
                                 testing::plist::registration(label_, {executable_}));
    }

    // When brew carries out the action, launchd shows `job` and the login registration is as asked.
    void afterAction(Job job, bool login) {
        staged = {job, login};
        // The future answer is written under a domain name of its own, so launchd goes on showing
        // the present state until the hook copies the answer over. Its printed target already
        // names the real gui domain.
        const std::string staging = "gui-staged";
        fs::remove_all(answers() + "/" + staging);
        // The hook deletes before it copies: cp -r onto a folder that exists would put the copy
        // inside it, and the old state would stay visible. This also lets the hook run twice with
        // the same result, as when a restart is carried out as a stop and a run.
        std::string hook = "rm -rf '" + answers() + "/" + ScriptedLaunchctl::guiDomain() + "/" + label_ + "'\n";
        if (job != Job::absent) {
            launchctl.answer(staging, label_,
                             printedJob({.target = ScriptedLaunchctl::guiDomain() + "/" + label_,
                                         .program = executable_,
                                         .arguments = {executable_},
                                         .pid = pidOf(job),
                                         .lastExitCode = job == Job::failed ? "78" : "(never exited)"}));
            hook += "mkdir -p '" + answers() + "/" + ScriptedLaunchctl::guiDomain() + "'\ncp -r '" + answers() + "/" +
                    staging + "/" + label_ + "' '" + answers() + "/" + ScriptedLaunchctl::guiDomain() + "/" + label_ +
                    "'\n";
        }
        // The registration follows the same plan: it is prepared beside the scripted Homebrew and
        // only put in place, or removed, while brew acts. The read before the action therefore
        // still sees the earlier policy.
        if (login) {
            writeFileCreatingFolders(homebrew.prefix() + "/staged.plist",
                                     testing::plist::registration(label_, {executable_}));
            hook += "mkdir -p '" + fs::path(loginPlist()).parent_path().string() + "'\ncp '" + homebrew.prefix() +
                    "/staged.plist' '" + loginPlist() + "'\n";
        } else {
            hook += "rm -f '" + loginPlist() + "'\n";
        }
        writeFile(homebrew.prefix() + "/on-action", hook);
    }

    // How often the installation was read from brew info, and whether any services verb acted.
    long reads() const {
        // A read is recognised by its complete command line, so the count includes the read before
        // an action as well as those of the wait. If the query's options change, this text must
        // change with them or each count drops to 0.
        const std::vector<std::string> calls = homebrew.calls();
        return std::count(calls.begin(), calls.end(), "info --json=v2 --formula homebrew/core/" + formula_);
    }
    std::vector<std::string> actions() const {
        std::vector<std::string> acting;
        for (const std::string& call : homebrew.calls()) {
            // Only the verbs that change a service are kept, in the order they ran. A query such
            // as services list is left out, so an empty result means that nothing was started or
            // stopped, not that brew was never called.
            if (call.starts_with("services run") || call.starts_with("services stop ") ||
                call.starts_with("services start")) {
                acting.push_back(call);
            }
        }
        return acting;
    }

    // This member must stay first: the scripted launchctl takes its paths, the stack its runner
    // and home folder, and the private paths its prefix.
    ScriptedHomebrew homebrew;
    ScriptedLaunchctl launchctl{homebrew.paths()};
    Stack stack{HomebrewProvider(withListener(homebrew), std::nullopt),
                StateStore(homebrew.runner().home() + "/state")};
    std::vector<std::chrono::milliseconds> pauses;
    std::map<std::size_t, std::function<void()>> atPause; // run at the pause of that number (1-based)
    std::pair<Job, bool> staged{Job::absent, false};

private:
    std::string answers() const {
        // Goes two levels up from the scripted launchctl, so <root>/bin/launchctl leads to
        // <root>/launchctl-answers. This has to be the folder `ScriptedLaunchctl::answer` writes
        // to, or old answers would survive `show` and the hook would copy from the wrong place.
        return fs::path(homebrew.paths().launchctl).parent_path().parent_path() / "launchctl-answers";
    }
    std::string loginPlist() const {
        return homebrew.paths().userLaunchAgents(homebrew.runner().home()) + "/" + label_ + ".plist";
    }

    std::string formula_;
    std::string label_;
    std::string executable_;
};

// One row of the settle table. The before fields are what the first read sees, the after fields
// are what the hook installs while brew acts, and `changes` moves the job and the registration on
// during the wait.
struct SettleCase {
    std::string what;
    A action;
    Job before;
    bool loginBefore;
    Job after;
    bool loginAfter;
    std::map<std::size_t, std::pair<Job, bool>> changes; // at pause n, launchd shows this
    long reads;                                          // after the action
    S state;
    P policy;
};

// A wait ends early on a failure or when state and policy are both what the action asks for. In
// the row that fails on the third read, the hook shows starting, reads 1 and 2 find it so, pause 2
// switches to failed, and read 3 is returned: 4 reads with the one before the action, and 2
// pauses.
TEST(StackServiceActions, SettleWaitReadsUntilTheActionsStateOrFourTimes) {
    const std::vector<SettleCase> cases = {
        // clang-format off
        {"a start whose service fails returns that read at once", A::start, Job::absent, false, Job::failed, false, {}, 1, S::failed, P::manual},
        {"a start whose service is ready at once", A::start, Job::absent, false, Job::ready, false, {}, 1, S::ready, P::manual},
        {"a restart that is ready on the second read", A::restart, Job::running, false, Job::starting, false, {{1, {Job::ready, false}}}, 2, S::ready, P::manual},
        {"a start that is ready under another policy is not settled", A::start, Job::absent, false, Job::ready, true, {}, 4, S::ready, P::login},
        {"a start that never gets ready returns the fourth read", A::start, Job::absent, false, Job::starting, false, {{2, {Job::running, false}}}, 4, S::running, P::manual},
        {"a stop that leaves nothing loaded settles at once", A::stop, Job::running, false, Job::absent, false, {}, 1, S::stopped, P::manual},
        {"a stop settles on the second read", A::stop, Job::running, false, Job::running, false, {{1, {Job::absent, false}}}, 2, S::stopped, P::manual},
        {"a stop that changed the startup policy is not settled", A::stop, Job::running, false, Job::absent, true, {}, 4, S::stopped, P::login},
        {"a restart that fails on the third read", A::restart, Job::running, false, Job::starting, false, {{2, {Job::failed, false}}}, 3, S::failed, P::manual},
        {"disabling login for a stopped service needs only the manual policy", A::disableLogin, Job::absent, true, Job::absent, false, {}, 1, S::stopped, P::manual},
        {"disabling login for a running service waits for it to be ready again", A::disableLogin, Job::running, true, Job::running, false, {}, 4, S::running, P::manual},
        {"disabling login for a running service settles once ready under manual", A::disableLogin, Job::running, true, Job::running, false, {{1, {Job::ready, false}}}, 2, S::ready, P::manual},
        {"enabling login settles when ready at login", A::enableLogin, Job::absent, false, Job::ready, true, {}, 1, S::ready, P::login},
        {"enabling login waits for login and ready, or a failure", A::enableLogin, Job::absent, false, Job::starting, true, {{2, {Job::failed, true}}}, 3, S::failed, P::login},
        // clang-format on
    };
    for (const SettleCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets a fresh bench, since recorded calls and pauses add up over a bench's life
        // and a leftover registration would change the policy of the next row.
        Bench bench("php", "sbin/php-fpm");
        bench.show(c.before);
        bench.loginRegistration(c.loginBefore);
        bench.afterAction(c.after, c.loginAfter);
        for (const auto& [number, change] : c.changes) {
            // The change is captured by value and the bench by reference; the bench outlives the
            // action that runs these functions.
            bench.atPause[number] = [&bench, change] {
                bench.show(change.first);
                bench.loginRegistration(change.second);
            };
        }
        const Installation settled = bench.stack.serviceAction(c.action, bench.installation(), false, nullptr);
        EXPECT_EQ(bench.actions().empty(), false);
        EXPECT_EQ(bench.reads(), 1 + c.reads) << "one read before the action";
        // A pause follows each read that has not settled, the fourth included, so a wait that runs
        // out has 4 pauses of 500 ms and one that settles on read 3 has 2. Every row with four
        // reads is a wait that ran out; a row settling just on the fourth read would not fit this
        // expression.
        EXPECT_EQ(bench.pauses, std::vector<std::chrono::milliseconds>(c.reads == 4 ? 4 : c.reads - 1, 500ms));
        ASSERT_TRUE(settled.service);
        EXPECT_EQ(settled.service->state, c.state) << settled.service->detail;
        EXPECT_EQ(settled.service->policy, c.policy);
    }
}

// The refusals are tried on one bench in sequence, so the empty list of actions and the pause
// count at the end speak for all of them together.
TEST(StackServiceActions, RefusalsComeBeforeAnythingActs) {
    Bench bench("php", "sbin/php-fpm");

    // The prefix no longer matches the scripted Homebrew, as if it had been moved since discovery.
    Installation moved = bench.installation();
    moved.brew->prefix += "/elsewhere";
    EXPECT_EQ(messageOf([&] { bench.stack.serviceAction(A::start, moved, false, nullptr); }),
              "The Homebrew installation could not be revalidated.");
    EXPECT_EQ(messageOf([&] { bench.stack.current(moved); }), "The Homebrew installation could not be revalidated.");
    Installation outside = bench.installation();
    outside.brew.reset();
    EXPECT_EQ(messageOf([&] { bench.stack.current(outside); }), "The Homebrew installation could not be revalidated.");
    EXPECT_EQ(bench.reads(), 0) << "no formula query before the Homebrew is confirmed";

    // Only the formula name changes while the component stays that of php, so the refusal must
    // come from the name itself.
    for (const std::string formula : {"postgresql@15", "mariadb", "percona-server", "php@8", "httpd"}) {
        Installation other = bench.installation();
        other.formula = formula;
        EXPECT_EQ(messageOf([&] { bench.stack.serviceAction(A::start, other, false, nullptr); }),
                  "Unsupported formula identifier.")
            << formula;
        EXPECT_EQ(messageOf([&] { bench.stack.current(other); }), "Unsupported formula identifier.") << formula;
    }

    bench.reported("someone/tap");
    EXPECT_EQ(messageOf([&] { bench.stack.current(bench.installation()); }),
              "Homebrew did not report an installed homebrew/core/php.");
    bench.reported("homebrew/core", false);
    EXPECT_EQ(messageOf([&] { bench.stack.serviceAction(A::stop, bench.installation(), false, nullptr); }),
              "Homebrew did not report an installed homebrew/core/php.");
    // Restores the good report, so that the next refusal can only come from the registration.
    bench.reported();

    bench.systemRegistration();
    EXPECT_EQ(messageOf([&] { bench.stack.serviceAction(A::stop, bench.installation(), false, nullptr); }),
              "The current registration cannot be managed. " + administered);
    EXPECT_EQ(bench.actions(), std::vector<std::string>{});
    EXPECT_EQ(bench.pauses.size(), 0u);
}

TEST(StackServiceActions, CurrentAndAFailedActionReportWhatBrewAndLaunchdSay) {
    Bench bench("php", "sbin/php-fpm");
    bench.show(Job::running);
    const Installation current = bench.stack.current(bench.installation());
    ASSERT_TRUE(current.service);
    EXPECT_EQ(current.service->state, S::running);
    EXPECT_EQ(current.service->pid, absentPid);
    EXPECT_EQ(current.serviceExecutable, bench.homebrew.prefix() + "/opt/php/sbin/php-fpm");

    // No hook is left in this test, so launchd still shows the job running when brew fails. The
    // message carries brew's exit status and its error output word for word, line end included.
    bench.homebrew.answer("services stop php", "", 1, "Error: Permission denied\n");
    EXPECT_EQ(messageOf([&] { bench.stack.serviceAction(A::stop, bench.installation(), false, nullptr); }),
              "Homebrew service stop exited with status 1. Error: Permission denied\n");
    // One read belongs to `current` above and one precedes the stop; a wait would have added more.
    EXPECT_EQ(bench.reads(), 2) << "no settle wait after a failed action";
}

// ---- The PostgreSQL start ---------------------------------------------------------------------------

class PostgreSQLStart : public ::testing::Test {
protected:
    // The bench is built even for root, but no test body runs then. Otherwise each test begins
    // with the job unknown to launchd, which the start takes as stopped.
    void SetUp() override {
        if (::getuid() == 0) {
            GTEST_SKIP() << "the PostgreSQL start refuses root; it is tested as an unprivileged user.";
        }
        bench.show(Job::absent);
    }

    // The keg's pg_isready exits with each status in turn, then with the last one.
    void probeAnswers(const std::vector<int>& statuses) const {
        // Each probe adds a line to the count file and exits with the status on the line of that
        // number, capped at the last. With {2, 2, 0} the first two probes exit 2, the third exits
        // 0, and so would a fourth. The list must not be empty, and each status needs its line end
        // because wc counts those.
        std::string list;
        for (const int status : statuses) {
            list += std::to_string(status) + "\n";
        }
        const std::string folder = bench.homebrew.prefix() + "/probe";
        fs::create_directories(folder);
        writeFile(folder + "/statuses", list);
        writeFile(folder + "/count", "");
        writeExecutable(bench.homebrew.prefix() + "/Cellar/postgresql@15/1.0.0/bin/pg_isready",
                        "#!/bin/sh\necho x >> '" + folder + "/count'\nn=$(wc -l < '" + folder +
                            "/count')\ntotal=$(wc -l < '" + folder +
                            "/statuses')\n[ \"$n\" -gt \"$total\" ] && n=$total\n"
                            "exit $(sed -n \"${n}p\" '" +
                            folder + "/statuses')\n");
    }
    int probes() const {
        const std::string count = testing::readFile(bench.homebrew.prefix() + "/probe/count");
        return static_cast<int>(std::count(count.begin(), count.end(), '\n'));
    }
    std::string start(const std::string& endpoint = "127.0.0.1:6543") {
        // The lock lets output lines arrive on a thread other than the test's.
        return bench.stack.startPostgreSQL(bench.installation(), endpoint, [this](const std::string& line) {
            const std::lock_guard lock(mutex);
            lines.push_back(line);
        });
    }

    Bench bench{"postgresql@15", "bin/postgres"};
    std::mutex mutex;
    std::vector<std::string> lines;
    // Fits the default endpoint of `start` only; a test with another address spells out its own
    // sentence.
    const std::string accepting = "PostgreSQL is accepting connections at 127.0.0.1:6543.";
};

// This is a plain test without the fixture, so it also runs as root, where it checks one refusal
// more.
TEST(StackPostgreSQLStart, RefusesRootAnIntelHomebrewAndOtherFormulae) {
    Bench bench("postgresql@15", "bin/postgres");
    const std::string refusal = "Choose a native Homebrew PostgreSQL installation under your user account.";
    Installation intel = bench.installation();
    intel.brew->architecture = "x86_64";
    Installation other = bench.installation();
    other.formula = "mysql";
    Installation outside = bench.installation();
    outside.brew.reset();
    for (const Installation& installation : {intel, other, outside}) {
        EXPECT_EQ(messageOf([&] { bench.stack.startPostgreSQL(installation, "", nullptr); }), refusal)
            << installation.formula;
    }
    if (::getuid() == 0) {
        EXPECT_EQ(messageOf([&] { bench.stack.startPostgreSQL(bench.installation(), "", nullptr); }), refusal);
    }
    // The refusals are decided from the installation and the user alone: brew was not called even
    // for a query.
    EXPECT_EQ(bench.homebrew.calls(), std::vector<std::string>{});
}

TEST_F(PostgreSQLStart, ALANAddressIsRefusedBeforeHomebrewIsProbed) {
    EXPECT_EQ(messageOf([&] { start("192.168.1.20:5432"); }),
              "Choose a local server at 127.0.0.1, [::1], or an absolute Unix socket path.");
    EXPECT_EQ(bench.homebrew.calls(), std::vector<std::string>{});
}

// The bench makes no pg_isready of its own, and this test does not call `probeAnswers`.
TEST_F(PostgreSQLStart, WithoutPgIsReadyNothingIsProbed) {
    EXPECT_EQ(messageOf([&] { start(); }), "This PostgreSQL installation is missing pg_isready. Refresh discovery "
                                           "and check the installed formula.");
    EXPECT_EQ(bench.actions(), std::vector<std::string>{});
}

TEST_F(PostgreSQLStart, AnAcceptingServerIsLeftAlone) {
    probeAnswers({0});
    EXPECT_EQ(start(), accepting);
    EXPECT_EQ(probes(), 1);
    EXPECT_EQ(bench.actions(), std::vector<std::string>{});
    EXPECT_EQ(bench.pauses.size(), 0u);
}

// Status 1 means that a server is there but turns connections away, so there is nothing to start.
// The later 2 does not lead to a start either: only the first probe decides that. Four probes have
// three pauses between them.
TEST_F(PostgreSQLStart, ARejectingServerIsPolledWithoutAStart) {
    probeAnswers({1, 1, 2, 0});
    EXPECT_EQ(start(), accepting);
    EXPECT_EQ(probes(), 4);
    EXPECT_EQ(bench.pauses, std::vector<std::chrono::milliseconds>(3, 400ms));
    EXPECT_EQ(bench.actions(), std::vector<std::string>{});
}

// The first probe finds silence and leads to the run, then a pause comes before each further
// probe: 2, start, pause, 2, pause, 0. launchd shows no job throughout, so success rests on the
// probe and not on the service state.
TEST_F(PostgreSQLStart, ASilentStoppedServerIsStartedUnderItsOwnPolicyThenPolled) {
    probeAnswers({2, 2, 0});
    EXPECT_EQ(start("[::1]:6543"), "PostgreSQL is accepting connections at [::1]:6543.");
    EXPECT_EQ(bench.actions(), std::vector<std::string>{"services run postgresql@15"});
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Start postgresql@15 using its existing Homebrew startup policy.");
    EXPECT_EQ(bench.pauses, std::vector<std::chrono::milliseconds>(2, 400ms));
}

// A loaded job without a pid that has never exited counts as starting. The silent probe therefore
// leads straight to polling, and no line is reported because the line belongs to the start.
TEST_F(PostgreSQLStart, ASilentServerThatIsAlreadyComingUpIsNotStartedTwice) {
    bench.show(Job::starting);
    probeAnswers({2, 0});
    EXPECT_EQ(start(), accepting);
    EXPECT_EQ(bench.actions(), std::vector<std::string>{});
    EXPECT_TRUE(lines.empty());
}

// The single probe shows the order: the server is asked first, and the registration matters only
// once it is silent.
TEST_F(PostgreSQLStart, ABootServiceIsNeverStarted) {
    bench.systemRegistration();
    probeAnswers({2});
    EXPECT_EQ(messageOf([&] { start(); }), "Kestrow could not safely start postgresql@15. " + administered);
    EXPECT_EQ(bench.actions(), std::vector<std::string>{});
    EXPECT_EQ(probes(), 1);
}

// One probe decides on the start and twelve follow, each after a pause of 400 ms, which makes 13
// probes and 4.8 seconds of waiting in real use. The bench writes no server log, so the message
// names the path without quoting a last line.
TEST_F(PostgreSQLStart, AfterTwelveSilentPollsTheErrorPointsAtTheServerLog) {
    probeAnswers({2});
    EXPECT_EQ(messageOf([&] { start(); }),
              "PostgreSQL did not accept connections at 127.0.0.1:6543. Verify the host and port or socket, then "
              "retry. See " +
                  bench.homebrew.prefix() + "/var/log/postgresql@15.log for the server log.");
    EXPECT_EQ(probes(), 13);
    EXPECT_EQ(bench.pauses, std::vector<std::chrono::milliseconds>(12, 400ms));
    EXPECT_EQ(bench.reads(), 2) << "one read before the probes, one after the last";
    EXPECT_EQ(bench.actions(), std::vector<std::string>{"services run postgresql@15"});
}

// Status 3 says that the check itself could not be made. It ends the polling at the second probe,
// where a 2 would have led to another pause and probe.
TEST_F(PostgreSQLStart, AFailedProbePassesThrough) {
    probeAnswers({2, 3});
    EXPECT_EQ(messageOf([&] { start(); }), "Could not check PostgreSQL at 127.0.0.1:6543.");
    EXPECT_EQ(probes(), 2);
}

} // namespace
} // namespace fenmarl

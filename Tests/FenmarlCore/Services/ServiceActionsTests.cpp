// Service actions against a scripted brew and a scripted launchctl in a temporary platform root: which
// commands each action runs for an inspected service, in which order, what reaches the line sink, and
// the sentences of every refusal and failed step. Also the web-binding guard in front of them.

#include "FenmarlCore/Services/ServiceController.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/ScriptFile.hpp"
#include "Support/ScriptedHomebrew.hpp"
#include "Support/ScriptedLaunchctl.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;
using testing::messageOf;
using testing::ScriptedHomebrew;
using testing::ScriptedLaunchctl;

using Calls = std::vector<std::string>;

// What messageOf yields when the call under test throws nothing. Expected outcomes can then be
// compared as plain strings, and an unexpected error shows its own sentence in the failure output.
constexpr const char* noError = "(no error)";
// One sentence covers every refusal cause: a lacking brew or service, a service that can't be
// controlled, an unaccepted formula and an unaccepted label. The text alone doesn't tell which
// check refused, so the cases that expect it change one thing at a time.
constexpr const char* refusal = "This service registration cannot be managed by the current user.";
// Expected when a login service is to be stopped while canKeepLogin is false. The route that uses
// it expects no brew call at all, so this refusal comes even before the --keep probe.
constexpr const char* unverifiedLogin = "The login registration could not be verified.";

// Collects what a run streams. The runner calls the sink from its reader threads, possibly from both
// streams at once, so the lines live behind a lock that the sink shares.
class Lines {
public:
    // The callback holds its own reference to the state, so a line that arrives late still has
    // somewhere to go even if this object is gone. The method can be const because only the shared
    // state changes, not the pointer to it.
    LineSink sink() const {
        return [state = state_](const std::string& line) {
            const std::lock_guard guard(state->lock);
            state->lines.push_back(line);
        };
    }
    // Hands out a copy taken under the lock, so a caller may sort or keep it while a reader thread
    // could still be appending.
    Calls lines() const {
        const std::lock_guard guard(state_->lock);
        return state_->lines;
    }

private:
    // Held through a shared pointer because a mutex can be neither copied nor moved. A copy of
    // Lines would therefore collect into the same list as its source.
    struct State {
        std::mutex lock;
        Calls lines;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// What the help of brew services stop says about --keep.
enum class Keep { offered, notListed, probeFails };

// One Homebrew with its launchd, fresh for every case so that the call logs show only that case.
struct Bench {
    Bench() {
        // The service's registration is never read by the scripted launchctl, only passed to bootstrap.
        registration = homebrew.paths().root + "/Library/LaunchAgents/homebrew.mxcl.nginx.plist";
    }

    // Has to run before a login stop, which reads this help through the probe. For probeFails it
    // writes nothing, and the routes expect the same fallback there as for help that doesn't list
    // the flag: launchctl bootout in place of a brew stop.
    void offer(Keep keep) const {
        if (keep == Keep::offered) {
            homebrew.write("help/services-stop.txt",
                           "Usage: brew services stop (--all|--keep) [formula]\n"
                           "  --keep  Stop the service but keep it registered to launch at login.\n");
        } else if (keep == Keep::notListed) {
            // The flag must not occur anywhere in this text, or the case would no longer stand for
            // a brew without --keep.
            homebrew.write("help/services-stop.txt", "Usage: brew services stop (--all) [formula]\n");
        }
    }

    Installation item(const std::string& formula, const Service& service) const {
        Installation installation;
        installation.component = formula.starts_with("postgresql") ? Component::postgresql
                                 : formula.starts_with("php")      ? Component::php
                                 : formula.starts_with("mysql")    ? Component::mysql
                                                                   : Component::nginx;
        installation.formula = formula;
        installation.providerID = homebrew.prefix();
        installation.providerName = "Homebrew";
        installation.brew = homebrew.brew();
        installation.service = service;
        return installation;
    }

    // Turns a thrown error into its sentence, so one comparison covers success and failure.
    // Streamed lines and logged calls pile up over repeated calls on one bench, which is why cases
    // that compare whole logs build a new one.
    std::string perform(ServiceAction action, const Installation& installation) const {
        return messageOf([&] { controller.perform(action, installation, lines.sink()); });
    }

    // Replaces <gui>, <target> and <registration> in an expected launchctl line.
    std::string expand(std::string line, const std::string& label) const {
        // Replaces the first occurrence only, and leaves the line as it is when the token is
        // absent, so each expected line may use just the tokens it needs. With the label
        // homebrew.mxcl.nginx, "kickstart <target>" becomes "kickstart ", the gui domain, a slash
        // and that label.
        auto replace = [&line](const std::string& token, const std::string& value) {
            if (const std::size_t at = line.find(token); at != std::string::npos) {
                line.replace(at, token.size(), value);
            }
        };
        replace("<target>", ScriptedLaunchctl::guiDomain() + "/" + label);
        replace("<gui>", ScriptedLaunchctl::guiDomain());
        replace("<registration>", registration);
        return line;
    }

    // Must stay ahead of the next two members: members are initialised in declaration order, and
    // both launchctl and controller are built from this one.
    ScriptedHomebrew homebrew;
    ScriptedLaunchctl launchctl{homebrew.paths()};
    ServiceController controller{homebrew.provider()};
    Lines lines;
    std::string registration;
};

// Builds the record an inspection would have left. canControl is set because perform refuses
// everything without it. Policy, state and registration are independent here, so a login policy
// without a registration can be tested too.
Service inspected(StartupPolicy policy, ServiceState state, const std::optional<std::string>& registration,
                  bool canKeepLogin = true, const std::string& label = "homebrew.mxcl.nginx") {
    Service service;
    service.label = label;
    service.state = state;
    service.policy = policy;
    service.registration = registration;
    service.canControl = true;
    service.canKeepLogin = canKeepLogin;
    return service;
}

// One row of the decision table: the inspected service on the left, the exact commands expected on
// the right. An empty list is a claim in itself, namely that the tool isn't called. The trailing
// defaults fit the common case, so only rows that depart from it spell them out.
struct Route {
    ServiceAction action;
    StartupPolicy policy;
    ServiceState state;
    bool registered;
    Calls brew;      // brew's argument lists, in order (the --keep probe included)
    Calls launchctl; // launchctl's, with <gui>, <target> and <registration> filled in
    Keep keep = Keep::offered;
    std::string formula = "nginx";
    bool canKeepLogin = true;
    std::string outcome = noError;
};

using A = ServiceAction;
using P = StartupPolicy;
using S = ServiceState;

// Each row feeds one inspected service to perform and compares the complete call logs of both
// tools. The scripted tools don't change the record passed in, so a row tests the choice made from
// that record alone, not from any state reached on the way.
TEST(ServiceActions, ChooseTheirCommandsFromPolicyStateAndRegistration) {
    const Calls run{"services run nginx"};
    // The second step decides what remains afterwards: brew's run starts the service without
    // registering it, while start also registers it to launch at login. Hence restart and
    // disableLogin end in run, and enableLogin ends in start.
    const Calls stopRun{"services stop nginx", "services run nginx"};
    const Calls stopStart{"services stop nginx", "services start nginx"};
    const Calls probe{"services stop --help"};
    const Calls kickstart{"kickstart <target>"};
    // With -k launchctl kills a running instance before starting it again, which a restart needs.
    // A plain kickstart wouldn't replace a process that is already running, so it serves for start
    // only.
    const Calls kill{"kickstart -k <target>"};
    const Calls bootstrap{"bootstrap <gui> <registration>"};
    // The start rows turn on small differences. A login service that is starting or failed is
    // kickstarted, one that is stopped or unknown is bootstrapped from its registration, and one
    // that is running, ready or unhealthy is left alone. Without a registration a failed login
    // service falls back to brew's run. A manual service that is starting counts as active and
    // gets no command, unlike a login one. For restart, enableLogin and disableLogin, a stopped
    // service skips the step that would only be needed for a live one.
    const std::vector<Route> routes = {
        // start
        {A::start, P::login, S::starting, true, {}, kickstart},
        {A::start, P::login, S::failed, true, {}, kickstart},
        {A::start, P::login, S::running, true, {}, {}},
        {A::start, P::login, S::ready, true, {}, {}},
        {A::start, P::login, S::unhealthy, true, {}, {}},
        {A::start, P::login, S::stopped, true, {}, bootstrap},
        {A::start, P::login, S::unknown, true, {}, bootstrap},
        {A::start, P::login, S::ready, false, {}, {}},
        {A::start, P::login, S::failed, false, run, {}},
        {A::start, P::manual, S::starting, true, {}, {}},
        {A::start, P::manual, S::stopped, true, run, {}},
        {A::start, P::boot, S::unknown, false, run, {}},
        {A::start, P::unknown, S::failed, false, run, {}},
        {A::start, P::manual, S::stopped, false, {"services run php@8.3"}, {}, Keep::offered, "php@8.3"},
        {A::start, P::manual, S::failed, false, {"services run mysql"}, {}, Keep::offered, "mysql"},
        {A::start, P::manual, S::stopped, false, {"services run postgresql@16"}, {}, Keep::offered, "postgresql@16"},
        {A::start, P::login, S::stopped, true, {}, bootstrap, Keep::offered, "postgresql@16"},
        // stop: a login service keeps its registration when brew can, else leaves launchd directly
        {A::stop, P::login, S::running, true, {"services stop --help", "services stop nginx --keep"}, {}},
        {A::stop, P::login, S::running, true, probe, {"bootout <target>"}, Keep::notListed},
        {A::stop, P::login, S::stopped, false, probe, {"bootout <target>"}, Keep::probeFails},
        {A::stop, P::login, S::running, true, {}, {}, Keep::offered, "nginx", false, unverifiedLogin},
        {A::stop, P::manual, S::stopped, false, {"services stop nginx"}, {}},
        {A::stop, P::boot, S::running, true, {"services stop nginx"}, {}},
        {A::stop, P::unknown, S::unknown, false, {"services stop mysql@8.0"}, {}, Keep::offered, "mysql@8.0"},
        // restart
        {A::restart, P::login, S::stopped, true, {}, bootstrap},
        {A::restart, P::login, S::stopped, false, {}, kill},
        {A::restart, P::login, S::failed, true, {}, kill},
        {A::restart, P::login, S::running, true, {}, kill},
        {A::restart, P::manual, S::stopped, true, run, {}},
        {A::restart, P::manual, S::running, false, stopRun, {}},
        {A::restart, P::boot, S::failed, false, stopRun, {}},
        // enableLogin
        {A::enableLogin, P::login, S::stopped, true, {}, {}},
        {A::enableLogin, P::manual, S::stopped, false, {"services start nginx"}, {}},
        {A::enableLogin, P::manual, S::failed, false, stopStart, {}},
        {A::enableLogin, P::boot, S::unknown, true, stopStart, {}},
        {A::enableLogin, P::manual, S::running, false, stopStart, {}},
        // disableLogin: the active test is made on the state before the stop
        {A::disableLogin, P::manual, S::running, false, {}, {}},
        {A::disableLogin, P::boot, S::running, true, {}, {}},
        {A::disableLogin, P::login, S::running, true, stopRun, {}},
        {A::disableLogin, P::login, S::unhealthy, false, stopRun, {}},
        {A::disableLogin, P::login, S::failed, true, {"services stop nginx"}, {}},
        {A::disableLogin, P::login, S::stopped, true, {"services stop nginx"}, {}},
    };
    for (const Route& route : routes) {
        // All rows share the assertions below, so the trace is what names the failing one.
        SCOPED_TRACE(rawValue(route.action) + " " + route.formula + ", " + rawValue(route.policy) + ", " +
                     rawValue(route.state) + (route.registered ? ", registered" : ""));
        const Bench bench;
        bench.offer(route.keep);
        // The label is derived from the row's formula and used twice, in the service record and in
        // the expected launchctl target. If the two differed, every row that expects a target
        // would fail.
        const std::string label = "homebrew.mxcl." + route.formula;
        const Installation item =
            bench.item(route.formula, inspected(route.policy, route.state,
                                                route.registered ? std::optional(bench.registration) : std::nullopt,
                                                route.canKeepLogin, label));
        EXPECT_EQ(bench.perform(route.action, item), route.outcome);
        Calls launched;
        // Expansion has to wait until here because the registration path lies under the root of
        // this row's own bench, which doesn't exist when the table is written.
        for (const std::string& line : route.launchctl) {
            launched.push_back(bench.expand(line, label));
        }
        // Whole lists are compared, so a missing, extra or reordered call fails the row. The two
        // tools keep separate logs, so the order between a brew call and a launchctl call, such as
        // probe before bootout, isn't checked.
        EXPECT_EQ(bench.homebrew.calls(), route.brew);
        EXPECT_EQ(bench.launchctl.calls(), launched);
    }
}

// A single bench serves all cases on purpose. Nothing may run in any of them, so the three empty
// logs at the end speak for every refusal at once: eleven changes tried with five actions and one
// with four, 59 in all.
TEST(ServiceActions, RefuseWhatTheCurrentUserCannotManageBeforeRunningAnything) {
    const Bench bench;
    bench.offer(Keep::offered);
    // A login service that every action would otherwise touch or answer differently: start and restart
    // kickstart, stop fails on the unverified registration, enableLogin does nothing, disableLogin stops.
    const Service base = inspected(P::login, S::failed, bench.registration, false);
    const std::vector<A> everyAction{A::start, A::stop, A::restart, A::enableLogin, A::disableLogin};

    // One way to spoil an otherwise manageable service, with the actions that must then be
    // refused.
    struct Refusal {
        std::string what;
        std::function<void(Installation&)> change;
        std::vector<A> actions;
    };
    const std::vector<Refusal> refusals = {
        {"no Homebrew", [](Installation& i) { i.brew.reset(); }, everyAction},
        {"no service", [](Installation& i) { i.service.reset(); }, everyAction},
        {"not controllable", [](Installation& i) { i.service->canControl = false; }, everyAction},
        {"mariadb", [](Installation& i) { i.formula = "mariadb"; }, everyAction},
        {"php@8", [](Installation& i) { i.formula = "php@8"; }, everyAction},
        {"nginx@1.27", [](Installation& i) { i.formula = "nginx@1.27"; }, everyAction},
        {"a line break after the formula", [](Installation& i) { i.formula = "nginx\n"; }, everyAction},
        {"postgresql@16 other than start",
         [](Installation& i) { i.formula = "postgresql@16"; },
         {A::stop, A::restart, A::enableLogin, A::disableLogin}},
        {"postgresql@16.2", [](Installation& i) { i.formula = "postgresql@16.2"; }, everyAction},
        {"a label with a line break", [](Installation& i) { i.service->label = "homebrew.mxcl.nginx\n"; }, everyAction},
        {"a label that climbs folders", [](Installation& i) { i.service->label = "../x"; }, everyAction},
        {"an empty label", [](Installation& i) { i.service->label = ""; }, everyAction},
    };
    for (const Refusal& refused : refusals) {
        // Built anew for each case so that one change never carries over into the next. Otherwise
        // a later case could be refused for an earlier reason and prove nothing.
        Installation item = bench.item("nginx", base);
        refused.change(item);
        for (const A action : refused.actions) {
            SCOPED_TRACE(refused.what + ", " + rawValue(action));
            EXPECT_EQ(bench.perform(action, item), refusal);
        }
    }
    EXPECT_TRUE(bench.homebrew.calls().empty());
    EXPECT_TRUE(bench.launchctl.calls().empty());
    EXPECT_TRUE(bench.lines.lines().empty());
}

// A broken brew step: seed scripts the answer before the action runs, sentence is the full error
// text, and brew lists the calls up to and including the failing one.
struct Failure {
    std::string what;
    std::string formula;
    ServiceAction action;
    Service service;
    std::function<void(const Bench&)> seed;
    std::string sentence;
    Calls brew;
};

// The sentence is the step's label, "exited with status" and the code, then what brew printed:
// standard error, or standard output if standard error is empty. The printed text keeps its final
// newline, so the expected strings end in one as well.
TEST(ServiceActions, ReportAFailedBrewStepUnderItsLabelAndRunNothingAfterIt) {
    const std::string notStarted = "Error: Service `nginx` is not started.\n";
    // A running manual service makes restart and enableLogin two-step actions, stop first. That
    // lets a failure be placed in either step.
    const Service manual = inspected(P::manual, S::running, std::nullopt);
    // For a running login service, stop goes through the probe and --keep, whereas disableLogin
    // issues a plain stop and then a run.
    const Service login = inspected(P::login, S::running, std::nullopt);
    const std::vector<Failure> failures = {
        {"stop",
         "nginx",
         A::stop,
         manual,
         [&](const Bench& b) { b.homebrew.answer("services stop nginx", "", 1, notStarted); },
         "Homebrew service stop exited with status 1. " + notStarted,
         {"services stop nginx"}},
        {"stop --keep, the sentence quoting standard output when standard error is empty",
         "nginx",
         A::stop,
         login,
         [](const Bench& b) {
             // Without this help the action would turn to launchctl bootout, and the failing
             // answer scripted on the next line would never be asked for.
             b.offer(Keep::offered);
             b.homebrew.answer("services stop nginx --keep", "Stopping `nginx`... (might take a while)\n", 1);
         },
         "Homebrew service stop exited with status 1. Stopping `nginx`... (might take a while)\n",
         {"services stop --help", "services stop nginx --keep"}},
        {"restart whose stop fails: the run is not attempted",
         "nginx",
         A::restart,
         manual,
         [&](const Bench& b) { b.homebrew.answer("services stop nginx", "", 1, notStarted); },
         "Homebrew service stop exited with status 1. " + notStarted,
         {"services stop nginx"}},
        {"restart whose run fails after the stop passed: nothing is rolled back",
         "nginx",
         A::restart,
         manual,
         [](const Bench& b) { b.homebrew.answer("services run nginx", "", 2, "Error: bootstrap failed\n"); },
         "Homebrew service run exited with status 2. Error: bootstrap failed\n",
         {"services stop nginx", "services run nginx"}},
        {"enableLogin whose start fails",
         "php@8.3",
         A::enableLogin,
         inspected(P::manual, S::failed, std::nullopt, true, "homebrew.mxcl.php@8.3"),
         [](const Bench& b) { b.homebrew.answer("services start php@8.3", "", 3, "Error: no plist\n"); },
         "Homebrew service start exited with status 3. Error: no plist\n",
         {"services stop php@8.3", "services start php@8.3"}},
        {"enableLogin whose stop fails: the start is not attempted",
         "nginx",
         A::enableLogin,
         manual,
         [&](const Bench& b) { b.homebrew.answer("services stop nginx", "", 1, notStarted); },
         "Homebrew service stop exited with status 1. " + notStarted,
         {"services stop nginx"}},
        {"disableLogin whose stop fails: the run is not attempted",
         "nginx",
         A::disableLogin,
         login,
         [&](const Bench& b) { b.homebrew.answer("services stop nginx", "", 1, notStarted); },
         "Homebrew service stop exited with status 1. " + notStarted,
         {"services stop nginx"}},
        {"PostgreSQL start, under its own label",
         "postgresql@16",
         A::start,
         inspected(P::manual, S::stopped, std::nullopt, true, "homebrew.mxcl.postgresql@16"),
         [](const Bench& b) { b.homebrew.answer("services run postgresql@16", "", 4, "Error: initdb missing\n"); },
         "Start postgresql@16 on demand exited with status 4. Error: initdb missing\n",
         {"services run postgresql@16"}},
    };
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.what);
        const Bench bench;
        failure.seed(bench);
        EXPECT_EQ(bench.perform(failure.action, bench.item(failure.formula, failure.service)), failure.sentence);
        EXPECT_EQ(bench.homebrew.calls(), failure.brew);
        // A failed brew step must not be made up for through launchctl. This matters most for the
        // login stop, which does have a launchctl route when brew lacks the flag.
        EXPECT_TRUE(bench.launchctl.calls().empty());
    }

    // A brew that cannot be run at all is the runner's sentence (brew starts through the arch switch).
    const Bench bench;
    // Removing the program changes the platform root for good, so this case has a bench of its
    // own. The expected sentence has neither step label nor exit status, since no process ever
    // ran.
    fs::remove(bench.homebrew.paths().arch);
    EXPECT_EQ(bench.perform(A::stop, bench.item("nginx", manual)),
              "Executable is unavailable at " + bench.homebrew.paths().arch + ".");
}

TEST(ServiceActions, PassABrewStepWithLostOutputUnlessItStartsPostgreSQL) {
    // One byte past the limit is the smallest output that can't be kept whole.
    const std::size_t overLimit = HomebrewProvider::outputLimit + 1;
    {
        // The seeded answer does overflow brew's output limit.
        const Bench probe;
        // Tried on a separate bench, since this direct call would otherwise appear in the call log
        // compared below.
        probe.homebrew.flood("services stop nginx", overLimit);
        const CommandResult flooded =
            probe.homebrew.provider().command(probe.homebrew.brew(), {"services", "stop", "nginx"}, 20, nullptr);
        // These two checks guard the rest of the test. If the flood failed or fitted within the
        // limit, the enableLogin case would succeed without having met lost output. ASSERT ends
        // the test at that point.
        ASSERT_EQ(flooded.code, 0);
        ASSERT_TRUE(flooded.truncated);
    }
    {
        const Bench bench;
        bench.homebrew.flood("services stop nginx", overLimit);
        const Installation item = bench.item("nginx", inspected(P::manual, S::running, std::nullopt));
        // The flooded stop exits with 0, and that is enough for enableLogin to go on to its start.
        // The call list below shows that the second step really ran.
        EXPECT_EQ(bench.perform(A::enableLogin, item), noError);
        EXPECT_EQ(bench.homebrew.calls(), (Calls{"services stop nginx", "services start nginx"}));
    }
    {
        const Bench bench;
        bench.homebrew.flood("services run postgresql@16", overLimit, true);
        const Installation item = bench.item(
            "postgresql@16", inspected(P::manual, S::stopped, std::nullopt, true, "homebrew.mxcl.postgresql@16"));
        // The PostgreSQL start is stricter: cut-off output is an error in its own right, and the
        // sentence names no exit status.
        EXPECT_EQ(bench.perform(A::start, item),
                  "Start postgresql@16 on demand returned more output than can be inspected.");
    }
}

TEST(ServiceActions, ReportAFailedLaunchctlStepUnderItsSubcommand) {
    // The largest output a launchctl step may return. The first two rows fix the boundary from
    // both sides: exactly 2,000,000 passes and 2,000,001 is an error, even with exit status 0.
    const std::size_t limit = 2'000'000;
    struct LaunchFailure {
        std::string what;
        ServiceAction action;
        Service service;
        std::function<void(const Bench&)> seed;
        std::string sentence;
    };
    // Policy, state and registration are picked to reach one subcommand each: a login stop without
    // --keep gives bootout, a running restart gives kickstart -k, a failed start gives kickstart,
    // and a stopped restart with a registration gives bootstrap. The registration paths are fixed
    // strings because the table is built before any bench exists.
    const std::vector<LaunchFailure> failures = {
        {"bootout at the output limit", A::stop, inspected(P::login, S::running, std::nullopt),
         [&](const Bench& b) { b.launchctl.flood("bootout", limit); }, noError},
        {"bootout past the output limit, exiting 0", A::stop, inspected(P::login, S::running, std::nullopt),
         [&](const Bench& b) { b.launchctl.flood("bootout", limit + 1); },
         "launchctl bootout returned more output than can be inspected."},
        {"kickstart -k past the limit on standard error", A::restart, inspected(P::login, S::running, std::nullopt),
         [&](const Bench& b) { b.launchctl.flood("kickstart", limit + 1, true); },
         "launchctl kickstart returned more output than can be inspected."},
        {"kickstart exiting non-zero", A::start,
         inspected(P::login, S::failed, "/registrations/homebrew.mxcl.nginx.plist"),
         [](const Bench& b) {
             b.launchctl.reply("kickstart", "", 5, "Could not kickstart service: 5: Input/output error\n");
         },
         "launchctl kickstart exited with status 5. Could not kickstart service: 5: Input/output error\n"},
        {"bootstrap exiting non-zero", A::restart,
         inspected(P::login, S::stopped, "/registrations/homebrew.mxcl.nginx.plist"),
         [](const Bench& b) { b.launchctl.reply("bootstrap", "", 5, "Bootstrap failed: 5: Input/output error\n"); },
         "launchctl bootstrap exited with status 5. Bootstrap failed: 5: Input/output error\n"},
    };
    for (const LaunchFailure& failure : failures) {
        SCOPED_TRACE(failure.what);
        const Bench bench;
        // Sends the stop rows to bootout. With the flag offered they would be handled by brew, and
        // the scripted launchctl failure would go unnoticed. Start and restart don't consult this
        // help.
        bench.offer(Keep::notListed);
        failure.seed(bench);
        EXPECT_EQ(bench.perform(failure.action, bench.item("nginx", failure.service)), failure.sentence);
        // Exactly one call, so a failed step is neither retried nor followed by another
        // subcommand.
        EXPECT_EQ(bench.launchctl.calls().size(), 1u);
    }

    // A launchctl that is not there is the runner's sentence.
    const Bench bench;
    // A running login service is restarted by launchctl alone, so the missing program is met at
    // the first step.
    fs::remove(bench.homebrew.paths().launchctl);
    EXPECT_EQ(bench.perform(A::restart, bench.item("nginx", inspected(P::login, S::running, std::nullopt))),
              "Executable is unavailable at " + bench.homebrew.paths().launchctl + ".");
}

TEST(ServiceActions, StreamTheLinesOfTheirCommandsButNotOfTheKeepProbe) {
    {
        const Bench bench;
        bench.offer(Keep::offered);
        bench.homebrew.answer("services stop nginx --keep",
                              "Stopping `nginx`... (might take a while)\n==> Successfully stopped `nginx`\n");
        EXPECT_EQ(bench.perform(A::stop, bench.item("nginx", inspected(P::login, S::running, std::nullopt))), noError);
        // An exact match, so it fails if a single line of the probe's usage text reaches the sink.
        // The probe does run here, because a login stop asks for the help first.
        EXPECT_EQ(bench.lines.lines(),
                  (Calls{"Stopping `nginx`... (might take a while)", "==> Successfully stopped `nginx`"}));
    }
    {
        const Bench bench;
        EXPECT_EQ(bench.perform(A::restart, bench.item("nginx", inspected(P::manual, S::running, std::nullopt))),
                  noError);
        // The order is reliable although reader threads deliver the lines: the two come from
        // separate commands, and the run starts only after the stop has finished.
        EXPECT_EQ(bench.lines.lines(), (Calls{"==> Successfully stopped `nginx` (label: homebrew.mxcl.nginx)",
                                              "==> Successfully ran `nginx` (label: homebrew.mxcl.nginx)"}));
    }
    {
        const Bench bench;
        bench.launchctl.reply("kickstart", "service kicked\n", 0, "warning: slow start\n");
        EXPECT_EQ(bench.perform(A::restart, bench.item("nginx", inspected(P::login, S::running, std::nullopt))),
                  noError);
        Calls lines = bench.lines.lines();
        std::sort(lines.begin(), lines.end()); // the two streams are read side by side
        EXPECT_EQ(lines, (Calls{"service kicked", "warning: slow start"}));
    }
    {
        // No sink: the commands run all the same.
        const Bench bench;
        // Calls the controller directly because Bench::perform always supplies a sink.
        EXPECT_EQ(messageOf([&] {
                      bench.controller.perform(
                          A::start, bench.item("nginx", inspected(P::manual, S::stopped, std::nullopt)), nullptr);
                  }),
                  noError);
        EXPECT_EQ(bench.homebrew.calls(), (Calls{"services run nginx"}));
    }
}

// An Nginx whose service runs a stand-in that logs its arguments, reports build paths for -V and fails
// every other run, so that the guard shows whether it built a context and ran the listener audit.
class WebBindings : public ::testing::Test {
protected:
    void SetUp() override {
        testing::writeFile(configuration, "events {}\n");
        const std::string build = "configure arguments: --prefix=" + folder.path() + " --conf-path=" + configuration;
        const std::string record = "printf '%s\\n' \"$*\" >> '" + log + "'\n";
        const std::string answer = "[ \"$1\" = -V ] && { echo '" + build + "' >&2; exit 0; }\n";
        testing::writeScript(nginx, record + answer + "echo 'nginx: [emerg] unexpected end of file' >&2\nexit 1\n");
    }

    // Only the component varies, while formula and label stay those of nginx, so a php or mysql
    // case shows that the guard goes by the component. The -g option in args is there to be found
    // again in the audit's command line.
    Installation item(Component component = Component::nginx) const {
        Installation installation = bench.item("nginx", inspected(P::manual, S::stopped, std::nullopt));
        installation.component = component;
        installation.serviceExecutable = nginx;
        installation.service->args = {nginx, "-g", "daemon off;"};
        return installation;
    }

    std::string check(ServiceAction action, const Installation& installation, bool allowExistingLAN) const {
        return messageOf([&] { bench.controller.checkWebBindings(action, installation, allowExistingLAN); });
    }

    // The argument lists the stand-in ran with, one line each.
    std::string ran() const { return fs::exists(log) ? testing::readFile(log) : ""; }

    // The folder below must stay ahead of the three paths, whose initialisers are built from it.
    Bench bench;
    testing::TemporaryDirectory folder;
    std::string nginx = folder / "nginx";
    std::string configuration = folder / "nginx.conf";
    std::string log = folder / "nginx.log";
};

TEST_F(WebBindings, RunNothingUnlessNginxIsToStartWithItsListenersChecked) {
    struct Pass {
        std::string what;
        ServiceAction action;
        Component component;
        bool allowExistingLAN;
    };
    const std::vector<Pass> passes = {
        {"nginx stop", A::stop, Component::nginx, false},
        {"nginx disableLogin", A::disableLogin, Component::nginx, false},
        {"nginx start keeping an existing LAN listener", A::start, Component::nginx, true},
        {"nginx restart keeping an existing LAN listener", A::restart, Component::nginx, true},
        {"nginx enableLogin keeping an existing LAN listener", A::enableLogin, Component::nginx, true},
        {"php start", A::start, Component::php, false},
        {"mysql enableLogin", A::enableLogin, Component::mysql, false},
    };
    for (const Pass& pass : passes) {
        SCOPED_TRACE(pass.what);
        Installation unverifiable = item(pass.component);
        unverifiable.serviceExecutable.reset();
        EXPECT_EQ(check(pass.action, unverifiable, pass.allowExistingLAN), noError);
        EXPECT_EQ(check(pass.action, item(pass.component), pass.allowExistingLAN), noError);
    }
    EXPECT_EQ(ran(), "");
}

// Without an executable the guard has nothing to ask for build paths, so each starting action is
// refused and the log stays empty. The second half restores the executable and follows the check
// to the audit.
TEST_F(WebBindings, RefuseAnNginxStartThatCannotBeVerified) {
    Installation unverifiable = item();
    unverifiable.serviceExecutable.reset();
    for (const A action : {A::start, A::restart, A::enableLogin}) {
        SCOPED_TRACE(rawValue(action));
        EXPECT_EQ(check(action, unverifiable, false), "Nginx has startup settings this application cannot verify.");
    }
    EXPECT_EQ(ran(), "");

    // With a context, the audit reads the service's own configuration with the service's options, and
    // its sentence comes through unchanged.
    EXPECT_EQ(check(A::start, item(), false),
              "Inspect Nginx listener configuration exited with status 1. nginx: [emerg] unexpected end of file\n");
    // The first run asks for the build paths. The second combines them with the service's options:
    // -p from --prefix, -g from the service's arguments and -c from --conf-path, then -T to dump
    // the configuration and -q to quiet other messages. The log joins arguments with spaces, so
    // "daemon off;" appears unquoted although it was passed as one argument.
    EXPECT_EQ(ran(), "-V\n-p " + folder.path() + " -g daemon off; -c " + configuration + " -T -q\n");
}

} // namespace
} // namespace fenmarl

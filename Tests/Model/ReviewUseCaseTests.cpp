// Confirmed reviews through the model on the scripted facade: every review case, service actions
// judged by what they left, groups, and Terminal choices against the real preferences file.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Model/ModelFixture.hpp"
#include "Model/ModelKegs.hpp"

namespace fenmarl::testing {
namespace {

// Reviews are confirmed with `execute`. The fake facade then answers the model's call, either at
// once through a scripted `answer` or by hand through `next` followed by `resolve` or `fail`, and
// the results are read only after `waitUntilIdle`. Where installations matter, `modelShowing`
// comes first, because it makes the model and scripts the rediscovery that follows an operation.
// Outcomes are judged by the model's status and activity lines and by what the preferences store
// holds on disk. Call counters run through a whole test, so a count covers everything the test did
// before it.
constexpr auto ready = ServiceState::ready;
constexpr auto stopped = ServiceState::stopped;
constexpr auto manual = StartupPolicy::manual;
constexpr auto login = StartupPolicy::login;

class ReviewUseCaseTests : public ModelFixture {
protected:
    // The three share the manual policy, which status lines show as "On demand", but differ in
    // state: only php is ready. Starting nginx or stopping php therefore changes something, while
    // stopping mysql ends where it began.
    const Installation nginx =
        withService(nativeKeg(Component::nginx, "nginx", "1.27.0", "nginx"), serviceIn(stopped, manual));
    const Installation php = withService(nativeKeg(Component::php, "php", "8.3.1", "php"), serviceIn(ready, manual));
    const Installation mysql =
        withService(nativeKeg(Component::mysql, "mysql", "8.4.2", "mysql"), serviceIn(stopped, manual));

    Snapshot snapshotOf(std::vector<Installation> installed) const {
        Snapshot snapshot;
        snapshot.installed = std::move(installed);
        snapshot.checkedAt = now;
        return snapshot;
    }

    // A model that shows `installed`, with every rediscovery finding the same.
    WorkspaceModel& modelShowing(std::vector<Installation> installed) {
        WorkspaceModel& model = makeModel();
        const Snapshot snapshot = snapshotOf(std::move(installed));
        WorkspaceModelTesting::replaceDiscovery(model, snapshot);
        // Answered at once on the calling worker. Without this the rediscovery would queue for a
        // `next` that no test here makes, and the operation could not finish. The snapshot never
        // changes, so a sentence such as "nginx · Ready" comes from the action's own answer, not
        // from what rediscovery finds.
        facade->discoverCalls.answer(snapshot);
        return model;
    }

    // The activity lines of the last operation, from its title on.
    std::vector<std::string> linesSince(const std::string& title) {
        std::vector<std::string> lines;
        for (const Activity& activity : model().activity()) {
            if (activity.line == title) {
                // Starting over at each match keeps only the last run: a log of A, x, A, y gives
                // A, y. If the title never occurs, the whole log is returned, and a comparison
                // that expects the title first fails.
                lines.clear();
            }
            lines.push_back(activity.line);
        }
        return lines;
    }
};

TEST_F(ReviewUseCaseTests, EachReviewCaseRunsItsCoreCallAndReportsItsSentenceAfterTheRediscovery) {
    modelShowing({nginx, php, mysql});
    facade->installCalls.answer([&](const CatalogEntry&, const LineSink& output) {
        output("==> Pouring nginx");
        // The core's installation, not the catalog entry, names what was installed.
        return nativeKeg(Component::nginx, "nginx", "1.27.1", "nginx");
    });
    facade->upgradeCalls.answer([&](const Update&, const Installation& installation, const LineSink&) {
        Installation upgraded = installation;
        upgraded.version = "8.3.4";
        return upgraded;
    });
    // The policy is kept from the installation passed in, so that installation must have a
    // service. Only a stop leads to stopped; other actions end ready. This serves both the single
    // start and the two stops of the group.
    facade->serviceActionCalls.answer([](ServiceAction action, const Installation& installation, bool,
                                         const LineSink&) {
        return withService(installation,
                           serviceIn(action == ServiceAction::stop ? stopped : ready, installation.service->policy));
    });
    // Both Terminal cases get this same answer, which is why the php line is also expected as
    // progress when the choice is handed back.
    facade->selectCLICalls.answer(CLIDiagnostic("php: /opt/homebrew/opt/php/bin/php", true));
    facade->refreshMetadataCalls.answer(Done{});

    struct Case {
        Review review;
        std::string status;
        std::vector<std::string> progress; // lines between the title and the result
    };
    // The cases share one model and one preferences file and run in this order: the Terminal
    // choice must precede the handing back, or the final checks would not show a saved value being
    // removed. The install entry says 1.25.0 while the scripted answer says 1.27.1, so the
    // sentence shows which of the two was used. An empty `UseTerminalPATH` covers PHP and MySQL
    // together.
    const std::vector<Case> cases{
        {{Review::Install{CatalogEntry{.component = Component::nginx, .formula = "nginx", .version = "1.25.0"}}},
         "Installed and verified nginx 1.27.1.",
         {"==> Pouring nginx"}},
        {{Review::Upgrade{Update{.installationID = php.id(), .available = "8.3.4"}, php}},
         "Upgraded php from 8.3.1 to 8.3.4.",
         {}},
        {{Review::ServiceChange{ServiceAction::start, nginx}}, "nginx · Ready, On demand.", {}},
        {{Review::Group{ServiceAction::stop, {php, mysql}}},
         "2 services verified.",
         {"php · Stopped, On demand.", "mysql · Stopped, On demand."}},
        {{Review::TerminalChoice{php}},
         "Terminal override selected and verified in a new login shell.",
         {"php: /opt/homebrew/opt/php/bin/php"}},
        {{Review::UseTerminalPATH{std::nullopt}},
         "PHP and MySQL now use your Terminal PATH.",
         {"php: /opt/homebrew/opt/php/bin/php"}},
        {{Review::RefreshMetadata{}}, "Homebrew metadata refreshed.", {}},
    };
    for (const Case& c : cases) {
        const std::string title = c.review.title();
        SCOPED_TRACE(title);
        // The counter is never reset, so each case compares with its own starting value.
        const int discoveries = facade->discoverCalls.count();
        bool succeeded = false;
        model().execute(c.review, false, [&] {
            succeeded = true;
            // The operation is already cleared when the success callback runs. `succeeded` is
            // checked afterwards because this expectation would be skipped silently if the
            // callback never ran.
            EXPECT_FALSE(model().operation().has_value());
        });
        waitUntilIdle();

        EXPECT_EQ(model().status(), c.status);
        EXPECT_FALSE(model().operationFailed());
        EXPECT_TRUE(succeeded);
        EXPECT_EQ(facade->discoverCalls.count(), discoveries + 1) << "every confirmed review rediscovers";
        // The log must match exactly, with nothing extra. Stopping the group gives four lines: the
        // title, php, mysql and "2 services verified."
        std::vector<std::string> expected{title};
        expected.insert(expected.end(), c.progress.begin(), c.progress.end());
        expected.push_back(c.status);
        EXPECT_EQ(linesSince(title), expected);
    }
    EXPECT_EQ(model().selected(), "/opt/homebrew:nginx");
    // The Terminal choice saved PHP; handing both back to the Terminal PATH removed it again.
    EXPECT_EQ(store.load().phpDefault, std::nullopt);
    EXPECT_EQ(store.load().mysqlDefault, std::nullopt);
    // One call for the choice and one for handing it back: giving up an override goes through the
    // facade as well.
    EXPECT_EQ(facade->selectCLICalls.count(), 2);
}

TEST_F(ReviewUseCaseTests, AServiceActionFailsWhenTheServiceIsNotWhereTheActionShouldLeaveIt) {
    // Starting from ready at login lets each case spoil one thing: the stop loses the policy, the
    // restart loses the state, and the last loses the service altogether.
    const Installation runningAtLogin = withService(nginx, serviceIn(ready, login));
    modelShowing({runningAtLogin});
    struct Case {
        ServiceAction action;
        // Empty means the call returns an installation without a service, which leaves the model
        // nothing to judge.
        std::optional<Service> after;
        std::string status;
    };
    const std::vector<Case> cases{
        // Stopped, but the stop also took away the start at login.
        {ServiceAction::stop, serviceIn(stopped, manual, "The login registration was removed."),
         "nginx · Stopped, On demand. The login registration was removed."},
        {ServiceAction::restart, serviceIn(ServiceState::failed, login, "The job exited with status 1."),
         "nginx · Failed, At login. The job exited with status 1."},
        {ServiceAction::disableLogin, std::nullopt, "Service state is unavailable after the operation."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.action));
        model().execute(Review{Review::ServiceChange{c.action, runningAtLogin}}, true);
        auto call = facade->serviceActionCalls.next();
        EXPECT_EQ(std::get<0>(call->arguments), c.action);
        EXPECT_EQ(std::get<1>(call->arguments), runningAtLogin);
        EXPECT_TRUE(std::get<2>(call->arguments)) << "the listener permission is handed on";
        // The call itself succeeds in every case. The failure is the model's own verdict on the
        // returned service, and the service's detail text ends the sentence.
        call->resolve(withService(runningAtLogin, c.after));
        waitUntilIdle();
        EXPECT_TRUE(model().operationFailed());
        EXPECT_EQ(model().status(), c.status);
    }

    // The core's own refusal passes on unchanged.
    model().execute(Review{Review::ServiceChange{ServiceAction::start, runningAtLogin}}, false);
    facade->serviceActionCalls.next()->fail("The Homebrew installation could not be revalidated.");
    waitUntilIdle();
    EXPECT_EQ(model().status(), "The Homebrew installation could not be revalidated.");
}

TEST_F(ReviewUseCaseTests, AGroupWhoseSecondOfThreeFailsActsOnAllAndLogsTheSuccessesAfterTheLast) {
    modelShowing({nginx, php, mysql});
    bool succeeded = false;
    model().execute(Review{Review::Group{ServiceAction::start, {nginx, php, mysql}}}, false, [&] { succeeded = true; });

    // One at a time, in list order.
    auto first = facade->serviceActionCalls.next();
    EXPECT_EQ(std::get<1>(first->arguments).formula, "nginx");
    first->resolve(withService(nginx, serviceIn(ready, manual)));
    auto second = facade->serviceActionCalls.next();
    // The second call is still unanswered here, so a count of two shows that the third has not
    // been started alongside it.
    EXPECT_EQ(facade->serviceActionCalls.count(), 2);
    EXPECT_EQ(std::get<1>(second->arguments).formula, "php");
    // An unhealthy result is returned, not thrown, and the third service is still acted on.
    second->resolve(withService(php, serviceIn(ServiceState::unhealthy, manual, "Port 9000 does not answer.")));
    auto third = facade->serviceActionCalls.next();
    EXPECT_EQ(std::get<1>(third->arguments).formula, "mysql");
    // Lets events already posted reach the model first; otherwise a success logged too early could
    // go unnoticed. At this point nginx has succeeded, yet only the title may be in the log.
    runPendingEvents();
    EXPECT_EQ(linesSince("Start All"), std::vector<std::string>{"Start All"}) << "successes were logged early";
    third->resolve(withService(mysql, serviceIn(ready, manual)));
    waitUntilIdle();

    EXPECT_FALSE(succeeded);
    EXPECT_TRUE(model().operationFailed());
    EXPECT_EQ(model().status(), "php · Unhealthy, On demand. Port 9000 does not answer.");
    // Successes keep their list order and the failure moves to the end, although php was second.
    // The failure is also the status, in place of a count of verified services.
    EXPECT_EQ(linesSince("Start All"),
              (std::vector<std::string>{"Start All", "nginx · Ready, On demand.", "mysql · Ready, On demand.",
                                        "php · Unhealthy, On demand. Port 9000 does not answer."}));
}

TEST_F(ReviewUseCaseTests, AnEmptyGroupVerifiesNoServices) {
    modelShowing({});
    // No service answer is scripted, so a stray service call would wait for the test and keep the
    // model from becoming idle.
    model().execute(Review{Review::Group{ServiceAction::stop, {}}}, false);
    waitUntilIdle();
    EXPECT_EQ(model().status(), "0 services verified.");
    EXPECT_EQ(facade->serviceActionCalls.count(), 0);
}

TEST_F(ReviewUseCaseTests, ChoosingPHPWhileTheSavedMySQLIsGoneFailsBeforeTheProfileIsTouched) {
    Preferences saved;
    // Only mysql without a version suffix is installed, so this id matches nothing in the
    // snapshot.
    saved.mysqlDefault = "/opt/homebrew:mysql@8.0";
    store.save(saved);
    modelShowing({php, mysql});

    model().execute(Review{Review::TerminalChoice{php}}, false);
    waitUntilIdle();

    EXPECT_EQ(model().status(),
              "The saved MySQL installation is missing. Restore it or choose Use Terminal PATH for Both.");
    EXPECT_EQ(facade->selectCLICalls.count(), 0);
    EXPECT_EQ(store.load().phpDefault, std::nullopt);
    // The unmatched id stays in the file and php is not saved beside it: the failed choice leaves
    // both settings as they were.
    EXPECT_EQ(store.load().mysqlDefault, "/opt/homebrew:mysql@8.0");
    EXPECT_EQ(model().cliDiagnostic(), std::nullopt);
}

TEST_F(ReviewUseCaseTests, ATerminalChoiceSavesOnlyAfterTheProfileWasRewrittenAndKeepsEverythingElseStored) {
    Preferences saved;
    saved.phpDefault = php.id();
    saved.showInspector = false;
    store.save(saved);
    modelShowing({php, mysql});

    // A refused profile edit changes nothing of the model or the file.
    model().execute(Review{Review::TerminalChoice{mysql}}, false);
    facade->selectCLICalls.next()->fail("The login profile is not UTF-8.");
    waitUntilIdle();
    EXPECT_EQ(model().status(), "The login profile is not UTF-8.");
    EXPECT_EQ(model().preferences().mysqlDefault, std::nullopt);
    EXPECT_EQ(store.load().mysqlDefault, std::nullopt);

    // Meanwhile another running copy registers a site; the save keeps it.
    Preferences elsewhere = store.load();
    elsewhere.projects.push_back(
        Project::make("shop", "/srv/shop", "/srv/shop/public", "shop.test", 8080, php.id(), ""));
    // Written straight to the store, behind the model's back. A save built only from the model's
    // own copy would drop the site.
    store.save(elsewhere);

    model().execute(Review{Review::TerminalChoice{mysql}}, false);
    auto call = facade->selectCLICalls.next();
    // The call takes the full pair, PHP then MySQL, so choosing one must also pass the other. The
    // saved PHP id has been turned back into its installation.
    EXPECT_EQ(std::get<0>(call->arguments), php) << "the saved PHP stays selected";
    EXPECT_EQ(std::get<1>(call->arguments), mysql);
    // The inspector column is shown again while the profile is rewritten; the save keeps that too.
    model().setInspector(true);
    // An unresolved command does not undo the choice: it is still saved, and only the sentence
    // differs from the one for a `true` diagnostic.
    call->resolve(CLIDiagnostic("mysql: Command not found", false));
    waitUntilIdle();

    EXPECT_EQ(model().status(), "PATH was updated. See the Terminal check for unresolved commands.");
    EXPECT_EQ(model().cliDiagnostic(), CLIDiagnostic("mysql: Command not found", false));
    const Preferences stored = store.load();
    EXPECT_EQ(stored.phpDefault, php.id());
    EXPECT_EQ(stored.mysqlDefault, mysql.id());
    EXPECT_TRUE(stored.showInspector);
    ASSERT_EQ(stored.projects.size(), 1u);
    EXPECT_EQ(model().preferences().mysqlDefault, mysql.id());
    // The model takes over the site that the other copy stored, so memory and file agree after the
    // save.
    EXPECT_EQ(model().preferences().projects.size(), 1u);

    // Handing MySQL back keeps PHP.
    model().execute(Review{Review::UseTerminalPATH{Component::mysql}}, false);
    call = facade->selectCLICalls.next();
    EXPECT_EQ(std::get<0>(call->arguments), php);
    // Naming one component empties only its place in the pair, while PHP is passed on as before.
    EXPECT_EQ(std::get<1>(call->arguments), std::nullopt);
    call->resolve(CLIDiagnostic("php: /opt/homebrew/opt/php/bin/php", true));
    waitUntilIdle();
    EXPECT_EQ(model().status(), "MySQL now use your Terminal PATH.");
    EXPECT_EQ(store.load().phpDefault, php.id());
    EXPECT_EQ(store.load().mysqlDefault, std::nullopt);
}

TEST_F(ReviewUseCaseTests, TheLoginProfileIsShownOnlyForASupportedLoginShell) {
    makeModel();
    // Set after the model was made and changed again below, so `loginProfile` has to ask the
    // facade each time; a remembered path would fail the second check.
    facade->loginProfilePath = "/Users/ada/.zprofile";
    EXPECT_EQ(model().loginProfile(), "/Users/ada/.zprofile");
    // The core refuses other shells; the review then simply has no profile line.
    facade->loginProfilePath.reset();
    EXPECT_EQ(model().loginProfile(), std::nullopt);
}

} // namespace
} // namespace fenmarl::testing

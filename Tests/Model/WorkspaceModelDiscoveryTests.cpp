/*
 * Tests how the model discovers installed tools and publishes what it finds. A full refresh starts
 * a discovery and two site scans side by side, publishes the snapshot first and the site details
 * later, and ends once all are in; the launch refresh may also settle interrupted work. A quick
 * refresh asks the same discovery for less and renews part of the snapshot. The fake core holds
 * each call until the test answers it, so a test can look at the model between two steps. Most
 * tests therefore start a refresh, take the waiting call, resolve it and wait for scanning to end.
 */
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FenmarlCore/Persistence/OperationLock.hpp"
#include "Model/ModelFixture.hpp"

namespace fenmarl::testing {
namespace {

using State = DiscoveryActivity::State;
using std::chrono::hours;
using Time = std::chrono::system_clock::time_point;

// Two check times an hour apart, so a test can tell which discovery set the time the model shows.
const Time firstCheck = Time(hours(480000));
const Time laterCheck = Time(hours(480001));

Installation installation(Component component, const std::string& formula, bool withService = false) {
    Installation item;
    item.component = component;
    item.formula = formula;
    item.providerID = "/opt/homebrew";
    if (withService) {
        item.service = Service{.label = "homebrew.mxcl." + formula, .state = ServiceState::ready};
    }
    return item;
}

// nginx and nginxService have the same component, formula and provider and differ only in the
// service. Swapping one for the other looks like the same installation seen again with new service
// details.
const Installation nginx = installation(Component::nginx, "nginx");
const Installation php = installation(Component::php, "php");
const Installation mysqlService = installation(Component::mysql, "mysql", true);
const Installation nginxService = installation(Component::nginx, "nginx", true);

Snapshot snapshotOf(std::vector<Installation> installed, std::vector<std::string> issues = {},
                    Time checkedAt = firstCheck) {
    Snapshot snapshot;
    snapshot.installed = std::move(installed);
    snapshot.issues = std::move(issues);
    snapshot.checkedAt = checkedAt;
    return snapshot;
}

// A checklist entry is identified by its check and target together; the state is what changes
// between two reports of the same entry.
DiscoveryActivity item(DiscoveryCheck check, const std::string& target, State state) {
    return DiscoveryActivity{.id = {.check = check, .target = target}, .state = state};
}

// Folder, public folder and domain all follow from the name: "alpha" gives /Users/me/Sites/alpha,
// its public folder below that, and alpha.test.
Project site(const std::string& name, int port) {
    return Project::make(name, "/Users/me/Sites/" + name, "/Users/me/Sites/" + name + "/public", name + ".test", port,
                         "/opt/homebrew:php", "/opt/homebrew:nginx");
}

RuntimeEnvironment venv(const Project& project) {
    return RuntimeEnvironment{.projectID = project.id,
                              .project = project.name,
                              .component = Component::python,
                              .path = project.directory + "/.venv",
                              .interpreter = std::nullopt};
}

// Helpers for driving a refresh step by step. A test either calls answerSiteScans before
// refreshing or takes the two site calls itself; if it does neither, the refresh cannot end.
class WorkspaceModelDiscoveryTests : public ModelFixture {
protected:
    // The site scans answer at once with nothing found.
    void answerSiteScans() {
        facade->environmentCalls.answer(std::vector<RuntimeEnvironment>{});
        facade->siteStarterCalls.answer(std::map<Uuid, SiteStarter>{});
    }

    // One full refresh whose discovery answers `snapshot`, run to its end.
    void refreshWith(Snapshot snapshot) {
        // The refresh has to come first, because next() hands over the discovery call that it
        // causes. The site scans must already have their answers, or the wait below never
        // finishes.
        model().refresh();
        facade->discoverCalls.next()->resolve(std::move(snapshot));
        waitUntilScanned();
    }

    void waitUntilScanned() {
        waitFor([this] { return !model().scanning(); }, "the refresh to end");
    }

    // An operation whose action waits in the fake until the test answers it.
    void beginWaitingOperation() {
        // The lambda copies the shared pointer, so the fake it waits in stays alive even if the
        // fixture's facade is replaced meanwhile.
        WorkspaceModelTesting::begin(model(), "Checking login shell", false, false, {}, {},
                                     [facade = facade](const OperationContext&) {
                                         return facade->diagnoseCLI(std::nullopt, std::nullopt).report();
                                     });
    }
};

TEST_F(WorkspaceModelDiscoveryTests, TheStatusCountsTheNoticesOfTheDiscovery) {
    makeModel();
    answerSiteScans();
    // Covers the three wordings: none, the singular for one notice and the plural from two.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "Discovery complete"},
        {{"Native Homebrew is unavailable."}, "Discovery completed with 1 notice"},
        {{"Native Homebrew is unavailable.", "MAMP could not be read."}, "Discovery completed with 2 notices"},
    };
    for (const auto& [issues, expected] : cases) {
        model().refresh();
        EXPECT_TRUE(model().scanning());
        EXPECT_EQ(model().status(), "Discovering local tools\u2026");
        facade->discoverCalls.next()->resolve(snapshotOf({}, issues));
        waitUntilScanned();
        EXPECT_EQ(model().status(), expected) << issues.size() << " issues";
    }
}

TEST_F(WorkspaceModelDiscoveryTests, TheSnapshotIsPublishedBeforeTheSiteScansEndAndScanningHoldsUntilTheyDo) {
    Preferences saved;
    saved.projects = {site("alpha", 8080)};
    store.save(saved);
    makeModel();
    // Starts the model with a snapshot without installations, so the non-empty list awaited below
    // can only come from this refresh.
    WorkspaceModelTesting::replaceDiscovery(model(), snapshotOf({}));
    // A plan from an earlier preview, put here to see when it goes: it survives the publishing of
    // the snapshot and is dropped when the whole refresh ends.
    model().setSetupPlan(PackageInstallPlan{.packages = {}, .prefix = "/opt/homebrew", .output = "dry run"});

    model().refresh();
    auto discovery = facade->discoverCalls.next();
    EXPECT_TRUE(discovery->argument<0>()) << "the full refresh asks for the catalog and updates";
    // Both site scans run at once, beside the discovery, on the registered sites.
    auto environments = facade->environmentCalls.next();
    auto starters = facade->siteStarterCalls.next();
    ASSERT_EQ(model().preferences().projects.size(), 1u);
    EXPECT_EQ(environments->argument<0>(), model().preferences().projects);
    EXPECT_EQ(starters->argument<0>(), model().preferences().projects);
    EXPECT_NE(environments->thread, starters->thread);

    // Only the discovery is answered, which separates the two stages. The new installations and
    // check time show at once, while the status keeps its scanning text.
    discovery->resolve(snapshotOf({nginxService}, {}, laterCheck));
    waitFor([this] { return !model().snapshot().installed.empty(); }, "the snapshot");
    EXPECT_EQ(model().servicesCheckedAt(), laterCheck);
    EXPECT_TRUE(model().scanning()) << "the site scans still run";
    EXPECT_EQ(model().status(), "Discovering local tools\u2026");
    EXPECT_TRUE(model().setupPlan().has_value());

    // The starters answer first; nothing is published before both are in.
    starters->resolve({{saved.projects[0].id, SiteStarter::laravel}});
    // Gives a model that published the starters too early the chance to do so before the checks
    // look.
    runPendingEvents();
    EXPECT_TRUE(model().scanning());
    EXPECT_TRUE(model().discoveredSiteStarters().empty());

    environments->resolve({venv(saved.projects[0])});
    waitUntilScanned();
    EXPECT_EQ(model().environments(), std::vector<RuntimeEnvironment>{venv(saved.projects[0])});
    EXPECT_EQ(model().discoveredSiteStarters(), (SiteStarterMap{{saved.projects[0].id, SiteStarter::laravel}}));
    EXPECT_EQ(model().status(), "Discovery complete");
    EXPECT_FALSE(model().setupPlan().has_value());
    EXPECT_TRUE(model().activity().empty()) << "a discovery writes no activity-log line";
}

TEST_F(WorkspaceModelDiscoveryTests, TheLaunchDiscoveryEndsOnlyOnceInterruptedWorkIsSettledUnderTheOperationLock) {
    Preferences saved;
    saved.projects = {site("alpha", 8080)};
    store.save(saved);
    makeModel();
    answerSiteScans();
    // With an empty Answer the call waits for the resolve below instead of returning at once, so
    // the test can look at the model in the middle of the settling.
    facade->recoverInterruptedWorkCalls.answer(ScriptedCalls<std::vector<std::string>, std::vector<Installation>>::Answer{});

    model().refresh();
    // PHP is in the snapshot as well, so the argument checked next shows that the installations
    // are filtered and not passed on whole.
    facade->discoverCalls.next()->resolve(snapshotOf({nginxService, php}));
    auto settling = facade->recoverInterruptedWorkCalls.next();
    // It is handed the Nginx installations of the snapshot, and holds the lock every change takes.
    EXPECT_EQ(settling->argument<0>(), std::vector<Installation>{nginxService});
    // Trying to take the lock from the test itself must fail while the settling waits, which
    // proves that the model holds it for that time.
    EXPECT_THROW(OperationLock(store).perform([] {}), FenmarlError);
    runPendingEvents();
    EXPECT_TRUE(model().scanning()) << "the launch discovery ended before the settling did";
    EXPECT_TRUE(model().isDiscoveringAtLaunch());

    // A settled port change saved its registration meanwhile.
    store.changeProjectPort(saved.projects[0], 8081);
    // Changes the stored port behind the model's back. The model loaded 8080 when it was made, so
    // the 8081 expected below shows that it reads the preferences again after settling.
    const std::string finished = "Finished an interrupted change: Change HTTP port from 8080 to 8081. Journal X.";
    settling->resolve({finished, "Removed 2 staged files left by interrupted changes."});
    waitUntilScanned();
    ASSERT_EQ(model().activity().size(), 2U);
    EXPECT_EQ(model().activity()[0].line, finished);
    EXPECT_EQ(model().activity()[1].line, "Removed 2 staged files left by interrupted changes.");
    EXPECT_EQ(model().preferences().projects.at(0).httpPort, 8081);
    EXPECT_FALSE(model().isDiscoveringAtLaunch());

    // Later refreshes settle nothing.
    model().refresh();
    facade->discoverCalls.next()->resolve(snapshotOf({nginxService, php}));
    waitUntilScanned();
    // Still the one call from launch, although this refresh saw the same Nginx installation and
    // the same registered site.
    EXPECT_EQ(facade->recoverInterruptedWorkCalls.count(), 1);
}

TEST_F(WorkspaceModelDiscoveryTests, TheLaunchChecklistKeepsOneEntryPerCheckAndTargetFromEveryScanThread) {
    makeModel();
    model().refresh();
    auto discovery = facade->discoverCalls.next();
    auto environments = facade->environmentCalls.next();
    auto starters = facade->siteStarterCalls.next();
    // These callbacks are the ones the model passed to its scan threads. Calling them from the
    // test stands in for a scan that reports progress, and the references stay valid while the
    // three call handles live.
    const DiscoveryProgress& stack = discovery->argument<1>();
    const DiscoveryProgress& sites = starters->argument<1>();
    const DiscoveryProgress& folders = environments->argument<1>();
    ASSERT_TRUE(stack && sites && folders);

    stack(item(DiscoveryCheck::homebrew, "/opt/homebrew", State::checking));
    // Waiting here fixes the Homebrew entry at index 0 before the threads race for the places
    // after it.
    waitFor([this] { return model().discoveryActivity().size() == 1; }, "the first item");
    // Three threads report at once, each a target as checking and then as checked.
    {
        // The block joins its three threads when it closes, so all their reports have been made
        // before the next one is sent.
        std::jthread a([&] {
            stack(item(DiscoveryCheck::packages, "/opt/homebrew", State::checking));
            stack(item(DiscoveryCheck::packages, "/opt/homebrew", State::checked));
        });
        std::jthread b([&] { sites(item(DiscoveryCheck::sites, "No registered sites", State::skipped)); });
        std::jthread c([&] {
            folders(item(DiscoveryCheck::environments, "No registered sites", State::checking));
            folders(item(DiscoveryCheck::environments, "No registered sites", State::skipped));
        });
    }
    stack(item(DiscoveryCheck::homebrew, "/opt/homebrew", State::checked));
    discovery->resolve(snapshotOf({}));
    environments->resolve({});
    starters->resolve({});
    waitUntilScanned();

    const DiscoveryActivityList& checklist = model().discoveryActivity();
    // Seven reports lead to four entries, because a second report for the same check and target
    // updates the first.
    ASSERT_EQ(checklist.size(), 4u);
    EXPECT_EQ(checklist[0], item(DiscoveryCheck::homebrew, "/opt/homebrew", State::checked))
        << "updated where it was first reported";
    // The order of the other three entries depends on which thread came first, so they are
    // searched for instead of being indexed.
    auto has = [&](const DiscoveryActivity& wanted) {
        return std::find(checklist.begin(), checklist.end(), wanted) != checklist.end();
    };
    EXPECT_TRUE(has(item(DiscoveryCheck::packages, "/opt/homebrew", State::checked)));
    EXPECT_TRUE(has(item(DiscoveryCheck::sites, "No registered sites", State::skipped)));
    EXPECT_TRUE(has(item(DiscoveryCheck::environments, "No registered sites", State::skipped)));
    EXPECT_FALSE(model().isDiscoveringAtLaunch());

    // Later refreshes report nowhere: the checklist is the launch discovery's.
    model().refresh();
    auto later = facade->discoverCalls.next();
    EXPECT_FALSE(later->argument<1>());
    EXPECT_FALSE(facade->environmentCalls.next()->argument<1>());
    EXPECT_FALSE(facade->siteStarterCalls.next()->argument<1>());
}

TEST_F(WorkspaceModelDiscoveryTests, TheLaunchSelectionPrefersAServiceThenPHPThenTheFirstInstallation) {
    struct Case {
        const char* name;
        std::vector<Installation> installed;
        std::optional<std::string> expected;
    };
    // In the first row two installations have a service, and MySQL wins because it comes earlier
    // in the list. PHP counts only when nothing has a service, and list order decides when there
    // is no PHP either.
    const std::vector<Case> cases = {
        {"a service first", {nginx, php, mysqlService, nginxService}, mysqlService.id()},
        {"no service: PHP though Nginx comes first", {nginx, php}, php.id()},
        {"neither service nor PHP: the first", {nginx, installation(Component::composer, "composer")}, nginx.id()},
        {"nothing installed", {}, std::nullopt},
    };
    for (const Case& row : cases) {
        facade->close();
        facade = std::make_shared<FakeWorkspaceFacade>();
        makeModel();
        answerSiteScans();
        // A selection that matches nothing in any row, so the launch choice has to replace it,
        // even with an empty result when nothing is installed.
        model().setSelected(std::string("/opt/homebrew:gone"));
        refreshWith(snapshotOf(row.installed));
        EXPECT_EQ(model().selected(), row.expected) << row.name;
        EXPECT_FALSE(model().isDiscoveringAtLaunch()) << row.name;
    }
}

TEST_F(WorkspaceModelDiscoveryTests, LaterRefreshesKeepALiveSelectionAndReplaceAMissingOneWithoutPreferringPHP) {
    makeModel();
    answerSiteScans();
    refreshWith(snapshotOf({nginx, php}));
    ASSERT_EQ(model().selected(), php.id());

    // The list is the same as at launch, where PHP was picked. With the selection cleared, a later
    // refresh takes the first entry instead.
    model().setSelected(std::nullopt);
    refreshWith(snapshotOf({nginx, php}));
    EXPECT_EQ(model().selected(), nginx.id()) << "the PHP preference applies at launch only";

    model().setSelected(php.id());
    refreshWith(snapshotOf({nginx, php}));
    EXPECT_EQ(model().selected(), php.id()) << "a selection that still exists stays";

    // PHP is gone and Nginx comes first without a service, so the result tells the preference for
    // a service from plain list order.
    refreshWith(snapshotOf({nginx, mysqlService}));
    EXPECT_EQ(model().selected(), mysqlService.id()) << "a vanished selection goes to the first service";

    refreshWith(snapshotOf({}));
    EXPECT_EQ(model().selected(), std::nullopt);
    EXPECT_EQ(model().inspected(), std::nullopt);
}

TEST_F(WorkspaceModelDiscoveryTests, SiteDetailsAreDiscardedWhenTheRegisteredSitesChangeDuringTheScan) {
    Project alpha = site("alpha", 8080);
    alpha.configurationPending = true;
    const Project beta = site("beta", 8081);
    // The copies keep the ID of the original and differ in one field. Comparing IDs alone would
    // miss a changed port or a cleared pending flag.
    Project moved = beta;
    moved.httpPort = 8090;
    Project applied = alpha;
    applied.configurationPending = false;
    struct Case {
        const char* name;
        std::vector<Project> during;
        bool published;
    };
    const std::vector<Case> cases = {
        {"unchanged", {alpha, beta}, true},
        {"a site added", {alpha, beta, site("gamma", 8082)}, false},
        {"a site removed", {alpha}, false},
        {"a port changed", {alpha, moved}, false},
        {"the pending flag cleared", {applied, beta}, false},
    };
    for (const Case& row : cases) {
        facade->close();
        facade = std::make_shared<FakeWorkspaceFacade>();
        Preferences saved;
        saved.projects = {alpha, beta};
        store.save(saved);
        makeModel();
        ASSERT_EQ(model().preferences().projects, saved.projects);
        // Answered in advance, so the two site scans are what keeps the refresh open while the
        // test changes the sites.
        facade->discoverCalls.answer(snapshotOf({}));

        model().refresh();
        auto environments = facade->environmentCalls.next();
        auto starters = facade->siteStarterCalls.next();
        // Both scans have already been given the old list at this point. If the registered sites
        // no longer equal that list when the answers arrive, the details are dropped, as they may
        // describe a site that was moved or removed.
        WorkspaceModelTesting::setProjects(model(), row.during);
        environments->resolve({venv(alpha)});
        starters->resolve({{beta.id, SiteStarter::wordPress}});
        waitUntilScanned();

        if (row.published) {
            EXPECT_EQ(model().environments(), std::vector<RuntimeEnvironment>{venv(alpha)}) << row.name;
            EXPECT_EQ(model().discoveredSiteStarters(), (SiteStarterMap{{beta.id, SiteStarter::wordPress}}))
                << row.name;
        } else {
            EXPECT_TRUE(model().environments().empty()) << row.name;
            EXPECT_TRUE(model().discoveredSiteStarters().empty()) << row.name;
        }
        // Dropping the details is no failure: the refresh still ends with its normal status.
        EXPECT_EQ(model().status(), "Discovery complete") << row.name;
    }
}

TEST_F(WorkspaceModelDiscoveryTests, TheQuickRefreshRenewsOnlyTheInstallationsTheCheckTimeAndTheFirstIssue) {
    makeModel();
    answerSiteScans();
    Snapshot full = snapshotOf({nginx, php}, {"Homebrew's catalog is stale."});
    // Fills the fields that a quick refresh does not ask for, so that losing one of them would be
    // noticed.
    full.brews = {Brew{.path = "/opt/homebrew/bin/brew", .prefix = "/opt/homebrew", .architecture = "arm64"}};
    full.catalog = {CatalogEntry{.component = Component::mysql, .formula = "mysql", .version = "9.1.0"}};
    full.updates = {Update{.installationID = nginx.id(), .before = {"1.27.0"}, .available = "1.27.3"}};
    full.updatesKnown = true;
    refreshWith(full);
    // The launch would have left PHP selected. Choosing Nginx shows that the quick refresh keeps
    // the user's selection and does not choose again.
    model().setSelected(nginx.id());
    const std::string status = model().status();
    const DiscoveryActivityList checklist = model().discoveryActivity();

    struct Case {
        std::vector<std::string> issues;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{"The MySQL service could not be inspected.", "The PHP socket is missing."},
         "The MySQL service could not be inspected."},
        {{}, std::nullopt},
    };
    // The order of the rows matters: the first sets an issue from two, keeping only the first
    // text, and the second has none, which must clear it.
    for (const Case& row : cases) {
        model().refreshServiceStatus();
        EXPECT_TRUE(model().scanning());
        auto call = facade->discoverCalls.next();
        EXPECT_FALSE(call->argument<0>()) << "no catalog and no update queries";
        EXPECT_FALSE(call->argument<1>()) << "no progress reports";
        // Differs from the full snapshot in the service, the issues and the time, so each
        // expectation below can tell old values from new ones.
        Snapshot quick = snapshotOf({nginxService, php}, row.issues, laterCheck);
        quick.brews = {};
        quick.catalog = {};
        call->resolve(quick);
        waitUntilScanned();

        const Snapshot& shown = model().snapshot();
        EXPECT_EQ(shown.installed, (std::vector<Installation>{nginxService, php}));
        // The list of brews follows the quick answer: it had one entry and is now empty. The
        // equally empty catalog is ignored and the full one stays.
        EXPECT_TRUE(shown.brews.empty());
        EXPECT_EQ(shown.catalog, full.catalog);
        EXPECT_EQ(shown.updates, full.updates);
        EXPECT_EQ(shown.issues, full.issues);
        // Two times are kept apart: the snapshot keeps that of the last full discovery, while
        // servicesCheckedAt moves on to that of the quick one.
        EXPECT_EQ(shown.checkedAt, firstCheck);
        EXPECT_TRUE(shown.updatesKnown);
        EXPECT_EQ(model().servicesCheckedAt(), laterCheck);
        EXPECT_EQ(model().serviceStatusIssue(), row.expected);
        EXPECT_EQ(model().status(), status);
        EXPECT_EQ(model().selected(), nginx.id());
        EXPECT_EQ(model().discoveryActivity(), checklist);
        EXPECT_TRUE(model().activity().empty());
    }

    // A full discovery clears the quick refresh's issue again.
    model().refreshServiceStatus();
    // Leaves an issue behind on purpose, so the full refresh that follows has something to clear.
    facade->discoverCalls.next()->resolve(snapshotOf({nginx}, {"The PHP socket is missing."}, laterCheck));
    waitUntilScanned();
    ASSERT_TRUE(model().serviceStatusIssue().has_value());
    refreshWith(snapshotOf({nginx}));
    EXPECT_EQ(model().serviceStatusIssue(), std::nullopt);
}

TEST_F(WorkspaceModelDiscoveryTests, ACancelledQuickRefreshDropsItsAnswer) {
    makeModel();
    answerSiteScans();
    refreshWith(snapshotOf({nginx}));
    const Snapshot before = model().snapshot();

    std::stop_source panel;
    model().refreshServiceStatus(panel.get_token());
    auto call = facade->discoverCalls.next();
    // The stop comes after the core was asked and before it answers. The late answer is then
    // dropped as a whole, with its installations, time and issue, but the scan still has to end or
    // the model would stay busy.
    panel.request_stop();
    call->resolve(snapshotOf({nginxService}, {"The MySQL service could not be inspected."}, laterCheck));
    waitUntilScanned();

    EXPECT_EQ(model().snapshot().installed, before.installed);
    EXPECT_EQ(model().servicesCheckedAt(), firstCheck);
    EXPECT_EQ(model().serviceStatusIssue(), std::nullopt);
    EXPECT_FALSE(model().scanning());
}

TEST_F(WorkspaceModelDiscoveryTests, AQuickRefreshBeforeTheFirstSnapshotRunsTheLaunchDiscovery) {
    makeModel();
    answerSiteScans();
    std::stop_source panel;
    // There is no snapshot yet whose installations could be renewed, so the call turns into a full
    // refresh, with the status text of one.
    model().refreshServiceStatus(panel.get_token());
    EXPECT_EQ(model().status(), "Discovering local tools\u2026");
    auto call = facade->discoverCalls.next();
    EXPECT_TRUE(call->argument<0>()) << "the full discovery, with catalog and updates";
    ASSERT_TRUE(call->argument<1>()) << "feeding the launch checklist";
    call->argument<1>()(item(DiscoveryCheck::homebrew, "/opt/homebrew", State::checked));
    // The full refresh runs to its end even when the panel closes meanwhile.
    panel.request_stop();
    call->resolve(snapshotOf({nginx, php}, {"Native Homebrew is unavailable."}));
    waitUntilScanned();

    EXPECT_EQ(model().snapshot().installed.size(), 2u);
    EXPECT_EQ(model().status(), "Discovery completed with 1 notice");
    // With no service in the list PHP is taken over the earlier Nginx, the rule that holds at
    // launch alone. It confirms that this counted as the launch discovery.
    EXPECT_EQ(model().selected(), php.id()) << "the launch selection";
    EXPECT_EQ(model().discoveryActivity().size(), 1u);
    EXPECT_FALSE(model().isDiscoveringAtLaunch());
}

TEST_F(WorkspaceModelDiscoveryTests, RefreshesAreIgnoredWhileAnOperationOrAnotherRefreshRuns) {
    makeModel();
    answerSiteScans();
    beginWaitingOperation();
    // Taking the call makes sure that the operation has reached the core before the refreshes are
    // tried.
    auto operation = facade->diagnoseCLICalls.next();
    model().refresh();
    model().refreshServiceStatus();
    EXPECT_FALSE(model().scanning());
    EXPECT_EQ(model().status(), "Checking login shell\u2026");
    operation->resolve(CLIDiagnostic("Login diagnostic complete.", true));
    waitUntilIdle();
    // The ignored refreshes are not kept for later: none starts once the operation has ended.
    EXPECT_EQ(facade->discoverCalls.count(), 0);

    model().refresh();
    auto discovery = facade->discoverCalls.next();
    model().refresh();
    model().refreshServiceStatus();
    // The same gate in the other direction: the operation is dropped while a discovery runs. The
    // login-shell count of 1 below is still the operation from the first half.
    beginWaitingOperation();
    runPendingEvents();
    EXPECT_EQ(facade->discoverCalls.count(), 1) << "no second discovery beside the first";
    EXPECT_EQ(model().operation(), std::nullopt) << "no operation beside a discovery";
    EXPECT_EQ(facade->diagnoseCLICalls.count(), 1);
    discovery->resolve(snapshotOf({}));
    waitUntilScanned();
    EXPECT_EQ(model().status(), "Discovery complete");
}

TEST_F(WorkspaceModelDiscoveryTests, AFullRefreshClearsTheFailedFlagOfTheLastOperation) {
    makeModel();
    answerSiteScans();
    WorkspaceModelTesting::begin(
        model(), "Checking login shell", false, false, {}, {},
        [](const OperationContext&) -> std::string { throw FenmarlError("The login shell could not be started."); });
    waitUntilIdle();
    ASSERT_TRUE(model().operationFailed());
    refreshWith(snapshotOf({}));
    EXPECT_FALSE(model().operationFailed());
}

TEST_F(WorkspaceModelDiscoveryTests, TheDefaultMarkFollowsTheSavedTerminalChoiceOfTheKind) {
    makeModel();
    EXPECT_FALSE(model().defaultSelected(php));
    EXPECT_FALSE(model().defaultSelected(mysqlService));

    Preferences saved;
    saved.phpDefault = php.id();
    saved.mysqlDefault = mysqlService.id();
    store.save(saved);
    // The preferences were saved after the first model had loaded its own, so a new model is
    // needed to see them.
    facade->close();
    facade = std::make_shared<FakeWorkspaceFacade>();
    makeModel();
    EXPECT_TRUE(model().defaultSelected(php));
    EXPECT_TRUE(model().defaultSelected(mysqlService));
    // Same kind as the saved default but another formula: the mark compares the installation, not
    // its component.
    EXPECT_FALSE(model().defaultSelected(installation(Component::php, "php@8.3")));
    EXPECT_FALSE(model().defaultSelected(installation(Component::mariadb, "mariadb")))
        << "another MySQL-family installation is not the saved one";
}

TEST_F(WorkspaceModelDiscoveryTests, OpeningTheSetupSheetStartsFromAFreshPreviewOnlyWhenItIsClosed) {
    makeModel();
    // Leftovers of an earlier preview, set while the sheet is closed, so that opening it has
    // something to clear.
    model().setSetupPlan(PackageInstallPlan{.packages = {}, .prefix = "/opt/homebrew", .output = "dry run"});
    model().setSetupError(std::string("The catalog is unavailable."));
    model().openSetup();
    EXPECT_TRUE(model().setupSheet());
    EXPECT_FALSE(model().setupPlan().has_value());
    EXPECT_EQ(model().setupError(), std::nullopt);
    EXPECT_EQ(model().setupInstalled(), std::nullopt);

    model().setSetupError(std::string("The catalog is unavailable."));
    // The sheet is already open here, so the second call must not wipe an error the user may be
    // reading.
    model().openSetup();
    EXPECT_EQ(model().setupError(), "The catalog is unavailable.") << "an open sheet keeps its state";
}

} // namespace
} // namespace fenmarl::testing

/*
 * Runs the model's use cases against a fake core and checks when they are let through, ignored or
 * stopped. Three things can hold them back: an operation or discovery already running, unreadable
 * preferences or the root user, and an operation lock held elsewhere. Each test compares what the
 * model shows, such as status and activity lines, with the number of calls that reached the fake.
 * Where a test goes through several states, it gives each its own model and fake, so counts do not
 * carry over.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FenmarlCore/Persistence/OperationLock.hpp"
#include "Model/ModelFixture.hpp"
#include "Model/OtherProcessLock.hpp"

namespace fenmarl::testing {
namespace {

// The runner's gate as the views meet it, through the use cases themselves.
class UseCaseGateTests : public ModelFixture {
protected:
    struct UseCase {
        std::string name;
        std::function<void(WorkspaceModel&)> start;
    };

    static std::vector<UseCase> useCases() {
        const Installation nginx{.component = Component::nginx, .formula = "nginx", .providerID = "/opt/homebrew"};
        return {
            {"metadata refresh", [](WorkspaceModel& m) { m.execute(Review{Review::RefreshMetadata{}}, false); }},
            {"install",
             [](WorkspaceModel& m) { m.execute(Review{Review::Install{CatalogEntry{.formula = "nginx"}}}, false); }},
            {"service action",
             [nginx](WorkspaceModel& m) {
                 m.execute(Review{Review::ServiceChange{ServiceAction::start, nginx}}, false);
             }},
            {"package preview", [](WorkspaceModel& m) { m.preview("nginx", false); }},
            {"log excerpt", [](WorkspaceModel& m) { m.readLog("/opt/homebrew/var/log/nginx/error.log", "Nginx"); }},
            {"login-shell check", [](WorkspaceModel& m) { m.diagnoseCLI(); }},
        };
    }

    // Core calls any of the use cases above would make.
    int coreCalls() {
        // Discovery is counted too, so that a refresh slipping past the gate also shows up in the
        // sum.
        return facade->refreshMetadataCalls.count() + facade->installCalls.count() +
               facade->serviceActionCalls.count() + facade->previewPackageCalls.count() + facade->runCalls.count() +
               facade->diagnoseCLICalls.count() + facade->discoverCalls.count();
    }

    // Copies just the text of the activity log, so two moments can be compared as plain lists.
    std::vector<std::string> lines() {
        std::vector<std::string> lines;
        for (const Activity& activity : model().activity()) {
            lines.push_back(activity.line);
        }
        return lines;
    }
};

TEST_F(UseCaseGateTests, EveryUseCaseAndRefreshIsIgnoredWhileAnOperationOrADiscoveryRuns) {
    // The refresh that makes the model busy also starts the two site scans. They are answered at
    // once, so the unanswered discovery is what keeps that refresh running.
    facade->environmentCalls.answer(std::vector<RuntimeEnvironment>{});
    facade->siteStarterCalls.answer(std::map<Uuid, SiteStarter>{});
    struct Busy {
        std::string name;
        std::function<void(WorkspaceModel&)> start;
    };
    const std::vector<Busy> busy{
        {"an operation", [](WorkspaceModel& m) { m.diagnoseCLI(); }},
        {"a discovery", [](WorkspaceModel& m) { m.refresh(); }},
    };
    for (const Busy& state : busy) {
        SCOPED_TRACE(state.name);
        makeModel();
        state.start(model());
        runPendingEvents();
        // The baseline is taken after the busy call has started, so its own core call is already
        // in the count. For the operation, diagnoseCLI has brought the sum to 1, and it must still
        // be 1 after all use cases and a refresh were tried.
        const std::string status = model().status();
        const std::optional<std::string> operation = model().operation();
        const bool scanning = model().scanning();
        const std::vector<std::string> before = lines();
        const int calls = coreCalls();

        for (const UseCase& useCase : useCases()) {
            useCase.start(model());
        }
        model().refresh();
        runPendingEvents();

        EXPECT_EQ(model().status(), status);
        EXPECT_EQ(model().operation(), operation);
        EXPECT_EQ(model().scanning(), scanning);
        EXPECT_EQ(lines(), before);
        EXPECT_EQ(coreCalls(), calls);
        // The call that made the model busy is never answered, so the fake is closed before the
        // model is destroyed. The scripted answers belong to the fake and must be set again on the
        // new one.
        facade->close();
        destroyModel();
        facade = std::make_shared<FakeWorkspaceFacade>();
        facade->environmentCalls.answer(std::vector<RuntimeEnvironment>{});
        facade->siteStarterCalls.answer(std::map<Uuid, SiteStarter>{});
    }
}

TEST_F(UseCaseGateTests, UnreadablePreferencesAndRootBlockChangesWhileChecksStillRun) {
    struct Case {
        std::string name;
        bool unreadablePreferences;
        uid_t user;
    };
    for (const Case& c : std::vector<Case>{{"unreadable preferences", true, ordinaryUser}, {"root", false, 0}}) {
        SCOPED_TRACE(c.name);
        if (c.unreadablePreferences) {
            writeFile(store.preferencesPath(), "[]");
        } else {
            // The previous case left its unreadable file behind. Without this removal the root
            // case would be blocked by the preferences too and would prove nothing about root.
            std::filesystem::remove(store.preferencesPath());
        }
        // Scripted before the model exists, so the login-shell check further down finishes without
        // the test having to answer it.
        facade->diagnoseCLICalls.answer(CLIDiagnostic("php: /opt/homebrew/opt/php/bin/php", true));
        makeModel(c.user);
        EXPECT_EQ(model().stateIssue().has_value(), c.unreadablePreferences);
        EXPECT_EQ(model().runsAsRoot(), c.user == 0);

        const Installation nginx{.component = Component::nginx, .formula = "nginx", .providerID = "/opt/homebrew"};
        model().execute(Review{Review::RefreshMetadata{}}, false);
        model().execute(Review{Review::ServiceChange{ServiceAction::stop, nginx}}, false);
        model().execute(Review{Review::UseTerminalPATH{std::nullopt}}, false);
        runPendingEvents();
        // This is the status from before any work started. Blocked changes neither replace it nor
        // write an activity line, and no discovery follows them.
        EXPECT_EQ(model().status(), "Discovering local tools\u2026");
        EXPECT_TRUE(lines().empty());
        EXPECT_EQ(facade->refreshMetadataCalls.count() + facade->serviceActionCalls.count() +
                      facade->selectCLICalls.count() + facade->discoverCalls.count(),
                  0);

        model().diagnoseCLI();
        waitUntilIdle();
        EXPECT_EQ(model().status(), "The selected CLI tools resolved to their expected paths.");
        facade->close();
        destroyModel();
        facade = std::make_shared<FakeWorkspaceFacade>();
    }
}

TEST_F(UseCaseGateTests, AReviewBlockedByAnotherCopysLockNeverRunsButStillRediscovers) {
    makeModel();
    // Holds the lock at the same path that the model's own operations use, until the end of the
    // test.
    OtherProcessLock other(OperationLock(store).path());
    model().execute(Review{Review::RefreshMetadata{}}, false);
    // The rediscovery comes even though the action failed, and the model is not idle until it is
    // answered.
    facade->discoverCalls.next()->resolve(Snapshot{});
    waitUntilIdle();

    // The lock is needed before the action may run, so the core is never asked. The log still gets
    // the operation's title, followed by the lock's message as its failure.
    EXPECT_EQ(facade->refreshMetadataCalls.count(), 0);
    EXPECT_TRUE(model().operationFailed());
    EXPECT_EQ(model().status(), "Another Kestrow operation holds the lock.");
    EXPECT_EQ(lines(),
              (std::vector<std::string>{"Refresh Homebrew metadata", "Another Kestrow operation holds the lock."}));
}

} // namespace
} // namespace fenmarl::testing

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FenmarlCore/Persistence/OperationLock.hpp"
#include "Model/ModelFixture.hpp"
#include "Model/OtherProcessLock.hpp"
#include "Support/ErrorMessage.hpp"

namespace fenmarl::testing {
namespace {

class OperationRunnerTests : public ModelFixture {
protected:
    // An action that asks the fake for a login-shell check and answers with its report.
    OperationAction diagnosing() {
        return [facade = facade](const OperationContext&) {
            return facade->diagnoseCLI(std::nullopt, std::nullopt).report();
        };
    }

    void begin(const std::string& title, bool mutation, OperationAction action, bool rediscover = false,
               std::function<void()> onSuccess = {}, std::function<void(const std::string&)> onFailure = {}) {
        WorkspaceModelTesting::begin(model(), title, mutation, rediscover, std::move(onSuccess), std::move(onFailure),
                                     std::move(action));
    }

    std::vector<std::string> lines() {
        std::vector<std::string> lines;
        for (const Activity& activity : model().activity()) {
            lines.push_back(activity.line);
        }
        return lines;
    }
};

TEST_F(OperationRunnerTests, ShowsTheTitleWhileRunningAndTheResultAfterwards) {
    makeModel();
    begin("Checking login shell", false, diagnosing());

    EXPECT_EQ(model().operation(), "Checking login shell");
    EXPECT_EQ(model().status(), "Checking login shell\u2026");
    EXPECT_EQ(lines(), std::vector<std::string>{"Checking login shell"});

    auto call = facade->diagnoseCLICalls.next();
    EXPECT_NE(call->thread, std::this_thread::get_id()) << "the core call ran on the GUI thread";
    // A result sentence may quote what the user typed: the status line is masked like the log line.
    call->resolve(CLIDiagnostic("Connected with password=hunter2 now.", false));
    waitUntilIdle();

    EXPECT_EQ(model().status(), "Connected with password=[redacted] now.");
    EXPECT_FALSE(model().operationFailed());
    EXPECT_EQ(lines(), (std::vector<std::string>{"Checking login shell", "Connected with password=[redacted] now."}));
    EXPECT_EQ(model().activity().back().time, now);
}

TEST_F(OperationRunnerTests, AFailureBecomesTheCleanedStatusLineLogLineAndCallbackText) {
    struct Case {
        std::function<void()> fail;
        std::string status;
    };
    const std::vector<Case> cases{
        {[] { throw FenmarlError("mysql -u root -psecret failed."); }, "mysql -u root [redacted] failed."},
        {[] { throw std::runtime_error("Permission denied"); }, "Permission denied"},
    };
    makeModel();
    for (const Case& c : cases) {
        std::optional<std::string> failure;
        bool operationWasOver = false;
        bool succeeded = false;
        begin(
            "Checking login shell", false,
            [fail = c.fail](const OperationContext&) -> std::string {
                fail();
                return "unreachable";
            },
            false, [&] { succeeded = true; },
            [&](const std::string& text) {
                failure = text;
                operationWasOver = !model().operation().has_value();
            });
        waitFor([&] { return failure.has_value(); }, "the failure callback");

        EXPECT_EQ(failure, c.status);
        EXPECT_TRUE(operationWasOver);
        EXPECT_FALSE(succeeded);
        EXPECT_TRUE(model().operationFailed());
        EXPECT_EQ(model().status(), c.status);
        EXPECT_EQ(lines().back(), c.status);
    }

    // The next operation clears the failure flag as it starts.
    begin("Checking login shell", false, diagnosing());
    EXPECT_FALSE(model().operationFailed());
}

TEST_F(OperationRunnerTests, ASecondRequestWhileOneRunsLeavesNoTrace) {
    makeModel();
    begin("Checking login shell", false, diagnosing());
    // Same turn of the event loop, then again once the first one is surely under way.
    begin("Refresh Homebrew metadata", true, [](const OperationContext&) -> std::string { return "ran"; });
    auto call = facade->diagnoseCLICalls.next();
    for (bool mutation : {false, true}) {
        begin("Previewing nginx", mutation, diagnosing());
    }
    runPendingEvents();

    EXPECT_EQ(model().operation(), "Checking login shell");
    EXPECT_EQ(model().status(), "Checking login shell\u2026");
    EXPECT_EQ(lines(), std::vector<std::string>{"Checking login shell"});
    EXPECT_EQ(facade->diagnoseCLICalls.count(), 1);

    call->resolve(CLIDiagnostic("Done.", true));
    waitUntilIdle();
    EXPECT_EQ(lines(), (std::vector<std::string>{"Checking login shell", "Done."}));
    EXPECT_EQ(facade->diagnoseCLICalls.count(), 1);
}

// Unreadable preferences and root both close the gate for changing operations only.
TEST_F(OperationRunnerTests, TheMutationGateRefusesChangesButLetsReadsRun) {
    struct Case {
        std::string name;
        bool unreadablePreferences;
        uid_t user;
    };
    for (const Case& c : std::vector<Case>{{"unreadable preferences", true, ordinaryUser}, {"root", false, 0}}) {
        SCOPED_TRACE(c.name);
        facade->diagnoseCLICalls.answer(CLIDiagnostic("Checked.", true));
        if (c.unreadablePreferences) {
            writeFile(store.preferencesPath(), "{\"projects\": 7}");
        } else {
            std::filesystem::remove(store.preferencesPath());
        }
        makeModel(c.user);
        bool ran = false;
        begin("Refresh Homebrew metadata", true, [&](const OperationContext&) -> std::string {
            ran = true;
            return "Homebrew metadata refreshed.";
        });
        runPendingEvents();
        EXPECT_FALSE(ran);
        EXPECT_EQ(model().operation(), std::nullopt);
        EXPECT_EQ(model().status(), "Discovering local tools\u2026");
        EXPECT_TRUE(model().activity().empty());

        begin("Checking login shell", false, diagnosing());
        waitUntilIdle();
        EXPECT_EQ(model().status(), "Checked.");
    }
}

TEST_F(OperationRunnerTests, AChangeRunsOnlyWhileItHoldsTheCrossProcessLock) {
    makeModel();
    const std::string lockPath = OperationLock(store).path();
    {
        OtherProcessLock other(lockPath);
        bool ran = false;
        begin("Refresh Homebrew metadata", true, [&](const OperationContext&) -> std::string {
            ran = true;
            return "Homebrew metadata refreshed.";
        });
        waitUntilIdle();
        EXPECT_FALSE(ran);
        EXPECT_TRUE(model().operationFailed());
        EXPECT_EQ(model().status(), "Another Kestrow operation holds the lock.");
        EXPECT_EQ(lines().back(), "Another Kestrow operation holds the lock.");
    }

    // Held during the action, released before the rediscovery that follows it.
    std::optional<bool> freeInAction;
    begin(
        "Refresh Homebrew metadata", true,
        [&](const OperationContext&) -> std::string {
            freeInAction = lockIsFree(lockPath);
            return "Homebrew metadata refreshed.";
        },
        true);
    auto discovery = facade->discoverCalls.next();
    EXPECT_EQ(freeInAction, false);
    EXPECT_TRUE(lockIsFree(lockPath));
    discovery->resolve(Snapshot{});
    waitUntilIdle();
    EXPECT_EQ(model().status(), "Homebrew metadata refreshed.");
}

TEST_F(OperationRunnerTests, AFailedRediscoveringActionPublishesItsErrorOnlyAfterTheDiscovery) {
    makeModel();
    std::optional<std::string> failure;
    begin(
        "Install nginx", true,
        [](const OperationContext&) -> std::string { throw FenmarlError("The formula nginx is unavailable."); }, true,
        {}, [&](const std::string& text) { failure = text; });

    auto discovery = facade->discoverCalls.next();
    EXPECT_TRUE(std::get<0>(discovery->arguments)) << "the rediscovery is the extended one";
    EXPECT_FALSE(std::get<1>(discovery->arguments)) << "the rediscovery reports no progress";
    runPendingEvents();
    EXPECT_EQ(model().operation(), "Install nginx");
    EXPECT_EQ(model().status(), "Install nginx\u2026");
    EXPECT_FALSE(model().operationFailed());

    Snapshot found;
    found.checkedAt = now;
    found.issues = {"Native Homebrew is unavailable."};
    found.installed = {Installation{.component = Component::nginx, .formula = "nginx", .providerID = "/opt/homebrew"}};
    discovery->resolve(found);
    waitUntilIdle();

    EXPECT_EQ(model().status(), "The formula nginx is unavailable.");
    EXPECT_EQ(failure, "The formula nginx is unavailable.");
    EXPECT_EQ(model().snapshot().installed.size(), 1u);
    EXPECT_EQ(model().servicesCheckedAt(), now);
    EXPECT_EQ(model().serviceStatusIssue(), std::nullopt);
    EXPECT_TRUE(model().packagePlans().empty());
}

TEST_F(OperationRunnerTests, ProgressLinesFromWorkerThreadsAreLoggedInOrderAndMasked) {
    makeModel();
    begin("Refresh Homebrew metadata", true, [facade = facade](const OperationContext& context) {
        facade->refreshMetadata(context.output);
        return std::string("Homebrew metadata refreshed.");
    });
    auto call = facade->refreshMetadataCalls.next();
    // The runner's reading thread, as CommandRunner would call the sink.
    std::thread reader([sink = call->argument<0>()] {
        for (int line = 1; line <= 50; ++line) {
            sink(line == 25 ? "fetching with password=hunter2" : "line " + std::to_string(line));
        }
    });
    reader.join();
    call->resolve(Done{});
    waitUntilIdle();

    std::vector<std::string> expected{"Refresh Homebrew metadata"};
    for (int line = 1; line <= 50; ++line) {
        expected.push_back(line == 25 ? "fetching with password=[redacted]" : "line " + std::to_string(line));
    }
    expected.push_back("Homebrew metadata refreshed.");
    EXPECT_EQ(lines(), expected);
}

TEST_F(OperationRunnerTests, GUIStepsOfAnActionRunOnTheGUIThreadBetweenItsCoreCalls) {
    makeModel();
    const std::thread::id gui = std::this_thread::get_id();
    std::optional<std::thread::id> stepThread;
    begin("Checking login shell", false, [&, facade = facade](const OperationContext& context) {
        const std::string search = context.onModel([&] {
            stepThread = std::this_thread::get_id();
            return model().search();
        });
        const std::string report = facade->diagnoseCLI(std::nullopt, std::nullopt).report();
        context.onModel([&] { model().setSearch(report); });
        return "Searched " + search + ".";
    });
    model().setSearch("php");
    facade->diagnoseCLICalls.next()->resolve(CLIDiagnostic("mysql", true));
    waitUntilIdle();

    EXPECT_EQ(stepThread, gui);
    EXPECT_EQ(model().search(), "mysql");
    EXPECT_EQ(model().status(), "Searched php.");
}

TEST_F(OperationRunnerTests, DestroyingTheModelWaitsForTheRunningActionAndDropsWhatComesLater) {
    makeModel();
    LineSink sink;
    std::optional<std::string> stepError;
    std::atomic<bool> actionEnded = false;
    begin("Refresh Homebrew metadata", true, [&, facade = facade](const OperationContext& context) {
        sink = context.output;
        facade->refreshMetadata(context.output);
        stepError = messageOf([&] { context.onModel([] {}); });
        actionEnded = true;
        return std::string("Homebrew metadata refreshed.");
    });
    auto call = facade->refreshMetadataCalls.next();
    std::thread answer([call] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        call->resolve(Done{});
    });
    destroyModel();
    EXPECT_TRUE(actionEnded) << "the worker was not joined";
    answer.join();

    EXPECT_EQ(stepError, OperationContext::modelGone);
    sink("a line after the model went away");
    runPendingEvents();
}

TEST_F(OperationRunnerTests, TheActivityLogKeepsTheNewest400Lines) {
    makeModel();
    for (int line = 1; line <= 401; ++line) {
        model().record("line " + std::to_string(line));
    }
    ASSERT_EQ(model().activity().size(), 400u);
    EXPECT_EQ(model().activity().front().line, "line 2");
    EXPECT_EQ(model().activity().back().line, "line 401");
    EXPECT_NE(model().activity()[0].id, model().activity()[1].id);
}

} // namespace
} // namespace fenmarl::testing

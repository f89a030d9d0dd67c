#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Model/ModelFixture.hpp"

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

    void begin(const std::string& title, bool mutation, OperationAction action, bool rediscover = false) {
        WorkspaceModelTesting::begin(model(), title, mutation, rediscover, {}, {}, std::move(action));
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
    call->resolve(CLIDiagnostic("Login diagnostic complete. Review command resolution.", false));
    waitUntilIdle();

    EXPECT_EQ(model().status(), "Login diagnostic complete. Review command resolution.");
    EXPECT_FALSE(model().operationFailed());
    EXPECT_EQ(lines(), (std::vector<std::string>{"Checking login shell",
                                                 "Login diagnostic complete. Review command resolution."}));
}

} // namespace
} // namespace fenmarl::testing

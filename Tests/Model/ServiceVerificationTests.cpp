#include "FenmarlWorks/Model/ServiceVerification.hpp"

#include "FenmarlWorks/Model/ServiceGroup.hpp"

#include "Support/ErrorMessage.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace fenmarl {
namespace {

using testing::messageOf;

Service service(ServiceState state, StartupPolicy policy) {
    Service service;
    service.state = state;
    service.policy = policy;
    service.detail = "launchd reports the job's last exit code 1.";
    return service;
}

struct VerificationCase {
    const char* name;
    ServiceAction action;
    std::optional<Service> earlier; // as the review showed it
    Service after;                  // as inspected after the action
    bool succeeds;
    const char* outcome; // the result sentence, or the thrown one before the detail
};

constexpr auto stopped = ServiceState::stopped;
constexpr auto running = ServiceState::running;
constexpr auto ready = ServiceState::ready;
constexpr auto failed = ServiceState::failed;
constexpr auto manual = StartupPolicy::manual;
constexpr auto login = StartupPolicy::login;
constexpr auto start = ServiceAction::start;
constexpr auto restart = ServiceAction::restart;
constexpr auto stop = ServiceAction::stop;
constexpr auto enableLogin = ServiceAction::enableLogin;
constexpr auto disableLogin = ServiceAction::disableLogin;

TEST(ServiceVerification, ComparesStateAndPolicyWithWhatEachActionMustLeave) {
    const std::vector<VerificationCase> cases = {
        {"start ready", start, service(stopped, manual), service(ready, manual), true, "nginx · Ready, On demand."},
        {"start only running", start, service(stopped, manual), service(running, manual), false,
         "nginx · Running, On demand."},
        {"start changed policy", start, service(stopped, manual), service(ready, login), false,
         "nginx · Ready, At login."},
        {"start without earlier service", start, std::nullopt, service(ready, manual), false,
         "nginx · Ready, On demand."},
        {"restart ready at login", restart, service(ready, login), service(ready, login), true,
         "nginx · Ready, At login."},
        {"restart failed", restart, service(ready, login), service(failed, login), false, "nginx · Failed, At login."},
        {"stop stopped", stop, service(ready, manual), service(stopped, manual), true, "nginx · Stopped, On demand."},
        {"stop changed policy", stop, service(ready, login), service(stopped, manual), false,
         "nginx · Stopped, On demand."},
        {"stop still running", stop, service(ready, manual), service(running, manual), false,
         "nginx · Running, On demand."},
        {"stop without earlier service", stop, std::nullopt, service(stopped, manual), false,
         "nginx · Stopped, On demand."},
        {"enable login ready", enableLogin, service(stopped, manual), service(ready, login), true,
         "nginx · Ready, At login."},
        {"enable login not running", enableLogin, service(stopped, manual), service(stopped, login), false,
         "nginx · Stopped, At login."},
        {"enable login still on demand", enableLogin, std::nullopt, service(ready, manual), false,
         "nginx · Ready, On demand."},
        {"disable login keeps running", disableLogin, service(ready, login), service(ready, manual), true,
         "nginx · Ready, On demand."},
        {"disable login took it down", disableLogin, service(running, login), service(stopped, manual), false,
         "nginx · Stopped, On demand."},
        {"disable login of a stopped service", disableLogin, service(stopped, login), service(stopped, manual), true,
         "nginx · Stopped, On demand."},
        {"disable login of a failed service", disableLogin, service(failed, login), service(failed, manual), true,
         "nginx · Failed, On demand."},
        {"disable login without earlier service", disableLogin, std::nullopt, service(stopped, manual), true,
         "nginx · Stopped, On demand."},
        {"disable login still at login", disableLogin, service(stopped, login), service(stopped, login), false,
         "nginx · Stopped, At login."},
    };
    for (const VerificationCase& row : cases) {
        std::string outcome;
        const std::string thrown =
            messageOf([&] { outcome = verifiedServiceOutcome(row.action, "nginx", row.earlier, row.after); });
        if (row.succeeds) {
            EXPECT_EQ(thrown, "(no error)") << row.name;
            EXPECT_EQ(outcome, row.outcome) << row.name;
        } else {
            EXPECT_EQ(thrown, std::string(row.outcome) + " launchd reports the job's last exit code 1.") << row.name;
        }
    }
}

TEST(ServiceVerification, ANoLongerInspectableServiceFailsWhateverTheAction) {
    for (const ServiceAction action : {ServiceAction::start, ServiceAction::stop, ServiceAction::disableLogin}) {
        EXPECT_EQ(messageOf([&] { verifiedServiceOutcome(action, "php", service(ready, manual), std::nullopt); }),
                  "Service state is unavailable after the operation.");
    }
}

TEST(ServiceGroup, AFailureInTheMiddleStopsNothingAndTheSuccessesAreLoggedAfterwards) {
    std::vector<Installation> group(3);
    group[0].formula = "nginx";
    group[1].formula = "php";
    group[2].formula = "mysql";
    std::vector<std::string> events;
    const auto step = [&](const Installation& item) -> std::string {
        events.push_back("ran " + item.formula);
        if (item.formula == "php") {
            throw FenmarlError("php · Stopped, On demand. The job exited.");
        }
        return item.formula + " · Ready, On demand.";
    };
    const std::string thrown = messageOf(
        [&] { runServiceGroup(group, step, [&](const std::string& line) { events.push_back("log " + line); }); });

    EXPECT_EQ(thrown, "php · Stopped, On demand. The job exited.");
    EXPECT_EQ(events, (std::vector<std::string>{"ran nginx", "ran php", "ran mysql", "log nginx · Ready, On demand.",
                                                "log mysql · Ready, On demand."}));
}

TEST(ServiceGroup, ReportsEveryFailureOnItsOwnLineAndCountsAFullSuccess) {
    std::vector<Installation> group(3);
    group[0].formula = "nginx";
    group[1].formula = "php";
    group[2].formula = "mysql";
    const auto failingAll = [](const Installation& item) -> std::string {
        throw FenmarlError(item.formula + " failed.");
    };
    EXPECT_EQ(messageOf([&] { runServiceGroup(group, failingAll, nullptr); }),
              "nginx failed.\nphp failed.\nmysql failed.");

    // Errors that are not the system's own sentence still count as a failure of that service.
    const auto odd = [](const Installation& item) -> std::string {
        if (item.formula == "php") {
            throw std::runtime_error("");
        }
        return item.formula;
    };
    EXPECT_EQ(messageOf([&] { runServiceGroup(group, odd, nullptr); }), "");

    const auto fine = [](const Installation& item) { return item.formula + " ok"; };
    EXPECT_EQ(runServiceGroup(group, fine, nullptr), "3 services verified.");
    EXPECT_EQ(runServiceGroup({}, fine, nullptr), "0 services verified.");
}

} // namespace
} // namespace fenmarl

// The model on the real facade: the core's Stack over the brew stand-in, with a real nginx keg (Debian's
// nginx) whose service runs under the launchd stand-in, all under one temporary platform root.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "FenmarlCore/Stack/Stack.hpp"
#include "FenmarlWorks/Model/StackFacade.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "Model/EventLoop.hpp"
#include "Support/Eventually.hpp"
#include "Support/HomebrewFixture.hpp"
#include "Support/LaunchdFixture.hpp"
#include "Support/NginxServer.hpp"
#include "Support/ServerProcess.hpp"

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;

// Returns a copy, so the result stays as it was when the model publishes a new snapshot; an
// unknown id gives nullopt. The explicit optional gives both branches of the conditional a common
// type.
std::optional<Installation> findInstallation(const Snapshot& snapshot, const std::string& id) {
    const auto found = std::find_if(snapshot.installed.begin(), snapshot.installed.end(),
                                    [&](const Installation& each) { return each.id() == id; });
    return found == snapshot.installed.end() ? std::nullopt : std::optional<Installation>(*found);
}

TEST(WorkspaceModelSmoke, TheLaunchDiscoveryShowsARunningNginxKegReadyAndAStopThroughTheModelLeavesItStopped) {
    if (::getuid() == 0) {
        GTEST_SKIP() << "the model refuses changing work as root; this flow is the unprivileged user's.";
    }
    // Declared first because the Homebrew fixture, the state folder and the runner are all set up
    // from its paths, and so it is also destroyed last.
    LaunchdFixture launchd;
    if (!NginxServer::installed() || !fs::exists(launchd.paths().curl) || !fs::exists(launchd.paths().lsof)) {
        GTEST_SKIP() << "Debian's nginx, curl or lsof is not installed on this machine.";
    }
    const HomebrewFixture homebrew(launchd.root(), std::nullopt, launchd.home());
    homebrew.install({"nginx"});
    const int port = LaunchdFixture::freePort();
    homebrew.listenNginxOnLoopback(port);
    // `brew services run` starts the service without registering it to start at login, which is
    // why the final status reads \"On demand\".
    const ProgramOutput ran = homebrew.brew({"services", "run", "nginx"});
    ASSERT_EQ(ran.status, 0) << ran.out << ran.err << launchd.log();
    // The command can return before nginx listens. Waiting for the port keeps the discovery from
    // meeting a service that is still starting.
    ASSERT_TRUE(eventually([&] { return acceptsTCP("127.0.0.1", port); })) << launchd.log();

    // The state folder is new and has no registered sites, so the site check is expected to end as
    // skipped further down.
    const StateStore store(launchd.base() + "/state");
    const Stack stack(HomebrewProvider(launchd.runner(), std::nullopt), store);
    WorkspaceServices services{
        .facade = std::make_shared<StackFacade>(stack),
        .store = store,
        .userID = ::getuid(),
    };
    WorkspaceModel model(std::move(services));
    const std::string nginxID = homebrew.prefix() + ":nginx";

    model.refresh();
    // The flag has to be up as soon as refresh() returns, or the wait on the next line would be
    // over before any work was done.
    ASSERT_TRUE(model.scanning());
    ASSERT_TRUE(runEventsUntil([&] { return !model.scanning(); }, 120)) << "the launch discovery did not end";

    const std::optional<Installation> nginx = findInstallation(model.snapshot(), nginxID);
    ASSERT_TRUE(nginx.has_value()) << model.status();
    ASSERT_TRUE(nginx->service.has_value());
    EXPECT_EQ(nginx->service->state, ServiceState::ready) << nginx->service->detail << "\n" << launchd.log();
    EXPECT_EQ(model.selected(), nginxID) << "the first installation with a service";
    EXPECT_FALSE(model.isDiscoveringAtLaunch());
    EXPECT_EQ(model.servicesCheckedAt(), model.snapshot().checkedAt);
    const DiscoveryActivityList& checklist = model.discoveryActivity();
    // Compares whole rows, so check, target text and state must all match.
    EXPECT_NE(
        std::find(checklist.begin(), checklist.end(),
                  DiscoveryActivity{{DiscoveryCheck::sites, "No registered sites"}, DiscoveryActivity::State::skipped}),
        checklist.end())
        << "the site scans fed the launch checklist";
    // all_of also holds for an empty list; the row found just above shows that this one is not
    // empty.
    EXPECT_TRUE(std::all_of(checklist.begin(), checklist.end(), [](const DiscoveryActivity& each) {
        return each.state != DiscoveryActivity::State::checking;
    })) << "every step the launch checklist shows has ended";

    // The review carries the installation as the first discovery found it, still running.
    model.execute(Review{Review::ServiceChange{ServiceAction::stop, *nginx}}, false);
    // The operation is named before execute() returns. Without this check, the wait for it to
    // clear could succeed although nothing had started.
    ASSERT_EQ(model.operation(), "Stop now \u00b7 nginx");
    ASSERT_TRUE(runEventsUntil([&] { return !model.operation().has_value(); }, 120)) << "the stop did not end";
    EXPECT_FALSE(model.operationFailed()) << model.status() << "\n" << launchd.log();
    // The stop is confirmed by the state and policy the core read back after it, not assumed.
    EXPECT_EQ(model.status(), "nginx \u00b7 Stopped, On demand.");

    // A fresh inspection, outside the model, agrees with what the model published after its rediscovery.
    const Installation inspected = stack.current(*nginx);
    // The result is checked from three sides: the core's own inspection, the port that no longer
    // accepts connections, and the model's snapshot.
    ASSERT_TRUE(inspected.service.has_value());
    EXPECT_EQ(inspected.service->state, ServiceState::stopped) << inspected.service->detail;
    EXPECT_FALSE(acceptsTCP("127.0.0.1", port));
    // Looked up again because `nginx` is a copy from before the stop and still says ready.
    const std::optional<Installation> published = findInstallation(model.snapshot(), nginxID);
    ASSERT_TRUE(published.has_value() && published->service.has_value());
    EXPECT_EQ(published->service->state, ServiceState::stopped);
}

} // namespace
} // namespace fenmarl::testing

// Service inspection of a real nginx keg (the brew stand-in's, running Debian's nginx) registered as the
// user's login agent and run by the launchd stand-in, with lsof and curl doing the listener and readiness
// checks.

#include "FenmarlCore/Services/ServiceController.hpp"
#include "FenmarlCore/Unicode/Regex.hpp"

#include "Support/Eventually.hpp"
#include "Support/HomebrewFixture.hpp"
#include "Support/LaunchdFixture.hpp"
#include "Support/NginxServer.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

namespace fenmarl {
namespace {

using testing::eventually;

namespace fs = std::filesystem;
using testing::HomebrewFixture;
using testing::LaunchdFixture;
using testing::NginxServer;

TEST(ServiceInspectionIntegration, FollowsAnNginxKegFromStoppedToReadyAndBackUnderLaunchd) {
    LaunchdFixture launchd;
    if (!NginxServer::installed() || !fs::exists(launchd.paths().curl) || !fs::exists(launchd.paths().lsof)) {
        GTEST_SKIP() << "Debian's nginx, curl or lsof is not installed";
    }
    const HomebrewFixture homebrew(launchd.root());
    homebrew.install({"nginx"});
    const int port = LaunchdFixture::freePort();
    homebrew.listenNginxOnLoopback(port);

    const ServiceController controller{HomebrewProvider(launchd.runner(), std::nullopt)};
    const BrewDiscovery discovered = controller.provider.discoverBrews({});
    ASSERT_EQ(discovered.brews.size(), 1u) << (discovered.issues.empty() ? "" : discovered.issues.front());
    const Brew brew = discovered.brews.front();
    const std::vector<Formula> formulae = controller.provider.installedFormulas(brew);
    ASSERT_EQ(formulae.size(), 1u);
    const std::optional<Installation> installation = controller.provider.installation(formulae.front(), brew);
    ASSERT_TRUE(installation && installation->serviceExecutable);
    const std::vector<BrewService> rows = controller.provider.serviceRows(brew);
    auto inspect = [&] { return controller.inspect(*installation, formulae.front(), rows, {brew}, false, nullptr); };

    // Installed, not registered: stopped for now, controllable, with Homebrew's own arguments.
    const Installation stopped = inspect();
    ASSERT_TRUE(stopped.service);
    EXPECT_EQ(stopped.service->label, "homebrew.mxcl.nginx");
    EXPECT_EQ(stopped.service->state, ServiceState::stopped) << stopped.service->detail;
    EXPECT_EQ(stopped.service->policy, StartupPolicy::manual);
    EXPECT_EQ(stopped.service->detail, "No active user registration was found.");
    EXPECT_EQ(stopped.service->args,
              (std::vector<std::string>{homebrew.prefix() + "/opt/nginx/bin/nginx", "-g", "daemon off;"}));
    EXPECT_TRUE(stopped.service->canControl);
    EXPECT_FALSE(stopped.service->canKeepLogin);
    EXPECT_EQ(stopped.configuration, std::vector<std::string>{homebrew.prefix() + "/etc/nginx/nginx.conf"});
    EXPECT_EQ(stopped.endpoint, "127.0.0.1:" + std::to_string(port)) << "from the configuration";

    // Registered as the user's login agent and loaded: launchd runs it and it answers HTTP.
    const std::string agents = launchd.home() + "/Library/LaunchAgents";
    fs::create_directories(agents);
    const std::string plist = agents + "/homebrew.mxcl.nginx.plist";
    fs::copy_file(homebrew.prefix() + "/opt/nginx/homebrew.mxcl.nginx.plist", plist);
    const CommandResult loaded = launchd.launchctl({"bootstrap", launchd.guiDomain(), plist});
    ASSERT_EQ(loaded.code, 0) << loaded.stderr << launchd.log();

    Installation running;
    EXPECT_TRUE(eventually([&] {
        running = inspect();
        return running.service->state == ServiceState::ready;
    })) << running.service->detail
        << "\n"
        << launchd.log();
    const Service& service = *running.service;
    EXPECT_EQ(service.policy, StartupPolicy::login);
    // Any status is an answer (as root the keg's workers may not read its folder and answer 403).
    EXPECT_TRUE(regexMatches(
        R"(^HTTP [0-9]{3} from the listener owned by Nginx\. Project responses are checked separately\.\z)",
        service.detail))
        << service.detail;
    ASSERT_TRUE(service.pid);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*service.pid) + "/exe"), NginxServer::program);
    EXPECT_EQ(service.registration, plist);
    EXPECT_TRUE(service.canControl);
    EXPECT_TRUE(service.canKeepLogin);
    EXPECT_FALSE(service.customEnvironment);
    EXPECT_EQ(service.workingDirectory, homebrew.prefix());
    EXPECT_EQ(running.endpoint, "127.0.0.1:" + std::to_string(port)) << "from the listener lsof found";
    EXPECT_TRUE(std::is_sorted(running.logPaths.begin(), running.logPaths.end()));
    EXPECT_NE(
        std::find(running.logPaths.begin(), running.logPaths.end(), homebrew.prefix() + "/var/log/nginx/access.log"),
        running.logPaths.end());

    // Out of launchd again, the login registration stays.
    const CommandResult bootout = launchd.launchctl({"bootout", launchd.guiDomain() + "/homebrew.mxcl.nginx"});
    ASSERT_EQ(bootout.code, 0) << bootout.stderr;
    const Installation after = inspect();
    EXPECT_EQ(after.service->state, ServiceState::stopped);
    EXPECT_EQ(after.service->policy, StartupPolicy::login);
    EXPECT_EQ(after.service->detail, "Stopped for this session. Login registration remains.");
    EXPECT_EQ(after.service->pid, std::nullopt);
}

} // namespace
} // namespace fenmarl

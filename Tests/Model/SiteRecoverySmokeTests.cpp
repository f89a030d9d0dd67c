// Site changes cut short by SIGKILL and settled by the next start of the model, on the keg's Nginx
// under the launchd stand-in: a forked copy of the application makes the change and dies just before a
// step; then a model starts and the test reads its activity lines, the registration it publishes and
// what Nginx serves.

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FenmarlCore/Configuration/SiteProbes.hpp"
#include "FenmarlCore/Configuration/TransactionStep.hpp"
#include "FenmarlCore/LocalTLS/LocalTLS.hpp"
#include "FenmarlCore/Persistence/FileImage.hpp"
#include "Model/KegSiteSmoke.hpp"
#include "Support/FixedPorts.hpp"
#include "Support/KilledChange.hpp"
#include "Support/SiteNginx.hpp"

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;

enum class Change { portChange, removal, https };
// What happens between the kill and the next start.
enum class Meanwhile { nothing, siteUnregistered, firstReloadDoesNothing };
enum class Port { old, moved, none };

class SiteRecoverySmoke : public KegSiteSmoke {
protected:
    SiteRecoverySmoke() : KegSiteSmoke(true) {}

    // The keg's Nginx serving the registered `shop` by its block, through the service as the
    // application finds it.
    void serveShop() {
        runNginx();
        if (HasFatalFailure()) {
            return;
        }
        Preferences preferences;
        preferences.projects = {shop};
        store.save(preferences);
        const Snapshot found = stack.discover(false, {});
        const auto keg = std::find_if(found.installed.begin(), found.installed.end(),
                                      [](const Installation& each) { return each.component == Component::nginx; });
        ASSERT_NE(keg, found.installed.end());
        nginx = stack.current(*keg);
        ASSERT_TRUE(nginx.service && nginx.service->pid) << launchd.log();
        context = stack.services.nginxContext(nginx);
        FileImage::write(stack.configuration.serverBlock(shop, "127.0.0.1:9000"), sitePath(), std::nullopt, 0644);
        reload();
        ASSERT_TRUE(eventually([&] { return stack.configuration.routesProject(shop, shop.httpPort); }));
    }

    void reload() const { stack.services.reloadNginx(nginx); }

    std::string sitePath() const {
        return fs::path(context.configuration).parent_path().string() + "/servers/" + siteFileName(shop);
    }

    std::string journalFolder() const { return store.directory + "/Configuration Journal"; }

    // A copy of the application that makes the change and is killed just before `step`.
    void killChange(Change change, TransactionStep step) {
        const ChildRun run = changeKilledBefore(stack.configuration, step, [&](const ProjectConfiguration& killing) {
            const ProjectConfiguration::ReloadAction reloading = [this] { reload(); };
            switch (change) {
            case Change::portChange:
                killing.changePort(shop, movedPort, context, nginx.service->pid, reloading,
                                   [&] { store.changeProjectPort(shop, movedPort); });
                break;
            case Change::removal:
                killing.remove(shop, context, nginx.service->pid, reloading, [&] { store.removeProject(shop); });
                break;
            case Change::https:
                killing.enableHTTPS(shop, context, nginx.service->pid, reloading,
                                    [&] { store.enableProjectHTTPS(shop); });
                break;
            }
        });
        ASSERT_TRUE(run.killed) << run.why();
        ASSERT_EQ(store.load().projects, std::vector<Project>{shop}) << "the registration is as it was";
    }

    std::string description(Change change) const {
        switch (change) {
        case Change::portChange:
            return "Change HTTP port from " + std::to_string(shop.httpPort) + " to " + std::to_string(movedPort) + ".";
        case Change::removal:
            return "Remove the project-owned server block.";
        case Change::https:
            return "Replace the project-owned server block.";
        }
        return {};
    }

    int number(Port port) const { return port == Port::moved ? movedPort : shop.httpPort; }

    // The activity, one line a line, for a failure message.
    static std::string lines(const WorkspaceModel& workspace) {
        std::string text;
        for (const Activity& each : workspace.activity()) {
            text += each.line + "\n";
        }
        return text;
    }

    // Nginx serves the site at `served` and at neither other port.
    void expectServedAt(Port served) const {
        for (const Port port : {Port::old, Port::moved}) {
            Project there = shop;
            there.httpPort = number(port);
            EXPECT_EQ(stack.configuration.routesProject(there, there.httpPort), port == served)
                << "port " << there.httpPort;
        }
    }

    Project shop = siteFolder("shop", LaunchdFixture::freePort());
    int movedPort = LaunchdFixture::freePort();
    Installation nginx;
    NginxContext context;
};

struct StartCase {
    const char* name;
    Change change;
    TransactionStep killedBefore;
    Meanwhile meanwhile;
    bool finished;     // the line says "Finished an interrupted change", else "Undid an interrupted change"
    const char* cause; // the undo's reason in that line; empty when it gives none
    Port registered;   // where the model then registers the site
    Port served;       // where Nginx then serves it
};

void PrintTo(const StartCase& start, std::ostream* out) {
    *out << start.name;
}

class SettledAtStart : public SiteRecoverySmoke, public ::testing::WithParamInterface<StartCase> {};

TEST_P(SettledAtStart, TheStartSaysWhatItDidAndNginxAgrees) {
    const StartCase& start = GetParam();
    if (start.change == Change::https) {
        FENMARL_REQUIRE_FIXED_PORTS(LocalTLS::upstreamPort);
        if (!fs::exists(launchd.paths().openssl)) {
            GTEST_SKIP() << "openssl is not installed on this machine.";
        }
    }
    serveShop();
    if (HasFatalFailure()) {
        return;
    }
    killChange(start.change, start.killedBefore);
    if (HasFatalFailure()) {
        return;
    }
    if (start.meanwhile == Meanwhile::siteUnregistered) {
        store.removeProject(shop);
    } else if (start.meanwhile == Meanwhile::firstReloadDoesNothing) {
        dropNextReload();
    }

    WorkspaceModel& workspace = startModel();

    const std::string cause = start.cause;
    const std::string line = (start.finished ? "Finished an interrupted change: " : "Undid an interrupted change: ") +
                             description(start.change) + " " + (cause.empty() ? "" : cause + " ") + "Journal ";
    EXPECT_EQ(linesStartingWith(workspace, line), 1) << line << "\n" << lines(workspace);
    if (start.meanwhile == Meanwhile::firstReloadDoesNothing) {
        EXPECT_TRUE(reloadDropped()) << "the start reloaded nothing";
    }
    const bool https = start.change == Change::https && start.finished;
    std::vector<Project> registered;
    if (start.registered != Port::none) {
        registered.push_back(shop);
        registered.back().httpPort = number(start.registered);
        registered.back().https = https;
    }
    EXPECT_EQ(workspace.preferences().projects, registered);
    expectServedAt(start.served);
    if (https) {
        // The registration says HTTPS only once the TLS listener answers with the site's certificate.
        EXPECT_TRUE(stack.configuration.routesHTTPS(registered.front(), LocalTLS::upstreamPort));
    }
}

const char* const unregistered = "The site of this change is no longer registered.";

INSTANTIATE_TEST_SUITE_P(
    KilledChanges, SettledAtStart,
    ::testing::Values(StartCase{"PortChangeKilledBeforeItsCommitIsFinished", Change::portChange,
                                TransactionStep::commit, Meanwhile::nothing, true, "", Port::moved, Port::moved},
                      // No block may stay served on the new port for a site that is no longer registered.
                      StartCase{"PortChangeOfASiteUnregisteredMeanwhileIsUndone", Change::portChange,
                                TransactionStep::commit, Meanwhile::siteUnregistered, false, unregistered, Port::none,
                                Port::old},
                      StartCase{"HTTPSKilledAfterItsReloadIsFinished", Change::https, TransactionStep::waitForReload,
                                Meanwhile::nothing, true, "", Port::old, Port::old},
                      // The health location answers for the block from before as well: only the master's new
                      // workers prove that the start's reload read the files now live.
                      StartCase{"HTTPSWhoseFinishingReloadDoesNothingIsUndone", Change::https, TransactionStep::reload,
                                Meanwhile::firstReloadDoesNothing, false, reloadFailure, Port::old, Port::old},
                      StartCase{"RemovalWhoseFinishingReloadDoesNothingIsUndone", Change::removal,
                                TransactionStep::reload, Meanwhile::firstReloadDoesNothing, false, reloadFailure,
                                Port::old, Port::old}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

// A journal entry cut short after its port change was killed before the commit: the block listens on
// the new port while the registration keeps the old one. The start names the entry once, and the
// site can still be moved.
TEST_F(SiteRecoverySmoke, AnUnreadableEntryIsNamedOnceAndTheSiteCanStillMove) {
    serveShop();
    if (HasFatalFailure()) {
        return;
    }
    killChange(Change::portChange, TransactionStep::commit);
    if (HasFatalFailure()) {
        return;
    }
    const std::vector<ConfigurationRecovery> entries = journalEntries(journalFolder());
    ASSERT_EQ(entries.size(), 1U);
    const std::string file = journalFolder() + "/" + entries.front().id.text() + ".json";
    const std::string text = readFile(file);
    writeFile(file, text.substr(0, text.find("\"state\"")));

    WorkspaceModel& workspace = startModel();

    const std::string named = "A configuration journal entry could not be read, so its change was neither finished "
                              "nor undone: " +
                              file + " (site file " + sitePath() + ").";
    EXPECT_EQ(linesStartingWith(workspace, named), 1) << lines(workspace);
    EXPECT_EQ(workspace.preferences().projects, std::vector<Project>{shop});

    const int thirdPort = LaunchdFixture::freePort();
    workspace.changePort(shop, thirdPort, false);
    ASSERT_TRUE(settle());
    ASSERT_FALSE(workspace.operationFailed()) << workspace.status() << "\n" << launchd.log();
    EXPECT_EQ(workspace.status(), "Nginx verified http://shop.test:" + std::to_string(thirdPort) + "/ using loopback.");
    Project moved = shop;
    moved.httpPort = thirdPort;
    EXPECT_EQ(workspace.preferences().projects, std::vector<Project>{moved});
    EXPECT_TRUE(stack.configuration.routesProject(moved, thirdPort));
    expectServedAt(Port::none);
}

} // namespace
} // namespace fenmarl::testing

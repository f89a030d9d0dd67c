#pragma once

// What the model's site smoke tests share: the core's Stack over the brew stand-in, Debian's nginx as a
// keg whose service runs under the launchd stand-in, and a model started on that stack.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "FenmarlCore/Configuration/SiteFiles.hpp"
#include "FenmarlCore/Stack/Stack.hpp"
#include "FenmarlWorks/Model/StackFacade.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "Model/EventLoop.hpp"
#include "Support/Eventually.hpp"
#include "Support/HomebrewFixture.hpp"
#include "Support/LaunchdFixture.hpp"
#include "Support/NginxServer.hpp"
#include "Support/ScriptFile.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace fenmarl::testing {

class KegSiteSmoke : public ::testing::Test {
protected:
    // With `gatedReloads`, the stack's launchctl is a script in front of the real one that lets one
    // "kill" (the reload's SIGHUP) do nothing once `dropNextReload` armed it.
    explicit KegSiteSmoke(bool gatedReloads = false)
        : runner(launchd.home(), gatedReloads ? gatedPaths() : launchd.paths()) {}

    void SetUp() override {
        if (::getuid() == 0) {
            GTEST_SKIP() << "the model refuses changing work as root; these flows are the unprivileged user's.";
        }
        if (!NginxServer::installed() || !std::filesystem::exists(launchd.paths().curl) ||
            !std::filesystem::exists(launchd.paths().lsof)) {
            GTEST_SKIP() << "Debian's nginx, curl or lsof is not installed on this machine.";
        }
    }

    void TearDown() override {
        model.reset();
        for (const std::string& formula : started) {
            homebrew.brew({"services", "stop", formula});
        }
    }

    void run(const std::string& formula) {
        const ProgramOutput ran = homebrew.brew({"services", "run", formula});
        ASSERT_EQ(ran.status, 0) << formula << ran.out << ran.err << launchd.log();
        started.push_back(formula);
    }

    // The nginx keg installed and its service running on a free loopback port, `nginxPort`.
    void runNginx() {
        homebrew.install({"nginx"});
        nginxPort = LaunchdFixture::freePort();
        homebrew.listenNginxOnLoopback(nginxPort);
        run("nginx");
        ASSERT_TRUE(eventually([&] { return acceptsTCP("127.0.0.1", nginxPort); })) << launchd.log();
    }

    // A registered site folder on the keg's Nginx, without a server block.
    Project siteFolder(const std::string& name, int port) const {
        const std::string directory = launchd.base() + "/Sites/" + name;
        std::filesystem::create_directories(directory);
        return Project::make(name, directory, directory, name + ".test", port, homebrew.prefix() + ":php",
                             homebrew.prefix() + ":nginx");
    }

    WorkspaceModel& startModel() {
        WorkspaceServices services{
            .facade = std::make_shared<StackFacade>(stack), .store = store, .userID = ::getuid()};
        model = std::make_unique<WorkspaceModel>(std::move(services));
        model->refresh();
        EXPECT_TRUE(runEventsUntil([&] { return !model->scanning(); }, 120)) << "the launch discovery did not end";
        return *model;
    }

    bool settle() {
        return runEventsUntil([&] { return !model->operation().has_value(); }, 120);
    }

    // How many activity lines begin with `prefix`.
    long linesStartingWith(const WorkspaceModel& workspace, const std::string& prefix) const {
        const std::vector<Activity> lines = workspace.activity();
        return std::count_if(lines.begin(), lines.end(),
                             [&](const Activity& each) { return each.line.starts_with(prefix); });
    }

    // The next reload that goes through the gated launchctl does nothing.
    void dropNextReload() const { writeFile(dropMarker(), ""); }
    // The reload armed to do nothing has come.
    bool reloadDropped() const { return !std::filesystem::exists(dropMarker()); }

    LaunchdFixture launchd;
    HomebrewFixture homebrew{launchd.root(), std::nullopt, launchd.home()};
    StateStore store{launchd.base() + "/state"};
    CommandRunner runner;
    Stack stack{HomebrewProvider(runner, std::nullopt), store};
    std::unique_ptr<WorkspaceModel> model;
    std::vector<std::string> started;
    int nginxPort = 0;

private:
    std::string dropMarker() const { return launchd.base() + "/drop-next-reload"; }

    PlatformPaths gatedPaths() const {
        PlatformPaths paths = launchd.paths();
        // The real launchctl must run from where it lives: it finds its platform root by its own path.
        const std::string dropOnce = "if [ \"$1\" = kill ] && rm '" + dropMarker() + "' 2>/dev/null; then exit 0; fi\n";
        paths.launchctl = writeScript(launchd.base() + "/gated-launchctl",
                                      dropOnce + "exec '" + launchd.paths().launchctl + "' \"$@\"\n");
        return paths;
    }
};

} // namespace fenmarl::testing

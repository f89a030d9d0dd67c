// The site port, removal and PostgreSQL use cases on the real facade: the core's Stack over the brew
// stand-in, with Debian's nginx and PostgreSQL as kegs whose services run under the launchd stand-in.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <arpa/inet.h>
#include <signal.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <sys/socket.h>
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
#include "Support/TemporaryDirectory.hpp"
#include "Support/ServerProcess.hpp"

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;

class SiteChangeSmoke : public ::testing::Test {
protected:
    void SetUp() override {
        if (::getuid() == 0) {
            GTEST_SKIP() << "the model refuses changing work as root; these flows are the unprivileged user's.";
        }
        if (!NginxServer::installed() || !fs::exists(launchd.paths().curl) || !fs::exists(launchd.paths().lsof)) {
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

    // A registered site folder on the keg's Nginx, without a server block.
    Project siteFolder(const std::string& name, int port) const {
        const std::string directory = launchd.base() + "/Sites/" + name;
        fs::create_directories(directory);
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

    LaunchdFixture launchd;
    HomebrewFixture homebrew{launchd.root(), std::nullopt, launchd.home()};
    StateStore store{launchd.base() + "/state"};
    Stack stack{HomebrewProvider(launchd.runner(), std::nullopt), store};
    std::unique_ptr<WorkspaceModel> model;
    std::vector<std::string> started;
};

TEST_F(SiteChangeSmoke, ASiteWithoutABlockIsMovedAndRemovedAndARegistrationAloneGoesWithoutAskingNginx) {
    homebrew.install({"nginx"});
    const int nginxPort = LaunchdFixture::freePort();
    homebrew.listenNginxOnLoopback(nginxPort);
    run("nginx");
    ASSERT_TRUE(eventually([&] { return acceptsTCP("127.0.0.1", nginxPort); })) << launchd.log();

    Project shop = siteFolder("shop", LaunchdFixture::freePort());
    Project blog = siteFolder("blog", LaunchdFixture::freePort());
    blog.nginxID = homebrew.prefix() + ":nginx@1.20"; // no such installation
    Preferences preferences;
    preferences.projects = {shop, blog};
    store.save(preferences);
    WorkspaceModel& workspace = startModel();

    const int movedPort = LaunchdFixture::freePort();
    workspace.changePort(shop, movedPort, false);
    ASSERT_TRUE(settle());
    ASSERT_FALSE(workspace.operationFailed()) << workspace.status() << "\n" << launchd.log();
    const std::string moved = "Saved http://shop.test:" + std::to_string(movedPort) +
                              "/. Use Review Configuration to set up Nginx for this site.";
    EXPECT_EQ(workspace.status(), moved);
    EXPECT_EQ(workspace.siteResults().at(shop.id), moved);
    shop.httpPort = movedPort;
    EXPECT_EQ(store.load().projects, (std::vector<Project>{shop, blog}));

    workspace.remove(shop, false);
    ASSERT_TRUE(settle());
    ASSERT_FALSE(workspace.operationFailed()) << workspace.status() << "\n" << launchd.log();
    EXPECT_EQ(workspace.status(), "Removed the registration for shop.test. There was no project-owned server block "
                                  "at the active Nginx configuration path.");
    EXPECT_EQ(store.load().projects, std::vector<Project>{blog});
    EXPECT_FALSE(workspace.siteResults().contains(shop.id));
    EXPECT_TRUE(acceptsTCP("127.0.0.1", nginxPort)) << "Nginx still runs";

    // The blog's Nginx is not installed: removing its block is refused, its registration alone is not.
    workspace.remove(blog, false);
    ASSERT_TRUE(settle());
    EXPECT_EQ(workspace.removalError(),
              "The selected Nginx installation is unavailable. Refresh discovery or install Nginx.");
    EXPECT_EQ(store.load().projects, std::vector<Project>{blog});
    workspace.remove(blog, true);
    ASSERT_TRUE(settle());
    EXPECT_EQ(workspace.status(), "Removed the registration for blog.test.");
    EXPECT_TRUE(store.load().projects.empty());
}

TEST_F(SiteChangeSmoke, APortChangeKilledBeforeItsCommitIsFinishedByTheNextStart) {
    homebrew.install({"nginx"});
    const int nginxPort = LaunchdFixture::freePort();
    homebrew.listenNginxOnLoopback(nginxPort);
    run("nginx");
    ASSERT_TRUE(eventually([&] { return acceptsTCP("127.0.0.1", nginxPort); })) << launchd.log();
    Project shop = siteFolder("shop", LaunchdFixture::freePort());
    Preferences preferences;
    preferences.projects = {shop};
    store.save(preferences);

    // The site served by its block, through the keg's service as the application finds it.
    const Snapshot found = stack.discover(false, {});
    const auto keg = std::find_if(found.installed.begin(), found.installed.end(),
                                  [](const Installation& each) { return each.component == Component::nginx; });
    ASSERT_NE(keg, found.installed.end());
    const Installation nginx = stack.current(*keg);
    ASSERT_TRUE(nginx.service && nginx.service->pid) << launchd.log();
    const NginxContext context = stack.services.nginxContext(nginx);
    const ProjectConfiguration::ReloadAction reload = [&] { stack.services.reloadNginx(nginx); };
    FileImage::write(stack.configuration.serverBlock(shop, "127.0.0.1:9000"),
                     fs::path(context.configuration).parent_path().string() + "/servers/" + siteFileName(shop),
                     std::nullopt, 0644);
    reload();
    ASSERT_TRUE(eventually([&] { return stack.configuration.routesProject(shop, shop.httpPort); }));

    // A copy of the application moving the site is killed just before it saves the new port.
    const int movedPort = LaunchdFixture::freePort();
    const pid_t child = ::fork();
    if (child == 0) {
        ProjectConfiguration killing = stack.configuration;
        killing.observer = [](TransactionStep step) {
            if (step == TransactionStep::commit) {
                ::raise(SIGKILL);
            }
        };
        try {
            killing.changePort(shop, movedPort, context, nginx.service->pid, reload,
                               [&] { store.changeProjectPort(shop, movedPort); });
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    ASSERT_EQ(store.load().projects.at(0).httpPort, shop.httpPort) << "the registration kept the old port";

    WorkspaceModel& workspace = startModel();

    const std::string finished = "Finished an interrupted change: Change HTTP port from " +
                                 std::to_string(shop.httpPort) + " to " + std::to_string(movedPort) + ". Journal ";
    const std::vector<Activity> lines = workspace.activity();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const Activity& each) { return each.line.starts_with(finished); }),
              1);
    ASSERT_EQ(workspace.preferences().projects.size(), 1U);
    EXPECT_EQ(workspace.preferences().projects[0].httpPort, movedPort);
    Project moved = shop;
    moved.httpPort = movedPort;
    EXPECT_TRUE(stack.configuration.routesProject(moved, movedPort));
    EXPECT_FALSE(stack.configuration.routesProject(shop, shop.httpPort));
}

TEST_F(SiteChangeSmoke, PostgreSQLStartedForASiteAcceptsConnectionsAtTheLinksEndpoint) {
    if (!fs::exists("/usr/lib/postgresql/15/bin/postgres") || !fs::exists("/usr/lib/postgresql/15/bin/initdb")) {
        GTEST_SKIP() << "Debian's PostgreSQL 15 is not installed on this machine.";
    }
    homebrew.install({"postgresql@15"});
    const int port = LaunchdFixture::freePort();
    const std::string data = homebrew.prefix() + "/var/postgresql@15";
    const std::string sockets = launchd.base() + "/run";
    fs::create_directories(sockets);
    writeFile(data + "/postgresql.conf", readFile(data + "/postgresql.conf") +
                                             "\nlisten_addresses = '127.0.0.1'\nport = " + std::to_string(port) +
                                             "\nunix_socket_directories = '" + sockets + "'\n");
    started.push_back("postgresql@15");
    WorkspaceModel& workspace = startModel();
    const std::vector<Installation> servers = workspace.postgreSQLInstallations();
    ASSERT_EQ(servers.size(), 1U) << workspace.status();
    ASSERT_FALSE(acceptsTCP("127.0.0.1", port));

    const std::string endpoint = "127.0.0.1:" + std::to_string(port);
    std::vector<WorkspaceModel::PostgreSQLStart> answers;
    workspace.startPostgreSQL(servers[0], endpoint,
                              [&](WorkspaceModel::PostgreSQLStart answer) { answers.push_back(answer); });
    EXPECT_EQ(workspace.operation(), "Starting postgresql@15");
    ASSERT_TRUE(settle());
    ASSERT_EQ(answers.size(), 1U);
    ASSERT_TRUE(std::holds_alternative<std::string>(answers[0])) << std::get<FenmarlError>(answers[0]).message() << "\n"
                                                                 << launchd.log();
    EXPECT_EQ(std::get<std::string>(answers[0]), "PostgreSQL is accepting connections at " + endpoint + ".");
    EXPECT_TRUE(acceptsTCP("127.0.0.1", port));
}

} // namespace
} // namespace fenmarl::testing

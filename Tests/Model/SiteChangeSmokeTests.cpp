// The site port, removal and PostgreSQL use cases on the real facade: the core's Stack over the brew
// stand-in, with Debian's nginx and PostgreSQL as kegs whose services run under the launchd stand-in.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "Model/KegSiteSmoke.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;

using SiteChangeSmoke = KegSiteSmoke;

TEST_F(SiteChangeSmoke, ASiteWithoutABlockIsMovedAndRemovedAndARegistrationAloneGoesWithoutAskingNginx) {
    runNginx();
    if (HasFatalFailure()) {
        return;
    }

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

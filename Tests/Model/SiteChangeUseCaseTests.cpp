// The site port, removal and HTTPS use cases on the scripted facade and the real preferences file.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Model/ModelFixture.hpp"
#include "Model/ModelKegs.hpp"

namespace fenmarl::testing {
namespace {

const char* const nginxUnavailable =
    "The selected Nginx installation is unavailable. Refresh discovery or install Nginx.";

class SiteChangeUseCaseTests : public ModelFixture {
protected:
    SiteChangeUseCaseTests() {
        shop.aliases = {"www.shop.test"};
        facade->environmentCalls.answer(std::vector<RuntimeEnvironment>{});
        facade->siteStarterCalls.answer(std::map<Uuid, SiteStarter>{});
        facade->nginxContextCalls.answer(NginxContext{.binary = "/opt/homebrew/opt/nginx/bin/nginx",
                                                      .configuration = "/opt/homebrew/etc/nginx/nginx.conf"});
        facade->reloadNginxCalls.answer(Done{});
        answerNginx(running);
    }

    Installation withNginxService(ServiceState state, std::optional<int> pid) const {
        Service service = serviceIn(state, StartupPolicy::manual);
        service.pid = pid;
        return withService(nginx, service);
    }

    // The fresh inspection of the site's Nginx answers `fresh`.
    void answerNginx(Installation fresh) { facade->currentCalls.answer(fresh); }

    // A model over `sites` stored in the preferences file, showing `installed`.
    WorkspaceModel& modelWith(std::vector<Project> sites, std::vector<Installation> installed) {
        Preferences preferences;
        preferences.projects = std::move(sites);
        store.save(preferences);
        WorkspaceModel& model = makeModel();
        Snapshot snapshot;
        snapshot.installed = std::move(installed);
        snapshot.checkedAt = now;
        WorkspaceModelTesting::replaceDiscovery(model, snapshot);
        return model;
    }

    ConfigurationRecovery journal(const std::string& state) const {
        ConfigurationRecovery recovery;
        recovery.id = *Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
        recovery.path = "/opt/homebrew/etc/nginx/servers/shop.test.conf";
        recovery.state = state;
        return recovery;
    }
    static constexpr const char* journalText =
        "/opt/homebrew/etc/nginx/servers/shop.test.conf · Journal E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

    bool logged(const std::string& line) const {
        for (const Activity& activity : const_cast<SiteChangeUseCaseTests*>(this)->model().activity()) {
            if (activity.line == line) {
                return true;
            }
        }
        return false;
    }

    const Installation nginx = nativeKeg(Component::nginx, "nginx", "1.27.0", "nginx");
    const Installation running = withNginxService(ServiceState::ready, 4242);
    const Installation stopped = withNginxService(ServiceState::stopped, std::nullopt);
    Project shop = Project::make("Shop", "/work/shop", "/work/shop/public", "shop.test", 8080, "/opt/homebrew:php",
                                 "/opt/homebrew:nginx");
};

TEST_F(SiteChangeUseCaseTests, APortChangeReportsWhatTheCoreDidAndSavesThePort) {
    struct Case {
        int port;
        bool block;
        bool nginxRuns;
        bool keepSheetOpen;
        std::string sentence;
    };
    const std::vector<Case> cases = {
        {18080, false, true, false,
         "Saved http://shop.test:18080/. Use Review Configuration to set up Nginx for this site."},
        {80, false, false, true, "Saved http://shop.test/. Use Review Configuration to set up Nginx for this site."},
        {18080, true, true, false, "Nginx verified http://shop.test:18080/ using loopback."},
        {18080, true, false, false, "Saved and validated http://shop.test:18080/. Start Nginx to serve the site."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        answerNginx(c.nginxRuns ? running : stopped);
        bool reloadHanded = false;
        std::optional<int> pidHanded;
        facade->changePortCalls.answer([&](const Project&, int, const NginxContext&, std::optional<int> pid,
                                           const FakeWorkspaceFacade::Reload& reload,
                                           const FakeWorkspaceFacade::Commit& save) {
            reloadHanded = bool(reload);
            pidHanded = pid;
            save();
            return c.block ? std::optional(journal("Applied, reloaded and site responded")) : std::nullopt;
        });
        WorkspaceModel& model = modelWith({shop}, {nginx});
        model.reviewPortChange(shop);
        model.changePort(shop, c.port, c.keepSheetOpen);
        waitUntilIdle();

        EXPECT_FALSE(model.operationFailed());
        EXPECT_EQ(model.status(), c.sentence);
        EXPECT_EQ(model.siteResults().at(shop.id), c.sentence);
        EXPECT_EQ(model.changingProjectPort().has_value(), c.keepSheetOpen);
        EXPECT_EQ(reloadHanded, c.nginxRuns);
        EXPECT_EQ(pidHanded, c.nginxRuns ? std::optional(4242) : std::nullopt);
        EXPECT_EQ(logged(journalText), c.block);
        ASSERT_EQ(model.preferences().projects.size(), 1U);
        EXPECT_EQ(model.preferences().projects[0].httpPort, c.port);
        EXPECT_EQ(store.load().projects[0].httpPort, c.port);
    }
}

TEST_F(SiteChangeUseCaseTests, ThePortItHasAlreadyDoesNothing) {
    WorkspaceModel& model = modelWith({shop}, {nginx});
    model.reviewPortChange(shop);
    const std::string status = model.status();
    model.changePort(shop, 8080, false);
    EXPECT_FALSE(model.operation().has_value());
    EXPECT_EQ(model.status(), status);
    EXPECT_TRUE(model.activity().empty());
    EXPECT_TRUE(model.changingProjectPort().has_value());
}

TEST_F(SiteChangeUseCaseTests, APortChangeThatCannotStartOrFailsLeavesTheSheetOpenWithTheCleanedError) {
    Project blog = Project::make("Blog", "/work/blog", "/work/blog", "blog.test", 9090, "/opt/homebrew:php",
                                 "/opt/homebrew:nginx");
    blog.aliases = {"www.shop.test"};
    struct Case {
        std::string name;
        std::vector<Installation> installed;
        Installation fresh;
        int port;
        std::string error;
        int coreChanges;
    };
    Installation unknown = withNginxService(ServiceState::unknown, 7);
    Installation noPID = withNginxService(ServiceState::running, std::nullopt);
    Installation uncontrolled = running;
    uncontrolled.service->canControl = false;
    const std::vector<Case> cases = {
        {"clash", {nginx}, running, 9090, "This hostname or one of its aliases is already registered on port 9090.", 0},
        {"no nginx", {}, running, 9091, nginxUnavailable, 0},
        {"unknown state",
         {nginx},
         unknown,
         9091,
         "The selected Nginx service cannot be safely reloaded or confirmed stopped.",
         0},
        {"running without a process",
         {nginx},
         noPID,
         9091,
         "The selected Nginx service cannot be safely reloaded or confirmed stopped.",
         0},
        {"not controllable",
         {nginx},
         uncontrolled,
         9091,
         "The selected Nginx service cannot be safely reloaded or confirmed stopped.",
         0},
        {"core failure", {nginx}, running, 9091, "Check postgres://[redacted]@127.0.0.1/ first.", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        facade->close();
        facade = std::make_shared<FakeWorkspaceFacade>();
        facade->nginxContextCalls.answer(NginxContext{});
        answerNginx(c.fresh);
        facade->changePortCalls.answer([](const Project&, int, const NginxContext&, std::optional<int>,
                                          const FakeWorkspaceFacade::Reload&,
                                          const FakeWorkspaceFacade::Commit&) -> std::optional<ConfigurationRecovery> {
            throw FenmarlError("Check postgres://shop:hunter2@127.0.0.1/ first.");
        });
        WorkspaceModel& model = modelWith({shop, blog}, c.installed);
        model.reviewPortChange(shop);
        model.changePort(shop, c.port, false);
        waitUntilIdle();

        EXPECT_TRUE(model.operationFailed());
        EXPECT_EQ(model.status(), c.error);
        EXPECT_EQ(model.portChangeError(), c.error);
        EXPECT_TRUE(model.changingProjectPort().has_value());
        EXPECT_EQ(facade->changePortCalls.count(), c.coreChanges);
        EXPECT_EQ(store.load().projects[0].httpPort, 8080);
        EXPECT_FALSE(model.siteResults().contains(shop.id));
    }
}

TEST_F(SiteChangeUseCaseTests, RemovingOnlyTheRegistrationNeverAsksNginxEvenWhenItIsGone) {
    WorkspaceModel& model = modelWith({shop}, {});
    model.reviewRemoval(shop);
    model.remove(shop, true);
    waitUntilIdle();

    EXPECT_EQ(model.status(), "Removed the registration for shop.test.");
    EXPECT_TRUE(model.preferences().projects.empty());
    EXPECT_TRUE(store.load().projects.empty());
    EXPECT_FALSE(model.removingProject().has_value());
    EXPECT_EQ(facade->currentCalls.count() + facade->removeSiteCalls.count(), 0);
    // The site details are refreshed for the sites that remain.
    waitFor([&] { return facade->environmentCalls.count() == 1 && facade->siteStarterCalls.count() == 1; },
            "the site details refresh");
}

TEST_F(SiteChangeUseCaseTests, RemovingTheServerBlockUnregistersInsideTheCoreAndReportsItsState) {
    struct Case {
        std::optional<ConfigurationRecovery> recovery;
        std::string sentence;
    };
    const std::vector<Case> cases = {
        {journal("Removed the server block and verified Nginx stopped serving it"),
         "shop.test · Removed the server block and verified Nginx stopped serving it."},
        {std::nullopt, "Removed the registration for shop.test. There was no project-owned server block at the "
                       "active Nginx configuration path."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        bool registeredDuringCore = false;
        facade->removeSiteCalls.answer([&](const Project&, const NginxContext&, std::optional<int>,
                                           const FakeWorkspaceFacade::Reload&,
                                           const FakeWorkspaceFacade::Commit& unregister) {
            unregister();
            registeredDuringCore = !store.load().projects.empty();
            return c.recovery;
        });
        WorkspaceModel& model = modelWith({shop}, {nginx});
        model.reviewRemoval(shop);
        model.remove(shop, false);
        waitUntilIdle();

        EXPECT_EQ(model.status(), c.sentence);
        EXPECT_FALSE(registeredDuringCore);
        EXPECT_TRUE(model.preferences().projects.empty());
        EXPECT_FALSE(model.removingProject().has_value());
        EXPECT_EQ(logged(journalText), c.recovery.has_value());
    }
}

TEST_F(SiteChangeUseCaseTests, RemovingTheBlockOfASiteWhoseNginxIsGoneFailsAndKeepsTheRegistration) {
    WorkspaceModel& model = modelWith({shop}, {});
    model.reviewRemoval(shop);
    model.remove(shop, false);
    waitUntilIdle();

    EXPECT_TRUE(model.operationFailed());
    EXPECT_EQ(model.status(), nginxUnavailable);
    EXPECT_EQ(model.removalError(), nginxUnavailable);
    EXPECT_TRUE(model.removingProject().has_value());
    EXPECT_EQ(store.load().projects.size(), 1U);
    EXPECT_EQ(facade->removeSiteCalls.count(), 0);
}

TEST_F(SiteChangeUseCaseTests, PreparingHTTPSSavesTheFlagInsideTheCoreAndKeepsTheSheetOpen) {
    facade->enableHTTPSCalls.answer([&](const Project&, const NginxContext&, std::optional<int> pid,
                                        const FakeWorkspaceFacade::Reload& reload,
                                        const FakeWorkspaceFacade::Commit& save) {
        EXPECT_EQ(pid, 4242);
        EXPECT_TRUE(bool(reload));
        reload();
        save();
        return journal("Applied, reloaded and site responded");
    });
    WorkspaceModel& model = modelWith({shop}, {nginx});
    model.reviewHTTPS(shop);
    model.prepareHTTPS(shop);
    waitUntilIdle();

    EXPECT_EQ(model.status(), "HTTPS configuration prepared. Approve the local certificate in Set Up HTTPS.");
    EXPECT_TRUE(model.preferences().projects[0].https);
    EXPECT_TRUE(store.load().projects[0].https);
    EXPECT_TRUE(logged(journalText));
    EXPECT_TRUE(model.httpsProject().has_value());
    EXPECT_EQ(facade->reloadNginxCalls.count(), 1);
}

TEST_F(SiteChangeUseCaseTests, HTTPSForASiteWhoseAliasIsAnotherHTTPSSitesHostnameFailsBeforeAnything) {
    Project secure = Project::make("Secure", "/work/secure", "/work/secure", "www.shop.test", 9443, "/opt/homebrew:php",
                                   "/opt/homebrew:nginx");
    secure.https = true;
    WorkspaceModel& model = modelWith({shop, secure}, {nginx});
    model.reviewHTTPS(shop);
    model.prepareHTTPS(shop);
    waitUntilIdle();

    EXPECT_TRUE(model.operationFailed());
    EXPECT_EQ(model.httpsError(), "A site with this hostname already uses HTTPS.");
    EXPECT_EQ(model.status(), "A site with this hostname already uses HTTPS.");
    EXPECT_TRUE(model.httpsProject().has_value());
    EXPECT_EQ(facade->currentCalls.count() + facade->enableHTTPSCalls.count(), 0);
    EXPECT_FALSE(store.load().projects[0].https);
}

TEST_F(SiteChangeUseCaseTests, EachSheetErrorIsClearedWhenItsSheetOpensAndWhenItsChangeIsAsked) {
    WorkspaceModel& model = modelWith({shop}, {});
    model.remove(shop, false);
    model.changePort(shop, 9090, false);
    waitUntilIdle();
    model.prepareHTTPS(shop);
    waitUntilIdle();
    ASSERT_TRUE(model.removalError().has_value());
    ASSERT_TRUE(model.httpsError().has_value());
    ASSERT_FALSE(model.portChangeError().has_value()); // refused: the removal still ran

    model.changePort(shop, 9090, false);
    waitUntilIdle();
    ASSERT_TRUE(model.portChangeError().has_value());

    // A discovery blocks the operations, but the errors are cleared all the same.
    model.refresh();
    ASSERT_TRUE(model.scanning());
    model.changePort(shop, 9091, false);
    model.remove(shop, false);
    model.prepareHTTPS(shop);
    EXPECT_FALSE(model.portChangeError().has_value());
    EXPECT_FALSE(model.removalError().has_value());
    EXPECT_FALSE(model.httpsError().has_value());
    EXPECT_FALSE(model.operation().has_value());
}

TEST_F(SiteChangeUseCaseTests, TheHTTPSRouteIsCheckedStepByStepAndTheFirstFailingStepEndsTheCheck) {
    using Kind = BundledDaemonState::Kind;
    struct Case {
        std::string name;
        bool https;
        Kind forwarder;
        LocalHostnameStatus resolution;
        bool trusted;
        bool routes;
        int checksRun; // of the resolution, the trust and the route, in that order
        std::string opened;
    };
    const std::vector<Case> cases = {
        {"no HTTPS", false, Kind::ready, LocalHostnameStatus::mapped(), true, true, 0, "http://shop.test:8080/"},
        {"forwarder awaits approval", true, Kind::approvalRequired, LocalHostnameStatus::mapped(), true, true, 0,
         "http://shop.test:8080/"},
        {"unmapped", true, Kind::ready, LocalHostnameStatus::unmapped(), true, true, 1, "http://shop.test:8080/"},
        {"conflict", true, Kind::ready, LocalHostnameStatus::conflict({"10.0.0.7", "127.0.0.1"}), true, true, 1,
         "http://shop.test:8080/"},
        {"untrusted", true, Kind::ready, LocalHostnameStatus::mapped(), false, true, 2, "http://shop.test:8080/"},
        {"no route", true, Kind::ready, LocalHostnameStatus::mapped(), true, false, 3, "http://shop.test:8080/"},
        {"proven", true, Kind::ready, LocalHostnameStatus::mapped(), true, true, 3, "https://shop.test/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        facade->close();
        facade = std::make_shared<FakeWorkspaceFacade>();
        facade->helperStateCalls.answer([&c](const BundledDaemon& daemon) {
            return BundledDaemonState::of(daemon == BundledDaemon::https ? c.forwarder : Kind::unregistered);
        });
        facade->hostnameStatusCalls.answer(c.resolution);
        facade->isTrustedCalls.answer(c.trusted);
        int routedPort = 0;
        facade->routesHTTPSCalls.answer([&](const Project&, const int& port) {
            routedPort = port;
            return c.routes;
        });
        facade->browserURLCalls.answer(std::string("http://shop.test:8080/"));
        Project site = shop;
        site.https = c.https;
        WorkspaceModel& model = modelWith({site}, {nginx});
        opened.clear();
        model.open(site, false);
        waitUntilIdle();

        EXPECT_EQ(opened, std::vector<std::string>{c.opened});
        EXPECT_EQ(facade->hostnameStatusCalls.count() + facade->isTrustedCalls.count() +
                      facade->routesHTTPSCalls.count(),
                  c.checksRun);
        EXPECT_EQ(routedPort, c.checksRun == 3 ? 443 : 0);
    }
}

} // namespace
} // namespace fenmarl::testing

// The pure decisions behind the site port, removal, HTTPS and database use cases.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FenmarlWorks/Model/SiteOutcomes.hpp"
#include "Model/ModelKegs.hpp"

namespace fenmarl::testing {
namespace {

// Checks the functions that decide whether Nginx can be reloaded, whether two sites clash, whether
// a PostgreSQL can be started, and which sentence the user reads afterwards. The tests build plain
// values in memory and compare results, mostly from tables of cases, so no server has to run. The
// two clash tests get their projects from `site`, which gives each one the same name and folder.
// Cases therefore differ in hostname, port, aliases and HTTPS, and a check that told sites apart
// by folder would miss the clashes expected here.
Project site(const std::string& hostname, int port, std::vector<std::string> aliases = {}, bool https = false) {
    Project project = Project::make("Site", "/work/site", "/work/site", hostname, port, "php", "nginx");
    project.aliases = std::move(aliases);
    project.https = https;
    return project;
}

TEST(SiteOutcomesTests, ANginxIsReloadableOrKnownStoppedOnlyWithAControllableKnownService) {
    // Sets the pid and the control flag after `serviceIn`, so each case decides them itself,
    // whatever the helper filled in for that state.
    const auto with = [](ServiceState state, std::optional<int> pid, bool canControl) {
        Service service = serviceIn(state, StartupPolicy::manual);
        service.pid = pid;
        service.canControl = canControl;
        return std::optional<Service>(service);
    };
    struct Case {
        std::optional<Service> service;
        bool expected;
    };
    // A running state needs a pid: ready with 41 passes, ready without one does not. Stopped and
    // failed pass without a pid, but unknown fails even with one. The last case differs from the
    // second only in `canControl`, so that flag alone turns the answer.
    const std::vector<Case> cases = {
        {std::nullopt, false},
        {with(ServiceState::stopped, std::nullopt, true), true},
        {with(ServiceState::failed, std::nullopt, true), true},
        {with(ServiceState::ready, 41, true), true},
        {with(ServiceState::unhealthy, 41, true), true},
        {with(ServiceState::ready, std::nullopt, true), false},
        {with(ServiceState::starting, std::nullopt, true), false},
        {with(ServiceState::unknown, 41, true), false},
        {with(ServiceState::stopped, std::nullopt, false), false},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        // The cases have no names, so the index identifies a failure, counting from 0: "case 5" is
        // the ready service without a pid.
        EXPECT_EQ(safelyReloadable(cases[index].service), cases[index].expected) << "case " << index;
    }
}

TEST(SiteOutcomesTests, PortChangeSentencesFollowTheBlockAndTheReload) {
    // The missing block decides here: the last argument is true, yet the sentence still asks for
    // the Nginx setup and claims no verification.
    EXPECT_EQ(portChangeResult("http://shop.test:18080/", false, true),
              "Saved http://shop.test:18080/. Use Review Configuration to set up Nginx for this site.");
    EXPECT_EQ(portChangeResult("http://shop.test/", true, true), "Nginx verified http://shop.test/ using loopback.");
    EXPECT_EQ(portChangeResult("http://shop.test:18080/", true, false),
              "Saved and validated http://shop.test:18080/. Start Nginx to serve the site.");
}

TEST(SiteOutcomesTests, APortClashNeedsAnotherSiteOnTheNewPortWithASharedName) {
    // The project already carries the new port, 9090, when it is compared with the registered
    // sites.
    const Project moved = site("shop.test", 9090, {"www.shop.test"});
    struct Case {
        std::vector<Project> registered;
        bool clash;
    };
    // Port and name must both match. The same hostname on 8080 is free, and so is another name on
    // 9090, while a name counts whether it is a hostname or an alias on either side.
    const std::vector<Case> cases = {
        {{moved}, false}, // its own registration never clashes
        {{site("www.shop.test", 9090)}, true},
        {{site("blog.test", 9090, {"shop.test"})}, true},
        {{site("shop.test", 8080)}, false},
        {{site("blog.test", 9090)}, false},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const std::optional<std::string> clash = portClash(moved, cases[index].registered);
        EXPECT_EQ(clash.has_value(), cases[index].clash) << "case " << index;
        // A failed EXPECT lets the test run on, so an empty result must not be dereferenced.
        if (clash) {
            EXPECT_EQ(*clash, "This hostname or one of its aliases is already registered on port 9090.");
        }
    }
}

TEST(SiteOutcomesTests, AnHTTPSClashNeedsAnotherHTTPSSiteSharingANameOnAnyPort) {
    const Project project = site("shop.test", 8080, {"www.shop.test"});
    // The copy has HTTPS on and shares both names with `project`, so only being the same site
    // keeps it from clashing.
    Project itself = project;
    itself.https = true;
    struct Case {
        std::vector<Project> registered;
        bool clash;
    };
    const std::vector<Case> cases = {
        {{itself}, false},
        {{site("www.shop.test", 9443, {}, true)}, true},        // its alias is their hostname, another port
        {{site("blog.test", 8080, {"shop.test"}, true)}, true}, // its hostname is their alias
        {{site("www.shop.test", 8080, {}, false)}, false},      // the same name without HTTPS
        {{site("blog.test", 8080, {"news.test"}, true)}, false},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        // `project` itself has HTTPS off: the answer depends on the other sites' flag, not its
        // own.
        const std::optional<std::string> clash = httpsNameClash(project, cases[index].registered);
        EXPECT_EQ(clash.has_value(), cases[index].clash) << "case " << index;
        if (clash) {
            EXPECT_EQ(*clash, "A site with this hostname already uses HTTPS.");
        }
    }
}

TEST(SiteOutcomesTests, RemovalAndJournalSentences) {
    ConfigurationRecovery recovery;
    // Parsed from lower case, while the journal line below expects the identifier in capitals.
    recovery.id = *Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    recovery.path = "/opt/homebrew/etc/nginx/servers/shop.conf";
    // Has no full stop, because `removalResult` adds it after the state.
    recovery.state = "Removed the server block and verified Nginx stopped serving it";
    EXPECT_EQ(journalLine(recovery),
              "/opt/homebrew/etc/nginx/servers/shop.conf · Journal E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(removalResult("shop.test", recovery),
              "shop.test · Removed the server block and verified Nginx stopped serving it.");
    EXPECT_EQ(removalResult("shop.test", std::nullopt),
              "Removed the registration for shop.test. There was no project-owned server block at the active "
              "Nginx configuration path.");
}

TEST(SiteOutcomesTests, OnlyNativePostgreSQLServersWithAServiceCanBeStarted) {
    // `brew` must be set by `nativeKeg`, since the architecture is written through it.
    const auto keg = [](const std::string& formula, bool service, const std::string& architecture) {
        Installation installation = nativeKeg(Component::postgresql, formula, "17.2", "psql");
        installation.brew->architecture = architecture;
        if (service) {
            installation.serviceExecutable = installation.stableRoot + "/bin/postgres";
        }
        return installation;
    };
    struct Case {
        Installation installation;
        bool startable;
    };
    // The formula must be `postgresql` alone or with a version after the @: 17 passes, but an
    // empty version and 17-beta do not.
    const std::vector<Case> cases = {
        {keg("postgresql", true, "arm64"), true},         {keg("postgresql@17", true, "arm64"), true},
        {keg("postgresql@17", false, "arm64"), false},    {keg("postgresql@17", true, "x86_64"), false},
        {keg("postgresql@", true, "arm64"), false},       {keg("postgresql@17-beta", true, "arm64"), false},
        {keg("postgresql-client", true, "arm64"), false},
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        EXPECT_EQ(startablePostgreSQL(cases[index].installation), cases[index].startable) << "case " << index;
    }
    // Starts from the same values as the first passing case, so the missing `brew` alone makes the
    // answer false.
    Installation outside = keg("postgresql", true, "arm64");
    outside.brew.reset();
    EXPECT_FALSE(startablePostgreSQL(outside));
}

TEST(SiteOutcomesTests, TheCreatedSentenceNamesTheDatabaseOrSaysTheDatabase) {
    SiteDatabase link{
        .engine = DatabaseEngine::postgresql, .name = "shop", .endpoint = "127.0.0.1:5432", .username = "shop"};
    EXPECT_EQ(createdDatabaseResult(link, "shop.test"), "Created and linked shop for shop.test.");
    // The username is still "shop", so the second sentence shows that it does not stand in for a
    // missing name.
    link.name.reset();
    EXPECT_EQ(createdDatabaseResult(link, "shop.test"), "Created and linked the database for shop.test.");
}

} // namespace
} // namespace fenmarl::testing

// Registering a site, reviewing and applying its server block and checking it, on the scripted
// facade and the real preferences file.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "FenmarlWorks/Model/SiteAddress.hpp"
#include "Model/ModelFixture.hpp"
#include "Model/ModelKegs.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;

using Reload = ProjectConfiguration::ReloadAction;
using Commit = ProjectConfiguration::CommitAction;

constexpr const char* changedSentence =
    "The selected service registration or PHP-FPM endpoint changed. Review the configuration again.";

class SiteConfigurationUseCaseTests : public ModelFixture {
protected:
    SiteConfigurationUseCaseTests() {
        fs::create_directories(folders / "shop/public");
        answerServices();
    }

    // The site scans find nothing; the services read back as discovered, PHP-FPM on 127.0.0.1:9000.
    void answerServices() {
        facade->environmentCalls.answer(std::vector<RuntimeEnvironment>{});
        facade->siteStarterCalls.answer(std::map<Uuid, SiteStarter>{});
        facade->currentCalls.answer([](const Installation& installation) { return installation; });
        facade->nginxContextCalls.answer(NginxContext{.binary = "/opt/homebrew/opt/nginx/bin/nginx"});
        facade->fpmContextCalls.answer(
            FPMContext{.configuration = "/opt/homebrew/etc/php/8.3/php-fpm.conf", .endpoint = "127.0.0.1:9000"});
    }

    // Nginx running under a controllable service, and a PHP-FPM with its listener.
    static Installation nginx(std::optional<int> pid = 4242) {
        Installation keg = withService(nativeKeg(Component::nginx, "nginx", "1.27.1", "nginx"),
                                       serviceIn(ServiceState::ready, StartupPolicy::manual));
        keg.service->pid = pid;
        keg.configuration = {"/opt/homebrew/etc/nginx/nginx.conf"};
        return keg;
    }
    static Installation php() {
        Installation keg = withService(nativeKeg(Component::php, "php", "8.3.4", "php"),
                                       serviceIn(ServiceState::ready, StartupPolicy::manual));
        keg.endpoint = "127.0.0.1:9000";
        return keg;
    }
    static Installation composerKeg() { return nativeKeg(Component::composer, "composer", "2.7.2", "composer"); }

    Project site(const std::string& hostname = "shop.test", int port = 18080) const {
        return Project::make("Shop", folders / "shop", folders / "shop/public", hostname, port, php().id(),
                             nginx().id());
    }

    WorkspaceModel& modelWith(std::vector<Installation> installed) {
        makeModel();
        WorkspaceModelTesting::replaceDiscovery(model(), Snapshot{.installed = std::move(installed)});
        return model();
    }

    static ConfigurationDraft draftOf(const Project& project, std::string generated) {
        return ConfigurationDraft{.project = project, .generated = std::move(generated)};
    }

    std::vector<std::string> lines() const {
        std::vector<std::string> lines;
        for (const Activity& activity : const_cast<SiteConfigurationUseCaseTests*>(this)->model().activity()) {
            lines.push_back(activity.line);
        }
        return lines;
    }

    TemporaryDirectory folders;
};

TEST(SiteVerificationTable, StatusesFrom200To399Pass) {
    const std::vector<std::pair<int, bool>> cases{{199, false}, {200, true},  {204, true},
                                                  {399, true},  {400, false}, {404, false}};
    for (const auto& [status, passed] : cases) {
        EXPECT_EQ(siteVerification(status),
                  (SiteVerification{"Loopback override returned HTTP " + std::to_string(status) + ".", passed}))
            << status;
    }
}

TEST(WordPressUpdatesAddressTable, AppendsTheAdminFolderAndTheUpdatePage) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"https://shop.test/", "https://shop.test/wp-admin/update-core.php"},
        {"http://shop.test/", "http://shop.test/wp-admin/update-core.php"},
        {"http://shop.test:18080/", "http://shop.test:18080/wp-admin/update-core.php"},
        {"http://127.0.0.1:18080", "http://127.0.0.1:18080/wp-admin/update-core.php"},
        {"http://shop.test/blog", "http://shop.test/blog/wp-admin/update-core.php"},
    };
    for (const auto& [address, expected] : cases) {
        EXPECT_EQ(wordPressUpdatesAddress(address), expected) << address;
    }
}

TEST_F(SiteConfigurationUseCaseTests, VerifyShowsTheProbedStatusAndFailsOutsideTheWorkingRange) {
    const Project project = site();
    modelWith({nginx(), php()});
    for (const auto& [status, fails] : std::vector<std::pair<int, bool>>{{204, false}, {404, true}}) {
        SCOPED_TRACE(status);
        model().verify(project);
        EXPECT_EQ(model().operation(), "Checking shop.test");
        auto probe = facade->probeCalls.next();
        EXPECT_EQ(probe->argument<0>(), project);
        probe->resolve(SiteProbe{.status = status});
        waitUntilIdle();
        const std::string sentence = "Loopback override returned HTTP " + std::to_string(status) + ".";
        EXPECT_EQ(model().status(), sentence);
        EXPECT_EQ(model().operationFailed(), fails);
        EXPECT_EQ(model().siteResults().at(project.id), sentence);
        EXPECT_EQ(lines().back(), sentence);
    }

    // A probe that cannot read an answer leaves the card's last result alone.
    model().verify(project);
    facade->probeCalls.next()->fail("A valid HTTP response could not be verified.");
    waitUntilIdle();
    EXPECT_EQ(model().status(), "A valid HTTP response could not be verified.");
    EXPECT_EQ(model().siteResults().at(project.id), "Loopback override returned HTTP 404.");
}

TEST_F(SiteConfigurationUseCaseTests, RegisteringStoresTheSitePendingAndShowsItOnTheSitesPage) {
    modelWith({nginx(), php()});
    model().setSearch("nginx");
    const Project project = site();
    model().registerProject(project, true);

    Project pending = project;
    pending.configurationPending = true;
    ASSERT_EQ(model().preferences().projects, std::vector<Project>{pending});
    EXPECT_EQ(store.load().projects, std::vector<Project>{pending});
    EXPECT_EQ(store.load().newSiteHTTPPort, 18080);
    EXPECT_EQ(model().registeredSiteReview(), pending);
    EXPECT_EQ(model().section(), Section::sites);
    EXPECT_EQ(model().search(), "");
    EXPECT_EQ(lines().back(), "Registered shop.test.");
    EXPECT_EQ(model().status(), "Site registered. Review its configuration to continue.");
    EXPECT_EQ(model().operation(), std::nullopt);
    waitFor([&] { return facade->environmentCalls.count() == 1 && facade->siteStarterCalls.count() == 1; },
            "the new site's details to be scanned");

    // The same names on the same port are refused by the store and change nothing; on another port
    // they are a site of their own.
    Project clash = site("other.test");
    clash.aliases = {"shop.test"};
    try {
        model().registerProject(clash, false);
        ADD_FAILURE() << "a shared address was registered";
    } catch (const FenmarlError& error) {
        EXPECT_STREQ(error.what(), "This hostname or one of its aliases is already registered on port 18080.");
    }
    EXPECT_EQ(store.load().projects.size(), 1u);
    Project elsewhere = site("shop.test", 18081);
    model().registerProject(elsewhere, false);
    EXPECT_EQ(store.load().projects.size(), 2u);
}

TEST_F(SiteConfigurationUseCaseTests, ABusyModelRefusesRegistrationAndStartersWithTheirOwnSentences) {
    modelWith({nginx(), php(), composerKeg()});
    model().refresh();
    ASSERT_TRUE(model().scanning());
    try {
        model().registerProject(site(), false);
        ADD_FAILURE() << "registered while a discovery runs";
    } catch (const FenmarlError& error) {
        EXPECT_STREQ(error.what(), "The project cannot be saved while another operation is active.");
    }
    try {
        model().createStarterSite(site(), SiteStarter::laravel, false);
        ADD_FAILURE() << "a starter began while a discovery runs";
    } catch (const FenmarlError& error) {
        EXPECT_STREQ(error.what(), "Select Homebrew PHP-FPM and Nginx before creating this site.");
    }
    EXPECT_TRUE(store.load().projects.empty());
    EXPECT_EQ(facade->createStarterSiteCalls.count(), 0);
}

TEST_F(SiteConfigurationUseCaseTests, StartersNeedComposerOnlyForComposerProjectsAndKeepTheFolderWhenUnregistered) {
    modelWith({nginx(), php()});
    Project project = site();
    project.directory = folders / "blog";
    project.documentRoot = folders / "blog/public";
    try {
        model().createStarterSite(project, SiteStarter::laravel, false);
        ADD_FAILURE() << "Laravel began without Composer";
    } catch (const FenmarlError& error) {
        EXPECT_STREQ(error.what(), "Install Composer through Install Tool.");
    }

    model().setProjectSheet(true);
    model().createStarterSite(project, SiteStarter::wordPress, false);
    EXPECT_EQ(model().operation(), "Creating WordPress site");
    auto create = facade->createStarterSiteCalls.next();
    EXPECT_EQ(create->argument<2>(), "/opt/homebrew/opt/php/bin/php");
    EXPECT_EQ(create->argument<3>(), std::nullopt);
    EXPECT_EQ(create->argument<4>(), "/opt/homebrew");
    // Another copy registers the same names meanwhile: the new folder stays, unregistered.
    Project rival = site();
    store.addProject(rival, false);
    create->resolve(Done{});
    waitUntilIdle();
    EXPECT_TRUE(model().operationFailed());
    EXPECT_EQ(model().status(), "Project files were created at " + project.directory +
                                    ". Register that folder using Add Site. This hostname or one of its aliases is "
                                    "already registered on port 18080.");
    EXPECT_TRUE(model().projectSheet()) << "the sheet stays open on a failure";

    // A stored site sharing an alias on the same port is refused before anything is built.
    WorkspaceModelTesting::replaceDiscovery(model(), Snapshot{.installed = {nginx(), php(), composerKeg()}});
    Project aliased = site("blog.test");
    aliased.aliases = {"shop.test"};
    try {
        model().createStarterSite(aliased, SiteStarter::laravel, false);
        ADD_FAILURE() << "a shared address began building";
    } catch (const FenmarlError& error) {
        EXPECT_STREQ(error.what(), "This hostname or one of its aliases is already registered on port 18080.");
    }
    EXPECT_EQ(facade->createStarterSiteCalls.count(), 1);

    // A Composer project with Composer installed is registered after it was built.
    Project other = site("blog.test");
    model().createStarterSite(other, SiteStarter::laravel, false);
    auto laravel = facade->createStarterSiteCalls.next();
    EXPECT_EQ(laravel->argument<0>(), SiteStarter::laravel);
    EXPECT_EQ(laravel->argument<3>(), "/opt/homebrew/opt/composer/bin/composer");
    laravel->resolve(Done{});
    waitUntilIdle();
    EXPECT_EQ(model().status(), "Laravel site created. Apply its Nginx configuration to continue.");
    EXPECT_FALSE(model().projectSheet());
    ASSERT_EQ(store.load().projects.size(), 2u);
    EXPECT_EQ(store.load().projects.back().configurationPending, true);
    EXPECT_EQ(model().registeredSiteReview()->id, other.id);
}

TEST_F(SiteConfigurationUseCaseTests, AReviewPublishesTheDraftAndAMissingInstallationLeavesTheSheetWaiting) {
    const Project project = site();
    modelWith({nginx(), php()});
    // While another operation runs, a review changes nothing.
    model().verify(project);
    auto probe = facade->probeCalls.next();
    model().reviewConfiguration(project);
    EXPECT_EQ(model().configurationProject(), std::nullopt);
    EXPECT_EQ(facade->draftCalls.count(), 0);
    probe->resolve(SiteProbe{.status = 204});
    waitUntilIdle();

    model().reviewConfiguration(project);
    EXPECT_EQ(model().configurationProject(), project);
    EXPECT_EQ(model().draft(), std::nullopt);
    auto draft = facade->draftCalls.next();
    EXPECT_EQ(draft->argument<0>(), project);
    EXPECT_EQ(draft->argument<2>(), "127.0.0.1:9000");
    draft->resolve(draftOf(project, "server {}\n"));
    waitUntilIdle();
    EXPECT_EQ(model().status(), "Project configuration is ready to review.");
    ASSERT_TRUE(model().draft().has_value());
    EXPECT_EQ(model().draft()->generated, "server {}\n");

    // Nginx uninstalled since: a review again fails and leaves the sheet open without a draft.
    WorkspaceModelTesting::replaceDiscovery(model(), Snapshot{.installed = {php()}});
    model().reviewConfiguration(project);
    waitUntilIdle();
    EXPECT_EQ(model().status(), "Install the project’s selected Nginx and PHP formulae.");
    EXPECT_EQ(model().configurationProject(), project);
    EXPECT_EQ(model().draft(), std::nullopt);
}

TEST_F(SiteConfigurationUseCaseTests, ReviewAndApplyReadBothServicesAtOnceAndFailWithTheEarliestStepsError) {
    // Which reads fail. The later step is always answered first, so the sentence shown must be the
    // earliest step's, not the first to arrive.
    struct Case {
        const char* name;
        bool nginxRead;
        bool phpRead;
        bool nginxContext;
        bool fpmContext;
        const char* shown;
    };
    const std::vector<Case> cases = {
        {"both re-reads", false, false, true, true, "Nginx could not be read."},
        {"PHP's re-read and the Nginx context", true, false, false, true, "PHP could not be read."},
        {"both contexts", true, true, false, false, "The Nginx context could not be read."},
    };
    const Project project = site();
    const ConfigurationDraft reviewed = draftOf(project, "server {}\n");
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"review", [&] { model().reviewConfiguration(project); }},
        {"apply", [&] { model().apply(reviewed, reviewed.generated); }},
    };
    modelWith({nginx(), php()});
    // Every read waits for the test.
    facade->currentCalls.answer(decltype(facade->currentCalls)::Answer{});
    facade->nginxContextCalls.answer(decltype(facade->nginxContextCalls)::Answer{});
    facade->fpmContextCalls.answer(decltype(facade->fpmContextCalls)::Answer{});
    const auto answer = [](const auto& call, bool succeeds, auto value, const char* sentence) {
        if (succeeds) {
            call->resolve(std::move(value));
        } else {
            call->fail(sentence);
        }
    };
    for (const auto& [operation, start] : operations) {
        for (const Case& item : cases) {
            SCOPED_TRACE(std::string(operation) + ": " + item.name);
            start();
            // Both re-reads are asked for before either is answered.
            auto first = facade->currentCalls.next();
            auto second = facade->currentCalls.next();
            const bool nginxFirst = first->argument<0>().component == Component::nginx;
            auto& nginxRead = nginxFirst ? first : second;
            auto& phpRead = nginxFirst ? second : first;
            ASSERT_EQ(phpRead->argument<0>().component, Component::php);
            answer(phpRead, item.phpRead, php(), "PHP could not be read.");
            answer(nginxRead, item.nginxRead, nginx(), "Nginx could not be read.");
            // Each context follows its own re-read. The PHP-FPM context is answered before the
            // Nginx context is: read one after the other, it would not be asked for yet.
            if (item.phpRead) {
                answer(facade->fpmContextCalls.next(), item.fpmContext, FPMContext{.endpoint = "127.0.0.1:9000"},
                       "The PHP-FPM context could not be read.");
            }
            if (item.nginxRead) {
                answer(facade->nginxContextCalls.next(), item.nginxContext, NginxContext{},
                       "The Nginx context could not be read.");
            }
            waitUntilIdle();
            EXPECT_TRUE(model().operationFailed());
            EXPECT_EQ(model().status(), item.shown);
        }
    }
    EXPECT_EQ(facade->draftCalls.count() + facade->applyCalls.count(), 0);
}

TEST_F(SiteConfigurationUseCaseTests, ApplyRefusesABlockThatNoLongerMatchesTheReviewedOne) {
    Project project = site();
    project.configurationPending = true;
    store.addProject(project, false);
    modelWith({nginx(), php()});
    model().setConfigurationProject(project);
    const ConfigurationDraft reviewed = draftOf(project, "server { fastcgi_pass 127.0.0.1:9000; }\n");

    // PHP-FPM moved to another port: the fresh block differs, even though the editor's text is the
    // reviewed block itself.
    facade->draftCalls.answer(draftOf(project, "server { fastcgi_pass 127.0.0.1:9001; }\n"));
    model().apply(reviewed, reviewed.generated);
    waitUntilIdle();
    EXPECT_EQ(model().status(), changedSentence);
    EXPECT_EQ(facade->applyCalls.count(), 0);

    // The same block, but Nginx's service is not one the transaction can reload or confirm stopped.
    facade->draftCalls.answer(reviewed);
    Installation unknown = nginx();
    unknown.service->state = ServiceState::unknown;
    WorkspaceModelTesting::replaceDiscovery(model(), Snapshot{.installed = {unknown, php()}});
    model().apply(reviewed, reviewed.generated);
    waitUntilIdle();
    EXPECT_EQ(model().status(), changedSentence);

    // No endpoint any more.
    WorkspaceModelTesting::replaceDiscovery(model(), Snapshot{.installed = {nginx(), php()}});
    facade->fpmContextCalls.answer(FPMContext{.configuration = "/opt/homebrew/etc/php/8.3/php-fpm.conf"});
    model().apply(reviewed, reviewed.generated);
    waitUntilIdle();
    EXPECT_EQ(model().status(), changedSentence);

    EXPECT_EQ(facade->applyCalls.count(), 0);
    EXPECT_TRUE(model().configurationProject().has_value()) << "the sheet stays open";
    EXPECT_EQ(store.load().projects.front().configurationPending, true);
    EXPECT_EQ(model().siteResults().count(project.id), 0u);
}

TEST_F(SiteConfigurationUseCaseTests, ASuccessfulApplyCommitsTheRegistrationAndLogsItsJournal) {
    // A pending site on a running Nginx, then a configured one on a stopped Nginx (no reload, no edit).
    Project project = site();
    project.configurationPending = true;
    store.addProject(project, false);
    const Uuid journal = Uuid::random();
    for (const std::optional<int> pid : {std::optional<int>(4242), std::optional<int>()}) {
        SCOPED_TRACE(pid ? "running" : "stopped");
        const ConfigurationDraft reviewed = draftOf(project, "server {}\n");
        facade->draftCalls.answer(reviewed);
        modelWith({nginx(pid), php()});
        model().setConfigurationProject(project);
        const std::string state =
            pid ? "Applied, reloaded and site responded" : "Applied and syntax checked; service was stopped";
        facade->reloadNginxCalls.answer(Done{});
        facade->applyCalls.answer([&](const std::string& text, const ConfigurationDraft&, const NginxContext&,
                                      const std::optional<int>& nginxPID, const Reload& reload, const Commit& commit) {
            EXPECT_EQ(text, "server { # edited }\n");
            EXPECT_EQ(nginxPID, pid);
            EXPECT_EQ(static_cast<bool>(reload), pid.has_value());
            if (reload) {
                reload();
            }
            commit();
            return ConfigurationRecovery{
                .id = journal, .path = "/opt/homebrew/etc/nginx/servers/shop.conf", .state = state};
        });
        model().apply(reviewed, "server { # edited }\n");
        EXPECT_EQ(model().operation(), "Applying project configuration");
        waitUntilIdle();
        EXPECT_FALSE(model().operationFailed()) << model().status();
        EXPECT_EQ(facade->reloadNginxCalls.count(), pid ? 1 : 0);
        EXPECT_EQ(model().status(), state + ".");
        EXPECT_EQ(model().siteResults().at(project.id), state);
        const std::vector<std::string> log = lines();
        ASSERT_GE(log.size(), 2u);
        EXPECT_EQ(log[log.size() - 2], "/opt/homebrew/etc/nginx/servers/shop.conf \u00b7 Journal " + journal.text());
        EXPECT_EQ(model().configurationProject(), std::nullopt);
        EXPECT_EQ(model().draft(), std::nullopt);
        EXPECT_EQ(store.load().projects.front().configurationPending, std::nullopt);

        project = store.load().projects.front();
        facade->close();
        destroyModel();
        facade = std::make_shared<FakeWorkspaceFacade>();
        answerServices();
    }
}

TEST_F(SiteConfigurationUseCaseTests, OpenPrefersAProvenHTTPSRouteThenPort80ThenTheSitesOwnAddress) {
    struct Case {
        std::string name;
        bool https;
        BundledDaemonState::Kind httpHelper;
        bool wordpressUpdates;
        std::optional<bool> preferPort80; // the browser address asked for; none when HTTPS was chosen
        std::string opened;
    };
    using Kind = BundledDaemonState::Kind;
    const std::vector<Case> cases{
        {"HTTPS", true, Kind::ready, false, std::nullopt, "https://shop.test/"},
        {"HTTPS updates", true, Kind::ready, true, std::nullopt, "https://shop.test/wp-admin/update-core.php"},
        {"port 80", false, Kind::ready, false, true, "http://shop.test/"},
        {"port 80 updates", false, Kind::ready, true, true, "http://shop.test/wp-admin/update-core.php"},
        {"own port", false, Kind::approvalRequired, false, false, "http://shop.test:18080/"},
        {"own port updates", false, Kind::unregistered, true, false, "http://shop.test:18080/wp-admin/update-core.php"},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        Project project = site();
        project.https = each.https;
        modelWith({nginx(), php()});
        facade->helperStateCalls.answer([&each](const BundledDaemon& daemon) {
            return BundledDaemonState::of(daemon == BundledDaemon::https ? Kind::ready : each.httpHelper);
        });
        facade->hostnameStatusCalls.answer(LocalHostnameStatus::mapped());
        facade->isTrustedCalls.answer(true);
        facade->routesHTTPSCalls.answer(true);
        std::optional<bool> askedPort80;
        facade->browserURLCalls.answer([&askedPort80](const Project&, const bool& preferPort80) {
            askedPort80 = preferPort80;
            return std::string(preferPort80 ? "http://shop.test/" : "http://shop.test:18080/");
        });
        opened.clear();
        model().open(project, each.wordpressUpdates);
        EXPECT_EQ(model().operation(), "Opening shop.test");
        waitUntilIdle();
        EXPECT_EQ(askedPort80, each.preferPort80);
        EXPECT_EQ(opened, std::vector<std::string>{each.opened});
        EXPECT_EQ(model().status(), "Opened shop.test at " + each.opened);
        EXPECT_EQ(model().siteResults().at(project.id), "Opened shop.test at " + each.opened);
        facade->close();
        destroyModel();
        facade = std::make_shared<FakeWorkspaceFacade>();
        answerServices();
    }
}

TEST_F(SiteConfigurationUseCaseTests, OpenFallsBackFromAFailedHTTPSCheckAndReportsWhatCannotOpen) {
    Project project = site();
    project.https = true;
    modelWith({nginx(), php()});
    facade->helperStateCalls.answer(BundledDaemonState::of(BundledDaemonState::Kind::ready));
    facade->hostnameStatusCalls.answer(
        [](const Project&) -> LocalHostnameStatus { throw FenmarlError("Check system resolution timed out."); });
    facade->browserURLCalls.answer(std::string("http://shop.test/"));
    model().open(project, false);
    waitUntilIdle();
    EXPECT_FALSE(model().operationFailed()) << model().status();
    EXPECT_EQ(opened, std::vector<std::string>{"http://shop.test/"});

    // The desktop refuses the address.
    acceptsURLs = false;
    model().open(project, false);
    waitUntilIdle();
    EXPECT_TRUE(model().operationFailed());
    EXPECT_EQ(model().status(), "The system could not open the site URL.");
    EXPECT_EQ(model().siteResults().at(project.id), "The system could not open the site URL.");

    // No address matches the site: the card shows the reason, masked.
    facade->browserURLCalls.answer([](const Project&, const bool&) -> std::string {
        throw FenmarlError("Open Site could not match shop.test at http://u:secret@127.0.0.1:18080/.");
    });
    model().open(project, false);
    waitUntilIdle();
    EXPECT_EQ(model().siteResults().at(project.id), model().status());
    EXPECT_EQ(model().status().find("secret"), std::string::npos) << model().status();
}

} // namespace
} // namespace fenmarl::testing

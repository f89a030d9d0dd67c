// The setup and package previews, the login-shell check, the log excerpt, the interface settings
// and the queries of the model, on the scripted facade and the real preferences file.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Model/ModelFixture.hpp"
#include "Model/ModelKegs.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace fenmarl::testing {
namespace {

class PackageUseCaseTests : public ModelFixture {
protected:
    const CatalogEntry nginxEntry{.component = Component::nginx, .formula = "nginx", .version = "1.27.1"};
    const CatalogEntry phpEntry{.component = Component::php, .formula = "php", .version = "8.3.4"};

    PackageInstallPlan plan(std::vector<CatalogEntry> packages, std::optional<int> port) const {
        return {.packages = std::move(packages),
                .prefix = "/opt/homebrew",
                .output = "==> Would install",
                .nginxHTTPPort = port};
    }
};

TEST_F(PackageUseCaseTests, SetupPreviewReplacesTheOldPlanAndOnlyThatPlanCanBeInstalled) {
    makeModel();
    facade->discoverCalls.answer(Snapshot{});
    // Nothing previewed, nothing to install.
    model().installSetup(plan({nginxEntry}, 8080));
    EXPECT_EQ(model().operation(), std::nullopt);
    model().previewSetup({nginxEntry}, 8080);
    auto previewCall = facade->previewSetupCalls.next();
    EXPECT_EQ(std::get<1>(previewCall->arguments), 8080);
    previewCall->resolve(plan({nginxEntry}, 8080));
    waitUntilIdle();
    EXPECT_EQ(model().status(), "Environment setup preview is available.");
    ASSERT_TRUE(model().setupPlan().has_value());

    // Another selection, another port or another prefix than the preview's installs nothing and
    // leaves the shown error alone.
    model().setSetupError("Shown before.");
    PackageInstallPlan otherPrefix = plan({nginxEntry}, 8080);
    otherPrefix.prefix = "/usr/local";
    for (const PackageInstallPlan& other :
         {plan({nginxEntry, phpEntry}, 8080), plan({nginxEntry}, 8081), otherPrefix}) {
        model().installSetup(other);
    }
    runPendingEvents();
    EXPECT_EQ(facade->installPackagesCalls.count(), 0);
    EXPECT_EQ(model().operation(), std::nullopt);
    EXPECT_EQ(model().setupError(), "Shown before.");

    // The previewed plan, whatever its dry-run text now says.
    PackageInstallPlan same = plan({nginxEntry}, 8080);
    same.output = "changed";
    model().installSetup(same);
    EXPECT_EQ(model().setupError(), std::nullopt);
    auto install = facade->installPackagesCalls.next();
    EXPECT_EQ(std::get<1>(install->arguments), "/opt/homebrew");
    EXPECT_EQ(std::get<2>(install->arguments), 8080);
    install->resolve({nativeKeg(Component::nginx, "nginx", "1.27.1", "nginx")});
    waitUntilIdle();
    EXPECT_EQ(model().status(), "Installed and verified 1 selected package.");
    ASSERT_TRUE(model().setupInstalled().has_value());
    EXPECT_EQ(model().setupInstalled()->size(), 1u);
    EXPECT_TRUE(model().setupPlan().has_value()) << "a successful install keeps the preview";
    EXPECT_EQ(facade->discoverCalls.count(), 1);

    // A busy model clears the preview and starts nothing.
    model().installSetup(plan({nginxEntry}, 8080));
    model().previewSetup({phpEntry}, 8080);
    EXPECT_EQ(model().setupPlan(), std::nullopt);
    EXPECT_EQ(model().setupError(), std::nullopt);
    facade->installPackagesCalls.next()->fail("brew install exited with status 1. password=hunter2");
    waitUntilIdle();
    EXPECT_EQ(facade->previewSetupCalls.count(), 1);
    // A failed install clears nothing it should keep: here there is no plan left to clear.
    EXPECT_EQ(model().setupError(), "brew install exited with status 1. password=[redacted]");
}

TEST_F(PackageUseCaseTests, FailedSetupStepsShowTheirCleanedErrorOnTheSheet) {
    makeModel();
    facade->discoverCalls.answer(Snapshot{});
    model().previewSetup({nginxEntry}, 80);
    facade->previewSetupCalls.next()->fail("Choose a port from 1024 to 65535.");
    waitUntilIdle();
    EXPECT_EQ(model().setupError(), "Choose a port from 1024 to 65535.");
    EXPECT_EQ(model().setupPlan(), std::nullopt);

    model().previewSetup({nginxEntry, phpEntry}, 8080);
    facade->previewSetupCalls.next()->resolve(plan({nginxEntry, phpEntry}, 8080));
    waitUntilIdle();
    model().installSetup(plan({nginxEntry, phpEntry}, 8080));
    auto install = facade->installPackagesCalls.next();
    std::get<3>(install->arguments)("==> Installing nginx");
    install->resolve(
        {nativeKeg(Component::nginx, "nginx", "1.27.1", "nginx"), nativeKeg(Component::php, "php", "8.3.4", "php")});
    waitUntilIdle();
    EXPECT_EQ(model().status(), "Installed and verified 2 selected packages.");

    model().installSetup(plan({nginxEntry, phpEntry}, 8080));
    facade->installPackagesCalls.next()->fail("The reviewed Homebrew prefix changed.");
    waitUntilIdle();
    EXPECT_EQ(model().setupError(), "The reviewed Homebrew prefix changed.");
    EXPECT_EQ(model().setupPlan(), std::nullopt) << "a failed install needs a fresh preview";
}

TEST_F(PackageUseCaseTests, APackagePreviewKeepsTheDryRunOrTheCleanedErrorUnderItsKey) {
    makeModel();
    model().preview("nginx", false);
    EXPECT_EQ(model().operation(), "Previewing nginx");
    auto call = facade->previewPackageCalls.next();
    EXPECT_EQ(call->arguments, std::make_tuple(std::string("nginx"), false));
    call->resolve("==> Would install 1 formula: nginx");
    waitUntilIdle();
    EXPECT_EQ(model().status(), "Homebrew preview is available.");

    model().preview("php", true);
    facade->previewPackageCalls.next()->fail("brew upgrade --dry-run failed: token=abc123 secret");
    waitUntilIdle();
    EXPECT_TRUE(model().operationFailed());
    EXPECT_EQ(model().packagePlans(), (PackagePlanMap{{"install:nginx", "==> Would install 1 formula: nginx"},
                                                      {"upgrade:php", model().status()}}));
}

TEST_F(PackageUseCaseTests, TheLogExcerptOfAnEmptyFileLoadsAndARelativePathChangesNothing) {
    TemporaryDirectory logs;
    const CommandRunner runner(logs.path(), PlatformPaths::linux(logs.path()));
    facade->runCalls.answer([&](const std::string& executable, const std::vector<std::string>& arguments,
                                std::optional<double> timeout, std::size_t limit) {
        return runner.run(executable, arguments, {}, std::nullopt, timeout, limit, nullptr, std::nullopt);
    });
    makeModel();
    const std::string empty = writeFile(logs / "php-fpm.log", "");
    model().readLog(empty, "PHP-FPM");
    EXPECT_EQ(model().operation(), "Reading php-fpm.log");
    waitUntilIdle();
    EXPECT_EQ(model().status(), "Log snapshot loaded.");
    EXPECT_EQ(model().logText(), "Log file is empty.");
    EXPECT_EQ(model().logSource(), "PHP-FPM · " + empty);
    EXPECT_EQ(model().section(), Section::logs);

    model().setSection(Section::services);
    for (const std::string& path :
         {std::string("var/log/nginx/error.log"), writeFile(logs / "unused.log", "x") + ".gone"}) {
        model().readLog(path, "Nginx");
        waitUntilIdle();
        EXPECT_TRUE(model().operationFailed()) << path;
        EXPECT_EQ(model().logText(), "Log file is empty.");
        EXPECT_EQ(model().logSource(), "PHP-FPM · " + empty);
        EXPECT_EQ(model().section(), Section::services);
    }
    EXPECT_EQ(model().activity()[model().activity().size() - 4].line, "Reading error.log");
    EXPECT_EQ(model().activity()[model().activity().size() - 3].line,
              "The provider did not report an absolute log path.");
    EXPECT_EQ(facade->runCalls.count(), 2) << "the relative path never reached tail";
}

TEST_F(PackageUseCaseTests, TheLoginShellCheckUsesTheSavedDefaultsThatStillExist) {
    const Installation php = nativeKeg(Component::php, "php", "8.3.4", "php");
    Preferences saved;
    saved.phpDefault = php.id();
    saved.mysqlDefault = "/opt/homebrew:mysql@8.0";
    store.save(saved);
    makeModel();
    Snapshot snapshot;
    snapshot.installed = {php};
    WorkspaceModelTesting::replaceDiscovery(model(), snapshot);

    model().diagnoseCLI();
    auto call = facade->diagnoseCLICalls.next();
    EXPECT_EQ(std::get<0>(call->arguments), php);
    EXPECT_EQ(std::get<1>(call->arguments), std::nullopt);
    call->resolve(CLIDiagnostic("php: /opt/homebrew/opt/php/bin/php", true));
    waitUntilIdle();
    EXPECT_EQ(model().status(), "The selected CLI tools resolved to their expected paths.");
    EXPECT_EQ(model().cliDiagnostic(), CLIDiagnostic("php: /opt/homebrew/opt/php/bin/php", true));

    model().diagnoseCLI();
    facade->diagnoseCLICalls.next()->resolve(CLIDiagnostic("php: Command not found", false));
    waitUntilIdle();
    EXPECT_EQ(model().status(), "Login diagnostic complete. Review command resolution.");
    EXPECT_EQ(model().activity()[model().activity().size() - 2].line, "php: Command not found");
}

TEST_F(PackageUseCaseTests, AppearanceStoresOnlyARealChangeAndTheSystemChoiceAsNoValue) {
    makeModel();
    model().setAppearance(AppearancePreference::system);
    EXPECT_FALSE(std::filesystem::exists(store.preferencesPath())) << "the choice already in effect wrote a file";

    model().setAppearance(AppearancePreference::dark);
    EXPECT_EQ(store.load().appearance, AppearancePreference::dark);
    EXPECT_EQ(model().preferences().appearance, AppearancePreference::dark);

    model().setAppearance(AppearancePreference::system);
    EXPECT_EQ(store.load().appearance, std::nullopt);
    EXPECT_EQ(model().preferences().appearance, std::nullopt);

    // A file that cannot be replaced shows as a failed status.
    std::filesystem::remove(store.preferencesPath());
    std::filesystem::create_directory(store.preferencesPath());
    model().setAppearance(AppearancePreference::light);
    EXPECT_TRUE(model().operationFailed());
    EXPECT_EQ(model().activity().back().line, model().status());
    EXPECT_EQ(model().preferences().appearance, std::nullopt);
}

TEST_F(PackageUseCaseTests, TheInspectorColumnFollowsAtOnceWhileItsStoredValueNeedsReadablePreferences) {
    makeModel();
    model().setInspector(false);
    EXPECT_FALSE(model().inspector());
    EXPECT_FALSE(store.load().showInspector);

    // A save failure is only logged.
    std::filesystem::remove(store.preferencesPath());
    std::filesystem::create_directory(store.preferencesPath());
    model().setInspector(true);
    EXPECT_TRUE(model().inspector());
    EXPECT_FALSE(model().preferences().showInspector);
    EXPECT_FALSE(model().operationFailed());
    EXPECT_EQ(model().activity().size(), 1u);
    std::filesystem::remove(store.preferencesPath());

    // With a state issue the column still toggles, and nothing is written.
    writeFile(store.preferencesPath(), "{\"projects\": 7}");
    makeModel();
    ASSERT_TRUE(model().stateIssue().has_value());
    model().setInspector(false);
    model().setAppearance(AppearancePreference::dark);
    EXPECT_FALSE(model().inspector());
    EXPECT_EQ(readFile(store.preferencesPath()), "{\"projects\": 7}");
}

TEST_F(PackageUseCaseTests, QueriesPickNativeOptRootedToolsServicesSitesCanUseAndDependentSites) {
    Installation php = withService(nativeKeg(Component::php, "php", "8.3.4", "php"),
                                   serviceIn(ServiceState::ready, StartupPolicy::manual));
    php.endpoint = "127.0.0.1:9000";
    Installation phpWithoutEndpoint = withService(nativeKeg(Component::php, "php@8.2", "8.2.20", "php"),
                                                  serviceIn(ServiceState::stopped, StartupPolicy::manual));
    Installation cellarPHP = nativeKeg(Component::php, "php@8.1", "8.1.29", "php");
    cellarPHP.stableRoot = "/opt/homebrew/Cellar/php@8.1/8.1.29";
    cellarPHP.executable = cellarPHP.stableRoot + "/bin/php";
    Installation intelPHP = nativeKeg(Component::php, "php@8.0", "8.0.30", "php");
    intelPHP.providerID = "/usr/local";
    intelPHP.brew = Brew{.path = "/usr/local/bin/brew", .prefix = "/usr/local", .architecture = "x86_64"};
    intelPHP.stableRoot = "/usr/local/opt/php@8.0";
    intelPHP.executable = "/usr/local/opt/php@8.0/bin/php";
    Installation sbinPHP = nativeKeg(Component::php, "php@7.4", "7.4.33", "php");
    sbinPHP.executable = sbinPHP.stableRoot + "/sbin/php-fpm";
    Installation nginx = withService(nativeKeg(Component::nginx, "nginx", "1.27.1", "nginx"),
                                     serviceIn(ServiceState::ready, StartupPolicy::manual));
    nginx.configuration = {"/opt/homebrew/etc/nginx/nginx.conf"};
    Installation uncontrolledNginx = nginx;
    uncontrolledNginx.formula = "nginx-full";
    uncontrolledNginx.service->canControl = false;
    Installation mysql = withService(nativeKeg(Component::mysql, "mysql", "8.4.2", "mysql"),
                                     serviceIn(ServiceState::stopped, StartupPolicy::manual));
    Installation intelComposer = nativeKeg(Component::composer, "composer", "2.7.1", "composer");
    intelComposer.brew->architecture = "x86_64";
    Installation composer = nativeKeg(Component::composer, "composer", "2.7.9", "composer");
    composer.providerID = "/opt/homebrew2";

    Project shop = Project::make("shop", "/srv/shop", "/srv/shop/public", "shop.test", 8080, php.id(), nginx.id());
    shop.databaseLink = SiteDatabase{.engine = DatabaseEngine::postgresql, .endpoint = "127.0.0.1:5432"};
    Project blog = Project::make("blog", "/srv/blog", "/srv/blog", "blog.test", 8081, "other:php", "other:nginx");
    blog.databaseEndpoint = "127.0.0.1:3306";
    Project notes = Project::make("notes", "/srv/notes", "/srv/notes", "notes.test", 8082, "other:php", "other:nginx");
    notes.databaseEndpoint = "";
    Project wiki = Project::make("wiki", "/srv/wiki", "/srv/wiki", "wiki.test", 8083, "other:php", "other:nginx");
    wiki.databaseLink = SiteDatabase{.engine = DatabaseEngine::mysql, .endpoint = "/tmp/mysql.sock"};
    wiki.databaseEndpoint = "127.0.0.1:3306";
    Preferences saved;
    saved.projects = {shop, blog, notes, wiki};
    saved.phpDefault = php.id();
    store.save(saved);
    makeModel();
    Snapshot snapshot;
    snapshot.installed = {php,   phpWithoutEndpoint, cellarPHP, intelPHP,      sbinPHP,
                          nginx, uncontrolledNginx,  mysql,     intelComposer, composer};
    WorkspaceModelTesting::replaceDiscovery(model(), snapshot);

    const auto formulae = [](const std::vector<Installation>& list) {
        std::vector<std::string> names;
        for (const Installation& each : list) {
            names.push_back(each.formula);
        }
        return names;
    };
    const auto hosts = [](const std::vector<Project>& list) {
        std::vector<std::string> names;
        for (const Project& each : list) {
            names.push_back(each.hostname);
        }
        return names;
    };
    EXPECT_EQ(formulae(model().terminalChoices(Component::php)), (std::vector<std::string>{"php", "php@8.2"}));
    EXPECT_EQ(formulae(model().terminalChoices(Component::mariadb)), std::vector<std::string>{});
    EXPECT_EQ(formulae(model().eligiblePHP()), std::vector<std::string>{"php"});
    EXPECT_EQ(formulae(model().eligibleNginx()), std::vector<std::string>{"nginx"});
    EXPECT_EQ(model().composer()->id(), composer.id());
    EXPECT_TRUE(model().hasNativePackage(Component::mysql));
    EXPECT_FALSE(model().hasNativePackage(Component::postgresql));
    EXPECT_EQ(model().terminalOverride(Component::php), php.id());
    EXPECT_EQ(model().terminalOverride(Component::percona), std::nullopt);

    EXPECT_EQ(hosts(model().dependencies(php)), std::vector<std::string>{"shop.test"});
    EXPECT_EQ(hosts(model().dependencies(nginx)), std::vector<std::string>{"shop.test"});
    // The older endpoint counts only without a link, and only when it holds text.
    EXPECT_EQ(hosts(model().dependencies(mysql)), (std::vector<std::string>{"blog.test", "wiki.test"}));
    Installation postgresql = nativeKeg(Component::postgresql, "postgresql@16", "16.4", "postgres");
    EXPECT_EQ(hosts(model().dependencies(postgresql)), std::vector<std::string>{"shop.test"});
    Installation mariadb = nativeKeg(Component::mariadb, "mariadb", "11.4.2", "mariadb");
    EXPECT_EQ(hosts(model().dependencies(mariadb)), std::vector<std::string>{});
}

} // namespace
} // namespace fenmarl::testing

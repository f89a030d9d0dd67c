// Preview and install through the brew stand-in into a temporary Homebrew prefix: real kegs of Debian's
// nginx, PHP, MariaDB (as mysql), PostgreSQL 15 and Composer, verified row by row, a first Nginx moved to
// its loopback listener and answering there. A wrapper in front of brew logs every argument list. The
// install refuses root, and so do the database initialisers: these run as an unprivileged user.

#include "FenmarlCore/Stack/PackagePreview.hpp"
#include "FenmarlCore/Stack/Stack.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/HomebrewFixture.hpp"
#include "Support/LoggedHomebrew.hpp"
#include "Support/ScriptedHomebrew.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::messageOf;
using testing::readFile;
using testing::writeExecutable;

const std::vector<std::string> debianPrograms = {"/usr/sbin/nginx",
                                                 "/usr/bin/php8.2",
                                                 "/usr/sbin/php-fpm8.2",
                                                 "/usr/sbin/mariadbd",
                                                 "/usr/bin/mariadb-install-db",
                                                 "/usr/lib/postgresql/15/bin/postgres",
                                                 "/usr/bin/composer",
                                                 "/usr/bin/curl"};

class PackageInstallIntegrationTests : public ::testing::Test {
protected:
    testing::TemporaryDirectory root;
    std::optional<testing::HomebrewFixture> homebrew;
    std::mutex mutex;
    std::vector<std::string> lines;

    void SetUp() override {
        if (::geteuid() == 0) {
            GTEST_SKIP() << "An install refuses root, and so do MariaDB's and PostgreSQL's initialisers.";
        }
        for (const std::string& program : debianPrograms) {
            if (::access(program.c_str(), X_OK) != 0) {
                GTEST_SKIP() << "Debian's " << program << " is not installed on this machine.";
            }
        }
        fs::create_directories(root / "home");
        // The stand-in's whole table, whose mysql keg runs MariaDB.
        homebrew.emplace(root.path(), testing::readFile(testing::wholeFormulaTablePath()), root / "home");
        testing::logBrewCalls(*homebrew);
        writeExecutable(homebrew->paths().xcodeSelect, "#!/bin/sh\necho /Library/Developer/CommandLineTools\n");
    }

    Stack stack() const {
        return Stack(HomebrewProvider(CommandRunner(root / "home", homebrew->paths()), std::nullopt),
                     StateStore(root / "state"));
    }

    LineSink sink() {
        return [this](const std::string& line) {
            const std::lock_guard lock(mutex);
            lines.push_back(line);
        };
    }

    std::vector<std::string> calls() const { return testing::loggedBrewCalls(*homebrew); }

    bool called(const std::string& call) const {
        const std::vector<std::string> logged = calls();
        return std::find(logged.begin(), logged.end(), call) != logged.end();
    }

    std::vector<CatalogEntry> rows(const std::vector<std::string>& formulae) const {
        const Stack facade = stack();
        const std::vector<CatalogEntry> catalog =
            facade.provider.available(*PackagePreview::nativeHomebrew(facade.provider));
        std::vector<CatalogEntry> chosen;
        for (const std::string& formula : formulae) {
            const auto row = std::find_if(catalog.begin(), catalog.end(),
                                          [&](const CatalogEntry& entry) { return entry.formula == formula; });
            if (row == catalog.end()) {
                ADD_FAILURE() << formula << " is not in the catalog";
                continue;
            }
            chosen.push_back(*row);
        }
        return chosen;
    }

    bool saw(const std::string& line) {
        const std::lock_guard lock(mutex);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    // Writes the shipped table with one change made to it.
    void changeTable(const std::function<void(json&)>& change) const {
        json table = json::parse(readFile(homebrew->formulaTablePath()));
        change(table);
        homebrew->writeFormulaTable(table.dump(2));
    }
};

TEST_F(PackageInstallIntegrationTests, ASetupInstallsRealKegsVerifiesEachAndGivesAFirstNginxItsLoopbackListener) {
    const std::vector<std::string> formulae = {"nginx", "php", "mysql", "postgresql@15", "composer"};
    const int port = testing::freeLoopbackPort();
    const Stack facade = stack();
    const PackageInstallPlan plan = facade.previewSetup(rows(formulae), port);
    EXPECT_EQ(plan.prefix, homebrew->prefix());
    EXPECT_EQ(plan.nginxHTTPPort, port);
    EXPECT_NE(plan.output.find("==> Would install 5 formulae:\nnginx php mysql postgresql@15 composer"),
              std::string::npos)
        << plan.output;

    const std::vector<Installation> installed =
        facade.installPackages(plan.packages, plan.prefix, plan.nginxHTTPPort, sink());
    ASSERT_EQ(installed.size(), 5u);
    for (std::size_t index = 0; index < formulae.size(); ++index) {
        EXPECT_EQ(installed[index].formula, formulae[index]);
        EXPECT_EQ(installed[index].version, plan.packages[index].version);
        ASSERT_TRUE(installed[index].executable) << formulae[index];
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.starts_with("Verified " + *installed[index].executable + " · ");
        })) << formulae[index];
    }

    const std::string names =
        "homebrew/core/nginx homebrew/core/php homebrew/core/mysql homebrew/core/postgresql@15 homebrew/core/composer";
    EXPECT_TRUE(called("install --help"));
    EXPECT_TRUE(called("install --dry-run --formula " + names));
    EXPECT_TRUE(called("install --formula " + names));
    EXPECT_EQ(calls().back(), "info --json=v2 --formula " + names);
    EXPECT_TRUE(saw("Install homebrew/core/postgresql@15 into " + homebrew->prefix() + ". Planned version " +
                    plan.packages[3].version + "."));

    // The first Nginx listens on loopback at the chosen port, its original kept in the backups.
    const std::string configuration = readFile(homebrew->nginxConfiguration());
    EXPECT_NE(configuration.find("listen       127.0.0.1:" + std::to_string(port) + ";"), std::string::npos)
        << configuration;
    std::string backup;
    for (const auto& entry : fs::directory_iterator(root / "state/Backups")) {
        backup = entry.path().string();
    }
    ASSERT_TRUE(backup.ends_with("-nginx.conf")) << backup;
    EXPECT_TRUE(saw("Configured Nginx at 127.0.0.1:" + std::to_string(port) + ". Original saved to " + backup + "."));
    EXPECT_NE(readFile(backup).find("listen       8080;"), std::string::npos);

    testing::ServerProcess nginx(homebrew->prefix() + "/opt/nginx/bin/nginx", {"-g", "daemon off;"},
                                 root / "nginx.out");
    nginx.waitUntil([&] { return testing::acceptsTCP("127.0.0.1", port); }, "nginx on its loopback listener",
                    [&] { return testing::readFileOrEmpty(root / "nginx.out"); });
    const auto answer = testing::runProgram("/usr/bin/curl", {"-s", "-o", "/dev/null", "-w", "%{http_code}",
                                                              "http://127.0.0.1:" + std::to_string(port) + "/"});
    EXPECT_EQ(answer.out, "200");

    // The database servers were initialised by the installing account.
    EXPECT_TRUE(fs::exists(homebrew->prefix() + "/var/mysql/mysql")) << "MariaDB's system tables";
    EXPECT_TRUE(fs::exists(homebrew->prefix() + "/var/postgresql@15/PG_VERSION")) << "PostgreSQL's cluster";
}

TEST_F(PackageInstallIntegrationTests, AFailedRowIsOneLineAndTheOthersStillInstall) {
    changeTable([](json& table) {
        for (json& formula : table["formulae"]) {
            if (formula["name"] == "mysql") {
                formula["keg"]["links"]["bin/mysqld"] = "/nonexistent/mariadbd";
            }
        }
    });
    const std::string message = messageOf([&] {
        stack().installPackages(rows({"nginx", "php", "composer", "mysql"}), std::nullopt, std::nullopt, sink());
    });
    EXPECT_TRUE(message.starts_with("Install selected Homebrew packages exited with status 1. "
                                    "Error: mysql cannot be installed: this machine lacks /nonexistent/mariadbd"))
        << message;
    EXPECT_TRUE(message.ends_with("\nmysql · The installed executable could not be verified.")) << message;
    EXPECT_EQ(message.find("php ·"), std::string::npos) << message;
    EXPECT_EQ(message.find("composer ·"), std::string::npos) << message;
    EXPECT_EQ(message.find("nginx ·"), std::string::npos) << message;
    for (const std::string formula : {"nginx", "php", "composer"}) {
        EXPECT_TRUE(fs::exists(homebrew->cellar() + "/" + formula)) << formula;
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.starts_with("Verified " + homebrew->prefix() + "/opt/" + formula + "/bin/");
        })) << formula;
    }
    EXPECT_FALSE(fs::exists(homebrew->cellar() + "/mysql"));
    // The first Nginx still got its loopback listener, on the default port without a reviewed plan.
    EXPECT_NE(readFile(homebrew->nginxConfiguration()).find("listen       127.0.0.1:8080;"), std::string::npos);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("Configured Nginx at 127.0.0.1:8080. Original saved to ");
    }));
}

TEST_F(PackageInstallIntegrationTests, AnInstallWhosePreviewNoLongerMatchesIsRefusedBeforeBrewRuns) {
    const Stack facade = stack();
    const PackageInstallPlan plan = facade.previewSetup(rows({"nginx", "php"}), 18080);
    changeTable([](json& table) {
        for (json& formula : table["formulae"]) {
            if (formula["name"] == "php") {
                formula["versions"]["stable"] = "8.4.99";
            }
        }
    });
    EXPECT_EQ(messageOf([&] { facade.installPackages(plan.packages, plan.prefix, plan.nginxHTTPPort, sink()); }),
              "php changed in the catalog. Refresh discovery and preview the setup again.");
    for (const std::string& call : calls()) {
        EXPECT_FALSE(call.starts_with("install --formula")) << call;
    }
    EXPECT_FALSE(fs::exists(homebrew->cellar() + "/nginx"));
    EXPECT_FALSE(fs::exists(homebrew->nginxConfiguration()));
    EXPECT_EQ(lines, std::vector<std::string>{});
}

} // namespace
} // namespace fenmarl

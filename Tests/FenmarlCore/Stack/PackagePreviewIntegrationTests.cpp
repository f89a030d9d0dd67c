// Previews through the facade against the brew stand-in, with a wrapper in front of brew that logs
// every argument list: the single-package install and upgrade previews and the setup preview run
// exactly these brew calls, in this order, and leave the prefix as it was. A setup preview refuses
// root, so these run as an unprivileged user.

#include "FenmarlCore/Stack/PackagePreview.hpp"
#include "FenmarlCore/Stack/Stack.hpp"

#include "Support/HomebrewFixture.hpp"
#include "Support/LoggedHomebrew.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <unistd.h>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;
using testing::readFile;

// Every operation finds native Homebrew anew: the version, then the prefix of the one location that
// holds a brew here.
const std::vector<std::string> probe = {"--version", "--prefix"};

std::vector<std::string> joined(std::vector<std::string> first, const std::vector<std::string>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

// The kegs the Cellar holds, as "<formula>/<version>", in name order.
std::vector<std::string> kegs(const std::string& cellar) {
    std::vector<std::string> found;
    if (fs::exists(cellar)) {
        for (const auto& formula : fs::directory_iterator(cellar)) {
            for (const auto& version : fs::directory_iterator(formula.path())) {
                found.push_back(formula.path().filename().string() + "/" + version.path().filename().string());
            }
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

class PackagePreviewIntegrationTests : public ::testing::Test {
protected:
    testing::TemporaryDirectory root;
    std::optional<testing::HomebrewFixture> homebrew;

    void SetUp() override {
        if (::geteuid() == 0) {
            GTEST_SKIP() << "A setup preview refuses root.";
        }
        if (::access("/usr/sbin/nginx", X_OK) != 0) {
            GTEST_SKIP() << "Debian's nginx is not installed on this machine.";
        }
        fs::create_directories(root / "home");
        // The stand-in's whole table, versioned siblings included.
        homebrew.emplace(root.path(), testing::readFile(testing::wholeFormulaTablePath()), root / "home");
        testing::logBrewCalls(*homebrew);
    }

    Stack stack() const {
        return Stack(HomebrewProvider(CommandRunner(root / "home", homebrew->paths()), std::nullopt),
                     StateStore(root / "state"));
    }

    std::vector<std::string> calls() const { return testing::loggedBrewCalls(*homebrew); }

    // The catalog rows of the formulae, in the order given; the calls that read them are forgotten.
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
        testing::clearBrewCalls(*homebrew);
        return chosen;
    }
};

TEST_F(PackagePreviewIntegrationTests, AnInstallPreviewRunsTheInstallHelpThenTheDryRunOfTheCoreFormula) {
    const std::string preview = stack().previewPackage("postgresql@15", false);
    EXPECT_TRUE(preview.starts_with("==> Would install 1 formula:\npostgresql@15")) << preview;
    EXPECT_EQ(calls(), joined(probe, {"install --help", "install --dry-run --formula homebrew/core/postgresql@15"}));
    EXPECT_EQ(kegs(homebrew->cellar()), std::vector<std::string>{});
}

TEST_F(PackagePreviewIntegrationTests, AnUpgradePreviewRunsTheUpgradeHelpThenTheDryRunOfTheCoreFormula) {
    homebrew->install({"nginx"});
    nlohmann::json table = nlohmann::json::parse(readFile(homebrew->formulaTablePath()));
    for (auto& entry : table["formulae"]) {
        if (entry["name"] == "nginx") {
            entry["versions"]["stable"] = "1.27.6";
        }
    }
    homebrew->writeFormulaTable(table.dump());
    testing::clearBrewCalls(*homebrew);

    const std::string preview = stack().previewPackage("nginx", true);
    EXPECT_TRUE(preview.starts_with("==> Would upgrade 1 outdated package:\nnginx 1.27.5 -> 1.27.6")) << preview;
    EXPECT_EQ(calls(), joined(probe, {"upgrade --help", "upgrade --dry-run --formula homebrew/core/nginx"}));
    EXPECT_EQ(kegs(homebrew->cellar()), std::vector<std::string>{"nginx/1.27.5"});
}

TEST_F(PackagePreviewIntegrationTests, ASetupPreviewReadsTheCatalogThenDryRunsTheSelectionInItsOrder) {
    // Not the catalog's own order, which groups the rows by tool title.
    const std::vector<CatalogEntry> selection = rows({"nginx", "php", "postgresql@15", "composer"});
    const int port = testing::freeLoopbackPort();
    const PackageInstallPlan plan = stack().previewSetup(selection, port);
    EXPECT_TRUE(plan.output.starts_with("==> Would install 4 formulae:\nnginx php postgresql@15 composer"))
        << plan.output;
    EXPECT_EQ(plan.nginxHTTPPort, port);

    // The catalog: its base names, then the supported siblings the shipped table names, ascending.
    EXPECT_EQ(calls(), joined(probe, {"info --json=v2 --formula nginx httpd php mysql postgresql mariadb "
                                      "percona-server composer",
                                      "info --json=v2 --formula mariadb@10.11 mariadb@10.6 mariadb@11.4 mysql@8.0 "
                                      "mysql@8.4 php@8.1 php@8.2 php@8.3 postgresql@15 postgresql@16 postgresql@17",
                                      "install --help",
                                      "install --dry-run --formula homebrew/core/nginx homebrew/core/php "
                                      "homebrew/core/postgresql@15 homebrew/core/composer"}));
    EXPECT_EQ(kegs(homebrew->cellar()), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(homebrew->nginxConfiguration()));
}

} // namespace
} // namespace fenmarl

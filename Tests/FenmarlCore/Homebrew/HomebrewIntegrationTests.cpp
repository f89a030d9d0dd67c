#include "FenmarlCore/Homebrew/ExistingBinary.hpp"
#include "FenmarlCore/Homebrew/HomebrewProvider.hpp"

#include "Support/HomebrewFixture.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace fenmarl {
namespace {

using testing::HomebrewFixture;
using testing::TemporaryDirectory;

// The brew stand-in's kegs run Debian's programs; without them there is nothing to install.
bool debianProgramsPresent() {
    return isExecutableFile("/usr/sbin/nginx") && isExecutableFile("/usr/bin/php8.2");
}

struct InstalledHomebrew {
    TemporaryDirectory root;
    // The stand-in's whole table: formulae of every kind, this machine's or not.
    HomebrewFixture homebrew{root.path(), testing::readFile(testing::wholeFormulaTablePath())};
    CommandRunner runner{root.path(), homebrew.paths()};
    HomebrewProvider provider{runner, std::nullopt};
    Brew brew;

    InstalledHomebrew() {
        const BrewDiscovery found = provider.discoverBrews({});
        if (found.brews.size() != 1) {
            // Thrown because a fatal GoogleTest assertion returns from its function and so cannot
            // be used in a constructor. The exception fails the test that was creating the object.
            throw std::runtime_error("the brew stand-in was not discovered");
        }
        brew = found.brews.front();
    }
};

TEST(HomebrewIntegration, InstalledFormulaeBecomeInstallationsThatRun) {
    if (!debianProgramsPresent()) {
        GTEST_SKIP() << "nginx and php8.2 from Debian are not installed";
    }
    InstalledHomebrew installed;
    installed.homebrew.install({"nginx", "php"});

    std::vector<Installation> installations;
    for (const Formula& formula : installed.provider.installedFormulas(installed.brew)) {
        // A formula with no installation to offer gives an empty optional and is left out, so the
        // count below covers recognized components only.
        if (auto installation = installed.provider.installation(formula, installed.brew)) {
            installations.push_back(std::move(*installation));
        }
    }
    ASSERT_EQ(installations.size(), 2u);

    std::set<Component> components;
    for (const Installation& installation : installations) {
        components.insert(installation.component);
        // The stable root is expected under opt and not in the Cellar, so it names no version.
        EXPECT_EQ(installation.stableRoot, installed.brew.prefix + "/opt/" + installation.formula);
        EXPECT_EQ(installation.id(), installed.brew.prefix + ":" + installation.formula);
        ASSERT_TRUE(installation.executable) << installation.formula;
        ASSERT_TRUE(installation.serviceExecutable) << installation.formula;

        // nginx prints its version on standard error, php on standard output.
        const CommandResult result =
            installed.runner.run(*installation.executable, {"-v"}, {}, std::nullopt, 10, 65536, nullptr, std::nullopt);
        result.require(installation.formula + " -v");
        const std::string banner = installation.component == Component::nginx ? "nginx version: " : "PHP ";
        // The two streams are joined so that one search serves both programs, whichever stream the
        // banner went to.
        EXPECT_NE((result.stdout + result.stderr).find(banner), std::string::npos) << result.stdout << result.stderr;
    }
    EXPECT_EQ(components, (std::set<Component>{Component::nginx, Component::php}));

    // The Cellar on disk names the same two, should brew be unable to answer.
    std::vector<std::string> fromCellar;
    for (const Installation& installation : installed.provider.cellarInventory(installed.brew)) {
        fromCellar.push_back(installation.id());
    }
    std::vector<std::string> fromBrew;
    for (const Installation& installation : installations) {
        fromBrew.push_back(installation.id());
    }
    // Only brew's list is sorted, since its order is not what is tested. The inventory must
    // already come ordered by formula, which for identifiers sharing one prefix is the same as
    // ordered by identifier.
    std::sort(fromBrew.begin(), fromBrew.end());
    EXPECT_EQ(fromCellar, fromBrew);
}

TEST(HomebrewIntegration, CatalogOfTheStandInIsGroupedByTitle) {
    InstalledHomebrew installed;
    const std::vector<CatalogEntry> catalog = installed.provider.available(installed.brew);

    std::vector<std::string> titles;
    for (const CatalogEntry& entry : catalog) {
        // Only neighbours with the same title are merged. PHP, PHP, Nginx, PHP would give PHP,
        // Nginx, PHP, so a title whose entries are not kept together shows up twice and fails the
        // comparison.
        if (titles.empty() || titles.back() != title(entry.component)) {
            titles.push_back(title(entry.component));
        }
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Apache", "Composer", "MariaDB", "MySQL", "Nginx", "PHP",
                                                "Percona Server", "PostgreSQL"}));
    for (const CatalogEntry& entry : catalog) {
        EXPECT_TRUE(ComponentRules::supportsInstallation(entry.formula)) << entry.formula;
    }
}

} // namespace
} // namespace fenmarl

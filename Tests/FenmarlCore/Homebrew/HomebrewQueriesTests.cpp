/*
 * Runs the provider's Homebrew queries against a scripted brew and checks both the parsed rows and
 * the exact command lines it ran. Each test builds its own ScriptedHomebrew, puts the answers in
 * place, queries, and then compares calls(), so an extra, missing or reordered run fails the test.
 * Installed, outdated and service queries ask for a command's help before its JSON. The catalog
 * query instead asks for the base formulae in one run, then for the versioned siblings those
 * answers name, and goes name by name when a combined run fails.
 */
#include "FenmarlCore/Homebrew/HomebrewProvider.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/ScriptedHomebrew.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace fenmarl {
namespace {

using testing::messageOf;
using testing::ScriptedHomebrew;

// Same names in the same order as baseRun. Calls are compared as whole strings, so a change here
// needs the same change there and in the expected error of the last test.
const std::vector<std::string> catalogNames{"nginx",   "httpd",          "php",     "mysql", "postgresql",
                                            "mariadb", "percona-server", "composer"};
// The same seven names as siblingRun, unsorted here. Their number also enters the call count of
// the name-by-name test.
const std::vector<std::string> siblingNames{"php@8.3",   "php@8.2",       "php@8.1",      "mysql@8.4",
                                            "mysql@8.0", "postgresql@16", "postgresql@17"};
const std::string baseRun = "info --json=v2 --formula nginx httpd php mysql postgresql mariadb percona-server composer";
// Sorted, supported only (php@8 is never asked for), duplicates once.
const std::string siblingRun =
    "info --json=v2 --formula mysql@8.0 mysql@8.4 php@8.1 php@8.2 php@8.3 postgresql@16 postgresql@17";

// Keeps the catalog's order, so comparing the result checks the sorting as well as the selection.
std::vector<std::string> formulaNames(const std::vector<CatalogEntry>& entries) {
    std::vector<std::string> names;
    for (const CatalogEntry& entry : entries) {
        names.push_back(entry.formula);
    }
    return names;
}

TEST(HomebrewQueries, InstalledFormulaeKeepTheComponentsInHomebrewsOrder) {
    ScriptedHomebrew homebrew;
    homebrew.serveFixture("installed.json", "installed.json");

    const std::vector<Formula> formulae = homebrew.provider().installedFormulas(homebrew.brew());

    std::vector<std::string> names;
    for (const Formula& formula : formulae) {
        names.push_back(formula.name);
    }
    // This order is not alphabetical, so sorting the rows in the provider would fail here.
    EXPECT_EQ(names, (std::vector<std::string>{"nginx", "php@8.3", "postgresql@16", "mysql", "mysql-client"}));
    EXPECT_EQ(homebrew.calls(), (std::vector<std::string>{"info --help", "info --json=v2 --installed --formula"}));
}

TEST(HomebrewQueries, OutdatedAndServiceRowsComeBackWhole) {
    ScriptedHomebrew homebrew;
    homebrew.serveFixture("outdated.json", "outdated.json");
    homebrew.serveFixture("services.json", "services.json");
    const HomebrewProvider provider = homebrew.provider();

    const BrewOutdated outdated = provider.outdated(homebrew.brew());
    // Asserted, not just expected, because the next check indexes the list.
    ASSERT_EQ(outdated.formulae.size(), 3u); // pcre2 too: the caller decides what matters
    EXPECT_EQ(outdated.formulae[0], (BrewOutdated::Item{"nginx", {"1.27.3"}, "1.27.4", false}));

    const std::vector<BrewService> rows = provider.serviceRows(homebrew.brew());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].pid, 4242);
    EXPECT_EQ(rows[1].name, "php@8.3");

    // One provider serves both queries, and each still asks for the help of its own command first.
    EXPECT_EQ(homebrew.calls(), (std::vector<std::string>{"outdated --help", "outdated --json=v2 --formula",
                                                          "services list --help", "services list --json"}));
}

TEST(HomebrewQueries, HelpWithoutJSONStopsBeforeTheQuery) {
    ScriptedHomebrew homebrew;
    // These two help runs answer but do not mention --json, while the services help below is
    // missing altogether. Both situations must end in the same kind of sentence.
    homebrew.write("help/info.txt", "Usage: brew info [--installed]\n");
    homebrew.write("help/outdated.txt", "Usage: brew outdated [--formula]\n");
    std::filesystem::remove(homebrew.prefix() + "/help/services-list.txt"); // the help run fails
    const HomebrewProvider provider = homebrew.provider();

    EXPECT_EQ(messageOf([&] { provider.installedFormulas(homebrew.brew()); }),
              "This Homebrew does not expose JSON formula metadata.");
    EXPECT_EQ(messageOf([&] { provider.outdated(homebrew.brew()); }),
              "This Homebrew does not expose JSON update status.");
    EXPECT_EQ(messageOf([&] { provider.serviceRows(homebrew.brew()); }),
              "This Homebrew does not expose JSON service status.");
    // Three help runs and no query after them: a refused command is never tried.
    EXPECT_EQ(homebrew.calls(), (std::vector<std::string>{"info --help", "outdated --help", "services list --help"}));
}

TEST(HomebrewQueries, CatalogOffersCoreFormulaeWithTheirSiblingsByTitle) {
    ScriptedHomebrew homebrew;
    homebrew.serveCatalog(catalogNames);
    // Both sets are served, so the two combined runs succeed and no name is asked for singly.
    homebrew.serveCatalog(siblingNames);

    const std::vector<CatalogEntry> catalog = homebrew.provider().available(homebrew.brew());

    // php@8.1 is disabled, mysql@8.0 has no stable version, mysql@8.4 comes from another tap, and the
    // second postgresql@17 (no tap) does not displace the first.
    EXPECT_EQ(formulaNames(catalog),
              (std::vector<std::string>{"httpd", "composer", "mariadb", "mysql", "nginx", "php", "php@8.2", "php@8.3",
                                        "percona-server", "postgresql@16", "postgresql@17"}));
    // The formula must be in the catalog, because the iterator found is dereferenced directly. The
    // names looked up below are all in the list expected above.
    const auto entry = [&](const std::string& formula) {
        return *std::find_if(catalog.begin(), catalog.end(),
                             [&](const CatalogEntry& e) { return e.formula == formula; });
    };
    EXPECT_EQ(entry("nginx"),
              (CatalogEntry{Component::nginx, "nginx", "1.27.4", {"openssl@3", "pcre2"}, false, false, std::nullopt}));
    EXPECT_EQ(entry("php").dependencies, (std::vector<std::string>{"icu4c@77", "openssl@3", "pkgconf"}));
    EXPECT_EQ(entry("php@8.2"), (CatalogEntry{Component::php, "php@8.2", "8.2.28", {}, true, true, std::nullopt}));
    // A component is not named after its formula: httpd belongs to apache, percona-server to
    // percona.
    EXPECT_EQ(entry("httpd").component, Component::apache);
    EXPECT_EQ(entry("percona-server").component, Component::percona);
    EXPECT_EQ(entry("mysql").dataDirectory, "/opt/homebrew/var/mysql");
    EXPECT_EQ(
        entry("postgresql@17"),
        (CatalogEntry{
            Component::postgresql, "postgresql@17", "17.4", {}, false, false, "/opt/homebrew/var/postgresql@17"}));

    // No help run comes first here, unlike the other queries.
    EXPECT_EQ(homebrew.calls(), (std::vector<std::string>{baseRun, siblingRun}));
}

TEST(HomebrewQueries, CatalogWithoutSiblingsRunsBrewOnce) {
    ScriptedHomebrew homebrew;
    // Every base formula names the same three siblings, none of which is supported, so the sibling
    // set ends up empty and the second run is skipped.
    for (const std::string& name : catalogNames) {
        homebrew.write("formulae/" + name + ".json",
                       R"({"name": ")" + name + R"(", "tap": "homebrew/core", "versions": {"stable": "1.0"},
                          "versioned_formulae": ["php@8", "mysql-client", "node"]})");
    }
    const std::vector<CatalogEntry> catalog = homebrew.provider().available(homebrew.brew());
    // The answer for postgresql calls itself postgresql here, so it is listed under that name.
    EXPECT_EQ(formulaNames(catalog), (std::vector<std::string>{"httpd", "composer", "mariadb", "mysql", "nginx", "php",
                                                               "percona-server", "postgresql"}));
    EXPECT_EQ(homebrew.calls(), (std::vector<std::string>{baseRun}));
}

TEST(HomebrewQueries, CatalogAsksNameByNameWhenOneIsUnknown) {
    ScriptedHomebrew homebrew;
    std::vector<std::string> known = catalogNames;
    // One unknown name is enough to make the whole combined run fail, which is what starts the
    // single runs.
    std::erase(known, "percona-server");
    homebrew.serveCatalog(known);
    homebrew.serveCatalog({"php@8.3"}); // the sibling run fails too: only php@8.3 is known

    const std::vector<CatalogEntry> catalog = homebrew.provider().available(homebrew.brew());

    EXPECT_EQ(formulaNames(catalog), (std::vector<std::string>{"httpd", "composer", "mariadb", "mysql", "nginx", "php",
                                                               "php@8.3", "postgresql@17"}));
    std::vector<std::string> calls = homebrew.calls();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], baseRun);
    // Positions 1 to 8 hold one run for each catalog name. They are sorted before the comparison,
    // so the test does not fix the order of the single runs.
    std::vector<std::string> single(calls.begin() + 1, calls.begin() + 1 + 8);
    std::sort(single.begin(), single.end());
    EXPECT_EQ(single,
              (std::vector<std::string>{"info --json=v2 --formula composer", "info --json=v2 --formula httpd",
                                        "info --json=v2 --formula mariadb", "info --json=v2 --formula mysql",
                                        "info --json=v2 --formula nginx", "info --json=v2 --formula percona-server",
                                        "info --json=v2 --formula php", "info --json=v2 --formula postgresql"}));
    // Index 9 follows the combined run and the eight single ones. The siblings again start with a
    // combined run.
    EXPECT_EQ(calls[9], siblingRun);
    // 1 combined + 8 single + 1 combined sibling run, then 7 single sibling runs: 17 calls.
    EXPECT_EQ(calls.size(), 10u + siblingNames.size());
}

TEST(HomebrewQueries, CatalogReportsTheCombinedFailureWhenNoNameAnswers) {
    // Nothing is served, so the combined run and all single runs fail. The error reported is the
    // combined one, which lists all eight names.
    ScriptedHomebrew homebrew;
    EXPECT_EQ(messageOf([&] { homebrew.provider().available(homebrew.brew()); }),
              "brew info --json=v2 exited with status 1. Error: No available formula named nginx httpd php mysql "
              "postgresql mariadb percona-server composer.\n");
    // 1 combined + 8 single runs. With no base answer there are no siblings to ask for.
    EXPECT_EQ(homebrew.calls().size(), 9u);
}

} // namespace
} // namespace fenmarl

/*
 * These tests lay a Homebrew prefix out in a temporary folder and check how its kegs become
 * Installation values. Two paths lead there: cellarInventory reads the Cellar folders by itself,
 * while installation starts from a Formula such as brew lists and consults the disk for links,
 * programs and configuration. Prefix builds the folders for both, and installedFormula stands for
 * brew's answer. The folders must be laid out before the provider call that is to see them. The
 * pure helpers newestFirst and supportedFormulas are checked without a disk.
 */
#include "FenmarlCore/Homebrew/CellarInventory.hpp"
#include "FenmarlCore/Homebrew/HomebrewProvider.hpp"

#include "Support/MachineArchitecture.hpp"
#include "Support/ScriptedHomebrew.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace fenmarl {
namespace {

using testing::TemporaryDirectory;
using testing::writeExecutable;
using testing::writeFile;

// A Homebrew prefix laid out on disk, with a provider whose runner is never used here.
struct Prefix {
    // Must stay the first member: brew and provider are initialized from root.path(), and members
    // are initialized in the order of their declaration.
    TemporaryDirectory root;
    Brew brew{root / "bin/brew", root.path(), "arm64"};
    HomebrewProvider provider{CommandRunner(root.path(), PlatformPaths::linux(root.path())), std::nullopt};

    // A version folder of the Cellar, with its receipt unless told otherwise, and the given programs.
    std::string keg(const std::string& formula, const std::string& version,
                    const std::vector<std::string>& programs = {}, bool receipted = true) const {
        const std::string folder = root / ("Cellar/" + formula + "/" + version);
        std::filesystem::create_directories(folder);
        // The receipt is an empty JSON object, so an inventory that accepts this keg can go by the
        // file's presence but not by anything it says.
        if (receipted) {
            writeFile(folder + "/INSTALL_RECEIPT.json", "{}");
        }
        // Programs are named relative to the keg, such as "sbin/nginx". Only the version folder
        // exists at this point, so writeExecutable has to create bin or sbin on its way.
        for (const std::string& program : programs) {
            writeExecutable(folder + "/" + program, "#!/bin/sh\n");
        }
        return folder;
    }

    // The target is stored as given and resolves from the opt folder: "../Cellar/nginx/1.27.4"
    // leads from opt/nginx to Cellar/nginx/1.27.4 of the same prefix. create_symlink throws when
    // the link exists already, so a formula can be linked once per Prefix.
    void optLink(const std::string& formula, const std::string& target) const {
        std::filesystem::create_directories(root / "opt");
        std::filesystem::create_symlink(target, root / ("opt/" + formula));
    }
};

// The versions keep the order given here, which lets a test pass them oldest first and see whether
// the provider sorts them.
Formula installedFormula(const std::string& name, const std::vector<std::string>& versions,
                         std::optional<std::string> linked = std::nullopt) {
    // The list has to be engaged before the loop pushes through it. It also makes a formula
    // without versions carry an empty list, which is a different input from a formula with no list
    // at all.
    Formula formula{.name = name, .installed = std::vector<Formula::Keg>{}, .linked_keg = std::move(linked)};
    for (const std::string& version : versions) {
        formula.installed->push_back({version});
    }
    return formula;
}

TEST(CellarInventory, OrdersVersionsNewestFirstByTheirNumbers) {
    // Each case pairs an input with its expected order. Numbers compare by value, so 8.3.10
    // precedes 8.3.9 although its text sorts lower, and the revision in 1.27.4_1 makes it newer
    // than 1.27.4. Text counts as well: b1 precedes a2 although 1 is less than 2.
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
        {{"8.3.9", "8.3.10"}, {"8.3.10", "8.3.9"}}, {{"1.27.4", "1.27.4_1"}, {"1.27.4_1", "1.27.4"}},
        {{"9", "100", "10"}, {"100", "10", "9"}},   {{"2.0", "2.0-beta"}, {"2.0-beta", "2.0"}},
        {{"1.2.08", "1.2.8"}, {"1.2.08", "1.2.8"}}, // equal numbers keep their order
        {{"1.2.8", "1.2.08"}, {"1.2.8", "1.2.08"}}, {{"a2", "b1"}, {"b1", "a2"}},
    };
    for (const auto& [versions, expected] : cases) {
        EXPECT_EQ(newestFirst(versions), expected) << ::testing::PrintToString(versions);
    }
}

TEST(CellarInventory, SupportedFormulaFilter) {
    const std::set<std::string> names{
        "composer",       "nginx", "php@8.4",      "mysql@8.0",  "postgresql@17", "httpd", "mariadb@11.4",
        "percona-server", "php@8", "mysql-client", "composer@2", "python@3.12",   "perl"};
    EXPECT_EQ(supportedFormulas(names),
              (std::set<std::string>{"composer", "nginx", "php@8.4", "mysql@8.0", "postgresql@17", "httpd",
                                     "mariadb@11.4", "percona-server"}));
}

TEST(CellarInventory, InventoryTakesReceiptedFormulaFoldersOfKnownComponents) {
    Prefix prefix;
    prefix.keg("php", "8.3.9", {"bin/php", "sbin/php-fpm"});
    prefix.keg("php", "8.3.10", {"bin/php", "sbin/php-fpm"});
    // This keg would be the newest php, so the expected 8.3.10 shows that a folder without a
    // receipt takes no part in choosing the version, nor in the list of versions.
    prefix.keg("php", "8.4.0", {"bin/php"}, false);
    prefix.keg("php@8.2", "8.2.28", {"bin/php"}, false);
    prefix.keg("nginx", "1.27.4", {"sbin/nginx"});
    prefix.keg("nginx", "1.27.4_1", {"sbin/nginx"});
    prefix.optLink("nginx", "../Cellar/nginx/1.27.4");
    prefix.keg("postgresql@16", "16.8", {"bin/postgres"});
    prefix.keg("mysql-client", "9.2.0", {"bin/mysql"});
    prefix.keg("percona-server", "8.4.3", {"bin/mysqld"});
    prefix.keg("httpd", "2.4.63", {"sbin/httpd"});
    prefix.keg("mariadb", "11.7.2", {"bin/mariadbd"});
    // Both names are present so that the choice shows: the versioned formula is expected to give
    // bin/python3.12, while plain python below has only bin/python3 to give.
    prefix.keg("python@3.12", "3.12.9", {"bin/python3", "bin/python3.12"});
    prefix.keg("python", "3.13.2", {"bin/python3"});
    // The last three additions but python must leave no trace: a hidden folder, a name that
    // differs from nginx in case, and a formula that belongs to no known component.
    prefix.keg(".hidden", "1.0");
    prefix.keg("Nginx", "1.0", {"sbin/nginx"});
    prefix.keg("node", "23.9.0");
    const std::string& p = prefix.root.path();

    const std::vector<Installation> found = prefix.provider.cellarInventory(prefix.brew);

    // Holds what differs between the expected installations. The comparison loop adds the values
    // they share, such as the provider and the architecture.
    struct Expected {
        std::string formula;
        Component component;
        std::string version;
        std::vector<std::string> versions;
        std::string stableRoot;
        std::optional<std::string> executable;
        std::optional<std::string> serviceExecutable;
    };
    const std::vector<Expected> expected = {
        {"httpd",
         Component::apache,
         "2.4.63",
         {"2.4.63"},
         p + "/Cellar/httpd/2.4.63",
         p + "/Cellar/httpd/2.4.63/sbin/httpd",
         std::nullopt},
        {"mariadb",
         Component::mariadb,
         "11.7.2",
         {"11.7.2"},
         p + "/Cellar/mariadb/11.7.2",
         p + "/Cellar/mariadb/11.7.2/bin/mariadbd",
         std::nullopt},
        {"mysql-client",
         Component::mysql,
         "9.2.0",
         {"9.2.0"},
         p + "/Cellar/mysql-client/9.2.0",
         p + "/Cellar/mysql-client/9.2.0/bin/mysql",
         std::nullopt},
        // The opt link names the older keg, and wins over the newer one.
        {"nginx",
         Component::nginx,
         "1.27.4",
         {"1.27.4_1", "1.27.4"},
         p + "/opt/nginx",
         p + "/opt/nginx/sbin/nginx",
         p + "/opt/nginx/sbin/nginx"},
        {"percona-server",
         Component::percona,
         "8.4.3",
         {"8.4.3"},
         p + "/Cellar/percona-server/8.4.3",
         p + "/Cellar/percona-server/8.4.3/bin/mysqld",
         std::nullopt},
        {"php",
         Component::php,
         "8.3.10",
         {"8.3.10", "8.3.9"},
         p + "/Cellar/php/8.3.10",
         p + "/Cellar/php/8.3.10/bin/php",
         p + "/Cellar/php/8.3.10/sbin/php-fpm"},
        {"postgresql@16",
         Component::postgresql,
         "16.8",
         {"16.8"},
         p + "/Cellar/postgresql@16/16.8",
         p + "/Cellar/postgresql@16/16.8/bin/postgres",
         p + "/Cellar/postgresql@16/16.8/bin/postgres"},
        {"python",
         Component::python,
         "3.13.2",
         {"3.13.2"},
         p + "/Cellar/python/3.13.2",
         p + "/Cellar/python/3.13.2/bin/python3",
         std::nullopt},
        {"python@3.12",
         Component::python,
         "3.12.9",
         {"3.12.9"},
         p + "/Cellar/python@3.12/3.12.9",
         p + "/Cellar/python@3.12/3.12.9/bin/python3.12",
         std::nullopt},
    };
    // Stops the test on a different count, because the loop indexes found by the positions of
    // expected and would read past the end of a shorter result.
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t index = 0; index < expected.size(); ++index) {
        const Expected& want = expected[index];
        // Whole values are compared. The data directory and the configuration are not named here
        // and keep their defaults, so an inventory that filled them in would fail.
        const Installation wanted{.component = want.component,
                                  .formula = want.formula,
                                  .providerID = p,
                                  .providerName = "Homebrew",
                                  // The native Homebrew's kegs run as this machine's own architecture.
                                  .architecture = testing::machineArchitecture(),
                                  .version = want.version,
                                  .versions = want.versions,
                                  .executable = want.executable,
                                  .serviceExecutable = want.serviceExecutable,
                                  .stableRoot = want.stableRoot,
                                  .brew = prefix.brew};
        EXPECT_EQ(found[index], wanted) << want.formula;
    }
}

// Nothing is added to the prefix, so it has no Cellar folder. That must read as an empty inventory
// and not as an error.
TEST(CellarInventory, WithoutCellarThereIsNothing) {
    Prefix prefix;
    EXPECT_TRUE(prefix.provider.cellarInventory(prefix.brew).empty());
}

// The version comes from the opt link when it leads to a listed keg of the same formula, else from
// the linked keg when that is listed, else from the newest listed version. Only the first choice
// gives a stable root under opt.
TEST(CellarInventory, InstalledFormulaPicksItsVersionFromTheOptLink) {
    struct Case {
        std::string what;
        std::string optTarget; // "" for no opt link
        std::optional<std::string> linkedKeg;
        std::string version;
        std::string stableRoot; // relative to the prefix
    };
    // In the second case the link leads to Cellar/php, another formula, so it is passed over and
    // the linked keg 8.3.9 decides, with its Cellar folder as root. In the third, 8.3.1 is not
    // among the listed versions, so 8.3.10 wins as the newest.
    const std::vector<Case> cases = {
        {"opt link into an older keg", "../Cellar/php@8.3/8.3.9", std::nullopt, "8.3.9", "opt/php@8.3"},
        {"opt link into another formula", "../Cellar/php/8.4.0", "8.3.9", "8.3.9", "Cellar/php@8.3/8.3.9"},
        {"linked keg not installed", "", "8.3.1", "8.3.10", "Cellar/php@8.3/8.3.10"},
        {"no link at all", "", std::nullopt, "8.3.10", "Cellar/php@8.3/8.3.10"},
        {"opt link to a keg brew does not list", "../Cellar/php@8.3/8.3.11", std::nullopt, "8.3.10",
         "Cellar/php@8.3/8.3.10"},
    };
    for (const Case& entry : cases) {
        // A fresh prefix per case keeps the opt link of one case from reaching the next.
        Prefix prefix;
        prefix.keg("php@8.3", "8.3.9", {"bin/php"});
        prefix.keg("php@8.3", "8.3.10", {"bin/php"});
        // On disk but not in the list passed below, so the expected versions, 8.3.10 and 8.3.9,
        // show that the formula's list counts and not the Cellar's contents.
        prefix.keg("php@8.3", "8.3.11", {"bin/php"});
        prefix.keg("php", "8.4.0", {"bin/php"});
        if (!entry.optTarget.empty()) {
            prefix.optLink("php@8.3", entry.optTarget);
        }
        const auto installation = prefix.provider.installation(
            installedFormula("php@8.3", {"8.3.9", "8.3.10"}, entry.linkedKeg), prefix.brew);
        // A missing installation ends the test here, before the lines below dereference it.
        ASSERT_TRUE(installation) << entry.what;
        EXPECT_EQ(installation->version, entry.version) << entry.what;
        EXPECT_EQ(installation->versions, (std::vector<std::string>{"8.3.10", "8.3.9"})) << entry.what;
        EXPECT_EQ(installation->stableRoot, prefix.root / entry.stableRoot) << entry.what;
        EXPECT_EQ(installation->executable, prefix.root / (entry.stableRoot + "/bin/php")) << entry.what;
        // The kegs hold bin/php but no sbin/php-fpm, so there is no program to run as a service.
        EXPECT_EQ(installation->serviceExecutable, std::nullopt) << entry.what;
        // The identifier is made of the prefix and the formula without a version, so it stays the
        // same whichever keg is chosen.
        EXPECT_EQ(installation->id(), prefix.root.path() + ":php@8.3") << entry.what;
    }
}

TEST(CellarInventory, InstalledFormulaNeedsKegsAndAComponent) {
    Prefix prefix;
    prefix.keg("node", "23.9.0");
    // This formula has no installed list, and the next one has an empty list. Both mean not
    // installed. The node formula has a keg, but no component to belong to.
    EXPECT_EQ(prefix.provider.installation(Formula{.name = "nginx"}, prefix.brew), std::nullopt);
    EXPECT_EQ(prefix.provider.installation(installedFormula("nginx", {}), prefix.brew), std::nullopt);
    EXPECT_EQ(prefix.provider.installation(installedFormula("node", {"23.9.0"}), prefix.brew), std::nullopt);
}

TEST(CellarInventory, InstalledFormulaFindsDataDirectoryAndConfiguration) {
    Prefix prefix;
    const std::string data = prefix.root / "var/postgresql@16";
    std::filesystem::create_directories(data);
    writeFile(data + "/postgresql.conf", "port = 5432\n");
    // No keg folder is created for 16.8: an installation can be built from the formula alone, and
    // the data directory comes from the service's run list.
    Formula postgres = installedFormula("postgresql@16", {"16.8"});
    postgres.service = FormulaService{.run = {{"postgres", "-D", data}}};
    const auto withService = prefix.provider.installation(postgres, prefix.brew);
    EXPECT_EQ(withService->dataDirectory, data);
    EXPECT_EQ(withService->configuration, (std::vector<std::string>{data + "/postgresql.conf"}));

    // The folder and its postgresql.conf stay on disk. The configuration disappears all the same,
    // because it is looked for in the data directory, which is known only through the service.
    postgres.service.reset();
    const auto withoutService = prefix.provider.installation(postgres, prefix.brew);
    EXPECT_EQ(withoutService->dataDirectory, std::nullopt);
    EXPECT_TRUE(withoutService->configuration.empty());

    // mysql-client is a MySQL of its own but not one the system manages: no data directory.
    Formula client = installedFormula("mysql-client", {"9.2.0"});
    client.service = FormulaService{.run = {{"mysqld", "--datadir=/var/mysql"}}};
    EXPECT_EQ(prefix.provider.installation(client, prefix.brew)->dataDirectory, std::nullopt);

    const Formula httpd = installedFormula("httpd", {"2.4.63"});
    // Asked twice with the same formula, before and after the file is written, so the answer must
    // come from the disk at the time of the call. For httpd the place is etc/httpd under the
    // prefix and needs no service.
    EXPECT_TRUE(prefix.provider.installation(httpd, prefix.brew)->configuration.empty());
    std::filesystem::create_directories(prefix.root / "etc/httpd");
    writeFile(prefix.root / "etc/httpd/httpd.conf", "Listen 8080\n");
    EXPECT_EQ(prefix.provider.installation(httpd, prefix.brew)->configuration,
              (std::vector<std::string>{prefix.root / "etc/httpd/httpd.conf"}));
}

TEST(CellarInventory, StandsInWhenBrewCannotListItsFormulae) {
    testing::ScriptedHomebrew homebrew; // serves no installed.json, so the info run fails
    const std::string cellar = homebrew.prefix() + "/Cellar/php/";
    // The loop variable is a std::string made from each literal, which is what lets the + below
    // join it to other text.
    for (const std::string version : {"8.3.9", "8.3.10"}) {
        homebrew.write("Cellar/php/" + version + "/INSTALL_RECEIPT.json", "{}");
        writeExecutable(cellar + version + "/bin/php", "#!/bin/sh\n");
    }
    const HomebrewProvider provider = homebrew.provider();

    try {
        // Must throw. ADD_FAILURE only records a failure, so reaching it does not enter the catch
        // block. The message is compared by its start because brew's own error text follows.
        provider.installedFormulas(homebrew.brew());
        ADD_FAILURE() << "the info run did not fail";
    } catch (const FenmarlError& error) {
        EXPECT_TRUE(std::string(error.what()).starts_with("brew info --json=v2 exited with status 1. "))
            << error.what();
    }
    const std::vector<Installation> found = provider.cellarInventory(homebrew.brew());
    // The two kegs make one installation. With no opt link the newest version is chosen and its
    // keg folder is the stable root.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].version, "8.3.10");
    EXPECT_EQ(found[0].stableRoot, cellar + "8.3.10");
    EXPECT_EQ(found[0].executable, cellar + "8.3.10/bin/php");
}

} // namespace
} // namespace fenmarl

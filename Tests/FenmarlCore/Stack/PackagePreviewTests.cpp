// The package preview against a scripted brew at the arm64 location of a temporary platform root: the
// argument lists it runs, the reduction and limit of the dry-run text, the selection rules, the
// database data-folder guard and the re-read of the catalog and the Cellar behind a setup preview.

#include "FenmarlCore/Stack/Stack.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/ScriptedHomebrew.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;
using testing::messageOf;
using testing::ScriptedHomebrew;
using testing::writeFile;

constexpr const char* installHelp =
    "Usage: brew install [options] formula\n  -n, --dry-run  Show what would be installed.\n"
    "      --formula  Treat all named arguments as formulae.\n";
constexpr const char* upgradeHelp =
    "Usage: brew upgrade [options] formula\n  -n, --dry-run  Show what would be upgraded.\n";

class PackagePreviewTests : public ::testing::Test {
protected:
    ScriptedHomebrew scripted;

    void SetUp() override {
        scripted.write("help/install.txt", installHelp);
        scripted.write("help/upgrade.txt", upgradeHelp);
    }

    Stack stack() const { return Stack(scripted.provider(), StateStore(scripted.paths().root + "/state")); }

    // The calls after the two location probes of the arm64 Homebrew.
    std::vector<std::string> callsAfterProbe() const {
        std::vector<std::string> calls = scripted.calls();
        EXPECT_GE(calls.size(), 2u);
        EXPECT_EQ(calls[0], "--version");
        EXPECT_EQ(calls[1], "--prefix");
        return {calls.begin() + std::min<std::ptrdiff_t>(2, calls.size()), calls.end()};
    }
};

TEST_F(PackagePreviewTests, PreviewRunsTheVerbsHelpThenTheDryRunOfTheCoreFormula) {
    struct Case {
        std::string formula;
        bool upgrading;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"nginx", false, {"install --help", "install --dry-run --formula homebrew/core/nginx"}},
        {"httpd", false, {"install --help", "install --dry-run --formula homebrew/core/httpd"}},
        {"postgresql@16", false, {"install --help", "install --dry-run --formula homebrew/core/postgresql@16"}},
        {"php@8.3", true, {"upgrade --help", "upgrade --dry-run --formula homebrew/core/php@8.3"}},
        {"mysql@8.4", true, {"upgrade --help", "upgrade --dry-run --formula homebrew/core/mysql@8.4"}},
    };
    for (const Case& item : cases) {
        ScriptedHomebrew fresh;
        fresh.write("help/install.txt", installHelp);
        fresh.write("help/upgrade.txt", upgradeHelp);
        const std::string call = item.calls.back();
        fresh.answer(call,
                     "==> Would " + std::string(item.upgrading ? "upgrade" : "install") + " " + item.formula + "\n");
        const Stack preview(fresh.provider(), StateStore(fresh.paths().root + "/state"));
        EXPECT_EQ(preview.previewPackage(item.formula, item.upgrading),
                  "==> Would " + std::string(item.upgrading ? "upgrade" : "install") + " " + item.formula)
            << item.formula;
        const std::vector<std::string> calls = fresh.calls();
        EXPECT_EQ(std::vector<std::string>(calls.begin() + 2, calls.end()), item.calls) << item.formula;
    }
}

TEST_F(PackagePreviewTests, UnsupportedFormulaeAndAMissingNativeHomebrewAreRefusedBeforeAnyDryRun) {
    const std::vector<std::pair<std::string, bool>> refused = {
        {"httpd", true}, {"mariadb", true}, {"postgresql", true}, {"composer", true}, {"php@8", true},
        {"node", false}, {"php@8", false},  {"nginx ", false},    {"", false},
    };
    for (const auto& [formula, upgrading] : refused) {
        EXPECT_EQ(messageOf([&] { stack().previewPackage(formula, upgrading); }),
                  "A supported formula and native Homebrew are required.")
            << formula << (upgrading ? " (upgrade)" : " (install)");
    }
    for (const std::string& call : scripted.calls()) {
        EXPECT_TRUE(call == "--version" || call == "--prefix") << call;
    }

    // An Intel Homebrew alone counts as none: every operation refuses.
    const HomebrewCandidate& intel = scripted.paths().homebrewCandidates.at(1);
    fs::create_directories(fs::path(intel.brew).parent_path());
    fs::copy_file(scripted.prefix() + "/bin/brew", intel.brew);
    fs::remove(scripted.prefix() + "/bin/brew");
    ASSERT_EQ(scripted.provider().discoverBrews({}).brews.size(), 1u) << "the Intel Homebrew is verified";
    EXPECT_EQ(messageOf([&] { stack().previewPackage("nginx", false); }),
              "A supported formula and native Homebrew are required.");
    EXPECT_EQ(messageOf([&] { stack().refreshMetadata(nullptr); }),
              "Install native Homebrew from brew.sh before refreshing its metadata.");
    CatalogEntry nginx{Component::nginx, "nginx", "1.27.4"};
    EXPECT_EQ(messageOf([&] { stack().previewSetup({nginx}, 8080); }),
              "Native Homebrew and an unprivileged account are required.");
}

TEST_F(PackagePreviewTests, DryRunFailuresGiveTheirSentences) {
    const std::string call = "install --dry-run --formula homebrew/core/nginx";
    scripted.answer(call, "partial\n", 1, "Error: nginx: no bottle available\n");
    EXPECT_EQ(messageOf([&] { stack().previewPackage("nginx", false); }),
              "Preview Homebrew install exited with status 1. Error: nginx: no bottle available\n");

    // More than the provider keeps of one stream.
    scripted.answer(call, "");
    scripted.flood(call, HomebrewProvider::outputLimit + 1);
    EXPECT_EQ(messageOf([&] { stack().previewPackage("nginx", false); }),
              "Preview Homebrew install returned more output than can be inspected.");

    scripted.write("help/upgrade.txt", "Usage: brew upgrade [options] formula\n");
    EXPECT_EQ(messageOf([&] { stack().previewPackage("nginx", true); }),
              "Homebrew does not expose a dry run for this operation.");
    EXPECT_EQ(callsAfterProbe().back(), "upgrade --help");
}

TEST_F(PackagePreviewTests, ThePlanMayHoldExactlyEightyThousandBytes) {
    const std::string call = "install --dry-run --formula homebrew/core/composer";
    // Blanks around the text are trimmed before the limit is applied.
    scripted.answer(call, "  \n", 0, "\n\n");
    scripted.flood(call, PackagePreview::planLimit);
    const std::string plan = stack().previewPackage("composer", false);
    EXPECT_EQ(plan.size(), 80'000u);
    EXPECT_EQ(plan.find_first_not_of('x'), std::string::npos);

    scripted.flood(call, PackagePreview::planLimit + 1);
    EXPECT_EQ(messageOf([&] { stack().previewPackage("composer", false); }),
              "The Homebrew plan is too large to review in one setup. Preview fewer packages.");

    // The limit counts UTF-8 bytes, not characters.
    CommandResult result;
    result.stdout = std::string(79'998, 'x') + "é";
    EXPECT_EQ(PackagePreview::reducedPlan(result).size(), 80'000u);
    result.stdout += "é";
    EXPECT_EQ(messageOf([&] { PackagePreview::reducedPlan(result); }),
              "The Homebrew plan is too large to review in one setup. Preview fewer packages.");
}

TEST_F(PackagePreviewTests, ThePlanIsBothStreamsJoinedMaskedAndTrimmed) {
    struct Case {
        std::string out;
        std::string err;
        std::string plan;
    };
    const std::vector<Case> cases = {
        {"", "", "Homebrew did not report planned package changes."},
        {" \n\t\n", "\n", "Homebrew did not report planned package changes."},
        {"", "Warning: php needs /usr/bin/php8.2\n", "Warning: php needs /usr/bin/php8.2"},
        {"==> Would install 1 formula:\nphp\n", "Warning: slow\n",
         "==> Would install 1 formula:\nphp\n\nWarning: slow"},
        {"\n  ==> Fetching https://user:secret@example.test/php.tar.gz\n", "",
         "==> Fetching https://[redacted]@example.test/php.tar.gz"},
    };
    for (const Case& item : cases) {
        CommandResult result;
        result.stdout = item.out;
        result.stderr = item.err;
        EXPECT_EQ(PackagePreview::reducedPlan(result), item.plan) << item.out << "|" << item.err;
    }
}

TEST_F(PackagePreviewTests, RefreshRunsUpdateAndStreamsItsLines) {
    scripted.answer("update", "Updated 2 taps.\nAlready up-to-date.\n");
    std::mutex mutex;
    std::vector<std::string> lines;
    stack().refreshMetadata([&](const std::string& line) {
        const std::lock_guard lock(mutex);
        lines.push_back(line);
    });
    EXPECT_EQ(callsAfterProbe(), std::vector<std::string>{"update"});
    EXPECT_EQ(lines, (std::vector<std::string>{"Updated 2 taps.", "Already up-to-date."}));

    // A full capture is no failure: the text is not used.
    scripted.flood("update", HomebrewProvider::outputLimit + 10);
    EXPECT_NO_THROW(stack().refreshMetadata(nullptr));

    scripted.answer("update", "", 1, "fatal: could not read from remote repository\n");
    EXPECT_EQ(messageOf([&] { stack().refreshMetadata(nullptr); }),
              "Refresh Homebrew metadata exited with status 1. fatal: could not read from remote repository\n");
}

TEST(PackageSelectionTests, SelectionRules) {
    const CatalogEntry nginx{Component::nginx, "nginx", "1.27.4"};
    const CatalogEntry php{Component::php, "php", "8.4.5"};
    const CatalogEntry php83{Component::php, "php@8.3", "8.3.19"};
    const CatalogEntry mysql{Component::mysql, "mysql", "9.2.0"};
    const CatalogEntry mariadb{Component::mariadb, "mariadb", "11.7.2"};
    const CatalogEntry percona{Component::percona, "percona-server", "8.4.3-3"};
    const CatalogEntry postgresql{Component::postgresql, "postgresql@17", "17.4"};
    const CatalogEntry composer{Component::composer, "composer", "2.8.6"};
    const std::string unsupported = "Select at least one supported Homebrew formula.";
    const std::string twice = "Choose one version of each tool for this setup.";
    const std::string family =
        "Choose one of MySQL, MariaDB, or Percona Server. Their packages can share binaries and database paths.";
    const std::vector<std::pair<std::vector<CatalogEntry>, std::string>> cases = {
        {{}, unsupported},
        {{nginx, php, mysql, postgresql, composer}, "(no error)"},
        {{percona}, "(no error)"},
        {{CatalogEntry{Component::php, "nginx", "1.27.4"}}, unsupported},
        {{nginx, CatalogEntry{Component::python, "python", "3.13"}}, unsupported},
        {{CatalogEntry{Component::php, "php@8", "8.4"}}, unsupported},
        {{CatalogEntry{Component::mysql, "mysql-client", "9.2.0"}}, unsupported},
        {{php, php83}, twice},
        {{nginx, nginx}, twice},
        {{mysql, mariadb}, family},
        {{nginx, mariadb, percona}, family},
        {{php, php83, mysql, mariadb}, twice}, // the component rule is checked first
    };
    for (const auto& [entries, expected] : cases) {
        std::string names;
        for (const CatalogEntry& entry : entries) {
            names += entry.formula + " ";
        }
        EXPECT_EQ(messageOf([&] { Stack::validateInstallSelection(entries); }), expected) << names;
    }
}

TEST(PackageDatabaseGuardTests, DataFolderMustBeAnUnusedPlaceInsideHomebrewsVar) {
    const testing::TemporaryDirectory root;
    const std::string prefix = root.path() + "/opt/homebrew";
    const std::string var = prefix + "/var";
    fs::create_directories(var + "/empty");
    fs::create_directories(var + "/hidden");
    writeFile(var + "/hidden/.keep", "");
    fs::create_directories(var + "/mysql");
    writeFile(var + "/mysql/ibdata1", "data");
    writeFile(var + "/file", "");
    fs::create_directories(root.path() + "/elsewhere");
    fs::create_symlink(root.path() + "/elsewhere", var + "/linked");
    fs::create_symlink(var + "/empty", var + "/alias");
    fs::create_directories(var + "/locked/inner");
    const Brew brew{prefix + "/bin/brew", prefix, "arm64"};

    const std::string a = "Homebrew did not report a supported PostgreSQL initialization directory.";
    auto blocked = [](const std::string& path) {
        return "Existing database data or an unexpected path was found at " + path +
               ". Installation was blocked before Homebrew touched it.";
    };
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, a},
        {var, a},
        {var + "/", a}, // inside by its text, but its parent is the prefix
        {prefix + "/data/postgresql@17", a},
        {"/opt/homebrew/var/postgresql@17", a},
        {var + "/../var/postgresql@17", a},
        {var + "/postgresql@17/..", a},
        {var + "/linked/postgresql@17", a}, // the parent resolves outside
        {var + "/linked", a},
        {var + "/postgresql@17", "(no error)"},
        {var + "/nested/postgresql@17", "(no error)"},
        {var + "/empty", "(no error)"},
        {var + "/hidden", blocked(var + "/hidden")},
        {var + "/mysql", blocked(var + "/mysql")},
        {var + "/file", blocked(var + "/file")},
        {var + "/alias", blocked(var + "/alias")}, // a link inside var is not followed
    };
    for (const auto& [data, expected] : cases) {
        const CatalogEntry row{Component::postgresql, "postgresql@17", "17.4", {}, false, false, data};
        EXPECT_EQ(messageOf([&] { Stack::checkDatabaseInstall(row, brew, {}); }), expected) << data.value_or("(none)");
    }

    // A MySQL-family server already in the Cellar blocks any other, naming the installed one; PostgreSQL
    // and a client-only formula do not.
    Installation mysql;
    mysql.component = Component::mysql;
    mysql.formula = "mysql@8.4";
    Installation client = mysql;
    client.formula = "mysql-client";
    const CatalogEntry mariadb{Component::mariadb, "mariadb", "11.7.2", {}, false, false, var + "/mysql-new"};
    EXPECT_EQ(messageOf([&] {
                  Stack::checkDatabaseInstall(mariadb, brew, {client, mysql});
              }),
              "Homebrew already has mysql@8.4. Installing another MySQL-family server requires a separate data "
              "migration.");
    EXPECT_EQ(messageOf([&] { Stack::checkDatabaseInstall(mariadb, brew, {client}); }), "(no error)");
    const CatalogEntry postgresql{Component::postgresql, "postgresql@17", "17.4", {}, false, false, var + "/pg"};
    EXPECT_EQ(messageOf([&] { Stack::checkDatabaseInstall(postgresql, brew, {mysql}); }), "(no error)");

    // A folder that cannot be examined.
    if (::geteuid() != 0) {
        fs::permissions(var + "/locked", fs::perms::none);
        const CatalogEntry locked{Component::mariadb, "mariadb", "11.7.2", {}, false, false, var + "/locked/inner"};
        const std::string message = messageOf([&] { Stack::checkDatabaseInstall(locked, brew, {}); });
        fs::permissions(var + "/locked", fs::perms::owner_all);
        EXPECT_EQ(message, "Could not verify the MariaDB data directory at " + var + "/locked/inner.");
    }
}

// The setup preview re-reads the catalog and the Cellar of the scripted Homebrew.
class PackageSetupPreviewTests : public PackagePreviewTests {
protected:
    void SetUp() override {
        PackagePreviewTests::SetUp();
        if (::geteuid() == 0) {
            GTEST_SKIP() << "A setup preview refuses root; run as an unprivileged user.";
        }
        scripted.serveCatalog({"nginx", "httpd", "php", "php@8.3", "php@8.2", "php@8.1", "composer", "percona-server",
                               "mysql", "mysql@8.4", "mysql@8.0", "postgresql@16", "postgresql@17"});
        // The database formulae name data folders of this prefix.
        scripted.write("formulae/mariadb.json",
                       R"({"name": "mariadb", "tap": "homebrew/core", "versions": {"stable": "11.7.2"}, "service": )"
                       R"({"run": [")" +
                           scripted.prefix() + R"(/opt/mariadb/bin/mariadbd-safe", "--datadir=)" + scripted.prefix() +
                           R"(/var/mysql"]}})");
        scripted.write("formulae/postgresql.json",
                       R"({"name": "postgresql@17", "tap": "homebrew/core", "versions": {"stable": "17.4"}, )"
                       R"("versioned_formulae": ["postgresql@16"], "service": {"run": [")" +
                           scripted.prefix() + R"(/opt/postgresql@17/bin/postgres", "-D", ")" + scripted.prefix() +
                           R"(/var/postgresql@17"]}})");
    }

    void layOutKeg(const std::string& formula, const std::string& version) const {
        scripted.write("Cellar/" + formula + "/" + version + "/INSTALL_RECEIPT.json", "{}");
    }
};

TEST(PackageSetupRootTests, RootIsRefusedBeforeTheCatalogIsRead) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "Checks the refusal of root.";
    }
    ScriptedHomebrew scripted;
    const Stack stack(scripted.provider(), StateStore(scripted.paths().root + "/state"));
    EXPECT_EQ(messageOf([&] {
                  stack.previewSetup({CatalogEntry{Component::nginx, "nginx", "1.27.4"}}, 8080);
              }),
              "Native Homebrew and an unprivileged account are required.");
    EXPECT_EQ(scripted.calls(), (std::vector<std::string>{"--version", "--prefix"}));
}

TEST_F(PackageSetupPreviewTests, ThePlanHoldsTheCurrentRowsThePrefixTheDryRunAndTheFirstNginxPort) {
    const std::string call = "install --dry-run --formula homebrew/core/nginx homebrew/core/php@8.3 "
                             "homebrew/core/mariadb";
    scripted.answer(call, "==> Would install 3 formulae:\nnginx php@8.3 mariadb\n");
    const std::vector<CatalogEntry> chosen = {
        {Component::nginx, "nginx", "1.27.4"},
        {Component::php, "php@8.3", "8.3.19"},
        {Component::mariadb, "mariadb", "11.7.2"},
    };
    const PackageInstallPlan plan = stack().previewSetup(chosen, 18080);
    ASSERT_EQ(plan.packages.size(), 3u);
    EXPECT_EQ(plan.packages[0].dependencies, (std::vector<std::string>{"openssl@3", "pcre2"})) << "from the catalog";
    EXPECT_TRUE(plan.packages[1].kegOnly);
    EXPECT_EQ(plan.packages[2].dataDirectory, scripted.prefix() + "/var/mysql");
    EXPECT_EQ(plan.prefix, scripted.prefix());
    EXPECT_EQ(plan.output, "==> Would install 3 formulae:\nnginx php@8.3 mariadb");
    EXPECT_EQ(plan.nginxHTTPPort, 18080);
    EXPECT_EQ(callsAfterProbe().back(), call);

    // The port is checked only for a first Nginx.
    EXPECT_EQ(messageOf([&] { stack().previewSetup(chosen, 0); }), "Enter an HTTP port from 1 to 65535.");
    scripted.answer("install --dry-run --formula homebrew/core/php@8.3", "php@8.3\n");
    const PackageInstallPlan withoutNginx = stack().previewSetup({chosen[1]}, 0);
    EXPECT_EQ(withoutNginx.nginxHTTPPort, std::nullopt);

    // An existing configuration keeps its listener: no port, whatever was chosen.
    scripted.write("etc/nginx/nginx.conf", "events {}\n");
    const PackageInstallPlan existing = stack().previewSetup(chosen, 0);
    EXPECT_EQ(existing.nginxHTTPPort, std::nullopt);
}

TEST_F(PackageSetupPreviewTests, TheSelectionIsReCheckedAgainstTheCatalogAndTheCellar) {
    const std::string changed = messageOf([&] { stack().previewSetup({{Component::nginx, "nginx", "1.27.3"}}, 8080); });
    EXPECT_EQ(changed, "nginx changed in the catalog. Refresh discovery and preview the setup again.");
    // A formula of another tap is no catalog row either.
    EXPECT_EQ(messageOf([&] {
                  stack().previewSetup({{Component::mysql, "mysql@8.4", "8.4.4"}}, 8080);
              }),
              "mysql@8.4 changed in the catalog. Refresh discovery and preview the setup again.");

    layOutKeg("composer", "2.8.5");
    EXPECT_EQ(messageOf([&] {
                  stack().previewSetup({{Component::composer, "composer", "2.8.6"}}, 8080);
              }),
              "composer is already installed. Refresh discovery to continue with the other packages.");

    layOutKeg("mysql@8.0", "8.0.40");
    EXPECT_EQ(messageOf([&] {
                  stack().previewSetup({{Component::mariadb, "mariadb", "11.7.2"}}, 8080);
              }),
              "Homebrew already has mysql@8.0. Installing another MySQL-family server requires a separate data "
              "migration.");

    fs::create_directories(scripted.prefix() + "/var/postgresql@17/base");
    EXPECT_EQ(messageOf([&] {
                  stack().previewSetup({{Component::postgresql, "postgresql@17", "17.4"}}, 8080);
              }),
              "Existing database data or an unexpected path was found at " + scripted.prefix() +
                  "/var/postgresql@17. Installation was blocked before Homebrew touched it.");

    // None of these reached a dry run.
    for (const std::string& call : scripted.calls()) {
        EXPECT_EQ(call.find("--dry-run"), std::string::npos) << call;
    }
}

} // namespace
} // namespace fenmarl

#include "Support/HomebrewFixture.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>
#include <unistd.h>

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// A small table whose kegs link to coreutils programs, so installs need no Debian servers.
const char* const fixtureTable = R"({"formulae": [
  {"name": "nginx", "versions": {"stable": "1.27.4"}, "dependencies": ["pcre2"],
   "service": {"run": ["$HOMEBREW_PREFIX/opt/nginx/bin/nginx", "-g", "daemon off;"], "working_dir": "$HOMEBREW_PREFIX",
               "keep_alive": {"always": false}},
   "keg": {"links": {"bin/nginx": "/bin/true"}}},
  {"name": "php", "versions": {"stable": "8.4.2"}, "revision": 1, "versioned_formulae": ["php@8.3"],
   "service": {"run": ["$HOMEBREW_PREFIX/opt/php/sbin/php-fpm", "--nodaemonize"],
               "error_log_path": "$HOMEBREW_PREFIX/var/log/php-fpm.log"},
   "keg": {"links": {"bin/php": "/bin/true", "sbin/php-fpm": "/bin/true"}}},
  {"name": "php@8.3", "versions": {"stable": "8.3.15"}, "keg_only": true,
   "service": {"run": ["$HOMEBREW_PREFIX/opt/php@8.3/sbin/php-fpm", "--nodaemonize"]},
   "keg": {"links": {"bin/php": "/bin/true", "sbin/php-fpm": "/bin/true"}}},
  {"name": "composer", "versions": {"stable": "2.8.4"}, "keg": {"links": {"bin/composer": "/bin/true"}}},
  {"name": "postgresql@14", "oldnames": ["postgresql"], "versions": {"stable": "14.15"}},
  {"name": "mysql", "versions": {"stable": "9.1.0"}, "keg": {"links": {"bin/mysqld": "/nonexistent/mariadbd"}}},
  {"name": "foreign", "tap": "someone/tools", "versions": {"stable": "1.0"}}
]})";

class BrewTests : public ::testing::Test {
protected:
    // Declared before the Homebrew fixture, so the folder exists when that is built and is removed
    // after it.
    TemporaryDirectory root;
    // Some tests change the table by position: entry 0 must stay nginx and entry 3 composer. mysql
    // links to a program that does not exist on purpose, and php's revision 1 makes its full
    // version 8.4.2_1.
    HomebrewFixture homebrew{root.path(), std::string(fixtureTable)};

    // For commands that must succeed and print JSON. A non-zero status is noted with brew's error
    // text, but the parse still runs and throws if the output is not JSON.
    json answer(const std::vector<std::string>& arguments) const {
        const auto result = homebrew.brew(arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        return json::parse(result.out);
    }

    // Every path under the root with its link target, so a run that changes anything shows.
    std::set<std::string> tree() const {
        std::set<std::string> entries;
        // The iterator does not descend through links to folders, so a link counts as one entry
        // and its target is recorded as text. Paths and link targets are compared, not the
        // contents of files.
        for (const auto& entry : fs::recursive_directory_iterator(root.path())) {
            entries.insert(entry.path().string() +
                           (entry.is_symlink() ? " -> " + fs::read_symlink(entry).string() : ""));
        }
        return entries;
    }

    // Makes the records that brew reads for linked and pinned kegs without running a command for
    // it. The three `..` lead from `var/homebrew/linked` back to the prefix, so nginx 1.27.10
    // resolves to `<prefix>/Cellar/nginx/1.27.10`. A second link for the same folder and formula
    // would throw.
    void link(const std::string& folder, const std::string& formula, const std::string& version) const {
        fs::create_directories(homebrew.prefix() + "/var/homebrew/" + folder);
        fs::create_symlink("../../../Cellar/" + formula + "/" + version,
                           homebrew.prefix() + "/var/homebrew/" + folder + "/" + formula);
    }
};

// Keeps the order of the answer, so comparing the result checks the order too. It serves service
// rows as well, since they also carry a `name`.
std::vector<std::string> names(const json& formulae) {
    std::vector<std::string> result;
    for (const auto& formula : formulae) {
        result.push_back(formula.at("name"));
    }
    return result;
}

TEST_F(BrewTests, VersionAndPrefixComeFromWhereTheCopyReallyLies) {
    const auto version = homebrew.brew({"--version"});
    EXPECT_EQ(version.status, 0);
    // rfind with position 0 can match just at the start, which makes this a test for a prefix. The
    // rest of the version is left open.
    EXPECT_EQ(version.out.rfind("Homebrew 4.", 0), 0u) << version.out;
    EXPECT_EQ(std::count(version.out.begin(), version.out.end(), '\n'), 1);
    EXPECT_EQ(homebrew.brew({"--prefix"}).out, homebrew.prefix() + "\n");

    // Reached through a link elsewhere, brew still reports the prefix its executable lives in.
    fs::create_directories(root / "usr/local/bin");
    // The link lies in a `bin` folder of its own, so a brew that trusted the path it was called by
    // would report `usr/local` here.
    fs::create_symlink(homebrew.brewPath(), root / "usr/local/bin/brew");
    EXPECT_EQ(runProgram(root / "usr/local/bin/brew", {"--prefix"}).out, homebrew.prefix() + "\n");

    // A copy outside a bin folder has no prefix to report.
    fs::copy_file(homebrew.brewPath(), root / "brew");
    const auto stray = runProgram(root / "brew", {"--prefix"});
    EXPECT_EQ(stray.status, 1);
    EXPECT_NE(stray.err.find("must live in the bin folder"), std::string::npos) << stray.err;
}

TEST_F(BrewTests, InfoAnswersKnownNamesWithHomebrewsRecords) {
    // Covers four ways to name a formula: with the core tap, plainly, by an old name and with a
    // foreign tap. The records come back in the order asked, and `postgresql` answers as
    // `postgresql@14`.
    const json document =
        answer({"info", "--json=v2", "--formula", "homebrew/core/nginx", "php", "postgresql", "someone/tools/foreign"});
    EXPECT_EQ(document.at("casks"), json::array());
    const json& formulae = document.at("formulae");
    EXPECT_EQ(names(formulae), (std::vector<std::string>{"nginx", "php", "postgresql@14", "foreign"}));
    const json& nginx = formulae[0];
    EXPECT_EQ(nginx.at("tap"), "homebrew/core");
    EXPECT_EQ(nginx.at("versions").at("stable"), "1.27.4");
    EXPECT_EQ(nginx.at("dependencies"), json::array({"pcre2"}));
    // The table writes `$HOMEBREW_PREFIX`; the answer must hold the real path, since the reader
    // gets these as plain arguments.
    EXPECT_EQ(nginx.at("service").at("run"),
              json::array({homebrew.prefix() + "/opt/nginx/bin/nginx", "-g", "daemon off;"}));
    EXPECT_EQ(nginx.at("service").at("working_dir"), homebrew.prefix());
    EXPECT_EQ(nginx.at("installed"), json::array());
    EXPECT_TRUE(nginx.at("linked_keg").is_null());
    // The table's nginx entry says nothing about `keg_only` or `deprecated`, so these values are
    // filled in by brew.
    EXPECT_EQ(nginx.at("keg_only"), false);
    EXPECT_EQ(nginx.at("deprecated"), false);
    EXPECT_FALSE(nginx.contains("keg")) << "the keg recipe is the stand-in's own";
    EXPECT_EQ(formulae[1].at("revision"), 1);
    EXPECT_EQ(formulae[1].at("versioned_formulae"), json::array({"php@8.3"}));
    EXPECT_EQ(formulae[3].at("tap"), "someone/tools");

    // --json alone is version 1: a plain list.
    EXPECT_EQ(names(answer({"info", "--json", "nginx"})), std::vector<std::string>{"nginx"});
}

TEST_F(BrewTests, OneUnknownNameFailsTheWholeRun) {
    // The last two names exist in the table but under another tap: `foreign` belongs to
    // `someone/tools` and nginx to the core tap. A tap that does not match counts as unknown.
    for (const std::string unknown : {"nope", "homebrew/core/nope", "homebrew/core/foreign", "other/tap/nginx"}) {
        const auto result = homebrew.brew({"info", "--json=v2", "--formula", "nginx", unknown});
        EXPECT_EQ(result.status, 1) << unknown;
        // nginx is known and named first, yet nothing is printed: the names must be resolved
        // before the first record goes out.
        EXPECT_EQ(result.out, "") << unknown;
        EXPECT_EQ(result.err, "Error: No available formula with the name \"" + unknown + "\".\n");
    }
}

TEST_F(BrewTests, InstalledFormulaeAreTheReceiptedKegsOfTheCellar) {
    // Version 1.27.10 is laid out before 1.27.3, and sorting as text would also put it first. The
    // expected order 1.27.3, 1.27.10 therefore holds just for a comparison by numbers.
    homebrew.layOutKeg("nginx", "1.27.10");
    homebrew.layOutKeg("nginx", "1.27.3");
    homebrew.layOutKeg("nginx", "1.28.0", {.receipt = false}); // an unfinished folder is not a version
    homebrew.layOutKeg("php", "8.4.2");
    homebrew.layOutKeg("openssl@3", "3.4.0"); // unknown to the table
    homebrew.layOutKeg("composer", "2.8.4", {.receipt = false});
    link("linked", "nginx", "1.27.10");

    const json formulae = answer({"info", "--json=v2", "--installed", "--formula"}).at("formulae");
    // Two folders of the Cellar are missing here for different reasons: openssl@3 is not in the
    // table, and composer has no receipt.
    ASSERT_EQ(names(formulae), (std::vector<std::string>{"nginx", "php"}));
    EXPECT_EQ(formulae[0].at("installed").size(), 2u);
    EXPECT_EQ(formulae[0].at("installed")[0].at("version"), "1.27.3");
    EXPECT_EQ(formulae[0].at("installed")[1].at("version"), "1.27.10");
    EXPECT_EQ(formulae[0].at("linked_keg"), "1.27.10");
    // The newest keg decides: 1.27.10 is above the table's 1.27.4, so the older 1.27.3 beside it
    // does not make nginx outdated.
    EXPECT_EQ(formulae[0].at("outdated"), false);
    EXPECT_TRUE(formulae[1].at("linked_keg").is_null());
    EXPECT_EQ(formulae[1].at("outdated"), true) << "8.4.2 is older than 8.4.2_1";
}

TEST_F(BrewTests, OutdatedListsKegsOlderThanTheTable) {
    homebrew.layOutKeg("nginx", "1.27.3");
    homebrew.layOutKeg("php", "8.4.2");
    homebrew.layOutKeg("composer", "2.8.4");
    // A pin does not hide a formula: php is still listed, with its pinned version added.
    link("pinned", "php", "8.4.2");

    const json document = answer({"outdated", "--json=v2", "--formula"});
    EXPECT_EQ(document.at("casks"), json::array());
    // composer is absent because its keg has exactly the table's version. php is present because
    // of its revision alone: 8.4.2 is below 8.4.2_1.
    EXPECT_EQ(document.at("formulae"), json::parse(R"([
      {"name": "nginx", "installed_versions": ["1.27.3"], "current_version": "1.27.4", "pinned": false,
       "pinned_version": null},
      {"name": "php", "installed_versions": ["8.4.2"], "current_version": "8.4.2_1", "pinned": true,
       "pinned_version": "8.4.2"}])"));
    EXPECT_EQ(homebrew.brew({"outdated", "-v"}).out,
              "nginx (1.27.3) < 1.27.4\nphp (8.4.2) < 8.4.2_1 [pinned at 8.4.2]\n");
    // Only named formulae that are outdated fail the run.
    EXPECT_EQ(homebrew.brew({"outdated", "nginx"}).status, 1);
    EXPECT_EQ(homebrew.brew({"outdated", "composer"}).status, 0);
}

TEST_F(BrewTests, ServiceListHoldsTheInstalledKegsThatHaveAService) {
    EXPECT_EQ(answer({"services", "list", "--json"}), json::array());
    // composer is installed too but has no service in the table, so it must not get a row.
    homebrew.install({"homebrew/core/nginx", "homebrew/core/composer", "homebrew/core/php@8.3"});

    const json rows = answer({"services", "list", "--json"});
    ASSERT_EQ(names(rows), (std::vector<std::string>{"nginx", "php@8.3"}));
    // Compares the complete row, so a field added to or dropped from the answer shows here. The
    // prefix is spliced into the JSON text between two raw strings.
    EXPECT_EQ(rows[0], json::parse(R"({"name": "nginx", "service_name": "homebrew.mxcl.nginx", "running": false,
      "loaded": false, "schedulable": false, "pid": null, "exit_code": null, "user": null, "status": "none",
      "file": ")" + homebrew.prefix() +
                                   R"(/opt/nginx/homebrew.mxcl.nginx.plist", "registered": false,
      "log_path": null, "error_log_path": null})"));

    // No launchctl under this root: nothing can be loaded, so every start fails and registers nothing
    // (at login, or at boot as root), and a stop finds nothing to stop.
    const std::vector<std::string> registrations = {root / "Library/LaunchAgents/homebrew.mxcl.nginx.plist",
                                                    root / "Library/LaunchDaemons/homebrew.mxcl.nginx.plist"};
    for (const std::string verb : {"start", "restart", "run"}) {
        const auto result = homebrew.brew({"services", verb, "nginx"});
        EXPECT_EQ(result.status, 1) << verb;
        // As root, `run` is refused before launchctl is tried, so its message is a different one.
        // The status and the missing registrations are still checked.
        if (verb != "run" || ::getuid() != 0) {
            // Just the beginning is compared, because the text after the colon depends on why the
            // program could not be started.
            EXPECT_EQ(result.err.rfind("Error: Start failed for " + homebrew.root() + "/bin/launchctl: ", 0), 0u)
                << result.err;
        }
        for (const auto& registration : registrations) {
            EXPECT_FALSE(fs::exists(registration)) << verb;
        }
    }
    const auto stop = homebrew.brew({"services", "stop", "nginx"});
    EXPECT_EQ(stop.status, 0);
    EXPECT_EQ(stop.err, "Warning: Service `nginx` is not started.\n");
    // The rows equal those from before the failed attempts, so none of them left a trace in what
    // brew reports.
    EXPECT_EQ(answer({"services", "list", "--json"}), rows);
}

TEST_F(BrewTests, HelpTextsMentionTheFlagsTheCoreLooksFor) {
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
        {{"info", "--help"}, {"--json", "--installed", "--formula"}},
        {{"outdated", "--help"}, {"--json", "--formula"}},
        {{"services", "list", "--help"}, {"--json"}},
        {{"services", "stop", "--help"}, {"--keep"}},
        {{"install", "--help"}, {"--dry-run", "--formula"}},
        {{"upgrade", "--help"}, {"--dry-run", "--formula"}},
    };
    // The command is run with its help flag and the text is searched for the flags by name, so the
    // wording around them may change freely.
    for (const auto& [arguments, flags] : cases) {
        const auto result = homebrew.brew(arguments);
        EXPECT_EQ(result.status, 0) << arguments[0];
        for (const auto& flag : flags) {
            EXPECT_NE(result.out.find(flag), std::string::npos) << arguments[0] << " lacks " << flag;
        }
    }
    // Asking for help does not turn an unknown command into a success.
    EXPECT_EQ(homebrew.brew({"frobnicate", "--help"}).status, 1);
}

TEST_F(BrewTests, DryRunsChangeNothing) {
    homebrew.layOutKeg("php", "8.4.2");
    // Taken after the keg is laid out, so the snapshot holds php and the comparison at the end
    // covers the two dry runs alone.
    const auto before = tree();
    const auto install =
        homebrew.brew({"install", "--dry-run", "--formula", "homebrew/core/nginx", "homebrew/core/mysql"});
    EXPECT_EQ(install.status, 0) << install.err;
    EXPECT_EQ(install.out, "==> Would install 2 formulae:\nnginx mysql\n");
    // In a dry run a missing program is a note on the error stream and the status stays 0. The
    // real install of mysql fails with 1, as InstallFailsClearlyWhenADebianProgramIsMissing shows.
    EXPECT_NE(install.err.find("mysql needs /nonexistent/mariadbd"), std::string::npos) << install.err;
    const auto upgrade = homebrew.brew({"upgrade", "--dry-run", "--formula", "homebrew/core/php"});
    EXPECT_EQ(upgrade.status, 0) << upgrade.err;
    EXPECT_EQ(upgrade.out, "==> Would upgrade 1 outdated package:\nphp 8.4.2 -> 8.4.2_1\n");
    EXPECT_EQ(tree(), before);
}

TEST_F(BrewTests, InstallLaysOutAKegAsHomebrewDoes) {
    homebrew.install({"homebrew/core/nginx", "homebrew/core/php@8.3"});
    const std::string keg = homebrew.cellar() + "/nginx/1.27.4";
    const json receipt = json::parse(readFile(keg + "/INSTALL_RECEIPT.json"));
    EXPECT_EQ(receipt.at("installed_on_request"), true);
    EXPECT_EQ(fs::read_symlink(keg + "/bin/nginx"), "/bin/true");
    EXPECT_EQ(fs::read_symlink(homebrew.prefix() + "/opt/nginx"), "../Cellar/nginx/1.27.4");
    // `bin/nginx` leads to the keg's link and that one to /bin/true. Both sides are made canonical
    // because /bin may itself be a link to /usr/bin. The next check looks at the first hop alone.
    EXPECT_EQ(fs::canonical(homebrew.prefix() + "/bin/nginx"), fs::canonical("/bin/true"));
    EXPECT_EQ(fs::read_symlink(homebrew.prefix() + "/bin/nginx"), "../Cellar/nginx/1.27.4/bin/nginx");

    const std::string plist = readFile(keg + "/homebrew.mxcl.nginx.plist");
    // The text is matched with its tabs and line breaks, so a change in the plist's layout fails
    // here even if the property list means the same.
    EXPECT_NE(plist.find("<key>Label</key>\n\t<string>homebrew.mxcl.nginx</string>"), std::string::npos) << plist;
    EXPECT_NE(plist.find("<key>ProgramArguments</key>\n\t<array>\n\t\t<string>" + homebrew.prefix() +
                         "/opt/nginx/bin/nginx</string>\n\t\t<string>-g</string>\n\t\t<string>daemon off;</string>"),
              std::string::npos)
        << plist;
    // Comes from the table's `"keep_alive": {"always": false}`, which must be written out as a
    // false value and not left out.
    EXPECT_NE(plist.find("<key>KeepAlive</key>\n\t<false/>"), std::string::npos) << plist;

    // Keg-only: an opt link, but nothing in the prefix's bin and no linked keg.
    EXPECT_TRUE(fs::exists(homebrew.prefix() + "/opt/php@8.3/sbin/php-fpm"));
    EXPECT_FALSE(fs::exists(homebrew.prefix() + "/bin/php"));
    const json formulae = answer({"info", "--json=v2", "--installed", "--formula"}).at("formulae");
    ASSERT_EQ(names(formulae), (std::vector<std::string>{"nginx", "php@8.3"}));
    EXPECT_EQ(formulae[0].at("linked_keg"), "1.27.4");
    EXPECT_TRUE(formulae[1].at("linked_keg").is_null());

    // Installing what is already there succeeds, with the notice on the error stream.
    const auto again = homebrew.brew({"install", "--formula", "homebrew/core/nginx"});
    EXPECT_EQ(again.status, 0);
    EXPECT_NE(again.err.find("nginx 1.27.4 is already installed and up-to-date."), std::string::npos) << again.err;
}

TEST_F(BrewTests, InstallFailsClearlyWhenADebianProgramIsMissing) {
    // One good and one impossible formula in the same run: the status is 1 because of mysql, while
    // composer is still installed completely.
    const auto result = homebrew.brew({"install", "--formula", "homebrew/core/composer", "homebrew/core/mysql"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("Error: mysql cannot be installed: this machine lacks /nonexistent/mariadbd"),
              std::string::npos)
        << result.err;
    // Neither a keg folder nor an `opt` link may remain, or a later run could take mysql for
    // installed.
    EXPECT_FALSE(fs::exists(homebrew.cellar() + "/mysql"));
    EXPECT_FALSE(fs::exists(homebrew.prefix() + "/opt/mysql"));
    EXPECT_TRUE(fs::exists(homebrew.cellar() + "/composer/2.8.4/INSTALL_RECEIPT.json")) << "the others still install";
}

TEST_F(BrewTests, UpgradeInstallsTheNewVersionAndMovesTheLinks) {
    homebrew.install({"homebrew/core/nginx"});
    json table = json::parse(fixtureTable);
    // Entry 0 is nginx. Raising just its version in the table plays the part of a new release
    // while the keg from the old table is still in place.
    table["formulae"][0]["versions"]["stable"] = "1.27.5";
    homebrew.writeFormulaTable(table.dump());

    const auto upgrade = homebrew.brew({"upgrade", "--formula", "homebrew/core/nginx"});
    ASSERT_EQ(upgrade.status, 0) << upgrade.err;
    EXPECT_NE(upgrade.out.find("nginx 1.27.4 -> 1.27.5"), std::string::npos) << upgrade.out;
    EXPECT_EQ(fs::read_symlink(homebrew.prefix() + "/opt/nginx"), "../Cellar/nginx/1.27.5");
    EXPECT_EQ(fs::read_symlink(homebrew.prefix() + "/bin/nginx"), "../Cellar/nginx/1.27.5/bin/nginx");
    EXPECT_TRUE(fs::exists(homebrew.cellar() + "/nginx/1.27.4")) << "HOMEBREW_NO_INSTALL_CLEANUP keeps it";
    // The 1.27.4 folder still exists, but the newest keg matches the table, so nothing counts as
    // outdated.
    EXPECT_EQ(answer({"outdated", "--json=v2", "--formula"}).at("formulae"), json::array());

    // composer is in the table but has no keg: an upgrade does not fall back to installing it.
    const auto missing = homebrew.brew({"upgrade", "--formula", "homebrew/core/composer"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("Error: composer not installed"), std::string::npos) << missing.err;
}

TEST_F(BrewTests, UpdateConfirmsTheTableAndUnknownCommandsFail) {
    const auto update = homebrew.brew({"update"});
    EXPECT_EQ(update.status, 0);
    EXPECT_EQ(update.out, "Already up-to-date.\n");
    // This is valid JSON of the wrong shape, with a number where the list belongs, so reading the
    // table must check more than its syntax.
    homebrew.writeFormulaTable("{\"formulae\": 1}");
    EXPECT_EQ(homebrew.brew({"update"}).status, 1);
    EXPECT_EQ(homebrew.brew({"info", "--json=v2", "--formula", "nginx"}).status, 1);
    // The broken table is still in place, so these two errors show that an unknown command or
    // option is reported ahead of the table's fault.
    EXPECT_EQ(homebrew.brew({"frobnicate"}).err, "Error: Unknown command: frobnicate\n");
    EXPECT_EQ(homebrew.brew({"info", "--json=v2", "--bogus", "nginx"}).err, "Error: invalid option: --bogus\n");
}

// Names and versions become folders of the prefix and keg paths become files of the keg: an entry
// that could reach outside either is refused when the table is read, before anything is laid out.
TEST_F(BrewTests, EntriesThatWouldLeaveThePrefixAreRefused) {
    const std::string intro = "Error: The formula table at " + homebrew.formulaTablePath() + " ";
    // Parses a new copy of the good table per call, so a case differs from it in one value. The
    // JSON pointer picks the place: `/versions/stable` replaces composer's "2.8.4".
    auto composerWith = [](const char* pointer, const json& value) {
        json table = json::parse(fixtureTable);
        table["formulae"][3][json::json_pointer(pointer)] = value;
        return table;
    };
    // Replaces the whole value under one key of composer's keg. For `wrappers` and `mysqld_safe`,
    // which composer's entry lacks, the key is added.
    auto composerKeg = [](const char* key, const json& paths) {
        json table = json::parse(fixtureTable);
        table["formulae"][3]["keg"][key] = paths;
        return table;
    };
    auto badName = [&](const std::string& shown) {
        return intro + "has an entry named " + shown + ", which is not a single folder name.\n";
    };
    auto badVersion = [&](const std::string& shown) {
        return intro + "gives composer the version " + shown + ", which is not a single folder name.\n";
    };
    auto badKegPath = [&](const std::string& shown) {
        return intro + "gives composer the keg path " + shown + ", which does not stay inside the keg.\n";
    };
    // Strings with a NUL are built with an explicit length, since the character would otherwise
    // end them: `comp`, NUL and `ser` make 8. Among the keg paths, `bin/../../../x` steps into
    // `bin` and then three levels up, two above the keg, and `bin/..` is the keg folder itself.
    // The last case has its bad path in the value and not in the key.
    const struct {
        json table;
        std::string error;
    } cases[] = {
        {composerWith("/name", ".."), badName(R"("..")")},
        {composerWith("/name", "../x"), badName(R"("../x")")},
        {composerWith("/name", "/abs"), badName(R"("/abs")")},
        {composerWith("/name", std::string("comp\0ser", 8)), badName(R"("comp\u0000ser")")},
        {composerWith("/name", ""), badName(R"("")")},
        {composerWith("/name", "x/composer"), badName(R"("x/composer")")},
        {composerWith("/name", "."), badName(R"(".")")},
        {composerWith("/versions/stable", "../../../../x"), badVersion(R"("../../../../x")")},
        {composerWith("/versions/stable", "/tmp"), badVersion(R"("/tmp")")},
        {composerWith("/versions/stable", "2.8/4"), badVersion(R"("2.8/4")")},
        {composerWith("/versions/stable", ".."), badVersion(R"("..")")},
        {composerWith("/versions/stable", std::string("2.8\0", 4)), badVersion(R"("2.8\u0000")")},
        {composerKeg("links", {{"../../bin/composer", "/bin/true"}}), badKegPath(R"("../../bin/composer")")},
        {composerKeg("links", {{"bin/../../../x", "/bin/true"}}), badKegPath(R"("bin/../../../x")")},
        {composerKeg("links", {{"/tmp/composer", "/bin/true"}}), badKegPath(R"("/tmp/composer")")},
        {composerKeg("links", {{"", "/bin/true"}}), badKegPath(R"("")")},
        {composerKeg("links", {{std::string("bin/\0x", 6), "/bin/true"}}), badKegPath(R"("bin/\u0000x")")},
        {composerKeg("wrappers", {{"bin/..", {{"kind", "php"}, {"program", "/bin/true"}}}}), badKegPath(R"("bin/..")")},
        {composerKeg("mysqld_safe", {{"bin/mysqld_safe", "../../bin/mysqld"}}), badKegPath(R"("../../bin/mysqld")")},
    };
    const auto before = tree();
    for (const auto& item : cases) {
        homebrew.writeFormulaTable(item.table.dump());
        // The run asks for nginx while the bad entry is composer's: one bad entry refuses the
        // whole table, whichever formula is wanted. The info call below must give the same error.
        const auto install = homebrew.brew({"install", "--formula", "homebrew/core/nginx"});
        EXPECT_EQ(install.status, 1) << item.error;
        EXPECT_EQ(install.err, item.error);
        EXPECT_EQ(homebrew.brew({"info", "--json=v2", "--formula", "nginx"}).err, item.error);
    }
    // The good table is put back before the comparison, so the folder is in the state that the
    // snapshot was taken in.
    homebrew.writeFormulaTable(fixtureTable);
    EXPECT_EQ(tree(), before) << "a refused table lays out nothing";

    // Dots inside a component and absolute link targets (Debian's programs) are fine.
    json table = json::parse(fixtureTable);
    table["formulae"][3]["name"] = "compo..ser";
    table["formulae"][3]["versions"]["stable"] = "2.8..4";
    // Paths are judged component by component: `..x` is an ordinary name and `.` stays where it
    // is, though a lone `.` is refused as a formula's name.
    table["formulae"][3]["keg"]["links"] = {{"share/..x/composer", "/bin/true"}, {"bin/./composer", "/bin/true"}};
    homebrew.writeFormulaTable(table.dump());
    homebrew.install({"homebrew/core/compo..ser"});
    EXPECT_EQ(fs::read_symlink(homebrew.cellar() + "/compo..ser/2.8..4/share/..x/composer"), "/bin/true");
}

// The shipped table is what this machine offers: the catalog's names find the formulae whose Debian
// programs are here ("postgresql" the PostgreSQL it has), and none of another product (a MySQL that
// would run MariaDB) or of a program it lacks.
TEST(BrewDefaultTableTests, CatalogNamesFindWhatThisMachineHasAndNothingElse) {
    // The list of expected names below is fixed, so the test makes sense just where these five
    // programs are present together. Apache is not among them and is handled separately.
    const bool debian12 = ::access("/usr/sbin/nginx", X_OK) == 0 && ::access("/usr/bin/php8.2", X_OK) == 0 &&
                          ::access("/usr/lib/postgresql/15/bin/postgres", X_OK) == 0 &&
                          ::access("/usr/sbin/mariadbd", X_OK) == 0 && ::access("/usr/bin/composer", X_OK) == 0;
    if (!debian12) {
        GTEST_SKIP() << "needs Debian 12's nginx, PHP 8.2, PostgreSQL 15, MariaDB and Composer";
    }
    TemporaryDirectory root;
    const HomebrewFixture homebrew(root.path());
    std::vector<std::string> found;
    std::string answers;
    // `mysql` and `percona-server` are asked for although no formula should answer to them. They
    // are queried one at a time because one unknown name fails a whole run.
    for (const char* name : {"nginx", "httpd", "php", "mysql", "postgresql", "mariadb", "percona-server", "composer"}) {
        const auto info = homebrew.brew({"info", "--json=v2", "--formula", name});
        answers += info.err;
        // A name may be missing, but then the reason must be that it is unknown. Another failure,
        // such as an unreadable table, is not accepted as absence.
        if (info.status != 0) {
            EXPECT_NE(info.err.find("No available formula with the name \"" + std::string(name) + "\""),
                      std::string::npos)
                << info.err;
            continue;
        }
        const json answer = json::parse(info.out);
        for (const auto& formula : answer.at("formulae")) {
            // Collects the name in the record and not the one asked for, so `postgresql` arrives
            // here as `postgresql@15`.
            found.push_back(formula.at("name"));
            EXPECT_EQ(formula.at("tap"), "homebrew/core") << formula.at("name");
            EXPECT_TRUE(formula.at("versions").at("stable").is_string()) << formula.at("name");
            EXPECT_EQ(formula.at("versioned_formulae"), json::array()) << "one version each here";
        }
    }
    std::vector<std::string> wanted{"nginx"};
    // Apache is optional on such a machine. Its place is second because the found names follow the
    // order of the queries.
    if (::access("/usr/sbin/apache2", X_OK) == 0) {
        wanted.push_back("httpd");
    }
    wanted.insert(wanted.end(), {"php", "postgresql@15", "mariadb", "composer"});
    EXPECT_EQ(found, wanted) << answers;

    const auto postgresql = homebrew.brew({"info", "--json=v2", "--formula", "postgresql"});
    ASSERT_EQ(postgresql.status, 0) << postgresql.err;
    // Checks the default table's service as well: the server is reached through the keg's `opt`
    // link, and its data folder lies under the temporary prefix, away from the machine's own
    // databases.
    EXPECT_EQ(json::parse(postgresql.out).at("formulae").at(0).at("service").at("run"),
              json::array({homebrew.prefix() + "/opt/postgresql@15/bin/postgres", "-D",
                           homebrew.prefix() + "/var/postgresql@15"}));
}

} // namespace
} // namespace fenmarl::testing

// The package install against a scripted brew: the gate that refuses before brew installs anything, the
// verification of every row from brew's answer and the kegs on disk, and the failure list. The scripted
// brew's "install --formula" copies <prefix>/staged into the prefix, so kegs appear only when it runs.

#include "FenmarlCore/Stack/PackageInstall.hpp"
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
using testing::writeExecutable;

constexpr const char* installingBrew = R"sh(#!/bin/sh
here=$(cd "$(dirname "$0")/.." && pwd)
if [ "$1" = install ] && [ "$2" = --formula ] && [ -d "$here/staged" ]; then cp -R "$here/staged/." "$here/"; fi
exec "$here/bin/brew-scripted" "$@"
)sh";

class PackageInstallTests : public ::testing::Test {
protected:
    ScriptedHomebrew scripted;
    std::mutex mutex;
    std::vector<std::string> lines;

    void SetUp() override {
        if (::geteuid() == 0) {
            GTEST_SKIP() << "An install refuses root; run as an unprivileged user.";
        }
        fs::rename(scripted.prefix() + "/bin/brew", scripted.prefix() + "/bin/brew-scripted");
        writeExecutable(scripted.prefix() + "/bin/brew", installingBrew);
        writeInstallHelp();
        scripted.serveCatalog(
            {"nginx", "httpd", "php", "php@8.3", "composer", "mysql", "mariadb", "percona-server", "postgresql"});
        buildTools("#!/bin/sh\necho /Library/Developer/CommandLineTools\n");
    }

    void writeInstallHelp() const {
        scripted.write("help/install.txt", "Usage: brew install [options] formula\n  --formula  Treat all named "
                                           "arguments as formulae.\n  -n, --dry-run\n");
    }

    void buildTools(const std::string& script) const { writeExecutable(scripted.paths().xcodeSelect, script); }

    Stack stack() const { return Stack(scripted.provider(), StateStore(scripted.paths().root + "/state")); }

    LineSink sink() {
        return [this](const std::string& line) {
            const std::lock_guard lock(mutex);
            lines.push_back(line);
        };
    }

    // A keg that appears when brew installs: its receipt and executables printing `out` and `err`.
    void stageKeg(const std::string& formula, const std::string& version, const std::string& program,
                  const std::string& body) const {
        const std::string keg = scripted.prefix() + "/staged/Cellar/" + formula + "/" + version;
        scripted.write("staged/Cellar/" + formula + "/" + version + "/INSTALL_RECEIPT.json", "{}");
        writeExecutable(keg + "/" + program, "#!/bin/sh\n" + body + "\n");
    }

    bool brewInstalled() const {
        for (const std::string& call : scripted.calls()) {
            if (call.starts_with("install --formula")) {
                return true;
            }
        }
        return false;
    }
};

TEST_F(PackageInstallTests, TheGateRefusesBeforeBrewInstallsAnything) {
    const CatalogEntry nginx{Component::nginx, "nginx", "1.27.4"};
    const CatalogEntry composer{Component::composer, "composer", "2.8.6"};
    const std::string prefix = scripted.prefix();
    const std::string changed = "The existing Nginx configuration changed. Preview the setup again.";
    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::vector<CatalogEntry> entries;
        std::optional<std::string> reviewedPrefix;
        std::optional<int> port;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"another prefix",
         [] {},
         {composer},
         "/opt/homebrew",
         std::nullopt,
         "The Homebrew prefix changed. Preview the setup again."},
        {"stale version",
         [] {},
         {CatalogEntry{Component::composer, "composer", "2.8.5"}},
         prefix,
         std::nullopt,
         "composer changed in the catalog. Refresh discovery and preview the setup again."},
        {"no --formula in the help",
         [&] { scripted.write("help/install.txt", "Usage: brew install --dry-run\n"); },
         {composer},
         prefix,
         std::nullopt,
         "The local Homebrew install interface could not be verified."},
        {"no build tools",
         [&] { buildTools("#!/bin/sh\nexit 2\n"); },
         {composer},
         prefix,
         std::nullopt,
         "Install Apple’s Command Line Tools with xcode-select --install, then refresh discovery."},
        {"configuration appeared",
         [&] { scripted.write("etc/nginx/nginx.conf", "events {}\n"); },
         {nginx},
         prefix,
         18080,
         changed},
        {"configuration vanished", [] {}, {nginx}, prefix, std::nullopt, changed},
        {"port out of range", [] {}, {nginx}, std::nullopt, 0, "Enter an HTTP port from 1 to 65535."},
    };
    for (const Case& item : cases) {
        writeInstallHelp();
        buildTools("#!/bin/sh\necho /Library/Developer/CommandLineTools\n");
        fs::remove_all(prefix + "/etc");
        item.arrange();
        EXPECT_EQ(messageOf([&] { stack().installPackages(item.entries, item.reviewedPrefix, item.port, sink()); }),
                  item.message)
            << item.name;
        EXPECT_FALSE(brewInstalled()) << item.name;
        fs::remove(prefix + "/calls.log");
    }
}

TEST_F(PackageInstallTests, BuildToolsThatHangAreCutAtTheirLimit) {
    // The tools never end by themselves: an install that did not cut them at their limit would never return.
    buildTools("#!/bin/sh\nexec sleep infinity\n");
    EXPECT_EQ(messageOf([&] {
                  stack().install(CatalogEntry{Component::composer, "composer", "2.8.6"}, nullptr);
              }),
              "Install Apple’s Command Line Tools with xcode-select --install, then refresh discovery.");
    EXPECT_FALSE(brewInstalled());
}

TEST_F(PackageInstallTests, EveryRowIsVerifiedAndEachFailureIsOneLineAfterTheInstallFailure) {
    const std::string prefix = scripted.prefix();
    scripted.write("etc/nginx/nginx.conf", "events {}\n"); // an existing configuration stays as it is
    stageKeg("nginx", "1.27.4", "bin/nginx", "echo 'nginx version: nginx/1.27.4' >&2");
    stageKeg("php", "8.4.5_1", "bin/php", "printf 'PHP 8.4.5 (cli)\\nCopyright (c) The PHP Group\\n'");
    stageKeg("composer", "2.8.5", "bin/composer", "echo 'Composer version 2.8.5'");
    stageKeg("httpd", "2.4.63", "bin/httpd", "echo 'Server version: Apache/2.4.63'");
    const std::string names = "homebrew/core/nginx homebrew/core/php homebrew/core/composer homebrew/core/httpd";
    scripted.answer("install --formula " + names, "==> Installing nginx\n", 1, "Error: an unexpected problem\n");
    auto formula = [&](const std::string& name, const std::string& version, const std::string& tap) {
        return R"({"name": ")" + name + R"(", "tap": ")" + tap + R"(", "versions": {"stable": ")" + version +
               R"("}, "installed": [{"version": ")" + version + R"("}]})";
    };
    scripted.answer("info --json=v2 --formula " + names,
                    R"({"formulae": [)" + formula("nginx", "1.27.4", "homebrew/core") + "," +
                        formula("php", "8.4.5_1", "homebrew/core") + "," +
                        formula("composer", "2.8.5", "homebrew/core") + "," +
                        formula("httpd", "2.4.63", "someone/tools") + R"(], "casks": []})");

    const std::vector<CatalogEntry> entries = {
        {Component::nginx, "nginx", "1.27.4"},
        {Component::php, "php", "8.4.5"},
        {Component::composer, "composer", "2.8.6"},
        {Component::apache, "httpd", "2.4.63"},
    };
    EXPECT_EQ(messageOf([&] { stack().installPackages(entries, std::nullopt, std::nullopt, sink()); }),
              "Install selected Homebrew packages exited with status 1. Error: an unexpected problem\n\n"
              "composer · Installed 2.8.5. The reviewed version was 2.8.6.\n"
              "httpd · The installed executable could not be verified.");
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Install homebrew/core/nginx into " + prefix + ". Planned version 1.27.4.",
                         "Install homebrew/core/php into " + prefix + ". Planned version 8.4.5.",
                         "Install homebrew/core/composer into " + prefix + ". Planned version 2.8.6.",
                         "Install homebrew/core/httpd into " + prefix + ". Planned version 2.4.63.",
                         "==> Installing nginx",
                         "Error: an unexpected problem",
                         "Verified " + prefix + "/Cellar/nginx/1.27.4/bin/nginx · nginx version: nginx/1.27.4",
                         "Nginx’s existing configuration is available in Services → Config.",
                         "Verified " + prefix + "/Cellar/php/8.4.5_1/bin/php · PHP 8.4.5 (cli)",
                     }));
    EXPECT_EQ(testing::readFile(prefix + "/etc/nginx/nginx.conf"), "events {}\n");
    const std::vector<std::string> calls = scripted.calls();
    EXPECT_EQ(calls.back(), "info --json=v2 --formula " + names);
}

TEST_F(PackageInstallTests, ABrewThatPrintsInvalidJSONLeavesEveryRowNamedAsUnverified) {
    stageKeg("composer", "2.8.6", "bin/composer", "echo 'Composer version 2.8.6'");
    scripted.answer("install --formula homebrew/core/composer", "==> Installing composer\n");
    scripted.answer("info --json=v2 --formula homebrew/core/composer", "{\"formulae\": [{\"name\": 1}]}\n");
    EXPECT_EQ(messageOf([&] {
                  stack().install(CatalogEntry{Component::composer, "composer", "2.8.6"}, sink());
              }),
              "Homebrew returned unexpected JSON for info --json=v2.\n"
              "composer · The installed executable could not be verified.");
    EXPECT_TRUE(fs::exists(scripted.prefix() + "/Cellar/composer/2.8.6/INSTALL_RECEIPT.json"));
}

TEST_F(PackageInstallTests, AVersionProbeThatHangsFailsItsRowWithinItsLimit) {
    // The probe never ends by itself: an install that did not cut it at its limit would never return.
    stageKeg("php", "8.4.5", "bin/php", "exec sleep infinity");
    scripted.answer("install --formula homebrew/core/php", "");
    scripted.answer("info --json=v2 --formula homebrew/core/php",
                    R"({"formulae": [{"name": "php", "tap": "homebrew/core", "versions": {"stable": "8.4.5"}, )"
                    R"("installed": [{"version": "8.4.5"}]}]})");
    EXPECT_EQ(messageOf([&] {
                  stack().install(CatalogEntry{Component::php, "php", "8.4.5"}, sink());
              }),
              "php · Execute installed PHP binary timed out.");
}

TEST_F(PackageInstallTests, VersionLinesOfTheProbe) {
    struct Case {
        Component component;
        std::string program;
        std::string body;
        std::string line;
    };
    const std::vector<Case> cases = {
        {Component::nginx, "bin/nginx", "[ \"$1\" = -v ] && echo 'nginx version: nginx/1.27.4' >&2",
         "nginx version: nginx/1.27.4"},
        {Component::apache, "bin/httpd", "[ \"$1\" = -v ] && printf 'Server version: Apache/2.4.63\\nBuilt: now\\n'",
         "Server version: Apache/2.4.63"},
        {Component::postgresql, "bin/postgres", "[ \"$1\" = --version ] && printf 'postgres (PostgreSQL) 15.13'",
         "postgres (PostgreSQL) 15.13"},
        {Component::mysql, "bin/mysqld", "true", ""},
        {Component::php, "bin/php", "printf 'PHP 8.4 password=hunter2\\n'", "PHP 8.4 password=[redacted]"},
    };
    for (const Case& item : cases) {
        Installation installation;
        installation.component = item.component;
        installation.executable =
            writeExecutable(scripted.prefix() + "/probe/" + item.program, "#!/bin/sh\n" + item.body + "\n");
        EXPECT_EQ(PackageInstall::versionOutput(scripted.runner(), installation), item.line) << item.program;
    }

    // Composer runs through its Homebrew's PHP; without one the runner's sentence is the reason.
    Installation composer;
    composer.component = Component::composer;
    composer.executable = writeExecutable(scripted.prefix() + "/probe/bin/composer", "#!/bin/sh\nexit 9\n");
    composer.brew = scripted.brew();
    EXPECT_EQ(messageOf([&] { PackageInstall::versionOutput(scripted.runner(), composer); }),
              "Executable is unavailable at " + scripted.prefix() + "/opt/php/bin/php.");
    writeExecutable(scripted.prefix() + "/opt/php/bin/php", "#!/bin/sh\necho \"Composer through $1 $2\"\n");
    EXPECT_EQ(PackageInstall::versionOutput(scripted.runner(), composer),
              "Composer through " + scripted.prefix() + "/probe/bin/composer --version");

    composer.executable.reset();
    EXPECT_EQ(messageOf([&] { PackageInstall::versionOutput(scripted.runner(), composer); }),
              "The installed executable is unavailable.");
}

} // namespace
} // namespace fenmarl

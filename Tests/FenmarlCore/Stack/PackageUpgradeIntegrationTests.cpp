// The targeted upgrade through the brew stand-in and the launchd stand-in: real kegs of Debian's nginx
// and PHP-FPM, a formula table that then offers a newer version, Homebrew's upgrade moving the keg, and
// the services as they were before: a stopped one left stopped, a running one restarted and ready,
// with nginx serving a PHP page through PHP-FPM before and after. The upgrade refuses root.

#include "FenmarlCore/Stack/PackageUpgrade.hpp"
#include "FenmarlCore/Stack/Stack.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/Eventually.hpp"
#include "Support/HomebrewFixture.hpp"
#include "Support/LaunchdFixture.hpp"
#include "Support/ScriptedHomebrew.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/ServerProcess.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <arpa/inet.h>
#include <filesystem>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::HomebrewFixture;
using testing::LaunchdFixture;
using testing::messageOf;
using testing::acceptsTCP;
using testing::readFile;
using testing::writeExecutable;
using testing::writeFile;

// Runs upgrades end to end against fixture-built Homebrew and launchd environments. A test
// installs kegs, may start services, rewrites the formula table to offer another version, and then
// passes an update and an installation taken from a discovery to the stack's upgrade. Progress
// lines collect in a shared, mutex-guarded list that the assertions search for messages and backup
// names. The awaited condition links the tests to the stack's pause hook, so it has to be set
// before the action that waits on it. Services started through the fixture are recorded and
// stopped at teardown.
class PackageUpgradeIntegrationTests : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, so the checks run in order and the first one that fails
        // skips the test body. Nothing has been started by then, which leaves TearDown with an
        // empty list.
        if (::getuid() == 0) {
            GTEST_SKIP() << "The upgrade and brew services run refuse root; run as an unprivileged user.";
        }
        for (const char* program : {"/usr/sbin/nginx", "/usr/sbin/php-fpm8.2", "/usr/bin/php8.2", "/usr/bin/curl"}) {
            if (::access(program, X_OK) != 0) {
                GTEST_SKIP() << "Debian's " << program << " is not installed on this machine.";
            }
        }
        if (!fs::exists(launchd.paths().lsof)) {
            GTEST_SKIP() << "lsof is not installed on this machine.";
        }
        writeExecutable(launchd.paths().xcodeSelect, "#!/bin/sh\necho /Library/Developer/CommandLineTools\n");
        // In place of sleeping between the reads of a settle wait: until the awaited server answers.
        stack.pause = [this](std::chrono::milliseconds) {
            // A test that sets no condition gets a pause that returns at once. With a condition
            // set, one pause lasts until the server answers or the wait gives up, so the outcome
            // is judged by the service state asserted later.
            if (awaited) {
                eventually(awaited, 20);
            }
        };
    }
    void TearDown() override {
        for (const std::string& formula : started) {
            homebrew.brew({"services", "stop", formula});
        }
    }

    // The formula table offers `version` of `formula` from now on.
    void offer(const std::string& formula, const std::string& version) const {
        // The whole table is parsed, edited and written back, so the other formulae keep their
        // versions. Call this after installing: the installed keg then stays at the old version
        // while the table moves ahead. A name missing from the table changes nothing, and updateOf
        // then has no such update to find.
        nlohmann::json table = nlohmann::json::parse(readFile(homebrew.formulaTablePath()));
        for (auto& entry : table["formulae"]) {
            if (entry["name"] == formula) {
                entry["versions"]["stable"] = version;
            }
        }
        homebrew.writeFormulaTable(table.dump());
    }

    // Takes a fresh snapshot on each call. Snapshots already held don't follow later changes,
    // which the refusal test relies on.
    Snapshot discovered() const { return stack.discover(true, nullptr); }
    Installation installed(const Snapshot& snapshot, const std::string& formula) const {
        const auto found = std::find_if(snapshot.installed.begin(), snapshot.installed.end(),
                                        [&](const Installation& each) { return each.formula == formula; });
        if (found == snapshot.installed.end()) {
            // Throwing ends the test with the formula's name instead of dereferencing the end
            // iterator.
            throw std::runtime_error("discovery did not find " + formula);
        }
        return *found;
    }
    Update updateOf(const Snapshot& snapshot, const std::string& formula) const {
        // Updates carry an installation ID rather than a formula name, so the lookup rebuilds it
        // as the prefix, a colon and the formula, for example the prefix followed by ":nginx".
        const std::string id = homebrew.prefix() + ":" + formula;
        const auto found = std::find_if(snapshot.updates.begin(), snapshot.updates.end(),
                                        [&](const Update& each) { return each.installationID == id; });
        if (found == snapshot.updates.end()) {
            throw std::runtime_error("discovery offered no update of " + formula);
        }
        return *found;
    }

    Installation upgrade(const std::string& formula) {
        // The update and the installation come from the same snapshot, so they agree about the
        // installed version. Clearing the list first means sent and savedNames see only the latest
        // upgrade.
        const Snapshot snapshot = discovered();
        lines.clear();
        return stack.upgrade(updateOf(snapshot, formula), installed(snapshot, formula),
                             [this](const std::string& line) {
                                 const std::lock_guard lock(mutex);
                                 lines.push_back(line);
                             });
    }
    // Matches a complete line, not a part of one, so expected messages must be given in full.
    bool sent(const std::string& line) {
        const std::lock_guard lock(mutex);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    std::vector<std::string> savedNames() {
        const std::lock_guard lock(mutex);
        std::vector<std::string> names;
        const std::string saved = "Saved configuration backup at " + launchd.base() + "/state/Backups/";
        for (const std::string& line : lines) {
            if (line.starts_with(saved)) {
                // After the prefix, 37 characters are skipped before the file name and one is
                // dropped after it. A remainder of 48 characters therefore yields 48 - 38 = 10,
                // the length of "nginx.conf". The remainder must have at least 38 characters, or
                // the unsigned subtraction wraps around.
                names.push_back(line.substr(saved.size() + 37, line.size() - saved.size() - 38));
            }
        }
        return names;
    }

    // Starts a keg's service through the facade and waits until it is ready.
    Installation start(const std::string& formula, std::function<bool()> until) {
        awaited = std::move(until);
        // Recorded before the action runs, so a start that fails or throws is still followed by a
        // stop in TearDown.
        started.push_back(formula);
        return stack.serviceAction(ServiceAction::start, installed(discovered(), formula), false, nullptr);
    }

    // The page nginx serves through PHP-FPM, or curl's failure.
    std::string page() const {
        const testing::ProgramOutput out = testing::runProgram(
            "/usr/bin/curl", {"-s", "-m", "5", "http://127.0.0.1:" + std::to_string(nginxPort) + "/"});
        // Without a fail option, curl exits with 0 even for an HTTP error page. That is why
        // serving compares the whole body instead of relying on the exit status.
        return out.status == 0 ? out.out : "curl exited with " + std::to_string(out.status);
    }
    bool serving() const { return page() == "served by PHP 8.2\n"; }

    // nginx on a free loopback port, handing PHP to PHP-FPM on another one.
    void serveThroughFPM() {
        homebrew.install({"nginx", "php"});
        nginxPort = LaunchdFixture::freePort();
        fpmPort = LaunchdFixture::freePort();
        // A third free port goes to the main configuration, separate from the one site.conf
        // listens on.
        homebrew.listenNginxOnLoopback(LaunchdFixture::freePort());
        const std::string site = launchd.base() + "/site";
        fs::create_directories(site);
        writeFile(site + "/index.php",
                  "<?php echo 'served by PHP ', PHP_MAJOR_VERSION, '.', PHP_MINOR_VERSION, \"\\n\";\n");
        writeFile(homebrew.prefix() + "/etc/nginx/servers/site.conf",
                  "server {\n    listen 127.0.0.1:" + std::to_string(nginxPort) + ";\n    root " + site +
                      ";\n    index index.php;\n    location ~ \\.php$ {\n        include fastcgi_params;\n"
                      "        fastcgi_param SCRIPT_FILENAME $document_root$fastcgi_script_name;\n"
                      "        fastcgi_pass 127.0.0.1:" +
                      std::to_string(fpmPort) + ";\n    }\n}\n");
        homebrew.listenFpmOnLoopback(fpmPort);
    }

    // Declaration order matters: homebrew and stack are initialised from launchd, so it must be
    // constructed first and is destroyed last.
    LaunchdFixture launchd;
    // The stand-in's whole table, whose versions updates within a series can follow.
    HomebrewFixture homebrew{launchd.root(), testing::readFile(testing::wholeFormulaTablePath()), launchd.home()};
    Stack stack{HomebrewProvider(launchd.runner(), std::nullopt), StateStore(launchd.base() + "/state")};
    std::function<bool()> awaited;
    std::vector<std::string> started;
    std::mutex mutex;
    std::vector<std::string> lines;
    int nginxPort = 0;
    int fpmPort = 0;
};

TEST_F(PackageUpgradeIntegrationTests, RunningNginxAndPHPFPMAreRestartedOnTheirNewKegsAndServeAsBefore) {
    serveThroughFPM();
    // PHP-FPM starts first because nginx's condition fetches a page that already needs it. Its own
    // condition can only be an open port, as nothing serves pages yet.
    const Installation fpm = start("php", [&] { return acceptsTCP("127.0.0.1", fpmPort); });
    ASSERT_EQ(fpm.service->state, ServiceState::ready) << fpm.service->detail << launchd.log();
    const Installation web = start("nginx", [&] { return serving(); });
    ASSERT_EQ(web.service->state, ServiceState::ready) << web.service->detail << launchd.log();
    ASSERT_EQ(page(), "served by PHP 8.2\n");
    const std::string phpBefore = installed(discovered(), "php").version;
    const std::string nginxBefore = installed(discovered(), "nginx").version;
    ASSERT_EQ(phpBefore, "8.4.8") << "the whole formula table";

    // A PHP update within its series: the pool file among the backups, FPM restarted on the new keg.
    offer("php", "8.4.9");
    // From here on the condition is the full page, which needs nginx and the restarted PHP-FPM
    // together. It stays set for the nginx upgrade below.
    awaited = [&] { return serving(); };
    const Installation php = upgrade("php");
    EXPECT_EQ(php.version, "8.4.9");
    ASSERT_TRUE(php.service);
    EXPECT_EQ(php.service->state, ServiceState::ready) << php.service->detail << launchd.log();
    // A different process ID shows that the service was really restarted, since a ready state
    // alone would also fit the old process.
    EXPECT_NE(php.service->pid, fpm.service->pid);
    // Both sides are resolved through their symbolic links, so this compares the actual keg
    // directories.
    EXPECT_EQ(fs::canonical(homebrew.prefix() + "/opt/php"), fs::canonical(homebrew.cellar() + "/php/" + php.version));
    const std::vector<std::string> phpSaved = savedNames();
    EXPECT_NE(std::find(phpSaved.begin(), phpSaved.end(), "www.conf"), phpSaved.end());
    EXPECT_NE(std::find(phpSaved.begin(), phpSaved.end(), "php-fpm.conf"), phpSaved.end());
    EXPECT_TRUE(sent("Before " + phpBefore + ". Requested " + php.version + ". Homebrew may change dependencies."));
    EXPECT_EQ(page(), "served by PHP 8.2\n");

    // An Nginx update into a new minor series passes; the server block is backed up with the main file.
    offer("nginx", "1.29.0");
    const Installation nginx = upgrade("nginx");
    EXPECT_EQ(nginx.version, "1.29.0");
    ASSERT_TRUE(nginx.service);
    EXPECT_EQ(nginx.service->state, ServiceState::ready) << nginx.service->detail << launchd.log();
    EXPECT_NE(nginx.service->pid, web.service->pid);
    // An exact comparison, so order and count matter too. PHP's backups don't appear because the
    // list was cleared when this upgrade began.
    EXPECT_EQ(savedNames(), (std::vector<std::string>{"nginx.conf", "site.conf"}));
    EXPECT_TRUE(sent("Before " + nginxBefore + ". Requested 1.29.0. Homebrew may change dependencies."));
    EXPECT_EQ(page(), "served by PHP 8.2\n");
    // The stopped service in the next test does get such a state line, while a restarted one must
    // not.
    EXPECT_FALSE(sent("Service state after update: Ready."));
}

TEST_F(PackageUpgradeIntegrationTests, AStoppedServiceStaysStoppedAfterItsUpgrade) {
    homebrew.install({"nginx"});
    const int port = LaunchdFixture::freePort();
    homebrew.listenNginxOnLoopback(port);
    offer("nginx", "1.28.1");
    // No condition is set in this test, so pauses return immediately.
    const Installation nginx = upgrade("nginx");
    EXPECT_EQ(nginx.version, "1.28.1");
    ASSERT_TRUE(nginx.service);
    EXPECT_EQ(nginx.service->state, ServiceState::stopped);
    EXPECT_TRUE(sent("Service state after update: Stopped."));
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.starts_with("After 1.28.1. nginx version:"); }));
    EXPECT_EQ(installed(discovered(), "nginx").service->state, ServiceState::stopped) << "nothing started it";
    // Checks the port itself, independently of the state that discovery reports.
    EXPECT_FALSE(acceptsTCP("127.0.0.1", port));
}

TEST_F(PackageUpgradeIntegrationTests, APinnedFormulaAndAnUpdateOutsideItsSeriesAreRefused) {
    homebrew.install({"nginx", "php"});
    offer("nginx", "1.28.1");
    offer("php", "8.5.0");
    // Taken before the pin is made, so the update and installation drawn from it keep describing
    // an unpinned nginx.
    const Snapshot snapshot = discovered();
    const Installation nginx = installed(snapshot, "nginx");
    const Update reviewed = updateOf(snapshot, "nginx");
    ASSERT_FALSE(reviewed.pinned);

    // Pinned since the review: Homebrew's report no longer matches it.
    fs::create_directories(homebrew.prefix() + "/var/homebrew/pinned");
    // The relative target is resolved from the pinned directory: three steps up lead through
    // homebrew and var to the prefix, and from there into the Cellar.
    fs::create_symlink("../../../Cellar/nginx/" + nginx.version, homebrew.prefix() + "/var/homebrew/pinned/nginx");
    EXPECT_EQ(messageOf([&] { stack.upgrade(reviewed, nginx, nullptr); }),
              "The installed or available version changed. Reopen the update review.");
    // Reviewed as pinned: refused outright.
    const Update pinned = updateOf(discovered(), "nginx");
    EXPECT_TRUE(pinned.pinned);
    EXPECT_EQ(messageOf([&] { stack.upgrade(pinned, nginx, nullptr); }),
              "Targeted upgrades are available for unpinned native Homebrew Nginx and PHP.");

    // Moving from 8.4 to 8.5 changes the minor series and is refused, while 8.4.8 to 8.4.9 passes
    // in the first test. PHP isn't pinned, so the series is the only obstacle here.
    EXPECT_EQ(
        messageOf([&] { stack.upgrade(updateOf(snapshot, "php"), installed(snapshot, "php"), nullptr); }),
        "This PHP update crosses a major/minor series. Install a versioned formula and switch projects explicitly.");

    // Nothing moved and nothing was copied.
    const Snapshot after = discovered();
    EXPECT_EQ(installed(after, "nginx").version, nginx.version);
    EXPECT_EQ(installed(after, "php").version, installed(snapshot, "php").version);
    // Passes when the backup directory is absent or exists but is empty.
    EXPECT_FALSE(fs::exists(launchd.base() + "/state/Backups") && !fs::is_empty(launchd.base() + "/state/Backups"));
}

} // namespace
} // namespace fenmarl

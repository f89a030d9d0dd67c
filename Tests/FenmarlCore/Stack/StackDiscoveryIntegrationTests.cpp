// The discovery pass against the brew stand-in (a real nginx keg running Debian's nginx) and the launchd
// stand-in under one temporary platform root, with a small MAMP tree beside it: one snapshot holds the
// running nginx with its service, the catalog and update status of the stand-in, and the other stack.

#include "FenmarlCore/Stack/Stack.hpp"

#include "Support/Eventually.hpp"
#include "Support/HomebrewFixture.hpp"
#include "Support/LaunchdFixture.hpp"
#include "Support/MachineArchitecture.hpp"
#include "Support/NginxServer.hpp"
#include "Support/ScriptedHomebrew.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::HomebrewFixture;
using testing::LaunchdFixture;
using testing::NginxServer;
using State = DiscoveryActivity::State;

// Collects what a discovery reports. The callback it hands out keeps a pointer to the recorder, so
// the recorder must outlive the pass, and the mutex allows reports from several threads.
struct Recorder {
    std::mutex mutex;
    std::vector<DiscoveryActivity> items;

    DiscoveryProgress progress() {
        return [this](const DiscoveryActivity& activity) {
            const std::lock_guard lock(mutex);
            items.push_back(activity);
        };
    }

    bool has(DiscoveryCheck check, const std::string& target, State state) {
        const std::lock_guard lock(mutex);
        // Matches the whole item, so a check reported for another target or in another state does
        // not count.
        return std::find(items.begin(), items.end(), DiscoveryActivity{{check, target}, state}) != items.end();
    }
};

// The pointer leads into the snapshot's own list and is valid only while that snapshot lives
// unchanged; never pass a temporary. A missing id gives null.
const Installation* find(const Snapshot& snapshot, const std::string& id) {
    const auto found = std::find_if(snapshot.installed.begin(), snapshot.installed.end(),
                                    [&](const Installation& installation) { return installation.id() == id; });
    return found == snapshot.installed.end() ? nullptr : &*found;
}

// The kegs of the native Homebrew, laid out by the brew stand-in in the native prefix, read as this
// machine's own architecture: on an x86-64 computer none reads arm64.
TEST(StackDiscoveryIntegration, EveryKegOfTheNativeHomebrewReadsThisMachinesArchitecture) {
    LaunchdFixture launchd;
    if (!NginxServer::installed() || !fs::exists("/usr/sbin/php-fpm8.2")) {
        GTEST_SKIP() << "Debian's nginx or PHP-FPM is not installed";
    }
    const HomebrewFixture homebrew(launchd.root(), std::nullopt, launchd.home());
    homebrew.install({"nginx", "php"});
    const Stack stack(HomebrewProvider(launchd.runner(), std::nullopt), StateStore(launchd.base() + "/state"));
    const Snapshot snapshot = stack.discover(false, nullptr);

    const std::string machine = testing::machineArchitecture();
    std::vector<std::string> kegs;
    for (const Installation& installation : snapshot.installed) {
        if (installation.brew) {
            // An unread architecture becomes "none", which fails the comparison below with a
            // readable text.
            kegs.push_back(installation.formula + " " + installation.architecture.value_or("none"));
        }
    }
    // Sorted because this test is about the architectures and not about the order of discovery.
    std::sort(kegs.begin(), kegs.end());
    EXPECT_EQ(kegs, (std::vector<std::string>{"nginx " + machine, "php " + machine}));
    if (machine == "x86_64") {
        EXPECT_EQ(kegs, (std::vector<std::string>{"nginx x86_64", "php x86_64"}));
    }
}

TEST(StackDiscoveryIntegration, OneSnapshotOfARunningNginxKegItsHomebrewAndAnotherStack) {
    LaunchdFixture launchd;
    if (!NginxServer::installed() || !fs::exists(launchd.paths().curl) || !fs::exists(launchd.paths().lsof)) {
        GTEST_SKIP() << "Debian's nginx, curl or lsof is not installed";
    }
    const HomebrewFixture homebrew(launchd.root(), std::nullopt, launchd.home());
    homebrew.install({"nginx"});
    const int port = LaunchdFixture::freePort();
    // The port has to be in the configuration before launchd starts nginx further down, as the
    // server reads it at startup.
    homebrew.listenNginxOnLoopback(port);

    // The nginx keg as the user's login agent, run by launchd.
    const std::string agents = launchd.home() + "/Library/LaunchAgents";
    fs::create_directories(agents);
    const std::string plist = agents + "/homebrew.mxcl.nginx.plist";
    // The copy in the user's LaunchAgents folder is what makes the startup policy "login"; the
    // bootstrap below then loads the job from that same file.
    fs::copy_file(homebrew.prefix() + "/opt/nginx/homebrew.mxcl.nginx.plist", plist);
    const CommandResult loaded = launchd.launchctl({"bootstrap", launchd.guiDomain(), plist});
    ASSERT_EQ(loaded.code, 0) << loaded.stderr << launchd.log();

    // A MAMP PHP whose program answers its version.
    const PlatformPaths paths = launchd.paths();
    const std::string mampPHP = paths.mamp + "/bin/php/php8.2.0/bin/php";
    // The folder name and the printed line both say 8.2.0, the version expected of this
    // installation.
    testing::writeExecutable(mampPHP, "#!/bin/sh\necho 'PHP 8.2.0 (cli) (built: Jan  1 2024)'\n");

    const Stack stack(HomebrewProvider(launchd.runner(), std::nullopt), StateStore(launchd.base() + "/state"));
    const std::string nginxID = homebrew.prefix() + ":nginx";

    Snapshot snapshot;
    Recorder recorder;
    EXPECT_TRUE(eventually(
        [&] {
            // Every attempt starts with an empty record, so the items checked later belong to the
            // same pass as the snapshot that is kept. Attempts repeat because nginx needs a moment
            // after the bootstrap before it is ready.
            recorder.items.clear();
            snapshot = stack.discover(true, recorder.progress());
            const Installation* nginx = find(snapshot, nginxID);
            return nginx && nginx->service && nginx->service->state == ServiceState::ready;
        },
        30))
        << launchd.log();

    // The native Homebrew is described as arm64 on any machine, unlike the architecture of its
    // kegs in the test above.
    const Brew native{homebrew.brewPath(), homebrew.prefix(), "arm64"};
    EXPECT_EQ(snapshot.brews, std::vector<Brew>{native});
    EXPECT_EQ(snapshot.issues, std::vector<std::string>{});
    EXPECT_TRUE(snapshot.updatesKnown);
    EXPECT_TRUE(std::any_of(snapshot.catalog.begin(), snapshot.catalog.end(),
                            [](const CatalogEntry& entry) { return entry.formula == "nginx"; }));
    ASSERT_TRUE(snapshot.checkedAt);

    const Installation* nginx = find(snapshot, nginxID);
    ASSERT_NE(nginx, nullptr);
    EXPECT_EQ(nginx->service->label, "homebrew.mxcl.nginx");
    EXPECT_EQ(nginx->service->policy, StartupPolicy::login);
    EXPECT_TRUE(nginx->service->canControl);
    EXPECT_EQ(nginx->endpoint, "127.0.0.1:" + std::to_string(port));
    // Comparing addresses works because the lookup returns a pointer into this very list.
    EXPECT_EQ(&snapshot.installed.front(), nginx) << "Homebrew's tools come before the other stacks'";

    // A tool outside Homebrew is identified by the path of its program, a colon and the component,
    // where a keg uses the prefix and the formula.
    const Installation* mamp = find(snapshot, mampPHP + ":php");
    ASSERT_NE(mamp, nullptr);
    EXPECT_EQ(mamp->providerName, "MAMP");
    EXPECT_EQ(mamp->version, "8.2.0");
    EXPECT_FALSE(mamp->brew);

    // The pass's own items, each checking item followed by its checked item; the inspection and the
    // inventory of other stacks report through the same callback.
    for (const auto& [check, target] : std::vector<std::pair<DiscoveryCheck, std::string>>{
             {DiscoveryCheck::homebrew, homebrew.brewPath()},
             {DiscoveryCheck::packages, homebrew.brewPath()},
             {DiscoveryCheck::packages, homebrew.cellar()},
             {DiscoveryCheck::services, homebrew.brewPath()},
             {DiscoveryCheck::catalog, homebrew.prefix()},
             {DiscoveryCheck::updates, homebrew.prefix()},
             {DiscoveryCheck::externalTools, mampPHP},
         }) {
        EXPECT_TRUE(recorder.has(check, target, State::checking)) << rawValue(check) << " " << target;
        EXPECT_TRUE(recorder.has(check, target, State::checked)) << rawValue(check) << " " << target;
    }
    // Checks all reported items, including those the table above does not name. The search starts
    // at the checking item itself, so a finished item from earlier in the pass cannot stand in for
    // its end.
    for (std::size_t index = 0; index < recorder.items.size(); ++index) {
        if (recorder.items[index].state == State::checking) {
            EXPECT_NE(std::find(recorder.items.begin() + static_cast<std::ptrdiff_t>(index), recorder.items.end(),
                                DiscoveryActivity{recorder.items[index].id, State::checked}),
                      recorder.items.end())
                << rawValue(recorder.items[index].check()) << " " << recorder.items[index].target();
        }
    }

    // The quick refresh of service status: the same tools and service, no catalog, no update check.
    Recorder quick;
    // A separate recorder keeps the first pass's items out, which would otherwise hide whether
    // this pass asked for the catalog or updates.
    const Snapshot refreshed = stack.discover(false, quick.progress());
    ASSERT_NE(find(refreshed, nginxID), nullptr);
    EXPECT_EQ(find(refreshed, nginxID)->service->state, ServiceState::ready);
    EXPECT_TRUE(refreshed.catalog.empty());
    EXPECT_TRUE(refreshed.updates.empty());
    // An empty update list alone could mean that everything is current; this flag tells that
    // nobody asked.
    EXPECT_FALSE(refreshed.updatesKnown);
    // No check was even begun, so the quick refresh saves the work and does not just drop the
    // result.
    EXPECT_FALSE(quick.has(DiscoveryCheck::catalog, homebrew.prefix(), State::checking));
    EXPECT_FALSE(quick.has(DiscoveryCheck::updates, homebrew.prefix(), State::checking));

    // Unloads the job last, because the quick refresh above still expects a running nginx.
    const CommandResult bootout = launchd.launchctl({"bootout", launchd.guiDomain() + "/homebrew.mxcl.nginx"});
    EXPECT_EQ(bootout.code, 0) << bootout.stderr;
}

} // namespace
} // namespace fenmarl

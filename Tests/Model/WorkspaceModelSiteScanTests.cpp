// The model's refreshes over the core's real discovery and site scans (a scripted Homebrew that has
// nothing installed, two registered sites in a temporary folder): what each refresh reads of the sites.

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>

#include <gtest/gtest.h>

#include "FenmarlCore/Command/OwnedDescriptor.hpp"
#include "FenmarlCore/RuntimeEnvironments.hpp"
#include "FenmarlCore/SiteStarterDetection.hpp"
#include "FenmarlCore/Stack/Stack.hpp"
#include "Model/ModelFixture.hpp"
#include "Support/ScriptedHomebrew.hpp"
#include "Support/ScriptedLaunchctl.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;
using State = DiscoveryActivity::State;

// Every progress report of a refresh, from whichever thread sends it.
class Reports {
public:
    // The returned callback holds `this` and its own copy of `progress`, so this object has to
    // outlive every scan that was given one.
    DiscoveryProgress wrap(const DiscoveryProgress& progress) {
        return [this, progress](const DiscoveryActivity& activity) {
            {
                // The inner block releases the lock before the report is passed on. The mutex is
                // not recursive, so a receiver that called items() while it was held would block
                // on itself.
                std::lock_guard lock(mutex_);
                items_.push_back(activity);
            }
            if (progress) {
                progress(activity);
            }
        };
    }
    // Hands out a copy made under the lock, so a caller can walk the reports while another thread
    // still adds some.
    std::vector<DiscoveryActivity> items() const {
        std::lock_guard lock(mutex_);
        return items_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<DiscoveryActivity> items_;
};

// The launch test counts scans per site, so the stack's reports about its other checks have to be
// left out.
bool siteScan(const DiscoveryActivity& item) {
    return item.check() == DiscoveryCheck::sites || item.check() == DiscoveryCheck::environments;
}

// Opens and reads of the files inside one folder, as the kernel reports them.
class FolderReads {
public:
    // Events queue up from the moment the watch is added, so an instance has to be made after any
    // read that should not count. IN_NONBLOCK lets taken() stop at an empty queue instead of
    // waiting there for the next event.
    explicit FolderReads(const std::string& folder) : descriptor_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        EXPECT_TRUE(descriptor_.valid());
        // A watch covers the folder itself and its direct entries, not deeper levels. Listing the
        // folder therefore counts too, since that opens it.
        EXPECT_GE(::inotify_add_watch(descriptor_.get(), folder.c_str(), IN_OPEN | IN_ACCESS), 0);
    }
    // The events since the last call.
    int taken() {
        int events = 0;
        // The kernel writes whole records into this buffer and the loop reads them in place, which
        // needs the alignment of inotify_event.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t count = ::read(descriptor_.get(), buffer, sizeof buffer);
            // On an empty queue the non-blocking read fails rather than waits, and that ends the
            // count.
            if (count <= 0) {
                return events;
            }
            for (ssize_t at = 0; at < count;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                ++events;
                // Records vary in length: a fixed header, then `len` bytes of padded name. An
                // event for pyvenv.cfg has a 16-byte header and 16 bytes of name, so the step is
                // 32; one for the folder itself has no name and the step is 16.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    OwnedDescriptor descriptor_;
};

class WorkspaceModelSiteScanTests : public ModelFixture {
protected:
    WorkspaceModelSiteScanTests() {
        homebrew.write("installed.json", R"({"formulae":[],"casks":[]})");
        homebrew.write("services.json", "[]");
        homebrew.write("outdated.json", R"({"formulae":[],"casks":[]})");
        // The shop gets the files of a Laravel site and of one Python virtual environment, the
        // blog a bare index.php. The files are empty, so what the scans find rests on names and
        // places, not on contents.
        for (const char* marker :
             {"shop/artisan", "shop/bootstrap/app.php", "shop/.venv/pyvenv.cfg", "blog/index.php"}) {
            fs::create_directories(fs::path(sites + "/" + marker).parent_path());
            std::ofstream(sites + "/" + marker) << "";
        }
        // Both sites are registered before a test body runs, and so before it makes its model.
        store.prepare();
        store.save(Preferences{.projects = {shop, blog}});
    }

    // The fake facade answers from the real stack and scans, every report recorded. With `scansAfterStack`
    // the site scans start only once the stack's pass has returned.
    void answerFromTheCore(bool scansAfterStack) {
        // A promise gives out its future once, so a test can call this method once. The shared
        // future is copied into both scan answers, which may wait on it at the same time.
        std::shared_future<void> stackDone = stackReturned.get_future().share();
        facade->discoverCalls.answer([this](const bool& extended, const DiscoveryProgress& progress) {
            Snapshot snapshot = stack.discover(extended, reports.wrap(progress));
            // The promise is fulfilled after discover() has returned, so waiting scans start
            // behind the stack's own reports. A second set_value() would throw, hence the once
            // flag for later passes.
            std::call_once(once, [this] { stackReturned.set_value(); });
            return snapshot;
        });
        const auto waitForStack = [stackDone, scansAfterStack] {
            // This blocks the thread that runs the scan, so the stack's pass has to run on another
            // one or the wait would not end.
            if (scansAfterStack) {
                stackDone.wait();
            }
        };
        facade->environmentCalls.answer(
            [this, waitForStack](const std::vector<Project>& projects, const DiscoveryProgress& progress) {
                waitForStack();
                return RuntimeEnvironments::discover(projects, reports.wrap(progress));
            });
        facade->siteStarterCalls.answer(
            [this, waitForStack](const std::vector<Project>& projects, const DiscoveryProgress& progress) {
                waitForStack();
                return SiteStarterDetection::discover(projects, reports.wrap(progress));
            });
    }

    // Called straight after a refresh is started, so it relies on the scanning flag being up by
    // then; otherwise it would return at once.
    void waitUntilScanned() {
        waitFor([this] { return !model().scanning(); }, "the refresh to end");
    }

    // Members are built in the order of their declaration: launchctl needs homebrew, `sites` needs
    // folders, the projects need `sites`, and the stack needs homebrew.
    ScriptedHomebrew homebrew;
    ScriptedLaunchctl launchctl{homebrew.paths()};
    TemporaryDirectory folders;
    // Resolves symbolic links, so the directories that the tests compare with report targets have
    // one spelling.
    const std::string sites = fs::canonical(folders.path()).string();
    const Project shop = Project::make("Shop", sites + "/shop", sites + "/shop/public", "shop.test", 18080, "", "");
    const Project blog = Project::make("Blog", sites + "/blog", sites + "/blog", "blog.test", 18081, "", "");
    const Stack stack{homebrew.provider(), store};
    Reports reports;
    std::promise<void> stackReturned;
    std::once_flag once;
};

// Holding the site scans back until the stack is done gives the order in which a late scan could
// reopen a row that already showed as checked.
TEST_F(WorkspaceModelSiteScanTests, TheLaunchDiscoveryScansEachSiteOnceAndNoChecklistRowFallsBackToChecking) {
    makeModel();
    answerFromTheCore(true);
    // Every state a checklist row passes through, in order.
    std::map<DiscoveryActivity::ID, std::vector<State>> seen;
    const QMetaObject::Connection watching =
        QObject::connect(&model(), &WorkspaceModel::discoveryActivityChanged, &model(), [&] {
            for (const DiscoveryActivity& row : model().discoveryActivity()) {
                std::vector<State>& states = seen[row.id];
                // The signal comes with the whole list, so unchanged rows turn up again. Repeats
                // in a row are dropped: checking, checking, checked is kept as checking, checked.
                if (states.empty() || states.back() != row.state) {
                    states.push_back(row.state);
                }
            }
        });
    model().refresh();
    waitUntilScanned();
    // The slot writes to the local `seen`, while the model belongs to the fixture and outlives
    // this body, so the connection has to end here.
    QObject::disconnect(watching);

    std::map<DiscoveryActivity::ID, int> checking;
    std::map<DiscoveryCheck, std::set<std::string>> scanned;
    for (const DiscoveryActivity& item : reports.items()) {
        // A scan announces a target with one `checking` report, so a site scanned twice for the
        // same check would count 2 here.
        if (siteScan(item) && item.state == State::checking) {
            ++checking[item.id];
            scanned[item.check()].insert(item.target());
        }
    }
    for (const auto& [id, count] : checking) {
        EXPECT_EQ(count, 1) << id.target;
    }
    // The environment scan has to name exactly the two sites. Under the sites check other targets
    // may appear as well, so there the test asks just for these two.
    EXPECT_EQ(scanned[DiscoveryCheck::environments], (std::set<std::string>{shop.directory, blog.directory}));
    EXPECT_TRUE(scanned[DiscoveryCheck::sites].contains(shop.directory));
    EXPECT_TRUE(scanned[DiscoveryCheck::sites].contains(blog.directory));

    for (const auto& [id, states] : seen) {
        const auto checked = std::find(states.begin(), states.end(), State::checked);
        // Searches from the first `checked` onward: checking, checked, checking fails. A row that
        // was not checked at all gives an empty range and passes.
        EXPECT_EQ(std::find(checked, states.end(), State::checking), states.end()) << id.target;
    }
    EXPECT_EQ(model().discoveredSiteStarters(), (SiteStarterMap{{shop.id, SiteStarter::laravel}}));
    EXPECT_EQ(model().environments().size(), 1u);
}

TEST_F(WorkspaceModelSiteScanTests, TheQuickRefreshReadsNeitherTheSitesNorThePreferences) {
    makeModel();
    answerFromTheCore(false);
    model().refresh();
    waitUntilScanned();
    ASSERT_EQ(model().environments().size(), 1u) << "the full refresh read the site's environment";

    // Watched only now, so the full refresh's own reads are not counted. The environment found
    // above shows that a site scan does look into this folder, which gives the zero below its
    // meaning.
    FolderReads environment(shop.directory + "/.venv");
    model().refreshServiceStatus();
    waitUntilScanned();
    EXPECT_EQ(environment.taken(), 0) << "no site folder read";
    EXPECT_EQ(model().serviceStatusIssue(), std::nullopt);

    // A preferences file that can no longer be read is no problem of the services.
    std::ofstream(store.preferencesPath(), std::ios::trunc) << R"({"projects": [{"id": "not a uuid"}]})";
    // The stored project now has an id that does not parse. A quick refresh that loaded the
    // preferences would meet that error and could report it as a service issue.
    model().refreshServiceStatus();
    waitUntilScanned();
    EXPECT_EQ(model().serviceStatusIssue(), std::nullopt);
    EXPECT_TRUE(model().servicesCheckedAt().has_value());
    // The earlier call emptied the queue, so this counts the second quick refresh alone.
    EXPECT_EQ(environment.taken(), 0);
}

} // namespace
} // namespace fenmarl::testing

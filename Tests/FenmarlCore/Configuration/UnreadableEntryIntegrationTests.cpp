// A removal cut short before Nginx reloaded, whose journal entry was then damaged, under Debian's nginx
// and curl: the start can only name the entry, and Nginx still serves the removed block from memory at
// the port the site had. The changes the user makes after it, a port change and the removal, must not
// say done while Nginx still serves the site at any address it had.

#include "FenmarlCore/Configuration/ConfigurationDraft.hpp"
#include "FenmarlCore/Configuration/ConfigurationJournal.hpp"
#include "FenmarlCore/Configuration/JournalRecovery.hpp"
#include "FenmarlCore/Configuration/NginxContext.hpp"
#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"
#include "FenmarlCore/Configuration/SiteFiles.hpp"

#include "Support/Eventually.hpp"
#include "Support/KilledChange.hpp"
#include "Support/NginxSiteFixture.hpp"
#include "Support/ServedVersion.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/SiteNginx.hpp"
#include "Support/StartUpRecovery.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;

using testing::eventually;
using testing::readFile;
using testing::withVersion;

class UnreadableEntry : public ::testing::Test, public testing::NginxSiteFixture {
public:
    void SetUp() override {
        if (!nginxAndCurlInstalled()) {
            GTEST_SKIP() << "Debian's nginx and curl are needed.";
        }
        startSite();
        oldPort = site.httpPort;
        newPort = testing::freeLoopbackPort();
    }

    std::string served(int port) const { return testing::servedVersion(site.hostname, port); }
    std::optional<Project> registered() const {
        const std::vector<Project> projects = store().load().projects;
        return projects.empty() ? std::nullopt : std::optional<Project>(projects.front());
    }

    // The site registered and served by its own block at its port.
    void serveSite() {
        site.httpPort = oldPort;
        FileImage::write(withVersion(configuration.serverBlock(site, fastCGIEndpoint), "previous"), sitePath(),
                         FileImage::read(sitePath()), 0644);
        reload()();
        ASSERT_TRUE(eventually([&] { return served(oldPort) == "previous"; }));
        registerSite();
    }

    // A removal killed before its reload, its entry then no longer JSON, and the start after it.
    void removalCutShortWithItsEntryDamaged() {
        const testing::ChildRun run = testing::runChangeInChild([&] {
            ProjectConfiguration killing = configuration;
            killing.observer = [](TransactionStep announced) {
                if (announced == TransactionStep::reload) {
                    ::raise(SIGKILL);
                }
            };
            killing.remove(site, context(), nginxPID, reload(), [&] { store().removeProject(site); });
        });
        ASSERT_TRUE(run.killed) << run.why();
        const std::vector<ConfigurationRecovery> entries = testing::journalEntries(journalFolder());
        ASSERT_EQ(entries.size(), 1U);
        damaged = entries.front();
        testing::writeFile(journalFolder() + "/" + damaged.id.text() + ".json", "not a journal entry\n");
        const std::vector<std::string> lines = startUp();
        ASSERT_EQ(lines.size(), 1U);
        ASSERT_TRUE(lines.front().starts_with("A configuration journal entry could not be read")) << lines.front();
        ASSERT_FALSE(fs::exists(sitePath()));
        ASSERT_EQ(served(oldPort), "previous") << "Nginx was never reloaded without the block";
    }

    std::vector<std::string> startUp() const {
        return testing::recoverAtStartUp(configuration, {context(), reload(), nginxPID}, folder / "home");
    }

    void changePort() {
        const Project current = *registered();
        configuration.changePort(current, newPort, context(), nginxPID, reload(),
                                 [&] { store().changeProjectPort(current, newPort); });
        site = *registered();
    }

    std::optional<ConfigurationRecovery> removeSite() const {
        const Project current = *registered();
        return configuration.remove(current, context(), nginxPID, reload(), [&] { store().removeProject(current); });
    }

    void applyAgain(const std::string& version) const {
        const ConfigurationDraft draft = configuration.draft(*registered(), context(), fastCGIEndpoint);
        configuration.apply(withVersion(draft.generated, version), draft, context(), nginxPID, reload(), {});
    }

    int oldPort = 0;
    int newPort = 0;
    ConfigurationRecovery damaged;
};

// The port change of a site with no block, and the removal after it, each checked at once when it
// returns: neither leaves Nginx serving the site at the port it had, and the removal that had to reload
// says it stopped Nginx serving the site.
TEST_F(UnreadableEntry, NoChangeSaysDoneWhileNginxServesTheSiteAtAnAddressItHad) {
    const struct {
        const char* name;
        std::function<void(UnreadableEntry&)> between; // what happens between the start and the removal
        bool removalReloads;
    } cases[] = {
        {"nothing in between", [](UnreadableEntry&) {}, true},
        {"a port change", [](UnreadableEntry& test) { test.changePort(); }, false},
        // As a port change of a site with no block leaves it where it does not look at the old address.
        {"the registration moved to another port",
         [](UnreadableEntry& test) {
             test.store().changeProjectPort(*test.registered(), test.newPort);
             test.site = *test.registered();
         },
         true},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        fs::remove_all(store().directory);
        serveSite();
        removalCutShortWithItsEntryDamaged();

        each.between(*this);
        EXPECT_EQ(served(oldPort), each.removalReloads ? "previous" : "")
            << "a port change said done while Nginx served the site at the port it left";
        const std::optional<ConfigurationRecovery> result = removeSite();

        EXPECT_FALSE(registered());
        EXPECT_EQ(served(oldPort), "") << "Nginx still serves the removed site at the port it had";
        EXPECT_EQ(served(newPort), "");
        EXPECT_FALSE(configuration.routesProject(site, oldPort));
        if (each.removalReloads) {
            EXPECT_TRUE(result) << "a removal that reloaded Nginx says only that there was no block";
            if (result) {
                EXPECT_EQ(result->state, "There was no project-owned server block; reloaded Nginx and verified it "
                                         "stopped serving the site");
                EXPECT_FALSE(result->open);
            }
        } else {
            EXPECT_FALSE(result);
        }
    }
}

// Once a later change of the site succeeded and Nginx was proven to serve what the files say, the damaged
// entry is no longer named at each start (it stays on disk), and the removal's aside copy, which no open
// change can put back any more, goes with the change that replaced or removed the block.
TEST_F(UnreadableEntry, IsNamedOnlyUntilALaterChangeOfItsSiteIsProven) {
    const struct {
        const char* name;
        std::function<void(UnreadableEntry&)> change;
    } cases[] = {
        {"applied again", [](UnreadableEntry& test) { test.applyAgain("again"); }},
        {"applied again, then removed",
         [](UnreadableEntry& test) {
             test.applyAgain("again");
             test.removeSite();
         }},
        {"removed", [](UnreadableEntry& test) { test.removeSite(); }},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        fs::remove_all(store().directory);
        serveSite();
        removalCutShortWithItsEntryDamaged();
        const std::string file = journalFolder() + "/" + damaged.id.text() + ".json";
        ASSERT_EQ(hiddenInServers(), std::vector<std::string>{".fenmarl-works-removal-" + damaged.id.text()});
        ASSERT_EQ(startUp().size(), 1U) << "named again while nothing changed";

        each.change(*this);

        EXPECT_EQ(hiddenInServers(), std::vector<std::string>{}) << "the aside copy stays behind";
        EXPECT_EQ(startUp(), std::vector<std::string>{});
        EXPECT_EQ(startUp(), std::vector<std::string>{});
        EXPECT_EQ(readFile(file), "not a journal entry\n") << "the entry is the user's to look at";
        if (registered()) {
            EXPECT_EQ(served(oldPort), "again");
        } else {
            EXPECT_EQ(served(oldPort), "");
        }
    }
}

} // namespace
} // namespace fenmarl

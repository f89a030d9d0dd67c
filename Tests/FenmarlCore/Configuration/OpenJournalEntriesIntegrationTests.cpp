// A change cut short among a long history of finished ones, under Debian's nginx and curl: the start,
// and a change of the same site, settle it from the record of open entries without reading the history.

#include "FenmarlCore/Configuration/ConfigurationDraft.hpp"
#include "FenmarlCore/Configuration/ConfigurationJournal.hpp"
#include "FenmarlCore/Configuration/JournalRecovery.hpp"
#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"
#include "FenmarlCore/Configuration/SiteFiles.hpp"
#include "FenmarlCore/Configuration/SiteProbes.hpp"
#include "FenmarlCore/Persistence/FileImage.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/Eventually.hpp"
#include "Support/KilledChange.hpp"
#include "Support/NginxSiteFixture.hpp"
#include "Support/ServedVersion.hpp"
#include "Support/SiteNginx.hpp"
#include "Support/StartUpRecovery.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;

using testing::withVersion;

constexpr int finishedEntries = 300;

class OpenEntryAmongHistory : public ::testing::Test, public testing::NginxSiteFixture {
protected:
    void SetUp() override {
        if (!nginxAndCurlInstalled()) {
            GTEST_SKIP() << "Debian's nginx and curl are needed.";
        }
        startSite();
        FileImage::write(withVersion(configuration.serverBlock(site, fastCGIEndpoint), "previous"), sitePath(),
                         std::nullopt, 0644);
        reload()();
        ASSERT_EQ(version(), "previous");
        registerSite();

        // Finished changes of other sites, as every transaction writes its entry: open, then closed.
        for (int index = 0; index < finishedEntries; ++index) {
            ConfigurationRecovery entry;
            entry.id = Uuid::random();
            entry.path = nginx->serversDirectory() + "/fenmarl-works-" + entry.id.text() + ".conf";
            entry.basePath = nginx->configuration();
            entry.description = "Replace the project-owned server block.";
            entry.state = "Prepared";
            entry.change = JournalChange::apply;
            entry.open = true;
            saveConfigurationRecovery(store(), entry);
            entry.state = "Applied, reloaded and site responded";
            entry.open = false;
            history.push_back(saveConfigurationRecovery(store(), entry));
        }
        // This site's edit, killed after its block went live and before Nginx was reloaded.
        const testing::ChildRun run = testing::changeKilledBefore(
            configuration, TransactionStep::reload, [&](const ProjectConfiguration& killing) {
                const ConfigurationDraft draft = killing.draft(site, context(), fastCGIEndpoint);
                killing.apply(withVersion(draft.generated, "next"), draft, context(), nginxPID, reload(), {});
            });
        ASSERT_TRUE(run.killed) << run.why();
        const std::vector<ConfigurationRecovery> open = wholeConfigurationJournal(store()).entries;
        const auto found = std::find_if(open.begin(), open.end(), [](const auto& each) { return each.open; });
        ASSERT_NE(found, open.end());
        interrupted = *found;
        ASSERT_EQ(version(), "previous");
        // A finished entry damaged since: a start that read the history would name it as unreadable.
        testing::writeFile(history[finishedEntries / 2], "not an entry");
    }

    // What Nginx answers for the site's "/version" on its registered port; empty when nothing does.
    std::string version() const { return testing::versionAnswer(site.hostname, site.httpPort); }

    std::string finishedLine() const {
        return "Finished an interrupted change: " + interrupted.description + " Journal " + interrupted.id.text() + ".";
    }

    std::vector<std::string> history;
    ConfigurationRecovery interrupted;
};

TEST_F(OpenEntryAmongHistory, TheStartSettlesTheOpenEntryAndReadsNoFinishedOne) {
    const std::vector<std::string> lines =
        testing::recoverAtStartUp(configuration, {context(), reload(), nginxPID}, folder / "home");

    // The settled change, then the sweep of the stage the killed edit left; no damaged entry is named.
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), finishedLine());
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
              std::vector<std::string>{"Removed 1 staged file left by interrupted changes."});
    EXPECT_EQ(version(), "next");
    EXPECT_TRUE(readConfigurationJournal(store()).entries.empty());
    const ConfigurationJournalFiles whole = wholeConfigurationJournal(store());
    EXPECT_EQ(whole.entries.size() + whole.unreadable.size(), finishedEntries + 1U) << "the history is kept";
}

TEST_F(OpenEntryAmongHistory, AChangeOfTheSiteSettlesTheOpenEntryFirst) {
    const ConfigurationDraft draft = configuration.draft(site, context(), fastCGIEndpoint);
    EXPECT_EQ(testing::messageOf([&] {
                  configuration.apply(withVersion(draft.generated, "third"), draft, context(), nginxPID, reload(), {});
              }),
              finishedLine());
    EXPECT_EQ(version(), "next");

    const ConfigurationDraft again = configuration.draft(site, context(), fastCGIEndpoint);
    configuration.apply(withVersion(again.generated, "third"), again, context(), nginxPID, reload(), {});
    EXPECT_EQ(version(), "third");
}

} // namespace
} // namespace fenmarl

// Removals and the changes that settle an interrupted one first, under Debian's nginx and curl: a
// forked child makes a change and is killed just before one announced step, and the parent goes on as
// the user would. Every case ends with the registration, the site's file and what Nginx answers on the
// site's port agreeing.

#include "FenmarlCore/Configuration/ConfigurationDraft.hpp"
#include "FenmarlCore/Configuration/ConfigurationJournal.hpp"
#include "FenmarlCore/Configuration/JournalRecovery.hpp"
#include "FenmarlCore/Configuration/NginxContext.hpp"
#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"
#include "FenmarlCore/Configuration/SiteFiles.hpp"
#include "FenmarlCore/Configuration/SiteProbes.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/Eventually.hpp"
#include "Support/KilledChange.hpp"
#include "Support/NginxSiteFixture.hpp"
#include "Support/ServedVersion.hpp"
#include "Support/SiteNginx.hpp"
#include "Support/StartUpRecovery.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;

using testing::ChildRun;
using testing::eventually;
using testing::readFile;
using testing::versionIn;
using testing::withVersion;

constexpr const char* removalDescription = "Remove the project-owned server block.";
constexpr const char* replaceDescription = "Replace the project-owned server block.";
constexpr const char* verifiedState = "Removed the server block and verified Nginx stopped serving it";

class RemovalRecovery : public ::testing::Test, public testing::NginxSiteFixture {
protected:
    void SetUp() override {
        if (!nginxAndCurlInstalled()) {
            GTEST_SKIP() << "Debian's nginx and curl are needed.";
        }
        startSite();
        serveSite();
    }

    // The site registered and served by its own block.
    void serveSite() const {
        FileImage::write(withVersion(configuration.serverBlock(site, fastCGIEndpoint), "previous"), sitePath(),
                         FileImage::read(sitePath()), 0644);
        reload()();
        ASSERT_TRUE(eventually([&] { return served() == "previous"; }));
        registerSite();
    }

    // A reload that does nothing the first time it is asked for, and reloads from then on.
    ProjectConfiguration::ReloadAction reloadDoingNothingOnce() const {
        auto asked = std::make_shared<int>(0);
        const ProjectConfiguration::ReloadAction real = reload();
        return [asked, real] {
            if ((*asked)++ > 0) {
                real();
            }
        };
    }
    std::string entryFile(const ConfigurationRecovery& entry) const {
        return journalFolder() + "/" + entry.id.text() + ".json";
    }

    bool registered() const { return !store().load().projects.empty(); }

    void removeSite(const ProjectConfiguration& service, const ProjectConfiguration::ReloadAction& reloading) const {
        service.remove(site, context(), nginxPID, reloading, [&] { store().removeProject(site); });
    }
    void applyVersion(const ProjectConfiguration& service, const std::string& version,
                      const ProjectConfiguration::ReloadAction& reloading) const {
        const ConfigurationDraft draft = service.draft(site, context(), fastCGIEndpoint);
        service.apply(withVersion(draft.generated, version), draft, context(), nginxPID, reloading, {});
    }

    // Forks a child that makes `change` and is killed just before `step`.
    void killedBefore(TransactionStep step, const std::function<void(const ProjectConfiguration&)>& change) const {
        const ChildRun run = testing::changeKilledBefore(configuration, step, change);
        ASSERT_TRUE(run.killed) << run.why();
    }

    std::vector<std::string> startUp() const {
        return testing::recoverAtStartUp(configuration, {context(), reload(), nginxPID}, folder / "home");
    }

    // What the site's "/version" location answers on its port, error pages included; empty when
    // nothing answers.
    std::string served() const { return testing::versionAnswer(site.hostname, site.httpPort); }

    // Checked at once, with no waiting: whatever a change says it did must already hold. A registered
    // site has its block, and Nginx answers its port with the version the block holds; a removed one has
    // neither the registration, nor the file, nor anything answering on the port it had.
    void expectAgreement() const {
        const bool hasBlock = fs::exists(sitePath());
        const std::string answer = served();
        if (!registered()) {
            EXPECT_FALSE(hasBlock) << "an unregistered site keeps its block";
            EXPECT_EQ(answer, "") << "Nginx still serves the removed site on port " << site.httpPort;
            EXPECT_FALSE(configuration.routesProject(site, site.httpPort));
            return;
        }
        ASSERT_TRUE(hasBlock) << "a served site without its block";
        EXPECT_EQ(answer, versionIn(readFile(sitePath()))) << "Nginx serves another block than the live file";
        EXPECT_TRUE(configuration.routesProject(site, site.httpPort));
    }
};

// A removal killed after it moved the block aside and before Nginx reloaded, whose journal entry was
// then damaged: the start can only name the entry, and Nginx still serves the block from memory. The
// next removal must not report success until Nginx no longer serves the site, and the aside copy,
// whose bytes a backup keeps, goes with the change it belonged to.
TEST_F(RemovalRecovery, ARemovalWithAnUnreadableEntryEndsOnlyOnceNginxNoLongerServesTheSite) {
    enum class Damage { cutShort, notJSON };
    const struct {
        const char* name;
        TransactionStep step;
        Damage damage;
    } cases[] = {
        {"cut short, killed before validateLive", TransactionStep::validateLive, Damage::cutShort},
        {"cut short, killed before the reload", TransactionStep::reload, Damage::cutShort},
        {"not JSON, killed before validateLive", TransactionStep::validateLive, Damage::notJSON},
        {"not JSON, killed before the reload", TransactionStep::reload, Damage::notJSON},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        if (!registered()) {
            serveSite();
        }
        killedBefore(item.step, [&](const ProjectConfiguration& killing) { removeSite(killing, reload()); });
        const std::vector<ConfigurationRecovery> entries = testing::journalEntries(journalFolder());
        ASSERT_EQ(entries.size(), 1U);
        const ConfigurationRecovery entry = entries.front();
        const std::string file = entryFile(entry);
        const std::string text = readFile(file);
        const std::string damaged =
            item.damage == Damage::cutShort ? text.substr(0, text.find("\"stagedPath\"")) : "not a journal entry\n";
        testing::writeFile(file, damaged);
        const std::string named =
            "A configuration journal entry could not be read, so its change was neither finished nor undone: " + file +
            (item.damage == Damage::cutShort ? " (site file " + sitePath() + ")."
                                             : " (the site file it concerns is not legible).");

        const std::vector<std::string> atStart = startUp();

        EXPECT_EQ(atStart, std::vector<std::string>{named});
        ASSERT_TRUE(fs::exists(*entry.stagedPath)) << "kept while the damaged entry may need it";
        ASSERT_FALSE(fs::exists(sitePath()));
        ASSERT_EQ(served(), "previous") << "Nginx was never reloaded without the block";

        std::optional<ConfigurationRecovery> result;
        EXPECT_EQ(testing::messageOf([&] {
                      result = configuration.remove(site, context(), nginxPID, reload(),
                                                    [&] { store().removeProject(site); });
                  }),
                  "(no error)");

        // The removal had to reload Nginx, and says so.
        ASSERT_TRUE(result);
        EXPECT_EQ(result->state,
                  "There was no project-owned server block; reloaded Nginx and verified it stopped serving the site");
        EXPECT_FALSE(registered());
        expectAgreement();
        EXPECT_EQ(hiddenInServers(), std::vector<std::string>{}) << "the aside copy stays behind";
        ASSERT_TRUE(entry.backup);
        EXPECT_EQ(readFile(*entry.backup), withVersion(configuration.serverBlock(site, fastCGIEndpoint), "previous"))
            << "the removed block is still kept by its backup";
        EXPECT_EQ(readFile(file), damaged) << "the entry is the user's to look at";
        // The removal proved what Nginx serves, so the next start no longer names the entry, and finds
        // nothing else to settle or to sweep.
        EXPECT_EQ(startUp(), std::vector<std::string>{});
        expectAgreement();

        fs::remove(file);
        fs::remove(entryFile(*result));
    }
}

// An apply killed just before its reload leaves its block on disk while Nginx serves the block from
// before. The next change of the site settles that entry first, with a reload that does nothing: the
// old block answers the health location as well, so only the master's new workers can prove the
// reload, and without them the interrupted change is undone rather than reported finished.
TEST_F(RemovalRecovery, ASettlingReloadThatDoesNothingIsNotTakenForProofBeforeAnotherChange) {
    enum class Next { apply, removal };
    for (const Next next : {Next::apply, Next::removal}) {
        SCOPED_TRACE(next == Next::apply ? "settled by an apply" : "settled by a removal");
        fs::remove_all(journalFolder());
        killedBefore(TransactionStep::reload,
                     [&](const ProjectConfiguration& killing) { applyVersion(killing, "next", reload()); });
        const std::vector<ConfigurationRecovery> entries = testing::journalEntries(journalFolder());
        ASSERT_EQ(entries.size(), 1U);
        const ConfigurationRecovery entry = entries.front();
        ASSERT_EQ(versionIn(readFile(sitePath())), "next");
        ASSERT_NE(served(), "next") << "Nginx was never reloaded with the new block";

        const std::string refusal = testing::messageOf([&] {
            if (next == Next::apply) {
                applyVersion(configuration, "third", reloadDoingNothingOnce());
            } else {
                removeSite(configuration, reloadDoingNothingOnce());
            }
        });

        EXPECT_EQ(refusal, "Undid an interrupted change: " + std::string(replaceDescription) + " " + reloadFailure +
                               " Journal " + entry.id.text() + ".");
        const ConfigurationRecovery settled = testing::journalEntries(journalFolder()).front();
        EXPECT_FALSE(settled.open);
        EXPECT_EQ(settled.state, restoredAfterInterruption);
        EXPECT_TRUE(registered());
        EXPECT_EQ(readFile(sitePath()), readFile(*entry.backup));
        expectAgreement();

        // Made again with a reload that takes, the change goes through.
        if (next == Next::apply) {
            ASSERT_NO_THROW(applyVersion(configuration, "third", reload()));
            EXPECT_EQ(served(), "third");
        } else {
            ASSERT_NO_THROW(removeSite(configuration, reload()));
            EXPECT_FALSE(registered());
        }
        expectAgreement();
    }
}

// The journal folder turns read-only as the removal unregisters the site: the removal stands, its
// result says that the entry could not be closed, and the next start only closes it.
TEST_F(RemovalRecovery, AFailedClosingSaveOfARemovalIsReported) {
    ProjectConfiguration locking = configuration;
    locking.observer = [&](TransactionStep step) {
        if (step == TransactionStep::commit) {
            fs::permissions(journalFolder(), fs::perms::owner_read | fs::perms::owner_exec);
        }
    };
    std::optional<ConfigurationRecovery> result;
    const std::string message = testing::messageOf(
        [&] { result = locking.remove(site, context(), nginxPID, reload(), [&] { store().removeProject(site); }); });
    fs::permissions(journalFolder(), fs::perms::owner_all);

    EXPECT_EQ(message, "(no error)");
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->open);
    EXPECT_TRUE(result->state.starts_with(std::string(verifiedState) + ". Its journal entry could not be closed: "))
        << result->state;
    EXPECT_FALSE(result->state.ends_with(".")) << "the caller ends it";
    EXPECT_FALSE(registered());
    expectAgreement();
    EXPECT_EQ(hiddenInServers(), std::vector<std::string>{});

    const std::vector<std::string> lines = startUp();

    EXPECT_EQ(lines, std::vector<std::string>{"Closed the journal entry of a change already made: " +
                                              std::string(removalDescription) + " Journal " + result->id.text() + "."})
        << testing::activityText(lines);
    const ConfigurationRecovery closed = testing::journalEntries(journalFolder()).front();
    EXPECT_FALSE(closed.open);
    EXPECT_EQ(closed.state, verifiedState);
    expectAgreement();
}

} // namespace
} // namespace fenmarl

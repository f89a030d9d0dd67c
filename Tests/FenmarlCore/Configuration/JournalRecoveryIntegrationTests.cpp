// Changes cut short by SIGKILL and settled at the next start, under Debian's nginx and curl. A forked
// child runs the change with an observer that kills it just before one announced step; the parent
// then runs the start-up recovery, checks from outside that the registration, the block and what Nginx
// serves agree, and makes the same change again.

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
#include "Support/ServerProcess.hpp"
#include "Support/SiteNginx.hpp"
#include "Support/StartUpRecovery.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;

using testing::ChildRun;
using testing::eventually;
using testing::withVersion;

enum class Change { portChange, removal, newSite, editedSite };

// How settling an interrupted change ends, for the cases that pin it.
enum class Outcome { unpinned, finished, undone };

struct Interruption {
    Change change;
    TransactionStep step;
    Outcome outcome = Outcome::unpinned;
};

// Every step each change announces on its way to success, in order.
std::vector<TransactionStep> announcedSteps(Change change) {
    using enum TransactionStep;
    switch (change) {
    case Change::portChange:
        return {backup, journalPrepared, replace, snapshot, validateLive, reload, waitForReload, waitForRemoval,
                journalApplied, commit};
    case Change::removal:
        return {backup, journalPrepared, replace, validateLive, reload, waitForRemoval, journalApplied, commit};
    case Change::newSite:
        return {journalPrepared, replace, snapshot, validateLive, reload, waitForReload, journalApplied, commit};
    case Change::editedSite:
        return {backup, journalPrepared, replace, snapshot, validateLive, reload, waitForReload, journalApplied, commit};
    }
    return {};
}

std::vector<Interruption> interruptions() {
    std::vector<Interruption> table;
    for (const Change change : {Change::portChange, Change::removal, Change::newSite, Change::editedSite}) {
        for (const TransactionStep step : announcedSteps(change)) {
            table.push_back({change, step});
        }
    }
    return table;
}

std::string nameOf(const ::testing::TestParamInfo<Interruption>& info) {
    static const char* changes[] = {"PortChange", "Removal", "NewSite", "EditedSite"};
    static const char* steps[] = {"Backup",       "JournalPrepared", "Replace",        "Snapshot",
                                  "ValidateLive", "Reload",          "WaitForReload",  "WaitForTLSReload",
                                  "WaitForRemoval", "JournalApplied", "Commit",        "RestoreCheck",
                                  "RestoreWrite", "RestoreValidate", "RestoreReload", "RestoreWait"};
    return std::string(changes[static_cast<int>(info.param.change)]) + "KilledBefore" +
           steps[static_cast<int>(info.param.step)];
}

class InterruptedChange : public testing::NginxSiteFixture, public ::testing::TestWithParam<Interruption> {
protected:
    void SetUp() override {
        if (!nginxAndCurlInstalled()) {
            GTEST_SKIP() << "Debian's nginx and curl are needed.";
        }
        startSite();
        newPort = testing::freeLoopbackPort();
        if (GetParam().change == Change::newSite) {
            site.configurationPending = true;
        } else {
            // A site already served by its own block.
            const std::string block = withVersion(configuration.serverBlock(site, fastCGIEndpoint), "previous");
            FileImage::write(block, sitePath(), std::nullopt, 0644);
            reload()();
            ASSERT_TRUE(eventually([&] { return configuration.routesProject(site, site.httpPort); }));
        }
        registerSite();
    }

    std::optional<Project> registered() const {
        const std::vector<Project> projects = store().load().projects;
        const auto found = std::find_if(projects.begin(), projects.end(), [&](const Project& each) { return each.id == site.id; });
        return found == projects.end() ? std::nullopt : std::optional<Project>(*found);
    }

    // The change as the application makes it, the registration edit as its commit; Nginx reloaded by
    // `reloading` (by default a real reload).
    void makeChange(const ProjectConfiguration& service, ProjectConfiguration::ReloadAction reloading = {}) const {
        const Project current = registered().value_or(site);
        if (!reloading) {
            reloading = reload();
        }
        switch (GetParam().change) {
        case Change::portChange:
            service.changePort(current, newPort, context(), nginxPID, reloading,
                               [&] { store().changeProjectPort(current, newPort); });
            break;
        case Change::removal:
            service.remove(current, context(), nginxPID, reloading, [&] { store().removeProject(current); });
            break;
        case Change::newSite:
        case Change::editedSite: {
            const ConfigurationDraft draft = service.draft(current, context(), fastCGIEndpoint);
            service.apply(withVersion(draft.generated, "next"), draft, context(), nginxPID, reloading, [&] {
                if (current.configurationPending.value_or(false)) {
                    store().completeProjectConfiguration(current);
                }
            });
            break;
        }
        }
    }

    // Forks a child that makes the change and is killed just before the step.
    ChildRun killedBefore(TransactionStep step) const {
        return testing::changeKilledBefore(configuration, step,
                                           [&](const ProjectConfiguration& killing) { makeChange(killing); });
    }

    // The start-up recovery with the fixture's nginx, reloaded by `reloading` (by default a real reload).
    std::vector<std::string> startUp(ProjectConfiguration::ReloadAction reloading = {}) const {
        return testing::recoverAtStartUp(configuration, {context(), reloading ? reloading : reload(), nginxPID},
                                         folder / "home");
    }

    // Every file of ours with a stage's or an aside copy's hidden name, wherever a change writes.
    std::vector<std::string> stagesLeft() const {
        std::vector<std::string> found;
        for (const std::string& place : {nginx->prefix(), nginx->serversDirectory(), store().directory,
                                          store().directory + "/Backups", store().directory + "/Configuration Journal",
                                          store().directory + "/Configuration Journal Stages",
                                          folder / "home"}) {
            if (!fs::exists(place)) {
                continue;
            }
            for (const auto& item : fs::directory_iterator(place)) {
                if (item.path().filename().string().starts_with(".fenmarl-works-")) {
                    found.push_back(item.path().string());
                }
            }
        }
        return found;
    }

    // Nginx answers `version` at the site's name through `port` (nothing for ""), checked at once: a change
    // or a start that returned must already be served.
    void expectServed(int port, const std::string& version) const {
        EXPECT_EQ(testing::servedVersion(site.hostname, port), version) << "what port " << port << " answers";
    }

    // The registration, the live block and what Nginx serves agree: the site answers, with the live
    // block's version, exactly at its registered port, and not at the other ports it had or was to get
    // (`ports` adds to these).
    void expectAgreement(std::vector<int> ports = {}) const {
        const std::optional<Project> now = registered();
        const bool hasBlock = fs::exists(sitePath());
        ports.insert(ports.end(), {site.httpPort, newPort});
        if (now) {
            ports.push_back(now->httpPort);
        }
        std::sort(ports.begin(), ports.end());
        ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
        for (const int port : ports) {
            Project there = now.value_or(site);
            const bool expected = now && hasBlock && port == now->httpPort;
            EXPECT_EQ(configuration.routesProject(there, port), expected)
                << "port " << port << (expected ? " does not serve" : " still serves") << " the site";
            expectServed(port, expected ? testing::versionIn(testing::readFile(sitePath())) : "");
        }
        if (!now) {
            EXPECT_FALSE(hasBlock) << "an unregistered site keeps its block";
            return;
        }
        EXPECT_EQ(hasBlock, !now->configurationPending.value_or(false));
        if (hasBlock) {
            ConfigurationDraft draft;
            draft.project = *now;
            draft.fastCGIEndpoint = fastCGIEndpoint;
            EXPECT_NO_THROW(ProjectConfiguration::validateServerBlock(testing::readFile(sitePath()), draft));
        }
    }

    int newPort = 0;
};

TEST_P(InterruptedChange, TheNextStartSettlesItAndTheChangeThenSucceeds) {
    const ChildRun run = killedBefore(GetParam().step);
    ASSERT_TRUE(run.killed) << run.why();
    std::vector<Uuid> open;
    for (const ConfigurationRecovery& entry : testing::journalEntries(store().directory + "/Configuration Journal")) {
        if (entry.open) {
            open.push_back(entry.id);
        }
    }

    const std::vector<std::string> lines = startUp();

    for (const ConfigurationRecovery& entry : testing::journalEntries(store().directory + "/Configuration Journal")) {
        EXPECT_FALSE(entry.open) << entry.state;
        EXPECT_EQ(entry.state.find("attention"), std::string::npos) << entry.state;
    }
    // One line per settled entry, naming it; then the stage removal's line.
    for (const Uuid& id : open) {
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) {
                                    return line.ends_with(" Journal " + id.text() + ".") &&
                                           (line.starts_with("Finished an interrupted change: ") ||
                                            line.starts_with("Undid an interrupted change: ") ||
                                            line.starts_with("Closed the journal entry of a change already made: "));
                                }),
                  1);
    }
    const auto stageLines = std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("Removed ") && line.ends_with(" left by interrupted changes.");
    });
    EXPECT_EQ(lines.size(), open.size() + static_cast<std::size_t>(stageLines));
    EXPECT_EQ(stagesLeft(), std::vector<std::string>{});
    expectAgreement();
    EXPECT_NO_THROW(configuration.validate(context(), nginx->configuration(), std::nullopt));

    // Made again from what is registered now, the change goes through.
    const std::optional<Project> now = registered();
    const bool done = GetParam().change == Change::portChange    ? now && now->httpPort == newPort
                      : GetParam().change == Change::removal     ? !now
                      : GetParam().change == Change::newSite     ? now && !now->configurationPending.value_or(false)
                                                                 : false;
    if (!done) {
        ASSERT_NO_THROW(makeChange(configuration));
    }
    expectAgreement();
    const std::optional<Project> after = registered();
    switch (GetParam().change) {
    case Change::portChange:
        ASSERT_TRUE(after);
        EXPECT_EQ(after->httpPort, newPort);
        break;
    case Change::removal:
        EXPECT_FALSE(after);
        break;
    case Change::newSite:
    case Change::editedSite:
        ASSERT_TRUE(after);
        EXPECT_FALSE(after->configurationPending.value_or(false));
        EXPECT_TRUE(testing::readFile(sitePath()).find("\"next\"") != std::string::npos);
        break;
    }
    EXPECT_EQ(stagesLeft(), std::vector<std::string>{});
}

// Another copy of the application died in the middle of a change while this one ran on: the next
// change of the same site settles the entry first and is refused with what was settled.
using InterruptedBeforeAnother = InterruptedChange;

TEST_P(InterruptedBeforeAnother, TheNextChangeOfTheSiteSettlesItFirst) {
    const ChildRun run = killedBefore(GetParam().step);
    ASSERT_TRUE(run.killed) << run.why();
    const std::vector<ConfigurationRecovery> entries =
        testing::journalEntries(store().directory + "/Configuration Journal");
    ASSERT_EQ(entries.size(), 1U);
    ASSERT_TRUE(entries.front().open);

    ASSERT_NE(GetParam().outcome, Outcome::unpinned);
    const bool undone = GetParam().outcome == Outcome::undone;

    const std::string refusal = testing::messageOf([&] { makeChange(configuration); });

    EXPECT_EQ(refusal, (undone ? "Undid an interrupted change: " : "Finished an interrupted change: ") +
                           entries.front().description + " Journal " + entries.front().id.text() + ".");
    EXPECT_FALSE(testing::journalEntries(store().directory + "/Configuration Journal").front().open);
    expectAgreement();
    if (undone) {
        ASSERT_NO_THROW(makeChange(configuration));
        expectAgreement();
    }
}

// As above, with a settling reload that does nothing: the block from before answers the health
// location as well, so only the master's new workers prove it, and the change is undone.
using ReloadBeforeAnotherDidNotTake = InterruptedChange;

TEST_P(ReloadBeforeAnotherDidNotTake, TheChangeIsUndone) {
    const ChildRun run = killedBefore(GetParam().step);
    ASSERT_TRUE(run.killed) << run.why();
    const ConfigurationRecovery entry = testing::journalEntries(store().directory + "/Configuration Journal").front();
    int reloads = 0;
    const ProjectConfiguration::ReloadAction real = reload();

    const std::string refusal = testing::messageOf([&] {
        makeChange(configuration, [&] {
            if (reloads++ > 0) {
                real();
            }
        });
    });

    EXPECT_EQ(refusal, "Undid an interrupted change: " + entry.description + " " + reloadFailure + " Journal " +
                           entry.id.text() + ".");
    const ConfigurationRecovery settled = testing::journalEntries(store().directory + "/Configuration Journal").front();
    EXPECT_FALSE(settled.open);
    EXPECT_EQ(settled.state, restoredAfterInterruption);
    ASSERT_TRUE(registered()) << "the registration stays as it was";
    EXPECT_EQ(registered()->httpPort, site.httpPort);
    EXPECT_EQ(testing::readFile(sitePath()), testing::readFile(*entry.backup));
    expectServed(site.httpPort, "previous");
    expectAgreement();
}

INSTANTIATE_TEST_SUITE_P(KilledBeforeReload, ReloadBeforeAnotherDidNotTake,
                         ::testing::Values(Interruption{Change::portChange, TransactionStep::reload},
                                           Interruption{Change::removal, TransactionStep::reload},
                                           Interruption{Change::editedSite, TransactionStep::reload}),
                         nameOf);

// A change killed just before its reload, settled at the next start by a reload that does not take:
// the health location of the block from before answers as well, so only the master's new workers prove
// the reload, as in the transaction itself.
using ReloadAtStartDidNotTake = InterruptedChange;

TEST_P(ReloadAtStartDidNotTake, AReloadThatDoesNothingOnceIsUndone) {
    const ChildRun run = killedBefore(GetParam().step);
    ASSERT_TRUE(run.killed) << run.why();
    const ConfigurationRecovery entry = testing::journalEntries(store().directory + "/Configuration Journal").front();
    int reloads = 0;
    const ProjectConfiguration::ReloadAction real = reload();

    const std::vector<std::string> lines = startUp([&] {
        if (reloads++ > 0) {
            real();
        }
    });

    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Undid an interrupted change: " + entry.description + " " + reloadFailure + " Journal " +
                                 entry.id.text() + ".");
    const ConfigurationRecovery settled = testing::journalEntries(store().directory + "/Configuration Journal").front();
    EXPECT_FALSE(settled.open);
    EXPECT_EQ(settled.state, restoredAfterInterruption);
    ASSERT_TRUE(registered()) << "the registration stays as it was";
    EXPECT_EQ(testing::readFile(sitePath()), testing::readFile(*entry.backup));
    EXPECT_EQ(stagesLeft(), std::vector<std::string>{});
    expectAgreement();
}

TEST_P(ReloadAtStartDidNotTake, AReloadThatKillsTheMasterNeedsAttention) {
    const ChildRun run = killedBefore(GetParam().step);
    ASSERT_TRUE(run.killed) << run.why();
    const ConfigurationRecovery entry = testing::journalEntries(store().directory + "/Configuration Journal").front();
    const int master = nginxPID;
    bool killed = false;

    // The orphaned workers go on serving the block from before.
    const std::vector<std::string> lines = startUp([&] {
        if (!std::exchange(killed, true)) {
            ::kill(master, SIGKILL);
        }
    });

    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.front().starts_with("An interrupted change needs attention: " + entry.description +
                                          " Recovery requires attention. " + reloadFailure))
        << lines.front();
    const ConfigurationRecovery settled = testing::journalEntries(store().directory + "/Configuration Journal").front();
    EXPECT_FALSE(settled.open);
    ASSERT_TRUE(registered()) << "the registration stays as it was";
    // The previous block is back in place for the Nginx that is started next, and what the orphaned
    // workers serve.
    EXPECT_EQ(testing::readFile(sitePath()), testing::readFile(*entry.backup));
    expectServed(site.httpPort, "previous");
    // The fixture's nginx runs in a process group of its own, which orphaned workers keep.
    ::kill(-master, SIGKILL);
    nginx.reset();
}

INSTANTIATE_TEST_SUITE_P(KilledBeforeReload, ReloadAtStartDidNotTake,
                         ::testing::Values(Interruption{Change::editedSite, TransactionStep::reload},
                                           Interruption{Change::removal, TransactionStep::reload}),
                         nameOf);

// A change killed before its commit whose site was then unregistered by hand (or by another copy): no
// block may stay served for a site that is no longer registered.
using SiteUnregisteredMeanwhile = InterruptedChange;

TEST_P(SiteUnregisteredMeanwhile, TheNextStartUndoesTheChange) {
    const ChildRun run = killedBefore(GetParam().step);
    ASSERT_TRUE(run.killed) << run.why();
    const ConfigurationRecovery entry = testing::journalEntries(store().directory + "/Configuration Journal").front();
    store().removeProject(*registered());

    const std::vector<std::string> lines = startUp();

    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Undid an interrupted change: " + entry.description +
                                 " The site of this change is no longer registered. Journal " + entry.id.text() + ".");
    EXPECT_EQ(testing::journalEntries(store().directory + "/Configuration Journal").front().state,
              restoredAfterInterruption);
    // Nginx serves the file that is back: the previous block where it listens, or nothing for a new one.
    expectServed(site.httpPort, entry.backup ? "previous" : "");
    expectServed(newPort, "");
    if (entry.backup) {
        EXPECT_EQ(testing::readFile(sitePath()), testing::readFile(*entry.backup));
        fs::remove(sitePath());
        reload()();
    }
    // With the previous block gone as well, nothing serves the site on either port.
    expectAgreement();
}

INSTANTIATE_TEST_SUITE_P(KilledBeforeCommit, SiteUnregisteredMeanwhile,
                         ::testing::Values(Interruption{Change::newSite, TransactionStep::commit},
                                           Interruption{Change::editedSite, TransactionStep::commit},
                                           Interruption{Change::portChange, TransactionStep::commit}),
                         nameOf);

// A change killed after its file was replaced, whose site folder was then deleted: the change itself
// would now refuse the site, so the next start undoes it instead of finishing it, and says why.
using SiteFolderDeletedMeanwhile = InterruptedChange;

TEST_P(SiteFolderDeletedMeanwhile, TheNextStartUndoesTheChange) {
    const ChildRun run = killedBefore(GetParam().step);
    ASSERT_TRUE(run.killed) << run.why();
    const ConfigurationRecovery entry = testing::journalEntries(store().directory + "/Configuration Journal").front();
    fs::remove_all(site.directory);

    const std::vector<std::string> lines = startUp();

    const std::string refused = "The document root must be an existing directory inside the project directory.";
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "Undid an interrupted change: " + entry.description + " " + refused + " Journal " +
                                 entry.id.text() + ".");
    EXPECT_EQ(testing::journalEntries(store().directory + "/Configuration Journal").front().state,
              restoredAfterInterruption);
    ASSERT_TRUE(registered());
    EXPECT_EQ(registered()->httpPort, site.httpPort);
    EXPECT_EQ(registered()->configurationPending, site.configurationPending);
    // The previous file is back and Nginx serves what it served before the change: the previous block at
    // the registered port, or nothing for a new site. (The site's health check itself refuses a site
    // without its folders, so only the version location tells.)
    if (entry.backup) {
        EXPECT_EQ(testing::readFile(sitePath()), testing::readFile(*entry.backup));
    } else {
        EXPECT_FALSE(fs::exists(sitePath()));
    }
    expectServed(site.httpPort, entry.backup ? "previous" : "");
    expectServed(newPort, "");
    // Made again, the change is refused for the same reason.
    EXPECT_EQ(testing::messageOf([&] { makeChange(configuration); }), refused);
}

INSTANTIATE_TEST_SUITE_P(KilledAfterReplace, SiteFolderDeletedMeanwhile,
                         ::testing::Values(Interruption{Change::editedSite, TransactionStep::validateLive},
                                           Interruption{Change::portChange, TransactionStep::waitForReload},
                                           Interruption{Change::newSite, TransactionStep::reload}),
                         nameOf);

// The journal folder turns read-only while the change commits: the change stands, the closing save
// fails, and the result says so; the next start only closes the entry.
using ClosingSaveFails = InterruptedChange;

TEST_P(ClosingSaveFails, TheResultSaysSoAndTheNextStartOnlyClosesTheEntry) {
    const std::string journalFolder = store().directory + "/Configuration Journal";
    ProjectConfiguration locking = configuration;
    locking.observer = [&](TransactionStep step) {
        if (step == TransactionStep::commit) {
            fs::permissions(journalFolder, fs::perms::owner_read | fs::perms::owner_exec);
        }
    };
    std::optional<ConfigurationRecovery> result;
    const Project current = *registered();
    if (GetParam().change == Change::portChange) {
        result = locking.changePort(current, newPort, context(), nginxPID, reload(),
                                    [&] { store().changeProjectPort(current, newPort); });
    } else {
        const ConfigurationDraft draft = locking.draft(current, context(), fastCGIEndpoint);
        result = locking.apply(withVersion(draft.generated, "next"), draft, context(), nginxPID, reload(), {});
    }
    fs::permissions(journalFolder, fs::perms::owner_all);

    ASSERT_TRUE(result);
    EXPECT_TRUE(result->open);
    EXPECT_TRUE(result->state.starts_with("Applied, reloaded and site responded. Its journal entry could not be "
                                          "closed: "))
        << result->state;
    EXPECT_FALSE(result->state.ends_with(".")) << "the caller ends it";
    int reloads = 0;

    const std::vector<std::string> lines = startUp([&] { ++reloads; });

    EXPECT_EQ(lines, std::vector<std::string>{"Closed the journal entry of a change already made: " +
                                              result->description + " Journal " + result->id.text() + "."});
    EXPECT_EQ(reloads, 0);
    const ConfigurationRecovery closed = testing::journalEntries(journalFolder).front();
    EXPECT_FALSE(closed.open);
    EXPECT_EQ(closed.state, "Applied, reloaded and site responded");
    expectAgreement();
}

INSTANTIATE_TEST_SUITE_P(AtCommit, ClosingSaveFails,
                         ::testing::Values(Interruption{Change::editedSite, TransactionStep::commit},
                                           Interruption{Change::portChange, TransactionStep::commit}),
                         nameOf);

// A journal entry cut short after the change it records was interrupted: the start names it and leaves
// it alone, and the site can still be changed.
using DamagedEntry = InterruptedChange;

TEST_P(DamagedEntry, IsNamedAtStartAndTheSiteIsNotStranded) {
    const ChildRun run = killedBefore(GetParam().step);
    ASSERT_TRUE(run.killed) << run.why();
    const std::string journalFolder = store().directory + "/Configuration Journal";
    const ConfigurationRecovery entry = testing::journalEntries(journalFolder).front();
    const std::string file = journalFolder + "/" + entry.id.text() + ".json";
    const std::string text = testing::readFile(file);
    const std::string damaged = text.substr(
        0, text.find("\"stagedPath\"") == std::string::npos ? text.find("\"state\"") : text.find("\"stagedPath\""));
    testing::writeFile(file, damaged);

    std::vector<std::string> lines = startUp();

    const std::string named = "A configuration journal entry could not be read, so its change was neither finished "
                              "nor undone: " +
                              file + " (site file " + sitePath() + ").";
    EXPECT_EQ(std::count(lines.begin(), lines.end(), named), 1) << testing::activityText(lines);
    EXPECT_EQ(testing::readFile(file), damaged) << "the entry is left alone";

    if (GetParam().change == Change::portChange) {
        // The block listens on the new port, the registration still names the old one.
        const int thirdPort = testing::freeLoopbackPort();
        const Project current = *registered();
        ASSERT_NO_THROW(configuration.changePort(current, thirdPort, context(), nginxPID, reload(),
                                                 [&] { store().changeProjectPort(current, thirdPort); }));
        EXPECT_EQ(registered()->httpPort, thirdPort);
        expectAgreement({thirdPort});
        return;
    }
    // The removal's aside copy is kept while the damaged entry may still need it, and goes with it.
    const std::string aside = *entry.stagedPath;
    EXPECT_TRUE(fs::exists(aside));
    fs::remove(file);
    lines = startUp();
    EXPECT_EQ(lines, std::vector<std::string>{"Removed 1 staged file left by interrupted changes."});
    EXPECT_FALSE(fs::exists(aside));
    ASSERT_NO_THROW(makeChange(configuration));
    EXPECT_FALSE(registered());
    expectAgreement();
}

INSTANTIATE_TEST_SUITE_P(CutShort, DamagedEntry,
                         ::testing::Values(Interruption{Change::portChange, TransactionStep::commit},
                                           Interruption{Change::removal, TransactionStep::validateLive}),
                         nameOf);

INSTANTIATE_TEST_SUITE_P(OneStep, InterruptedBeforeAnother,
                         ::testing::Values(Interruption{Change::portChange, TransactionStep::commit, Outcome::finished},
                                           Interruption{Change::removal, TransactionStep::validateLive,
                                                        Outcome::finished},
                                           Interruption{Change::editedSite, TransactionStep::replace, Outcome::undone}),
                         nameOf);

INSTANTIATE_TEST_SUITE_P(EveryAnnouncedStep, InterruptedChange, ::testing::ValuesIn(interruptions()), nameOf);

} // namespace
} // namespace fenmarl

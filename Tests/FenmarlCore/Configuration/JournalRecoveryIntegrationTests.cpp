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
#include "FenmarlCore/Persistence/OperationLock.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/Eventually.hpp"
#include "Support/NginxServer.hpp"
#include "Support/PidFile.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/SiteNginx.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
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

using testing::eventually;
using testing::NginxServer;
using testing::TemporaryDirectory;
using testing::withVersion;

constexpr const char* endpoint = "127.0.0.1:9000";

enum class Change { portChange, removal, newSite, editedSite };

struct Interruption {
    Change change;
    TransactionStep step;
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

class InterruptedChange : public ::testing::TestWithParam<Interruption> {
protected:
    void SetUp() override {
        if (!NginxServer::installed() || ::access("/usr/bin/curl", X_OK) != 0) {
            GTEST_SKIP() << "Debian's nginx and curl are needed.";
        }
        nginx = std::make_unique<NginxServer>();
        nginxPID = testing::pidFromFile(nginx->prefix() + "/nginx.pid");
        fs::create_directories(folder / "shop/public");
        fs::create_directories(folder / "home");
        site = Project::make("Shop", fs::canonical(folder / "shop"), fs::canonical(folder / "shop/public"),
                             "shop.test", testing::freeLoopbackPort(), "homebrew:php", "homebrew:nginx");
        newPort = testing::freeLoopbackPort();
        if (GetParam().change == Change::newSite) {
            site.configurationPending = true;
        } else {
            // A site already served by its own block.
            const std::string block = withVersion(configuration.serverBlock(site, endpoint), "previous");
            FileImage::write(block, sitePath(), std::nullopt, 0644);
            reload()();
            ASSERT_TRUE(eventually([&] { return configuration.routesProject(site, site.httpPort); }));
        }
        Preferences preferences;
        preferences.projects = {site};
        store().save(preferences);
    }

    const StateStore& store() const { return configuration.store; }
    NginxContext context() const { return testing::contextOf(*nginx); }
    ProjectConfiguration::ReloadAction reload() const {
        const NginxServer* server = nginx.get();
        return [server] { testing::reloadAndSettle(*server); };
    }
    std::string sitePath() const { return nginx->serversDirectory() + "/" + siteFileName(site); }

    std::optional<Project> registered() const {
        const std::vector<Project> projects = store().load().projects;
        const auto found = std::find_if(projects.begin(), projects.end(), [&](const Project& each) { return each.id == site.id; });
        return found == projects.end() ? std::nullopt : std::optional<Project>(*found);
    }

    // The change as the application makes it, the registration edit as its commit.
    void makeChange(const ProjectConfiguration& service) const {
        const Project current = registered().value_or(site);
        switch (GetParam().change) {
        case Change::portChange:
            service.changePort(current, newPort, context(), nginxPID, reload(),
                               [&] { store().changeProjectPort(current, newPort); });
            break;
        case Change::removal:
            service.remove(current, context(), reload(), [&] { store().removeProject(current); });
            break;
        case Change::newSite:
        case Change::editedSite: {
            const ConfigurationDraft draft = service.draft(current, context(), endpoint);
            service.apply(withVersion(draft.generated, "next"), draft, context(), nginxPID, reload(), [&] {
                if (current.configurationPending.value_or(false)) {
                    store().completeProjectConfiguration(current);
                }
            });
            break;
        }
        }
    }

    // Forks a child that makes the change and is killed just before the step; true when it was.
    bool killedBefore(TransactionStep step) const {
        const pid_t child = ::fork();
        if (child == 0) {
            ProjectConfiguration killing = configuration;
            killing.observer = [step](TransactionStep announced) {
                if (announced == step) {
                    ::raise(SIGKILL);
                }
            };
            try {
                makeChange(killing);
            } catch (...) {
            }
            ::_exit(0);
        }
        int status = 0;
        return child > 0 && ::waitpid(child, &status, 0) == child && WIFSIGNALED(status) &&
               WTERMSIG(status) == SIGKILL;
    }

    std::vector<std::string> startUp() const {
        const std::vector<RecoveryServer> servers{{context(), reload()}};
        return OperationLock(store()).perform(
            [&] { return recoverInterruptedWork(configuration, servers, folder / "home"); });
    }

    // Every file of ours with a stage's or an aside copy's hidden name, wherever a change writes.
    std::vector<std::string> stagesLeft() const {
        std::vector<std::string> found;
        for (const std::string& place : {nginx->prefix(), nginx->serversDirectory(), store().directory,
                                          store().directory + "/Backups", store().directory + "/Configuration Journal",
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

    // The registration and the block agree, and Nginx serves the site exactly where it is registered.
    void expectAgreement() const {
        const std::optional<Project> now = registered();
        const bool hasBlock = fs::exists(sitePath());
        for (const int port : {site.httpPort, newPort}) {
            Project there = now.value_or(site);
            const bool expected = now && hasBlock && port == now->httpPort;
            EXPECT_TRUE(eventually([&] { return configuration.routesProject(there, port) == expected; }))
                << "port " << port << (expected ? " does not serve" : " still serves") << " the site";
        }
        if (!now) {
            EXPECT_FALSE(hasBlock) << "an unregistered site keeps its block";
            return;
        }
        EXPECT_EQ(hasBlock, !now->configurationPending.value_or(false));
        if (hasBlock) {
            ConfigurationDraft draft;
            draft.project = *now;
            draft.fastCGIEndpoint = endpoint;
            EXPECT_NO_THROW(ProjectConfiguration::validateServerBlock(testing::readFile(sitePath()), draft));
        }
    }

    TemporaryDirectory folder;
    CommandRunner runner{folder.path(), PlatformPaths::linux(folder.path())};
    ProjectConfiguration configuration{runner, StateStore(fs::canonical(folder.path()).string() + "/state")};
    std::unique_ptr<NginxServer> nginx;
    int nginxPID = 0;
    Project site;
    int newPort = 0;
};

TEST_P(InterruptedChange, TheNextStartSettlesItAndTheChangeThenSucceeds) {
    ASSERT_TRUE(killedBefore(GetParam().step)) << "the step was not announced";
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
                                            line.starts_with("Undid an interrupted change: "));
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
    ASSERT_TRUE(killedBefore(GetParam().step));
    const std::vector<ConfigurationRecovery> entries =
        testing::journalEntries(store().directory + "/Configuration Journal");
    ASSERT_EQ(entries.size(), 1U);
    ASSERT_TRUE(entries.front().open);

    const std::string refusal = testing::messageOf([&] { makeChange(configuration); });

    EXPECT_TRUE(refusal.starts_with("Finished an interrupted change: ") ||
                refusal.starts_with("Undid an interrupted change: "))
        << refusal;
    EXPECT_TRUE(refusal.ends_with(" Journal " + entries.front().id.text() + ".")) << refusal;
    EXPECT_FALSE(testing::journalEntries(store().directory + "/Configuration Journal").front().open);
    expectAgreement();
    if (refusal.starts_with("Undid")) {
        ASSERT_NO_THROW(makeChange(configuration));
        expectAgreement();
    }
}

INSTANTIATE_TEST_SUITE_P(OneStep, InterruptedBeforeAnother,
                         ::testing::Values(Interruption{Change::portChange, TransactionStep::commit},
                                           Interruption{Change::removal, TransactionStep::validateLive},
                                           Interruption{Change::editedSite, TransactionStep::replace}),
                         nameOf);

INSTANTIATE_TEST_SUITE_P(EveryAnnouncedStep, InterruptedChange, ::testing::ValuesIn(interruptions()), nameOf);

} // namespace
} // namespace fenmarl

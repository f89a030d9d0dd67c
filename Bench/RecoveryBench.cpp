// Times the start-up recovery of one interrupted change with a long journal of finished ones beside it,
// against the same start with that change's entry alone in the journal.
//
// Debian's nginx (the test fixture's server) serves one site; an edit of its block is killed after the
// new block went live and before Nginx was reloaded, which leaves one open journal entry. Three state
// folders register the site and hold that entry: one holds nothing else, the others also 10,000 and
// 100,000 finished entries of earlier changes (written straight into the journal, then read once as any
// start after them would, so that the record of open entries is as the application leaves it). Each round
// reopens the entry in each and times, in an order that turns with the round, the start's recovery in each: the
// operation lock and `recoverInterruptedWork`, which finishes the change (nginx -t, the reload proven by
// new workers, the health wait), closes the entry and sweeps the stages.
//
// Usage: recovery-bench [rounds]   (rounds per case, default 11; medians are judged)
// Prints every round, the medians and, as its last line, the larger of the two ratios start beside the
// history / start with the entry alone. Exit status: 0 when it is at most 1.1, 1 when it is not, 2 when it
// could not set up or a start did not finish the change.

#include "FenmarlCore/Configuration/ConfigurationDraft.hpp"
#include "FenmarlCore/Configuration/ConfigurationJournal.hpp"
#include "FenmarlCore/Configuration/JournalRecovery.hpp"
#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"
#include "FenmarlCore/Configuration/SiteFiles.hpp"
#include "FenmarlCore/Persistence/FileImage.hpp"
#include "FenmarlCore/Persistence/OperationLock.hpp"
#include "Rounds.hpp"

#include "Support/KilledChange.hpp"
#include "Support/NginxServer.hpp"
#include "Support/PidFile.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/SiteNginx.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace fenmarl::bench {
namespace {

namespace fs = std::filesystem;

constexpr double ratioGoal = 1.1;
constexpr int historySizes[] = {10'000, 100'000};
constexpr const char* endpoint = "127.0.0.1:9000";

using Clock = std::chrono::steady_clock;

class Bench {
public:
    Bench() {
        if (!testing::NginxServer::installed()) {
            throw std::runtime_error("Debian's nginx is needed");
        }
        nginx_ = std::make_unique<testing::NginxServer>();
        nginxPID_ = testing::pidFromFile(nginx_->prefix() + "/nginx.pid");
        fs::create_directories(folder_ / "shop/public");
        fs::create_directories(folder_ / "home");
        site_ = Project::make("Shop", fs::canonical(folder_ / "shop"), fs::canonical(folder_ / "shop/public"),
                              "shop.test", testing::freeLoopbackPort(), "homebrew:php", "homebrew:nginx");
        FileImage::write(testing::withVersion(alone_.serverBlock(site_, endpoint), "previous"), sitePath(),
                         std::nullopt, 0644);
        reload()();
        Preferences preferences;
        preferences.projects = {site_};
        alone_.store.save(preferences);
        for (const ProjectConfiguration& each : histories_) {
            each.store.save(preferences);
        }

        const testing::ChildRun run = testing::runChangeInChild([&] {
            ProjectConfiguration killing = alone_;
            killing.observer = [](TransactionStep step) {
                if (step == TransactionStep::reload) {
                    ::raise(SIGKILL);
                }
            };
            const ConfigurationDraft draft = killing.draft(site_, context(), endpoint);
            killing.apply(testing::withVersion(draft.generated, "next"), draft, context(), nginxPID_, reload(), {});
        });
        if (!run.killed) {
            throw std::runtime_error("the edit was not cut short: " + run.why());
        }
        const std::vector<ConfigurationRecovery> open = configurationJournal(alone_.store);
        if (open.size() != 1) {
            throw std::runtime_error("the cut edit left no open journal entry");
        }
        entry_ = open.front();
        entries_[alone_.store.directory] = entry_;
        for (std::size_t index = 0; index < histories_.size(); ++index) {
            // Each state folder keeps the backup its entry names in its own Backups.
            ConfigurationRecovery own = entry_;
            own.backup = histories_[index].store.backup(FileImage::read(*entry_.backup)->data,
                                                        fs::path(entry_.path).filename().string());
            entries_[histories_[index].store.directory] = own;
            writeHistory(histories_[index], historySizes[index]);
            reopen(histories_[index]);
            // The start after the history was written reads it whole once; every later one finds the record.
            readConfigurationJournal(histories_[index].store);
        }
    }

    // Reopens the entry as the killed edit left it.
    void reopen(const ProjectConfiguration& configuration) const {
        saveConfigurationRecovery(configuration.store, entries_.at(configuration.store.directory));
    }

    // The start's recovery on one state folder, in ms; throws unless it finished the change alone.
    double start(const ProjectConfiguration& configuration) const {
        const std::vector<RecoveryServer> servers{{context(), reload(), nginxPID_}};
        const auto began = Clock::now();
        const std::vector<std::string> lines = OperationLock(configuration.store).perform([&] {
            return recoverInterruptedWork(configuration, servers, folder_ / "home");
        });
        const double elapsed = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
        const std::string finished =
            "Finished an interrupted change: " + entry_.description + " Journal " + entry_.id.text() + ".";
        // The first start also sweeps the stage the killed edit left.
        const bool alone = !lines.empty() && lines.front() == finished &&
                           std::all_of(lines.begin() + 1, lines.end(),
                                       [](const std::string& line) { return line.starts_with("Removed "); });
        if (!alone) {
            std::string said;
            for (const std::string& line : lines) {
                said += "\n  " + line;
            }
            throw std::runtime_error("the start did not finish the change alone:" + said);
        }
        return elapsed;
    }

    const ProjectConfiguration& alone() const { return alone_; }
    const ProjectConfiguration& history(std::size_t index) const { return histories_[index]; }

private:
    NginxContext context() const { return testing::contextOf(*nginx_); }
    ProjectConfiguration::ReloadAction reload() const {
        const testing::NginxServer* server = nginx_.get();
        return [server] { testing::reloadAndSettle(*server); };
    }
    std::string sitePath() const { return nginx_->serversDirectory() + "/" + siteFileName(site_); }

    // Finished applies of other sites, each file as the transaction leaves it closed.
    void writeHistory(const ProjectConfiguration& history, int size) const {
        const std::string journal = history.store.restrictedFolder("Configuration Journal");
        ConfigurationRecovery finished = entry_;
        finished.open = false;
        finished.state = "Applied, reloaded and site responded";
        for (int index = 0; index < size; ++index) {
            finished.id = Uuid::random();
            finished.path = nginx_->serversDirectory() + "/fenmarl-works-" + finished.id.text() + ".conf";
            FileImage::create(StateStore::encode(finished), journal + "/" + finished.id.text() + ".json", 0600);
        }
    }

    testing::TemporaryDirectory folder_;
    CommandRunner runner_{folder_.path(), PlatformPaths::linux(folder_.path())};
    ProjectConfiguration alone_{runner_, StateStore(fs::canonical(folder_.path()).string() + "/alone")};
    std::vector<ProjectConfiguration> histories_{
        {runner_, StateStore(fs::canonical(folder_.path()).string() + "/history-10000")},
        {runner_, StateStore(fs::canonical(folder_.path()).string() + "/history-100000")}};
    std::unique_ptr<testing::NginxServer> nginx_;
    int nginxPID_ = 0;
    Project site_;
    ConfigurationRecovery entry_;
    std::map<std::string, ConfigurationRecovery> entries_; // the entry as each state folder holds it
};

int run(int rounds) {
    Bench bench;
    constexpr std::size_t cases = std::size(historySizes);
    std::vector<double> alone;
    std::vector<std::vector<double>> history(cases);
    for (int round = 1; round <= rounds; ++round) {
        bench.reopen(bench.alone());
        for (std::size_t index = 0; index < cases; ++index) {
            bench.reopen(bench.history(index));
        }
        // The order turns with the round: the entry alone first, in the middle or last.
        const std::size_t aloneAt = static_cast<std::size_t>(round - 1) % (cases + 1);
        for (std::size_t slot = 0, index = 0; slot <= cases; ++slot) {
            if (slot == aloneAt) {
                alone.push_back(bench.start(bench.alone()));
            } else {
                history[index].push_back(bench.start(bench.history(index)));
                ++index;
            }
        }
        std::printf("round %d: start with the open entry alone %.1f ms", round, alone.back());
        for (std::size_t index = 0; index < cases; ++index) {
            std::printf(", beside %d finished entries %.1f ms", historySizes[index], history[index].back());
        }
        std::printf("\n");
    }
    double ratio = 0;
    std::printf("medians of %d rounds: start with the open entry alone %.1f ms", rounds, median(alone));
    for (std::size_t index = 0; index < cases; ++index) {
        std::printf(", beside %d finished entries %.1f ms", historySizes[index], median(history[index]));
        ratio = std::max(ratio, median(history[index]) / median(alone));
    }
    std::printf("\n");
    for (std::size_t index = 0; index < cases; ++index) {
        std::printf("start beside %d finished entries / start with the open entry alone: %.2f\n", historySizes[index],
                    median(history[index]) / median(alone));
    }
    std::printf("the larger ratio (at most %.1f):\n", ratioGoal);
    std::printf("%.2f\n", ratio);
    return ratio <= ratioGoal ? 0 : 1;
}

} // namespace
} // namespace fenmarl::bench

int main(int argc, char** argv) {
    return fenmarl::bench::mainWithRounds(argc, argv, 11, "recovery-bench", fenmarl::bench::run);
}

// Times the apply transaction of a site's server block against the programs it cannot do without.
//
// One platform root: the brew stand-in's nginx and php kegs (Debian's nginx and PHP-FPM) run as login
// agents of the launchd stand-in, found by a discovery of the core's Stack, as the application finds
// them. Two cases, each the model's path (a draft, then `apply` with the launchctl reload and an empty
// commit):
//
//   new site     a block for a site that has none (removed again, and Nginx reloaded, between rounds)
//   edited block the block of a site that already has one, with an edited location each round
//
// In the same run, alternating with the transaction round by round, the floor: the programs every
// apply must run, started directly (posix_spawn, output to the null device) on the same configuration:
// `nginx -t` of a staged copy of the main file, `nginx -t` of the live one, SIGHUP to the master and the
// wait until its new workers serve and the old ones are leaving (read from /proc as the transaction
// reads it), and one curl of the site's health location.
//
// Usage: apply-bench [rounds]   (rounds per case, default 11; medians are judged)
// Prints each case's medians and where the transaction's time goes between its announced steps, and
// last the worst case's transaction time / bare-program time. Exit status: 0 when that ratio is at most
// 1.3, 1 when it is not, 2 when it could not set up or an apply failed.

#include "Rounds.hpp"
#include "FenmarlCore/Configuration/ApplyTransaction.hpp"
#include "FenmarlCore/Configuration/ConfigurationDraft.hpp"
#include "FenmarlCore/Configuration/ConfigurationJournal.hpp"
#include "FenmarlCore/Configuration/FPMContext.hpp"
#include "FenmarlCore/Configuration/NginxContext.hpp"
#include "FenmarlCore/Configuration/NginxGeneration.hpp"
#include "FenmarlCore/Configuration/SiteFiles.hpp"
#include "FenmarlCore/Configuration/SiteProbes.hpp"
#include "FenmarlCore/Stack/Stack.hpp"

#include "Support/Eventually.hpp"
#include "Support/HomebrewFixture.hpp"
#include "Support/LaunchdFixture.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/SiteNginx.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fenmarl::bench {
namespace {

namespace fs = std::filesystem;

constexpr double ratioGoal = 1.3;

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs a program directly and waits for it; throws unless it exits 0.
void runBare(const std::string& program, const std::vector<std::string>& arguments) {
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(program + " failed");
    }
}

const Installation& installed(const Snapshot& snapshot, const std::string& formula) {
    const auto found = std::find_if(snapshot.installed.begin(), snapshot.installed.end(),
                                    [&](const Installation& each) { return each.formula == formula; });
    if (found == snapshot.installed.end()) {
        throw std::runtime_error("discovery did not find " + formula);
    }
    return *found;
}

// The steps a transaction announces, timed from the start of `apply`.
class StepClock {
public:
    void start() {
        start_ = Clock::now();
        marks_.clear();
    }
    void mark(TransactionStep step) { marks_.emplace_back(step, millisecondsSince(start_)); }
    const std::vector<std::pair<TransactionStep, double>>& marks() const { return marks_; }

private:
    Clock::time_point start_;
    std::vector<std::pair<TransactionStep, double>> marks_;
};

// Stretches of a transaction between the announced steps, in ms.
struct Phases {
    std::map<std::string, std::vector<double>> spans;
    std::vector<std::string> order;

    void add(const std::string& name, double milliseconds) {
        if (!spans.contains(name)) {
            order.push_back(name);
        }
        spans[name].push_back(milliseconds);
    }
};

const char* stepName(TransactionStep step) {
    switch (step) {
    case TransactionStep::backup:
        return "backup";
    case TransactionStep::journalPrepared:
        return "journal";
    case TransactionStep::replace:
        return "replace";
    case TransactionStep::snapshot:
        return "snapshot";
    case TransactionStep::validateLive:
        return "nginx -t of the live file";
    case TransactionStep::reload:
        return "reload (launchctl kill)";
    case TransactionStep::waitForReload:
        return "new workers and the health wait";
    case TransactionStep::journalApplied:
        return "journal applied";
    case TransactionStep::commit:
        return "commit";
    default:
        return "other";
    }
}

void addPhases(Phases& phases, const StepClock& clock, double total) {
    double previous = 0;
    std::string name = "checks and the staged nginx -t";
    for (const auto& [step, at] : clock.marks()) {
        phases.add(name, at - previous);
        previous = at;
        name = stepName(step);
    }
    phases.add(name, total - previous);
}

struct Case {
    const char* name;
    std::vector<double> transaction;
    std::vector<double> bare;
    Phases phases;
};

class Bench {
public:
    Bench() {
        homebrew_.install({"nginx", "php"});
        homebrew_.listenNginxOnLoopback(testing::LaunchdFixture::freePort());
        homebrew_.listenFpmOnLoopback(testing::LaunchdFixture::freePort());
        for (const std::string formula : {"php", "nginx"}) {
            const testing::ProgramOutput ran = homebrew_.brew({"services", "run", formula});
            if (ran.status != 0) {
                throw std::runtime_error("brew services run " + formula + ": " + ran.out + ran.err +
                                         launchd_.log());
            }
            started_.push_back(formula);
        }
        std::optional<Installation> nginx;
        std::optional<Installation> php;
        const bool ready = testing::eventually(
            [&] {
                const Snapshot snapshot = stack_.discover(false, nullptr);
                nginx = installed(snapshot, "nginx");
                php = installed(snapshot, "php");
                return nginx->service && nginx->service->state == ServiceState::ready && nginx->service->pid &&
                       php->service && php->service->state == ServiceState::ready;
            },
            30);
        if (!ready) {
            throw std::runtime_error("nginx and PHP-FPM did not become ready\n" + launchd_.log());
        }
        nginx_ = *nginx;
        context_ = stack_.services.nginxContext(nginx_);
        const FPMContext fpm = stack_.services.fpmContext(*php);
        if (!fpm.endpoint) {
            throw std::runtime_error("PHP-FPM has no single local endpoint");
        }
        endpoint_ = *fpm.endpoint;
        staged_ = fs::path(context_.configuration).parent_path() / ".apply-bench-staged.conf";
        fs::copy_file(context_.configuration, staged_, fs::copy_options::overwrite_existing);
        stack_.configuration.observer = [this](TransactionStep step) { clock_.mark(step); };
    }

    ~Bench() {
        std::error_code ignored;
        fs::remove(staged_, ignored);
        for (const std::string& formula : started_) {
            homebrew_.brew({"services", "stop", formula});
        }
    }
    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    int master() const { return *nginx_.service->pid; }

    Project site(const std::string& name) const {
        const std::string folder = launchd_.base() + "/Sites/" + name;
        fs::create_directories(folder + "/public");
        return Project::make(name, folder, folder + "/public", name + ".test", testing::LaunchdFixture::freePort(),
                             homebrew_.prefix() + ":php", homebrew_.prefix() + ":nginx");
    }

    // The model's path: a draft of the site's block, then the transaction; returns its time in ms.
    double apply(const Project& project, const std::optional<std::string>& version, Phases* phases) {
        const ConfigurationDraft draft = stack_.configuration.draft(project, context_, endpoint_);
        const std::string candidate = version ? testing::withVersion(draft.generated, *version) : draft.generated;
        const Installation nginx = nginx_;
        const Stack& stack = stack_;
        settle();
        clock_.start();
        const auto start = Clock::now();
        const ConfigurationRecovery entry = stack_.configuration.apply(
            candidate, draft, context_, master(), [&stack, nginx] { stack.services.reloadNginx(nginx); }, [] {});
        const double elapsed = millisecondsSince(start);
        if (entry.state != "Applied, reloaded and site responded") {
            throw std::runtime_error("the apply ended in " + entry.state);
        }
        if (phases) {
            addPhases(*phases, clock_, elapsed);
        }
        return elapsed;
    }

    // SIGHUP to the master, then until its new workers serve and the old ones are leaving.
    void reloadBare() const {
        const NginxGeneration generation = NginxGeneration::before(master());
        if (::kill(master(), SIGHUP) != 0) {
            throw std::runtime_error("cannot signal nginx");
        }
        const auto deadline = Clock::now() + generationWait;
        while (!generation.replaced()) {
            if (Clock::now() >= deadline) {
                throw std::runtime_error("nginx did not reload");
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

    // Until the workers a reload sent away have exited, so that no measured stretch starts among the
    // leftovers of the one before it (lsof, above all, reads every process on the machine).
    void settle() const {
        const std::optional<WatchedProcess> watched = WatchedProcess::of(master());
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        while (watched && Clock::now() < deadline) {
            const std::vector<RunningChild> children = watched->children();
            if (std::none_of(children.begin(), children.end(), [](const RunningChild& child) {
                    return child.title.empty() || child.title.ends_with(leavingTitleSuffix);
                })) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // The programs the transaction cannot avoid, started directly; returns their time in ms.
    double barePrograms(const Project& project) const {
        std::vector<std::string> stagedCheck = context_.arguments(staged_.string());
        std::vector<std::string> liveCheck = context_.arguments(std::nullopt);
        for (std::vector<std::string>* check : {&stagedCheck, &liveCheck}) {
            check->insert(check->end(), {"-t", "-q"});
        }
        const std::vector<std::string> health = healthCheckArguments(
            healthURL(*project.url(), project), loopbackRouting(project.hostname, project.httpPort));
        settle();
        const auto start = Clock::now();
        runBare(context_.binary, stagedCheck);
        runBare(context_.binary, liveCheck);
        reloadBare();
        runBare(launchd_.paths().curl, health);
        return millisecondsSince(start);
    }

    // The port check of the site's port as the transaction runs it (through its runner), in ms.
    double portCheck(const Project& project) const {
        settle();
        const auto start = Clock::now();
        checkTCPPort(stack_.configuration.runner, project.httpPort, master());
        return millisecondsSince(start);
    }

    void serveBlock(const Project& project) const {
        const std::string block = stack_.configuration.draft(project, context_, endpoint_).generated;
        testing::writeFile(sitePath(project), block);
        reloadBare();
    }

    void removeBlock(const Project& project) const {
        fs::remove(sitePath(project));
        reloadBare();
    }

    std::string sitePath(const Project& project) const {
        return (fs::path(context_.configuration).parent_path() / "servers" / siteFileName(project)).string();
    }

    std::string describe() const {
        return "nginx master " + std::to_string(master()) + " (" + context_.binary + "), PHP-FPM at " + endpoint_;
    }

private:
    testing::LaunchdFixture launchd_;
    testing::HomebrewFixture homebrew_{launchd_.root(), std::nullopt, launchd_.home()};
    Stack stack_{HomebrewProvider(launchd_.runner(), std::nullopt), StateStore(launchd_.base() + "/state")};
    std::vector<std::string> started_;
    Installation nginx_;
    NginxContext context_;
    std::string endpoint_;
    fs::path staged_;
    StepClock clock_;
};

void printCase(const Case& item) {
    const double transaction = median(item.transaction);
    const double bare = median(item.bare);
    std::printf("\n%s: transaction %.1f ms, bare programs %.1f ms (medians of %zu), ratio %.2f\n", item.name,
                transaction, bare, item.transaction.size(), transaction / bare);
    for (const std::string& name : item.phases.order) {
        std::printf("  %-34s %6.1f ms\n", name.c_str(), median(item.phases.spans.at(name)));
    }
}

int run(int rounds) {
    for (const std::string program : {"/usr/sbin/nginx", "/usr/sbin/php-fpm8.2", "/usr/bin/curl", "/usr/bin/lsof"}) {
        if (!fs::exists(program)) {
            std::fprintf(stderr, "apply-bench: %s is not installed\n", program.c_str());
            return 2;
        }
    }
    Bench bench;
    std::printf("%s; %d rounds per case, transaction and bare programs alternating.\n", bench.describe().c_str(),
                rounds);
    const Project fresh = bench.site("fresh");
    const Project edited = bench.site("edited");
    bench.apply(edited, "first", nullptr); // the block the edits replace
    bench.apply(fresh, std::nullopt, nullptr); // warm-up, not measured
    bench.removeBlock(fresh);

    Case newSite{"new site", {}, {}, {}};
    Case editedBlock{"edited block", {}, {}, {}};
    std::vector<double> newPortChecks;
    std::vector<double> servedPortChecks;
    for (int round = 0; round < rounds; ++round) {
        // Which goes first alternates too, so a drift on the machine meets both alike.
        const bool transactionFirst = round % 2 == 0;
        const auto newSiteRound = [&] {
            newSite.transaction.push_back(bench.apply(fresh, std::nullopt, &newSite.phases));
        };
        const auto editedRound = [&] {
            editedBlock.transaction.push_back(
                bench.apply(edited, "round " + std::to_string(round), &editedBlock.phases));
        };
        if (transactionFirst) {
            newSiteRound();
            newSite.bare.push_back(bench.barePrograms(fresh));
            editedRound();
            editedBlock.bare.push_back(bench.barePrograms(edited));
        } else {
            // The floor runs on the configuration the transaction leaves: the site's block served.
            bench.serveBlock(fresh);
            newSite.bare.push_back(bench.barePrograms(fresh));
            bench.removeBlock(fresh);
            newSiteRound();
            editedBlock.bare.push_back(bench.barePrograms(edited));
            editedRound();
        }
        bench.removeBlock(fresh);
        newPortChecks.push_back(bench.portCheck(fresh));
        servedPortChecks.push_back(bench.portCheck(edited));
    }
    // The one program the transaction runs beyond the floor: the served port is found in the running
    // Nginx's descriptors, a new one needs lsof.
    std::printf("\nthe port check alone, through the transaction's runner (medians): a new site's port %.1f ms, "
                "the edited block's %.1f ms\n",
                median(newPortChecks), median(servedPortChecks));
    printCase(newSite);
    printCase(editedBlock);
    const double worst = std::max(median(newSite.transaction) / median(newSite.bare),
                                  median(editedBlock.transaction) / median(editedBlock.bare));
    // Judged as printed, so a line never reads "1.30 ... missed".
    const double ratio = std::round(worst * 100) / 100;
    std::printf("worst case transaction/bare programs: %.2f (goal at most %.1f: %s)\n", ratio, ratioGoal,
                ratio <= ratioGoal ? "met" : "missed");
    return ratio <= ratioGoal ? 0 : 1;
}

} // namespace
} // namespace fenmarl::bench

int main(int argc, char** argv) {
    return fenmarl::bench::mainWithRounds(argc, argv, 11, "apply-bench", fenmarl::bench::run);
}

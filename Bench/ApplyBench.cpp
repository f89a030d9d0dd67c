// Times the model's whole Apply of a site's server block, and the apply transaction inside it, against
// the programs they cannot do without.
//
// One platform root: the brew stand-in's nginx and php kegs (Debian's nginx and PHP-FPM) run as login
// agents of the launchd stand-in, found by a discovery of the core's Stack, as the application finds
// them; a workspace model runs on that stack as the window's does. Two cases:
//
//   new site     a block for a registered site whose configuration is pending (the block removed again,
//                Nginx reloaded and the registration pending again between rounds)
//   edited block the block of a site that already has one, with an edited location each round
//
// Each round times three things on each case, in an order that turns with the round:
//
//   whole Apply   the model's `apply` of the reviewed draft, as the review sheet's button calls it, until
//                 its result sentence is the status line: the operation lock, the re-reads of Nginx and
//                 PHP, their contexts, the fresh draft, the transaction and, for the new site, the saved
//                 preferences
//   transaction   the site configuration transaction alone (a draft, then `apply` with the launchctl
//                 reload and an empty commit)
//   bare programs the programs every apply must run, started directly (posix_spawn, output to the null
//                 device) on the same configuration: `nginx -t` of a staged copy of the main file,
//                 `nginx -t` of the live one, SIGHUP to the master and the wait until its new workers
//                 serve and the old ones are leaving (read from /proc as the transaction reads it), and
//                 one curl of the site's health location
//
// Usage: apply-bench [rounds]   (rounds per case, default 11; medians are judged)
// Prints each case's medians and where the transaction's time goes between its announced steps, and
// last the worst case's whole Apply time / bare-program time, with that case's transaction/bare beside
// it. Exit status: 0 when that ratio is at most 1.5, 1 when it is not, 2 when it could not set up or an
// apply failed.

#include "FenmarlCore/Configuration/ApplyTransaction.hpp"
#include "FenmarlCore/Configuration/ConfigurationDraft.hpp"
#include "FenmarlCore/Configuration/ConfigurationJournal.hpp"
#include "FenmarlCore/Configuration/FPMContext.hpp"
#include "FenmarlCore/Configuration/NginxContext.hpp"
#include "FenmarlCore/Configuration/NginxGeneration.hpp"
#include "FenmarlCore/Configuration/SiteFiles.hpp"
#include "FenmarlCore/Configuration/SiteProbes.hpp"
#include "FenmarlCore/Stack/Stack.hpp"
#include "FenmarlWorks/Model/StackFacade.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "Rounds.hpp"

#include "Support/Eventually.hpp"
#include "Support/HomebrewFixture.hpp"
#include "Support/LaunchdFixture.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/SiteNginx.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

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
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fenmarl::bench {
namespace {

namespace fs = std::filesystem;

constexpr double ratioGoal = 1.5;
constexpr const char* applied = "Applied, reloaded and site responded";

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

// Runs the GUI thread's events until `done` holds, asked whenever `model` emits `signal`, for up to
// `seconds`; tells whether it held.
bool runUntil(WorkspaceModel& model, void (WorkspaceModel::*signal)(), const std::function<bool()>& done, int seconds) {
    if (done()) {
        return true;
    }
    QEventLoop loop;
    const QMetaObject::Connection connection = QObject::connect(&model, signal, &loop, [&] {
        if (done()) {
            loop.quit();
        }
    });
    QTimer::singleShot(std::chrono::seconds(seconds), &loop, [&loop] { loop.exit(1); });
    const bool held = loop.exec() == 0;
    QObject::disconnect(connection);
    return held;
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
    std::vector<double> whole;
    std::vector<double> transaction;
    std::vector<double> bare;
    Phases phases;

    double wholeRatio() const { return median(whole) / median(bare); }
    double transactionRatio() const { return median(transaction) / median(bare); }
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
                throw std::runtime_error("brew services run " + formula + ": " + ran.out + ran.err + launchd_.log());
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
        startModel();
        // Only the transaction timed alone announces its steps: the model's copy of the stack is made.
        stack_.configuration.observer = [this](TransactionStep step) { clock_.mark(step); };
    }

    ~Bench() {
        model_.reset();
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

    // The window's Apply: the model's `apply` of the reviewed draft with the editor's text, from the
    // call until its result sentence is the status line; returns that time in ms.
    double wholeApply(const Project& project, const std::optional<std::string>& version) {
        const ConfigurationDraft draft = stack_.configuration.draft(project, context_, endpoint_);
        const std::string text = version ? testing::withVersion(draft.generated, *version) : draft.generated;
        WorkspaceModel& model = *model_;
        settle();
        Clock::time_point end;
        const auto start = Clock::now();
        model.apply(draft, text);
        if (!model.operation()) {
            throw std::runtime_error("the model did not start the apply");
        }
        const bool ended = runUntil(
            model, &WorkspaceModel::statusChanged,
            [&] {
                end = Clock::now();
                return !model.operation().has_value();
            },
            60);
        if (!ended || model.operationFailed() || model.status() != std::string(applied) + ".") {
            throw std::runtime_error("the model's apply ended in " + model.status());
        }
        return std::chrono::duration<double, std::milli>(end - start).count();
    }

    // The site as the add-site sheet leaves it: registered with its configuration pending, in place
    // of the registration an earlier apply completed. The whole Apply then saves it completed.
    Project pendingRegistration(const Project& project) const {
        Project pending = project;
        pending.configurationPending = true;
        Preferences preferences = stack_.store.load();
        std::erase_if(preferences.projects, [&](const Project& each) { return each.id == project.id; });
        preferences.projects.push_back(pending);
        stack_.store.save(preferences);
        return pending;
    }

    // The transaction alone: a draft of the site's block, then `apply` with the reload and an empty
    // commit; returns its time in ms.
    double transaction(const Project& project, const std::optional<std::string>& version, Phases* phases) {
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
        if (entry.state != applied) {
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
    // A workspace model on a copy of the stack, as the application makes it, after its launch discovery.
    void startModel() {
        model_ = std::make_unique<WorkspaceModel>(WorkspaceServices{
            .facade = std::make_shared<StackFacade>(stack_), .store = stack_.store, .userID = ::getuid()});
        model_->refresh();
        if (!runUntil(
                *model_, &WorkspaceModel::scanningChanged, [this] { return !model_->scanning(); }, 120)) {
            throw std::runtime_error("the model's launch discovery did not end");
        }
    }

    testing::LaunchdFixture launchd_;
    testing::HomebrewFixture homebrew_{launchd_.root(), std::nullopt, launchd_.home()};
    Stack stack_{HomebrewProvider(launchd_.runner(), std::nullopt), StateStore(launchd_.base() + "/state")};
    std::vector<std::string> started_;
    Installation nginx_;
    NginxContext context_;
    std::string endpoint_;
    fs::path staged_;
    StepClock clock_;
    std::unique_ptr<WorkspaceModel> model_;
};

void printCase(const Case& item) {
    std::printf("\n%s: whole Apply %.1f ms, transaction %.1f ms, bare programs %.1f ms (medians of %zu)\n", item.name,
                median(item.whole), median(item.transaction), median(item.bare), item.whole.size());
    std::printf("  to the bare programs: whole Apply %.2f, transaction %.2f; the whole Apply beyond the "
                "transaction %.1f ms\n",
                item.wholeRatio(), item.transactionRatio(), median(item.whole) - median(item.transaction));
    std::printf("  the transaction's steps:\n");
    for (const std::string& name : item.phases.order) {
        std::printf("    %-34s %6.1f ms\n", name.c_str(), median(item.phases.spans.at(name)));
    }
}

enum class Measure { whole, transaction, bare };

// The three measures of a round, the first turning with the round, so that a drift on the machine
// meets each alike.
std::vector<Measure> orderOf(int round) {
    std::vector<Measure> order{Measure::whole, Measure::transaction, Measure::bare};
    std::rotate(order.begin(), order.begin() + round % 3, order.end());
    return order;
}

// One round of a case. A new site's whole Apply and transaction start without its block (and the whole
// Apply with its registration pending); the bare programs run on the configuration an apply leaves,
// the block served. The edited block gets another location for each apply.
void runRound(Bench& bench, const Project& site, bool newSite, int round, Case& item) {
    bool served = !newSite;
    for (const Measure measure : orderOf(round)) {
        const bool needsBlock = measure == Measure::bare;
        if (newSite && served && !needsBlock) {
            bench.removeBlock(site);
        } else if (newSite && !served && needsBlock) {
            bench.serveBlock(site);
        }
        const auto edit = [&](const char* by) {
            return newSite ? std::nullopt : std::optional<std::string>("round " + std::to_string(round) + by);
        };
        switch (measure) {
        case Measure::whole:
            item.whole.push_back(bench.wholeApply(newSite ? bench.pendingRegistration(site) : site, edit(", model")));
            break;
        case Measure::transaction:
            item.transaction.push_back(bench.transaction(site, edit(", transaction"), &item.phases));
            break;
        case Measure::bare:
            item.bare.push_back(bench.barePrograms(site));
            break;
        }
        served = true;
    }
    if (newSite) {
        bench.removeBlock(site);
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
    std::printf("%s; %d rounds per case, the whole Apply, the transaction and the bare programs in turn.\n",
                bench.describe().c_str(), rounds);
    const Project fresh = bench.site("fresh");
    const Project edited = bench.site("edited");
    bench.transaction(edited, "first", nullptr); // the block the edits replace
    // Warm-up, not measured.
    bench.transaction(fresh, std::nullopt, nullptr);
    bench.removeBlock(fresh);
    bench.wholeApply(bench.pendingRegistration(fresh), std::nullopt);
    bench.removeBlock(fresh);
    bench.wholeApply(edited, "warm-up");

    Case newSite{"new site", {}, {}, {}, {}};
    Case editedBlock{"edited block", {}, {}, {}, {}};
    std::vector<double> newPortChecks;
    std::vector<double> servedPortChecks;
    for (int round = 0; round < rounds; ++round) {
        runRound(bench, fresh, true, round, newSite);
        runRound(bench, edited, false, round, editedBlock);
        newPortChecks.push_back(bench.portCheck(fresh));
        servedPortChecks.push_back(bench.portCheck(edited));
    }
    // The check the transaction makes beyond the floor: the served port is found in the running Nginx's
    // descriptors, a new one in the socket tables; lsof runs only for a port something else listens on.
    std::printf("\nthe port check alone, through the transaction's runner (medians): a new site's port %.1f ms, "
                "the edited block's %.1f ms\n",
                median(newPortChecks), median(servedPortChecks));
    printCase(newSite);
    printCase(editedBlock);
    const Case& worst = newSite.wholeRatio() >= editedBlock.wholeRatio() ? newSite : editedBlock;
    // Judged as printed, so a line never reads "1.50 ... missed".
    const double ratio = std::round(worst.wholeRatio() * 100) / 100;
    std::printf("worst case whole Apply/bare programs: %.2f, its transaction/bare programs %.2f (%s; goal at most "
                "%.1f: %s)\n",
                ratio, worst.transactionRatio(), worst.name, ratioGoal, ratio <= ratioGoal ? "met" : "missed");
    return ratio <= ratioGoal ? 0 : 1;
}

} // namespace
} // namespace fenmarl::bench

int main(int argc, char** argv) {
    // The model delivers its workers' results through the event loop.
    QCoreApplication application(argc, argv);
    return fenmarl::bench::mainWithRounds(argc, argv, 11, "apply-bench", fenmarl::bench::run);
}

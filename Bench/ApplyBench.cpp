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
// Before the rounds, one whole Apply of each case is recorded through the runner's observer: every
// program it starts, with its arguments and environment. Those runs make the case's floor (ApplyFloor):
// the re-reads of Nginx and of PHP side by side, each in its own order (brew info beside the service
// rows, the two lsof runs together, as the tree runs them; everything else one after the other, as the
// inspection awaits each step), then the transaction's programs one after the other. Each round times,
// in an order that turns with the round:
//
//   whole Apply   the model's `apply` of the reviewed draft, as the review sheet's button calls it, until
//                 its result sentence is the status line
//   floor         the recorded programs started directly (posix_spawn, output to the null device): no
//                 arch, no keg script, Debian's program with the arguments and environment the script
//                 gives it; the reload signal's run lasts until the new workers serve
//   wrapped       the same command lines as the runner was asked for them (arch, the keg scripts)
//   through the runner   the same, through the CommandRunner with the Apply's limits
//   transaction   the site configuration transaction alone (a draft, then `apply` with the launchctl
//                 reload and an empty commit)
//   bare programs the transaction's own programs started directly: `nginx -t` of a staged copy of the
//                 main file, `nginx -t` of the live one, SIGHUP to the master and the wait for its new
//                 workers, one curl of the site's health location
//
// Usage: apply-bench [rounds]   (rounds per case, default 11; medians are judged)
// Prints per case the medians, where the whole Apply's time goes beyond its floor (the wrappers, the
// runner, the Apply's own work between its programs), each program's own time beside its time through
// its wrapper, and the transaction's steps; last, whole Apply / floor for both cases with each one's
// transaction / bare programs beside it. Exit status: 0 when both whole-Apply ratios are at most 1.15,
// 1 when one is not, 2 when it could not set up or an apply failed.

#include "ApplyFloor.hpp"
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
#include "InspectedNginx.hpp"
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

namespace fenmarl::bench {
namespace {

namespace fs = std::filesystem;

constexpr double ratioGoal = 1.15;
constexpr const char* applied = "Applied, reloaded and site responded";

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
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

// The figures of one replay way of the floor, round by round.
struct FloorFigures {
    std::vector<double> wall;
    std::vector<ProgramTimes> programs;
    std::map<std::string, std::vector<double>> chains;

    void add(double milliseconds, const ProgramTimes& times, const std::map<std::string, double>& chainTimes) {
        wall.push_back(milliseconds);
        programs.push_back(times);
        for (const auto& [name, time] : chainTimes) {
            chains[name].push_back(time);
        }
    }
    // The median over the rounds of one program's time in a replay.
    double program(const std::string& label) const {
        std::vector<double> values;
        for (const ProgramTimes& times : programs) {
            values.push_back(times.count(label) ? times.at(label) : 0);
        }
        return median(values);
    }
};

struct Case {
    const char* name;
    FloorPlan plan;
    std::vector<double> whole;
    std::vector<double> transaction;
    std::vector<double> bare;
    std::map<FloorWay, FloorFigures> floor;
    Phases phases;

    double wholeRatio() const { return median(whole) / median(floor.at(FloorWay::direct).wall); }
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
        phpPid_ = php->service->pid.value_or(0);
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

    // One whole Apply with every program it starts recorded, and the floor those programs make.
    FloorPlan recordFloor(const Project& project, const std::optional<std::string>& version) {
        recorder_->start();
        try {
            wholeApply(project, version);
        } catch (...) {
            recorder_->stop();
            throw;
        }
        const FloorSetting setting{.prefix = homebrew_.prefix(),
                                   .liveConfiguration = context_.configuration,
                                   .stagedConfiguration = staged_.string(),
                                   .pids = {{std::to_string(master()), "Nginx"}, {std::to_string(phpPid_), "PHP"}}};
        return floorPlan(recorder_->stop(), setting, launchd_.runner());
    }

    // One replay of a floor the given way, its figures added to `figures`.
    void floor(const FloorPlan& plan, FloorWay way, FloorFigures& figures) const {
        ProgramTimes times;
        std::map<std::string, double> chains;
        settle();
        const double wall = replay(
            plan, way, launchd_.runner(), [this](const std::function<void()>& signal) { reloadWith(signal); }, times,
            chains);
        figures.add(wall, times, chains);
    }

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
        reloadWith([this] {
            if (::kill(master(), SIGHUP) != 0) {
                throw std::runtime_error("cannot signal nginx");
            }
        });
    }

    // `signal`, then until the master's new workers serve and the old ones are leaving.
    void reloadWith(const std::function<void()>& signal) const {
        const NginxGeneration generation = NginxGeneration::before(master());
        signal();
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
        runDirect(context_.binary, stagedCheck);
        runDirect(context_.binary, liveCheck);
        reloadBare();
        runDirect(launchd_.paths().curl, health);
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
    // Runs a program directly with the runner's base environment and waits for it; throws unless it
    // exits 0.
    void runDirect(const std::string& program, const std::vector<std::string>& arguments) const {
        std::vector<std::string> environment;
        for (const auto& [name, value] : launchd_.runner().baseEnvironment()) {
            environment.push_back(name + "=" + value);
        }
        const int status = awaitBare(spawnBare(CommandCall{.executable = program, .arguments = arguments},
                                               launchd_.runner().paths().defaultWorkingDirectory, environment));
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            throw std::runtime_error(program + " failed");
        }
    }

    // A workspace model on a copy of the stack, as the application makes it, after its launch discovery.
    void startModel() {
        model_ = std::make_unique<WorkspaceModel>(WorkspaceServices{
            .facade = std::make_shared<StackFacade>(modelStack_), .store = modelStack_.store, .userID = ::getuid()});
        model_->refresh();
        if (!runUntil(
                *model_, &WorkspaceModel::scanningChanged, [this] { return !model_->scanning(); }, 120)) {
            throw std::runtime_error("the model's launch discovery did not end");
        }
    }

    testing::LaunchdFixture launchd_;
    testing::HomebrewFixture homebrew_{launchd_.root(), std::nullopt, launchd_.home()};
    Stack stack_{HomebrewProvider(launchd_.runner(), std::nullopt), StateStore(launchd_.base() + "/state")};
    // The model's stack: the same, with its runs recorded while the recorder is on.
    std::shared_ptr<ProgramRecorder> recorder_ = std::make_shared<ProgramRecorder>();
    Stack modelStack_{HomebrewProvider(launchd_.runner().withObserver([recorder = recorder_](const CommandCall& call) {
                          recorder->observe(call);
                      }),
                                       std::nullopt),
                      StateStore(launchd_.base() + "/state")};
    std::vector<std::string> started_;
    Installation nginx_;
    int phpPid_ = 0;
    NginxContext context_;
    std::string endpoint_;
    fs::path staged_;
    StepClock clock_;
    std::unique_ptr<WorkspaceModel> model_;
};

// The labels of a plan's programs in their order, with how often each runs.
std::vector<std::pair<std::string, int>> programsOf(const FloorPlan& plan) {
    std::vector<std::pair<std::string, int>> labels;
    const auto add = [&labels](const Chain& chain) {
        for (const FloorStep& step : chain) {
            for (const Lane& lane : step) {
                for (const FloorProgram& program : lane) {
                    const auto found = std::find_if(labels.begin(), labels.end(),
                                                    [&](const auto& each) { return each.first == program.label; });
                    if (found == labels.end()) {
                        labels.emplace_back(program.label, 1);
                    } else {
                        ++found->second;
                    }
                }
            }
        }
    };
    for (const auto& [name, chain] : plan.rereads) {
        add(chain);
    }
    add(plan.transaction);
    return labels;
}

// "a → [b | c → d] → e": a chain's steps, lanes started together in brackets.
std::string describeChain(const Chain& chain) {
    std::string text;
    for (const FloorStep& step : chain) {
        std::string lanes;
        for (const Lane& lane : step) {
            std::string programs;
            for (const FloorProgram& program : lane) {
                programs += (programs.empty() ? "" : " → ") + program.label;
            }
            lanes += (lanes.empty() ? "" : " | ") + programs;
        }
        text += (text.empty() ? "" : " → ") + (step.size() > 1 ? "[" + lanes + "]" : lanes);
    }
    return text;
}

void printPlan(const Case& item) {
    std::printf("\nthe floor of the %s's whole Apply, as recorded (→ one after the other, | side by side):\n",
                item.name);
    for (const auto& [name, chain] : item.plan.rereads) {
        std::printf("  %s's re-read: %s\n", name.c_str(), describeChain(chain).c_str());
    }
    std::printf("  then the transaction: %s\n", describeChain(item.plan.transaction).c_str());
}

void printCase(const Case& item) {
    const FloorFigures& direct = item.floor.at(FloorWay::direct);
    const FloorFigures& wrapped = item.floor.at(FloorWay::wrapped);
    const FloorFigures& runner = item.floor.at(FloorWay::runner);
    const double whole = median(item.whole);
    std::printf("\n%s (medians of %zu rounds):\n", item.name, item.whole.size());
    std::printf("  whole Apply                                   %6.1f ms\n", whole);
    std::printf("  its floor, the programs started directly      %6.1f ms (Nginx's re-read %.1f beside PHP's %.1f, "
                "then the transaction's programs %.1f)\n",
                median(direct.wall), median(direct.chains.at("Nginx")), median(direct.chains.at("PHP")),
                median(direct.chains.at("transaction")));
    std::printf("  the same command lines through arch and kegs %6.1f ms\n", median(wrapped.wall));
    std::printf("  the same through the CommandRunner           %6.1f ms\n", median(runner.wall));
    std::printf("  beyond the floor: the wrappers %+.1f ms, the runner %+.1f ms, the Apply's own work between its "
                "programs %+.1f ms\n",
                median(wrapped.wall) - median(direct.wall), median(runner.wall) - median(wrapped.wall),
                whole - median(runner.wall));
    std::printf("  transaction %.1f ms, its bare programs %.1f ms: %.2f\n", median(item.transaction), median(item.bare),
                item.transactionRatio());
    std::printf("  whole Apply / floor %.2f\n", item.wholeRatio());
    std::printf("  each program (runs per Apply; ms per Apply started directly, then as the runner was asked):\n");
    for (const auto& [label, runs] : programsOf(item.plan)) {
        std::printf("    %-48s %d %7.1f %7.1f\n", label.c_str(), runs, direct.program(label), wrapped.program(label));
    }
    std::printf("  the transaction's steps:\n");
    for (const std::string& name : item.phases.order) {
        std::printf("    %-34s %6.1f ms\n", name.c_str(), median(item.phases.spans.at(name)));
    }
}

enum class Measure { whole, transaction, bare, floor, wrapped, runner };

// The measures of a round, the first turning with the round, so that a drift on the machine meets
// each alike.
std::vector<Measure> orderOf(int round) {
    std::vector<Measure> order{Measure::whole, Measure::floor,   Measure::transaction,
                               Measure::bare,  Measure::wrapped, Measure::runner};
    std::rotate(order.begin(), order.begin() + round % order.size(), order.end());
    return order;
}

// One round of a case. A new site's whole Apply and transaction start without its block (and the whole
// Apply with its registration pending); the bare programs and the floors run on the configuration an
// apply leaves, the block served. The edited block gets another location for each apply.
void runRound(Bench& bench, const Project& site, bool newSite, int round, Case& item) {
    bool served = !newSite;
    for (const Measure measure : orderOf(round)) {
        const bool needsBlock = measure != Measure::whole && measure != Measure::transaction;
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
        case Measure::floor:
            bench.floor(item.plan, FloorWay::direct, item.floor[FloorWay::direct]);
            break;
        case Measure::wrapped:
            bench.floor(item.plan, FloorWay::wrapped, item.floor[FloorWay::wrapped]);
            break;
        case Measure::runner:
            bench.floor(item.plan, FloorWay::runner, item.floor[FloorWay::runner]);
            break;
        }
        served = true;
    }
    if (newSite) {
        bench.removeBlock(site);
    }
}

// Judged as printed, so a line never reads "1.15 ... missed".
double printed(double ratio) {
    return std::round(ratio * 100) / 100;
}

int run(int rounds) {
    for (const std::string program : {"/usr/sbin/nginx", "/usr/sbin/php-fpm8.2", "/usr/bin/curl", "/usr/bin/lsof"}) {
        if (!fs::exists(program)) {
            std::fprintf(stderr, "apply-bench: %s is not installed\n", program.c_str());
            return 2;
        }
    }
    Bench bench;
    std::printf("%s; %d rounds per case, the whole Apply, its floor three ways, the transaction and its bare "
                "programs in turn.\n",
                bench.describe().c_str(), rounds);
    const Project fresh = bench.site("fresh");
    const Project edited = bench.site("edited");
    bench.transaction(edited, "first", nullptr); // the block the edits replace
    // Warm-up, not measured; the whole Applies are recorded for the floors.
    bench.transaction(fresh, std::nullopt, nullptr);
    bench.removeBlock(fresh);
    Case newSite{.name = "new site", .plan = bench.recordFloor(bench.pendingRegistration(fresh), std::nullopt)};
    bench.removeBlock(fresh);
    Case editedBlock{.name = "edited block", .plan = bench.recordFloor(edited, "warm-up")};
    printPlan(newSite);
    printPlan(editedBlock);

    std::vector<double> newPortChecks;
    std::vector<double> servedPortChecks;
    for (int round = 0; round < rounds; ++round) {
        runRound(bench, fresh, true, round, newSite);
        runRound(bench, edited, false, round, editedBlock);
        newPortChecks.push_back(bench.portCheck(fresh));
        servedPortChecks.push_back(bench.portCheck(edited));
    }
    // The check the transaction makes beyond its programs: the served port is found in the running
    // Nginx's descriptors, a new one in the socket tables; lsof runs only for a port something else
    // listens on.
    std::printf("\nthe port check alone, through the transaction's runner (medians): a new site's port %.1f ms, "
                "the edited block's %.1f ms\n",
                median(newPortChecks), median(servedPortChecks));
    printCase(newSite);
    printCase(editedBlock);
    const double fresher = printed(newSite.wholeRatio());
    const double edits = printed(editedBlock.wholeRatio());
    const bool met = fresher <= ratioGoal && edits <= ratioGoal;
    std::printf("whole Apply/floor: new site %.2f (its transaction/bare programs %.2f), edited block %.2f (%.2f); "
                "goal at most %.2f: %s\n",
                fresher, newSite.transactionRatio(), edits, editedBlock.transactionRatio(), ratioGoal,
                met ? "met" : "missed");
    return met ? 0 : 1;
}

} // namespace
} // namespace fenmarl::bench

int main(int argc, char** argv) {
    // The model delivers its workers' results through the event loop.
    QCoreApplication application(argc, argv);
    return fenmarl::bench::mainWithRounds(argc, argv, 11, "apply-bench", fenmarl::bench::run);
}

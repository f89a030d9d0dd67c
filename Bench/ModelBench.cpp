// The model benchmark: how long the GUI thread is busy in one go while the model publishes a large
// discovery and takes a flood of activity-log lines. A plain timing program, not a test.
//
// Each round builds a model over 100 registered sites, runs the full discovery (200 installations,
// the sites' frameworks and environments) and then a confirmed metadata refresh whose core call
// prints 10,000 lines and whose rediscovery publishes the 200 installations again. A zero-interval
// timer ticks whenever the event loop is free; the longest gap between two ticks is the longest time
// the GUI thread was busy in one go. The last line printed is that time in milliseconds.
// Exits 0 when it is under one frame (16 ms), 1 when it is not, 2 when the run did not complete.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QTimer>

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"

namespace fenmarl {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int installationCount = 200;
constexpr int siteCount = 100;
// A round is accepted only if the activity log ends at exactly WorkspaceModel::activityLimit
// entries, so this has to be large enough to fill the log.
constexpr int lineCount = 10000;
constexpr int rounds = 3;
// The comparison is strict: a longest stretch of exactly 16 ms fails.
constexpr double frameMilliseconds = 16;

// Builds the sites in memory only; no folder is created for them. Site 0 listens on 8081 and site
// 99 on 8180, below the 9000 and up that the installations use, so no two endpoints coincide.
std::vector<Project> sites() {
    std::vector<Project> projects;
    for (int index = 0; index < siteCount; ++index) {
        const std::string name = "site" + std::to_string(index);
        Project project = Project::make(name, "/Users/ada/Sites/" + name, "/Users/ada/Sites/" + name + "/public",
                                        name + ".test", 8081 + index, "/opt/homebrew:php", "/opt/homebrew:nginx");
        project.aliases = {"www." + name + ".test"};
        projects.push_back(project);
    }
    return projects;
}

Installation installation(int index) {
    const Component components[] = {Component::nginx, Component::php, Component::mysql, Component::postgresql};
    const Component component = components[index % 4];
    const std::string formula = rawValue(component) + "@" + std::to_string(index);
    const std::string root = "/opt/homebrew/opt/" + formula;
    Brew brew{.path = "/opt/homebrew/bin/brew", .prefix = "/opt/homebrew", .architecture = "arm64"};
    Service service{.label = "homebrew.mxcl." + formula,
                    .pid = 1000 + index,
                    .state = ServiceState::ready,
                    .policy = StartupPolicy::manual,
                    .detail = "The service answers on its listener.",
                    .registration = "/Users/ada/Library/LaunchAgents/homebrew.mxcl." + formula + ".plist",
                    .args = {root + "/bin/" + rawValue(component), "--config", root + "/etc/main.conf"},
                    .canControl = true};
    return Installation{.component = component,
                        .formula = formula,
                        .providerID = brew.prefix,
                        .providerName = "Homebrew",
                        .architecture = "arm64",
                        .version = "1." + std::to_string(index) + ".0",
                        .versions = {"1." + std::to_string(index) + ".0"},
                        .executable = root + "/bin/" + rawValue(component),
                        .serviceExecutable = root + "/bin/" + rawValue(component),
                        .stableRoot = root,
                        .brew = brew,
                        .configuration = {root + "/etc/main.conf", root + "/etc/extra.conf"},
                        .logPaths = {"/opt/homebrew/var/log/" + formula + ".log"},
                        .dataDirectory = "/opt/homebrew/var/" + formula,
                        .endpoint = "127.0.0.1:" + std::to_string(9000 + index),
                        .service = service};
}

// Gives one Python environment per project, tied to it by projectID. The paths are only composed;
// nothing looks for them on disk.
std::vector<RuntimeEnvironment> environments(const std::vector<Project>& projects) {
    std::vector<RuntimeEnvironment> found;
    for (const Project& project : projects) {
        found.push_back(RuntimeEnvironment{.projectID = project.id,
                                           .project = project.name,
                                           .component = Component::python,
                                           .path = project.directory + "/.venv",
                                           .interpreter = project.directory + "/.venv/bin/python3"});
    }
    return found;
}

// Answers at once, as a core that had everything ready would.
class BenchFacade final : public WorkspaceFacade {
public:
    // Prepares the whole answer up front, so that discover() only has to copy it. The facade is
    // built inside a tick of Bench, so this preparation is part of the time measured there.
    explicit BenchFacade(std::vector<Project> projects) : projects_(std::move(projects)) {
        snapshot_.brews = {Brew{.path = "/opt/homebrew/bin/brew", .prefix = "/opt/homebrew", .architecture = "arm64"}};
        for (int index = 0; index < installationCount; ++index) {
            snapshot_.installed.push_back(installation(index));
        }
        for (const Installation& item : snapshot_.installed) {
            // Each entry repeats the version of its installation, so the catalog lists nothing
            // newer than what is installed.
            snapshot_.catalog.push_back(
                CatalogEntry{.component = item.component, .formula = item.formula, .version = item.version});
        }
        snapshot_.issues = {"One of the registered sites has no folder."};
        snapshot_.updatesKnown = true;
    }

    // Ignores the flag, so a first discovery and a rediscovery return the same contents apart from
    // the time stamp.
    Snapshot discover(bool, const DiscoveryProgress& progress) override {
        // The callback may be empty. When it is set it is called once per installation, so one
        // discovery sends 200 activities before its snapshot.
        if (progress) {
            for (const Installation& item : snapshot_.installed) {
                progress(
                    DiscoveryActivity{{DiscoveryCheck::packages, item.formula}, DiscoveryActivity::State::checked});
            }
        }
        // Stamps a copy and leaves snapshot_ as the constructor built it, so discoveries do not
        // affect one another.
        Snapshot snapshot = snapshot_;
        snapshot.checkedAt = std::chrono::system_clock::now();
        return snapshot;
    }
    std::vector<RuntimeEnvironment> discoverEnvironments(const std::vector<Project>& projects,
                                                         const DiscoveryProgress&) override {
        // Works from the projects passed in, so the number of environments follows what the model
        // asks for.
        return environments(projects);
    }
    // An empty list means there is no interrupted work to report.
    std::vector<std::string> recoverInterruptedWork(const std::vector<Installation>&) override { return {}; }
    std::map<Uuid, SiteStarter> discoverSiteStarters(const std::vector<Project>& projects,
                                                     const DiscoveryProgress&) override {
        std::map<Uuid, SiteStarter> found;
        for (const Project& project : projects) {
            // Each project gets an entry under its id, so the model has a starter to publish for
            // all 100 sites.
            found[project.id] = SiteStarter::wordPress;
        }
        return found;
    }
    void refreshMetadata(LineSink output) override {
        // The lines come back to back with no pause, which makes the flood as dense as the sink
        // allows. The running number keeps each line different from the one before.
        for (int line = 1; line <= lineCount; ++line) {
            output("==> Updating Homebrew tap " + std::to_string(line) + " of " + std::to_string(lineCount));
        }
    }

    // From here on the overrides throw. The rounds do not need them, and an error shows up in the
    // final status where an invented answer could pass unnoticed.
    PackageInstallPlan previewSetup(const std::vector<CatalogEntry>&, int) override { throw unused(); }
    std::vector<Installation> installPackages(const std::vector<CatalogEntry>&, const std::optional<std::string>&,
                                              std::optional<int>, LineSink) override {
        throw unused();
    }
    std::string previewPackage(const std::string&, bool) override { throw unused(); }
    Installation install(const CatalogEntry&, LineSink) override { throw unused(); }
    Installation upgrade(const Update&, const Installation&, LineSink) override { throw unused(); }
    Installation serviceAction(ServiceAction, const Installation&, bool, LineSink) override { throw unused(); }
    CLIDiagnostic selectCLI(const std::optional<Installation>&, const std::optional<Installation>&) override {
        throw unused();
    }
    CLIDiagnostic diagnoseCLI(const std::optional<Installation>&, const std::optional<Installation>&) override {
        throw unused();
    }
    CommandResult run(const std::string&, const std::vector<std::string>&, std::optional<double>,
                      std::size_t) override {
        throw unused();
    }
    Installation current(const Installation&) override { throw unused(); }
    NginxContext nginxContext(const Installation&) override { throw unused(); }
    void reloadNginx(const Installation&) override { throw unused(); }
    BundledDaemonState helperState(BundledDaemon) override { throw unused(); }
    std::optional<ConfigurationRecovery> changePort(const Project&, int, const NginxContext&, std::optional<int>,
                                                    const ProjectConfiguration::ReloadAction&,
                                                    const ProjectConfiguration::CommitAction&) override {
        throw unused();
    }
    std::optional<ConfigurationRecovery> removeSite(const Project&, const NginxContext&, std::optional<int>,
                                                    const ProjectConfiguration::ReloadAction&,
                                                    const ProjectConfiguration::CommitAction&) override {
        throw unused();
    }
    ConfigurationRecovery enableHTTPS(const Project&, const NginxContext&, std::optional<int>,
                                      const ProjectConfiguration::ReloadAction&,
                                      const ProjectConfiguration::CommitAction&) override {
        throw unused();
    }
    LocalHostnameStatus hostnameStatus(const Project&, std::stop_token) override { throw unused(); }
    bool isTrusted(const Project&, std::stop_token) override { throw unused(); }
    bool routesHTTPS(const Project&, int, std::stop_token) override { throw unused(); }
    bool routesProject(const Project&, int) override { throw unused(); }
    std::optional<std::string> acceptingPostgreSQL(const Installation&, const std::string&) override { throw unused(); }
    std::string startPostgreSQL(const Installation&, const std::string&, LineSink) override { throw unused(); }
    SiteDatabase createDatabase(const DatabaseCreation&, const std::string&, LineSink) override { throw unused(); }
    FPMContext fpmContext(const Installation&) override { throw unused(); }
    ConfigurationDraft draft(const Project&, const NginxContext&, const std::string&) override { throw unused(); }
    ConfigurationRecovery apply(const std::string&, const ConfigurationDraft&, const NginxContext&, std::optional<int>,
                                const ProjectConfiguration::ReloadAction&,
                                const ProjectConfiguration::CommitAction&) override {
        throw unused();
    }
    SiteProbe probe(const Project&) override { throw unused(); }
    std::string browserURL(const Project&, bool) override { throw unused(); }
    void createStarterSite(SiteStarter, const Project&, const std::string&, const std::optional<std::string>&,
                           const std::string&, LineSink) override {
        throw unused();
    }
    BundledDaemonState registerHelper(BundledDaemon) override { throw unused(); }
    void unregisterHelper(BundledDaemon) override { throw unused(); }
    void addHostname(const std::string&, AdministratorConfirmation&) override { throw unused(); }
    void trustCertificate(const Project&) override { throw unused(); }
    void removeTrust(const Project&) override { throw unused(); }
    std::optional<std::string> certificateDirectory(const Project&) override { throw unused(); }
    std::string loginProfile() override { throw unused(); }

private:
    // Returns the error instead of throwing it, so that each override ends in a throw expression
    // of its own and needs no return value.
    static FenmarlError unused() { return FenmarlError("The benchmark does not answer this call."); }

    std::vector<Project> projects_;
    // Written only in the constructor and copied afterwards, so discoveries on several threads can
    // read it without a lock.
    Snapshot snapshot_;
};

// Drives the rounds from the event loop and records the gaps between the loop's free moments.
class Bench {
public:
    // `state` is the path handed to StateStore. The sites must already be saved there, because the
    // first stage of each round loads them.
    explicit Bench(std::string state) : state_(std::move(state)) {}

    // Runs the event loop until the rounds end, fail or time out, and turns the outcome into the
    // exit status. The work is done in onTick(), which measures, and advance(), which moves the
    // rounds along.
    int run() {
        QTimer tick;
        // A Qt timer with interval 0 fires once the pending events have been handled, so a late
        // tick means that the thread was busy with something else.
        tick.setInterval(0);
        QObject::connect(&tick, &QTimer::timeout, [this] { onTick(); });
        QTimer limit;
        limit.setSingleShot(true);
        limit.setInterval(120000);
        // Ends a run that is stuck in a stage after two minutes, for example when an operation
        // never finishes. The timer covers all rounds together.
        QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(2); });
        // Set just before the loop starts; the first tick measures its gap from here.
        last_ = Clock::now();
        tick.start();
        limit.start();
        const int status = QCoreApplication::exec();
        // A failed or timed-out run leaves a model behind. It is destroyed here, while the
        // application object and the members its handlers use still exist.
        model_.reset();
        // Both the time limit (2) and a failed check in advance() (3) come out as 2. The stage and
        // round in the message tell where it stopped; rounds count from 0.
        if (status != 0) {
            std::fprintf(stderr, "The benchmark did not complete (stage %d of round %d).\n", stage_, round_);
            return 2;
        }
        std::printf("rounds: %d, installations: %d, sites: %d, log lines per round: %d\n", rounds, installationCount,
                    siteCount, lineCount);
        std::printf("longest discovery wait: %.2f ms, longest operation: %.2f ms (wall, not GUI time)\n",
                    longestDiscovery_, longestOperation_);
        // The figure stands on a line of its own at the very end, so a script can take the last
        // line of output.
        std::printf("longest GUI-thread busy stretch (ms)\n%.2f\n", longestGap_);
        return longestGap_ < frameMilliseconds ? 0 : 1;
    }

private:
    // Takes two measurements per tick: the gap since the previous tick ended and the length of the
    // tick itself. They are compared, not added: 5 ms of events followed by 7 ms in advance()
    // counts as 7, not 12. The clock is wall time, so moments when the system runs other programs
    // are included.
    void onTick() {
        const auto now = Clock::now();
        longestGap_ = std::max(longestGap_, std::chrono::duration<double, std::milli>(now - last_).count());
        advance();
        // Restarting the gap after advance() keeps the tick's own work out of the next gap.
        last_ = Clock::now();
        // The tick's own work counts too: it is GUI-thread work of the model (building it, starting
        // its use cases).
        longestGap_ = std::max(longestGap_, std::chrono::duration<double, std::milli>(last_ - now).count());
    }

    // A state machine that takes at most one step per tick: 0 builds the model and starts
    // discovery, 1 waits for discovery and starts the refresh, 2 waits for the refresh and goes
    // back to 0. While waiting it returns at once, because blocking here would keep the loop from
    // delivering the results it waits for.
    void advance() {
        switch (stage_) {
        case 0:
            model_ = std::make_unique<WorkspaceModel>(WorkspaceServices{
                .facade = std::make_shared<BenchFacade>(StateStore(state_).load().projects),
                .store = StateStore(state_),
                .userID = 501,
            });
            // What a view does on each announcement: read the published value.
            QObject::connect(model_.get(), &WorkspaceModel::activityChanged,
                             [this] { readLines_ += model_->activity().empty() ? 0 : 1; });
            // Connected without a context object, the handler runs directly in the thread that
            // emits the signal, so the cost of services() falls into the same busy stretch as the
            // announcement. The connection goes away with the model, which is why each round
            // connects again.
            QObject::connect(model_.get(), &WorkspaceModel::snapshotChanged,
                             [this] { readServices_ += model_->services().size(); });
            // Taken before refresh(), so whatever refresh() does before it returns is part of the
            // discovery time.
            started_ = Clock::now();
            model_->refresh();
            stage_ = 1;
            return;
        case 1:
            if (model_->scanning() || model_->isDiscoveringAtLaunch()) {
                return;
            }
            longestDiscovery_ = std::max(longestDiscovery_, elapsed());
            // Guards the measurement: a discovery that failed or published too little would look
            // fast. exit() only asks the loop to end, so the return is needed to keep the next
            // stage from starting.
            if (model_->snapshot().installed.size() != installationCount) {
                QCoreApplication::exit(3);
                return;
            }
            // The start time is reused for the operation, as the discovery's duration has already
            // been taken.
            started_ = Clock::now();
            model_->execute(Review{Review::RefreshMetadata{}}, false);
            stage_ = 2;
            return;
        case 2:
            // The operation is over when the model no longer holds one; the checks below decide
            // whether it succeeded.
            if (model_->operation().has_value()) {
                return;
            }
            longestOperation_ = std::max(longestOperation_, elapsed());
            // The status is compared word for word, so a change to the model's message must be
            // repeated here. The size check shows that the log was filled up to its limit.
            if (model_->status() != "Homebrew metadata refreshed." ||
                model_->activity().size() != WorkspaceModel::activityLimit) {
                std::fprintf(stderr, "The operation ended with: %s\n", model_->status().c_str());
                QCoreApplication::exit(3);
                return;
            }
            // The next round starts from a fresh model. Destroying this one inside the tick counts
            // its teardown as busy time.
            model_.reset();
            stage_ = 0;
            // round_ goes from 0 to 1, 2 and 3, so with rounds at 3 the loop ends after the third
            // model.
            if (++round_ == rounds) {
                QCoreApplication::exit(0);
            }
            return;
        }
    }

    // Time since the current wait began. It is read on a tick, so it includes the delay until the
    // tick that notices the end.
    double elapsed() const { return std::chrono::duration<double, std::milli>(Clock::now() - started_).count(); }

    std::string state_;
    std::unique_ptr<WorkspaceModel> model_;
    // The step advance() takes next: 0 build, 1 await discovery, 2 await the operation.
    int stage_ = 0;
    int round_ = 0;
    // When the previous tick ended, unlike started_, which marks the start of a discovery or an
    // operation.
    Clock::time_point last_;
    Clock::time_point started_;
    // The three maxima are not reset between rounds, so the report shows the worst round for each.
    double longestGap_ = 0;
    double longestDiscovery_ = 0;
    double longestOperation_ = 0;
    // These two sums give the values read in the handlers a use; they are not part of the report.
    std::size_t readLines_ = 0;
    std::size_t readServices_ = 0;
};

} // namespace
} // namespace fenmarl

int main(int argc, char** argv) {
    // Created first, because the timers and the event loop in Bench::run() need an application
    // object.
    QCoreApplication application(argc, argv);
    std::string pattern = (std::filesystem::temp_directory_path() / "kestrow-model-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so from here on `pattern` holds the path of the
    // new directory.
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 2;
    }
    // Stays at 2 if anything below throws, which reports the run as not completed.
    int status = 2;
    try {
        fenmarl::Preferences preferences;
        preferences.projects = fenmarl::sites();
        // Saved before Bench runs, as its stage 0 loads the projects from this directory in each
        // round.
        fenmarl::StateStore(pattern).save(preferences);
        status = fenmarl::Bench(pattern).run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
    }
    // Placed after the handler so that the directory is removed whether the run succeeded or
    // threw.
    std::filesystem::remove_all(pattern);
    return status;
}

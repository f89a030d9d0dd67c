#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include <QObject>

#include "FenmarlCore/CLISelection/CLIDiagnostic.hpp"
#include "FenmarlCore/Command/CommandRunner.hpp"
#include "FenmarlCore/Configuration/ConfigurationDraft.hpp"
#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Configuration/NginxContext.hpp"
#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"
#include "FenmarlCore/DatabaseProvisioning/DatabaseCreation.hpp"
#include "FenmarlCore/DiscoveryActivity.hpp"
#include "FenmarlCore/Models/ServiceStatus.hpp"
#include "FenmarlCore/Models/Sites.hpp"
#include "FenmarlCore/RuntimeEnvironments.hpp"
#include "FenmarlWorks/Model/Activity.hpp"
#include "FenmarlWorks/Model/ModelWorkers.hpp"
#include "FenmarlWorks/Model/OperationContext.hpp"
#include "FenmarlWorks/Model/Review.hpp"
#include "FenmarlWorks/Model/Section.hpp"
#include "FenmarlWorks/Model/ToolCategory.hpp"
#include "FenmarlWorks/Model/WorkspaceServices.hpp"

namespace fenmarl {

class MainThreadRelay;

using ActivityLog = std::vector<Activity>;
using RuntimeEnvironmentList = std::vector<RuntimeEnvironment>;
using SiteStarterMap = std::map<Uuid, SiteStarter>;
using DiscoveryActivityList = std::vector<DiscoveryActivity>;
using OptionalTime = std::optional<std::chrono::system_clock::time_point>;
using PackagePlanMap = std::map<std::string, std::string>;
using OptionalInstallationList = std::optional<std::vector<Installation>>;
using SiteResultMap = std::map<Uuid, std::string>;

// The work of one operation, run on a worker of the model, never on the GUI thread: it gets the
// operation's context (the activity-log line sink, and `onModel` for the steps that read or write the
// model between its core calls) and returns the result sentence, or throws; a FenmarlError's
// sentence, or any other error's own text, becomes the status line, cleaned. Outside `onModel` it
// must not touch the model: it works on copies taken when the use case began.
using OperationAction = std::function<std::string(const OperationContext& context)>;

// The application's one model: everything the views show and every use case they run. Lives on the
// GUI thread and is read and written only there; core work runs on workers the model owns and comes
// back as queued calls tied to the model, so a result or a line that arrives after the model is gone
// is dropped. Each published property is a getter with a change signal, emitted after the value
// changed (values that cannot be compared announce every assignment); the setters are the properties
// that views, sheets and menu commands write themselves.
class WorkspaceModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(fenmarl::Snapshot snapshot READ snapshot NOTIFY snapshotChanged)
    Q_PROPERTY(fenmarl::Preferences preferences READ preferences NOTIFY preferencesChanged)
    Q_PROPERTY(fenmarl::ActivityLog activity READ activity NOTIFY activityChanged)
    Q_PROPERTY(fenmarl::RuntimeEnvironmentList environments READ environments NOTIFY environmentsChanged)
    Q_PROPERTY(fenmarl::SiteStarterMap discoveredSiteStarters READ discoveredSiteStarters NOTIFY discoveredSiteStartersChanged)
    Q_PROPERTY(std::string status READ status NOTIFY statusChanged)
    Q_PROPERTY(std::optional<std::string> operation READ operation NOTIFY operationChanged)
    Q_PROPERTY(bool scanning READ scanning NOTIFY scanningChanged)
    Q_PROPERTY(bool isDiscoveringAtLaunch READ isDiscoveringAtLaunch NOTIFY isDiscoveringAtLaunchChanged)
    Q_PROPERTY(fenmarl::DiscoveryActivityList discoveryActivity READ discoveryActivity NOTIFY discoveryActivityChanged)
    Q_PROPERTY(fenmarl::OptionalTime servicesCheckedAt READ servicesCheckedAt NOTIFY servicesCheckedAtChanged)
    Q_PROPERTY(std::optional<std::string> serviceStatusIssue READ serviceStatusIssue NOTIFY serviceStatusIssueChanged)
    Q_PROPERTY(bool operationFailed READ operationFailed NOTIFY operationFailedChanged)
    Q_PROPERTY(std::optional<fenmarl::CLIDiagnostic> cliDiagnostic READ cliDiagnostic NOTIFY cliDiagnosticChanged)
    Q_PROPERTY(std::optional<std::string> logText READ logText NOTIFY logTextChanged)
    Q_PROPERTY(std::optional<std::string> logSource READ logSource NOTIFY logSourceChanged)
    Q_PROPERTY(fenmarl::PackagePlanMap packagePlans READ packagePlans NOTIFY packagePlansChanged)
    Q_PROPERTY(std::optional<fenmarl::PackageInstallPlan> setupPlan READ setupPlan WRITE setSetupPlan NOTIFY setupPlanChanged)
    Q_PROPERTY(std::optional<std::string> setupError READ setupError WRITE setSetupError NOTIFY setupErrorChanged)
    Q_PROPERTY(fenmarl::OptionalInstallationList setupInstalled READ setupInstalled NOTIFY setupInstalledChanged)
    Q_PROPERTY(fenmarl::SiteResultMap siteResults READ siteResults NOTIFY siteResultsChanged)
    Q_PROPERTY(std::optional<std::string> stateIssue READ stateIssue NOTIFY stateIssueChanged)
    Q_PROPERTY(std::optional<std::string> removalError READ removalError NOTIFY removalErrorChanged)
    Q_PROPERTY(std::optional<std::string> portChangeError READ portChangeError NOTIFY portChangeErrorChanged)
    Q_PROPERTY(std::optional<std::string> selected READ selected WRITE setSelected NOTIFY selectedChanged)
    Q_PROPERTY(std::optional<fenmarl::Section> section READ section WRITE setSection NOTIFY sectionChanged)
    Q_PROPERTY(bool inspector READ inspector NOTIFY inspectorChanged)
    Q_PROPERTY(std::string search READ search WRITE setSearch NOTIFY searchChanged)
    Q_PROPERTY(fenmarl::Uuid searchFocusRequest READ searchFocusRequest WRITE setSearchFocusRequest NOTIFY searchFocusRequestChanged)
    Q_PROPERTY(bool installSheet READ installSheet WRITE setInstallSheet NOTIFY installSheetChanged)
    Q_PROPERTY(bool setupSheet READ setupSheet WRITE setSetupSheet NOTIFY setupSheetChanged)
    Q_PROPERTY(bool projectSheet READ projectSheet WRITE setProjectSheet NOTIFY projectSheetChanged)
    Q_PROPERTY(std::optional<fenmarl::Project> databaseProject READ databaseProject WRITE setDatabaseProject NOTIFY databaseProjectChanged)
    Q_PROPERTY(std::optional<std::string> databaseCreationError READ databaseCreationError NOTIFY databaseCreationErrorChanged)
    Q_PROPERTY(std::optional<fenmarl::Project> hostnameProject READ hostnameProject WRITE setHostnameProject NOTIFY hostnameProjectChanged)
    Q_PROPERTY(std::optional<fenmarl::Project> httpsProject READ httpsProject WRITE setHttpsProject NOTIFY httpsProjectChanged)
    Q_PROPERTY(std::optional<std::string> httpsError READ httpsError NOTIFY httpsErrorChanged)
    Q_PROPERTY(std::optional<fenmarl::Project> removingProject READ removingProject WRITE setRemovingProject NOTIFY removingProjectChanged)
    Q_PROPERTY(std::optional<fenmarl::Project> changingProjectPort READ changingProjectPort WRITE setChangingProjectPort NOTIFY changingProjectPortChanged)
    Q_PROPERTY(std::optional<fenmarl::Review> review READ review WRITE setReview NOTIFY reviewChanged)
    Q_PROPERTY(std::optional<fenmarl::Project> configurationProject READ configurationProject WRITE setConfigurationProject NOTIFY configurationProjectChanged)
    Q_PROPERTY(std::optional<fenmarl::ConfigurationDraft> draft READ draft NOTIFY draftChanged)

public:
    // Loads the preferences from `services.store`; never fails: a file that cannot be read or decoded
    // leaves the defaults and sets `stateIssue`, which blocks every changing operation for the life
    // of the model.
    explicit WorkspaceModel(WorkspaceServices services, QObject* parent = nullptr);
    // Drops results still on their way and waits for the work that runs (it is never cancelled).
    ~WorkspaceModel() override;

    const fenmarl::Snapshot& snapshot() const { return snapshot_; }
    const fenmarl::Preferences& preferences() const { return preferences_; }
    const fenmarl::ActivityLog& activity() const { return activity_; }
    const fenmarl::RuntimeEnvironmentList& environments() const { return environments_; }
    const fenmarl::SiteStarterMap& discoveredSiteStarters() const { return discoveredSiteStarters_; }
    const std::string& status() const { return status_; }
    const std::optional<std::string>& operation() const { return operation_; }
    const bool& scanning() const { return scanning_; }
    const bool& isDiscoveringAtLaunch() const { return isDiscoveringAtLaunch_; }
    const fenmarl::DiscoveryActivityList& discoveryActivity() const { return discoveryActivity_; }
    const fenmarl::OptionalTime& servicesCheckedAt() const { return servicesCheckedAt_; }
    const std::optional<std::string>& serviceStatusIssue() const { return serviceStatusIssue_; }
    const bool& operationFailed() const { return operationFailed_; }
    const std::optional<fenmarl::CLIDiagnostic>& cliDiagnostic() const { return cliDiagnostic_; }
    const std::optional<std::string>& logText() const { return logText_; }
    const std::optional<std::string>& logSource() const { return logSource_; }
    const fenmarl::PackagePlanMap& packagePlans() const { return packagePlans_; }
    const std::optional<fenmarl::PackageInstallPlan>& setupPlan() const { return setupPlan_; }
    const std::optional<std::string>& setupError() const { return setupError_; }
    const fenmarl::OptionalInstallationList& setupInstalled() const { return setupInstalled_; }
    const fenmarl::SiteResultMap& siteResults() const { return siteResults_; }
    const std::optional<std::string>& stateIssue() const { return stateIssue_; }
    const std::optional<std::string>& removalError() const { return removalError_; }
    const std::optional<std::string>& portChangeError() const { return portChangeError_; }
    const std::optional<std::string>& selected() const { return selected_; }
    const std::optional<fenmarl::Section>& section() const { return section_; }
    const bool& inspector() const { return inspector_; }
    const std::string& search() const { return search_; }
    const fenmarl::Uuid& searchFocusRequest() const { return searchFocusRequest_; }
    const bool& installSheet() const { return installSheet_; }
    const bool& setupSheet() const { return setupSheet_; }
    const bool& projectSheet() const { return projectSheet_; }
    const std::optional<fenmarl::Project>& databaseProject() const { return databaseProject_; }
    const std::optional<std::string>& databaseCreationError() const { return databaseCreationError_; }
    const std::optional<fenmarl::Project>& hostnameProject() const { return hostnameProject_; }
    const std::optional<fenmarl::Project>& httpsProject() const { return httpsProject_; }
    const std::optional<std::string>& httpsError() const { return httpsError_; }
    const std::optional<fenmarl::Project>& removingProject() const { return removingProject_; }
    const std::optional<fenmarl::Project>& changingProjectPort() const { return changingProjectPort_; }
    const std::optional<fenmarl::Review>& review() const { return review_; }
    const std::optional<fenmarl::Project>& configurationProject() const { return configurationProject_; }
    const std::optional<fenmarl::ConfigurationDraft>& draft() const { return draft_; }

    void setSetupPlan(std::optional<fenmarl::PackageInstallPlan> value);
    void setSetupError(std::optional<std::string> value);
    void setSelected(std::optional<std::string> value);
    void setSection(std::optional<fenmarl::Section> value);
    void setSearch(std::string value);
    void setSearchFocusRequest(fenmarl::Uuid value);
    void setInstallSheet(bool value);
    void setSetupSheet(bool value);
    void setProjectSheet(bool value);
    void setDatabaseProject(std::optional<fenmarl::Project> value);
    void setHostnameProject(std::optional<fenmarl::Project> value);
    void setHttpsProject(std::optional<fenmarl::Project> value);
    void setRemovingProject(std::optional<fenmarl::Project> value);
    void setChangingProjectPort(std::optional<fenmarl::Project> value);
    void setReview(std::optional<fenmarl::Review> value);
    void setConfigurationProject(std::optional<fenmarl::Project> value);

    // Not published: the install sheet takes it when it opens and clears it.
    const std::optional<ToolCategory>& requestedInstallCategory() const { return requestedInstallCategory_; }
    void setRequestedInstallCategory(std::optional<ToolCategory> category) { requestedInstallCategory_ = category; }
    // Not published: a site just registered from the add-site sheet, whose configuration the main
    // window reviews once that sheet closed.
    const std::optional<Project>& registeredSiteReview() const { return registeredSiteReview_; }
    void setRegisteredSiteReview(std::optional<Project> project) { registeredSiteReview_ = std::move(project); }

    // ======== State, start-up, activity log and the operation runner (WorkspaceModel.cpp) ========

    // Appends one line, masked, to the activity log, which keeps the newest 400; `output` names the
    // program output it is a line of.
    void record(const std::string& text, std::optional<Uuid> output = std::nullopt);

    // The most lines the activity log keeps.
    static constexpr std::size_t activityLimit = 400;

    // ======== Discovery and service-status refresh (WorkspaceModelDiscovery.cpp) ========

    // The full discovery. Returns at once, changing nothing, while an operation or another discovery
    // runs; otherwise `scanning` holds until the new snapshot and the site details are published.
    void refresh();
    // The quick refresh of the installations and their services, without catalog and updates: only
    // `brews` and `installed` of the snapshot are renewed, with the check time and the first issue.
    // Returns at once like `refresh`; before the first snapshot was published it runs `refresh` in
    // its place. A stop requested on `cancellation` before the answer is in (the panel that asked
    // closed) drops the answer and leaves every published value as it was.
    void refreshServiceStatus(std::stop_token cancellation = {});
    // The installations of the snapshot that have a service, in snapshot order.
    std::vector<Installation> services() const;
    // The installation the inspector shows: the one whose id is `selected`.
    std::optional<Installation> inspected() const;
    // Whether the installation is the saved Terminal default of its kind.
    bool defaultSelected(const Installation& installation) const;
    // Whether the process runs as root (real user id 0), under which every changing operation is
    // refused; views disable the controls that would start one.
    bool runsAsRoot() const { return services_.userID == 0; }
    // The core facade, through which the set-up sheets run their own live checks and steps on
    // threads of their own; it outlives the model's workers, so a sheet may hold it.
    std::shared_ptr<WorkspaceFacade> stack() const { return services_.facade; }
    // Presents the environment setup sheet with a fresh preview state.
    void openSetup();

    // ======== Package, service and Terminal use cases (WorkspaceModelPackages.cpp) ========

    void previewSetup(std::vector<CatalogEntry> entries, int nginxHTTPPort);
    void installSetup(PackageInstallPlan plan);
    void preview(std::string formula, bool upgrading);
    void execute(Review review, bool allowExistingLAN, std::function<void()> onSuccess = {});
    void diagnoseCLI();
    void readLog(std::string path, std::string service);

    std::optional<std::string> terminalOverride(Component component) const;
    std::vector<Installation> terminalChoices(Component component) const;
    // The login profile file that holds the Terminal PATH block, or none when the account's login
    // shell is neither zsh nor Bash. Read anew on each call; quick enough for a view to ask.
    std::optional<std::string> loginProfile() const;
    std::vector<Project> dependencies(const Installation& installation) const;
    std::optional<Installation> composer() const;
    std::vector<Installation> eligibleNginx() const;
    std::vector<Installation> eligiblePHP() const;
    bool hasNativePackage(Component component) const;

    void setInspector(bool value);
    void setAppearance(AppearancePreference appearance);

    // Requests to the desktop, through the services' handlers; the answer is not examined.
    void revealPath(const std::string& path) const {
        if (services_.revealPath) {
            services_.revealPath(path);
        }
    }
    void openPath(const std::string& path) const {
        if (services_.openPath) {
            services_.openPath(path);
        }
    }
    // Opens a web address in the desktop's browser.
    void openAddress(const std::string& address) const {
        if (services_.openURL) {
            services_.openURL(address);
        }
    }
    // Opens the page where helpers wait for approval; false when it could not be opened.
    bool openLoginItems() const { return services_.openLoginItems && services_.openLoginItems(); }
    // The state directory the application keeps its data in.
    const std::string& stateDirectory() const { return services_.store.directory; }

    // ======== Site registration, configuration, verification and opening ========
    // (WorkspaceModelSiteRegistration.cpp, WorkspaceModelSiteConfiguration.cpp, WorkspaceModelSiteOpening.cpp)

    // Registers an existing folder as a site whose configuration waits for review. Throws "The project
    // cannot be saved while another operation is active." when the model may not change state, and the
    // site check's, the port check's and the state store's sentences unchanged.
    void registerProject(Project project, bool makePortDefault);
    // Builds the site's folder from the starter, then registers it. Throws its refusals before any work
    // starts; afterwards the outcome is the operation's, and a success closes the add-site sheet.
    void createStarterSite(Project project, SiteStarter starter, bool makePortDefault);
    // Presents the configuration sheet for the site at once and publishes the draft of its server block
    // once Nginx's and PHP-FPM's services were read afresh. Ignored while the model is busy.
    void reviewConfiguration(Project project);
    // Applies the reviewed (possibly edited) `text` through the journalled transaction, provided the
    // block generated now is still the reviewed one; ignored when the model may not change state.
    void apply(ConfigurationDraft draft, std::string text);
    // One test request to the site; its answer goes to `siteResults` and the status line.
    void verify(Project project);
    // Opens the site (HTTPS when it is proven, else port 80 when its forwarder is ready, else the site's
    // own address), or its WordPress update page, in the desktop's browser.
    void open(Project project, bool wordpressUpdates);

    // ======== Site port, removal and HTTPS use cases ========
    // (WorkspaceModelSitePort.cpp, WorkspaceModelSiteRemoval.cpp, WorkspaceModelSiteHTTPS.cpp)
    // Each change runs as one operation; a failure also goes, cleaned, to the sheet's error property,
    // and the sheet stays open.

    // Present the change-port, HTTPS and remove sheets for the site, their error cleared.
    void reviewPortChange(Project project);
    void reviewHTTPS(Project project);
    void reviewRemoval(Project project);
    // Moves the site to `port` through the core's journalled rewrite of its server block (or only its
    // registration when it has no block yet); the sentence goes to `siteResults` too. The same port
    // does nothing at all. The sheet closes after a success unless `keepSheetOpen`.
    void changePort(Project project, int port, bool keepSheetOpen);
    // Removes the site's server block and then its registration, or with `registrationOnly` the
    // registration alone, never touching Nginx. The sheet closes once the registration is gone.
    void remove(Project project, bool registrationOnly);
    // Adds the site's TLS listener with its own certificate and turns HTTPS on in its registration.
    void prepareHTTPS(Project project);
    // The HTTPS sheet found the site's HTTPS working end to end: a status line still asking to
    // approve its certificate gives way to one that says so.
    void noteHTTPSVerified(const Project& project);

    // ======== Site database use cases (WorkspaceModelDatabases.cpp) ========
    // The database sheet calls these directly; a busy model (an operation or a discovery running,
    // unreadable preferences, or root) is refused with a "Wait for the current operation …" sentence.

    // The PostgreSQL sentence, or the error with the cleaned sentence the status line shows.
    using PostgreSQLStart = std::variant<std::string, FenmarlError>;

    // The native Homebrew PostgreSQL servers with a service, in snapshot order.
    std::vector<Installation> postgreSQLInstallations() const;
    // Starts the server for the link's endpoint as one operation; `completion` runs exactly once on
    // this thread: at once when refused, otherwise when the operation ended.
    void startPostgreSQL(Installation installation, std::string endpoint,
                         std::function<void(PostgreSQLStart)> completion);
    // Asks, outside any operation, whether a PostgreSQL server already accepts connections at the
    // endpoint; `completion` runs on this thread with the start's sentence when one does, and not at
    // all once the model is gone.
    void checkPostgreSQL(Installation installation, std::string endpoint,
                         std::function<void(std::optional<std::string>)> completion);
    // Throws its refusal, or "Install the native Homebrew client for this database engine."; otherwise
    // starts the operation that creates the database and its login and records the link in the site's
    // registration, and returns. A success closes the database sheet; a failure sets
    // `databaseCreationError`.
    void createDatabase(DatabaseCreation creation, Project project);
    // Records (or with none removes) the site's link at once, outside the runner; the state store's
    // sentences pass through unchanged.
    void saveDatabaseLink(const Project& project, std::optional<SiteDatabase> link);

signals:
    void snapshotChanged();
    void preferencesChanged();
    void activityChanged();
    void environmentsChanged();
    void discoveredSiteStartersChanged();
    void statusChanged();
    void operationChanged();
    void scanningChanged();
    void isDiscoveringAtLaunchChanged();
    void discoveryActivityChanged();
    void servicesCheckedAtChanged();
    void serviceStatusIssueChanged();
    void operationFailedChanged();
    void cliDiagnosticChanged();
    void logTextChanged();
    void logSourceChanged();
    void packagePlansChanged();
    void setupPlanChanged();
    void setupErrorChanged();
    void setupInstalledChanged();
    void siteResultsChanged();
    void stateIssueChanged();
    void removalErrorChanged();
    void portChangeErrorChanged();
    void selectedChanged();
    void sectionChanged();
    void inspectorChanged();
    void searchChanged();
    void searchFocusRequestChanged();
    void installSheetChanged();
    void setupSheetChanged();
    void projectSheetChanged();
    void databaseProjectChanged();
    void databaseCreationErrorChanged();
    void hostnameProjectChanged();
    void httpsProjectChanged();
    void httpsErrorChanged();
    void removingProjectChanged();
    void changingProjectPortChanged();
    void reviewChanged();
    void configurationProjectChanged();
    void draftChanged();

private:
    // Lets the model's tests drive the runner with actions of their own.
    friend struct WorkspaceModelTesting;

    // ======== State, start-up, activity log and the operation runner (WorkspaceModel.cpp) ========

    // What a finished operation hands back to the GUI thread.
    struct Outcome {
        bool succeeded = false;
        std::string text; // the result sentence, or the error's text before masking
        std::optional<Snapshot> rediscovery;
    };

    // The operation runner: every use case that changes or reads the system through the core runs
    // through it, one at a time. Refused without a trace while an operation or a discovery runs, and,
    // for a `mutation`, while `stateIssue` is set or the process runs as root. Otherwise it shows the
    // title at once and returns; the action runs on a worker (inside the cross-process operation lock
    // for a `mutation`), followed by a full discovery when `rediscover`, whatever the outcome; then the
    // outcome becomes the status line and a log line, and `onSuccess` or `onFailure` (with the status
    // text) runs on the GUI thread. Use cases whose caller needs an answer check `mayBegin` first and
    // report their own sentence.
    void begin(std::string title, bool mutation, bool rediscover, std::function<void()> onSuccess,
               std::function<void(const std::string&)> onFailure, OperationAction action);
    // The runner's gate: no operation and no discovery running; for a mutation also readable
    // preferences and a process that does not run as root.
    bool mayBegin(bool mutation) const;
    void finish(Outcome outcome, const std::function<void()>& onSuccess,
                const std::function<void(const std::string&)>& onFailure);
    // The line sink of an operation: one queued GUI-thread job per line, dropped once the model is
    // gone; its lines are those of the output `output`.
    LineSink activitySink(Uuid output) const;

    // Publishes a full discovery: the snapshot, its check time as the service check, no service issue.
    void replaceDiscovery(Snapshot snapshot);

    // ======== Discovery and service-status refresh (WorkspaceModelDiscovery.cpp) ========

    // Upserts one progress item into `discoveryActivity` by its check and target.
    void updateDiscoveryActivity(const DiscoveryActivity& activity);
    // A progress callback for the core's scans that brings each item to this thread's checklist;
    // items that arrive after the model is gone are dropped.
    DiscoveryProgress checklistProgress() const;
    // Scans the registered sites for frameworks and runtime environments, both at once on workers,
    // and publishes the two results only when the registered sites are still those it started with;
    // `done` then runs on this thread, whether the results were published or discarded.
    void refreshProjectDetails(DiscoveryProgress progress, std::function<void()> done = {});
    // The end of a full refresh, once its snapshot and its site details are in.
    void completeRefresh();
    // Picks the installation the inspector shows after a full refresh.
    void selectAfterRefresh();
    // The end of a quick refresh: `fresh` is absent when the core call failed.
    void completeServiceStatus(std::optional<Snapshot> fresh, const std::stop_token& cancellation);

    // ======== Interrupted work at launch (WorkspaceModelRecovery.cpp) ========

    // During the launch discovery, once its snapshot is in: settles the changes an earlier run left
    // cut short and removes its leftover stages, on a worker under the operation lock, records each
    // line it reports and reloads the registrations; then runs `done` on this thread. Any other time,
    // without usable preferences or as root, `done` runs at once.
    void settleInterruptedWork(std::function<void()> done);

    // ======== Package, service and Terminal use cases (WorkspaceModelPackages.cpp) ========

    std::optional<Installation> item(const std::optional<std::string>& id) const;
    // Steps of a confirmed review, run on the operation's worker: outside `context.onModel` they
    // read nothing of the model but the services it was built with, which never change.
    // One service action, confirmed by the state and policy it left (WorkspaceModelServices.cpp).
    std::string changeService(ServiceAction action, const Installation& item, bool allowExistingLAN,
                              const OperationContext& context) const;
    // Rewrites the login profile's PATH block for a Terminal choice, then saves the defaults
    // (WorkspaceModelTerminal.cpp).
    std::string setTerminalOverride(const std::optional<Component>& component,
                                    const std::optional<Installation>& installation, const OperationContext& context);

    // ======== Site registration, configuration, verification and opening ========

    // Stores the site with its configuration pending and shows it on the Sites page; the status line
    // and the log say so. Throws the state store's sentence and changes nothing then.
    void completeRegistration(Project project, bool makePortDefault);
    // Writes the last outcome shown on a site's card.
    void recordSiteResult(const Uuid& site, std::string text);

    // ======== Site port, removal and HTTPS use cases ========

    // The running or stopped Nginx that serves a site, as the configuration calls need it.
    struct SiteServer {
        NginxContext context;
        std::optional<int> pid;
        // Only while Nginx runs; empty when it is stopped.
        ProjectConfiguration::ReloadAction reload;
    };
    // The site's Nginx from the snapshot, inspected afresh and required to be reloadable or known to be
    // stopped. Runs on an operation's worker.
    SiteServer siteServer(const Project& project, const OperationContext& context) const;
    // A status line saying the closed review is ready gives way to one saying nothing was applied.
    void dropStaleReviewStatus();
    // The site's proven HTTPS address ("https://<hostname>/"), or none: HTTPS on, the port-443
    // forwarder ready, the hostname mapped to 127.0.0.1, the certificate trusted and the route through
    // port 443 answering, checked in this order, the first that fails ending the check. Errors of the
    // last three pass on. Reads nothing of the model: any worker may call it.
    std::optional<std::string> verifiedHTTPSURL(const Project& project) const;
    // Removes the registration, the site's card result and the remove sheet, then refreshes the site
    // details in the background. On the GUI thread; the state store's sentence passes through.
    void unregister(const Project& project);

    // Assigns a property and announces it; a comparable value equal to the old one is still stored
    // (equality may be identity only, as a review's title is) but not announced.
    template <typename T, typename Signal> void publish(T& field, T value, Signal signal) {
        bool changed = true;
        if constexpr (std::equality_comparable<T>) {
            changed = !(field == value);
        }
        field = std::move(value);
        if (changed) {
            emit(this->*signal)();
        }
    }

    const WorkspaceServices services_;

    fenmarl::Snapshot snapshot_;
    fenmarl::Preferences preferences_;
    fenmarl::ActivityLog activity_;
    fenmarl::RuntimeEnvironmentList environments_;
    fenmarl::SiteStarterMap discoveredSiteStarters_;
    std::string status_ = "Discovering local tools…";
    std::optional<std::string> operation_;
    bool scanning_ = false;
    bool isDiscoveringAtLaunch_ = true;
    fenmarl::DiscoveryActivityList discoveryActivity_;
    fenmarl::OptionalTime servicesCheckedAt_;
    std::optional<std::string> serviceStatusIssue_;
    bool operationFailed_ = false;
    std::optional<fenmarl::CLIDiagnostic> cliDiagnostic_;
    std::optional<std::string> logText_;
    std::optional<std::string> logSource_;
    fenmarl::PackagePlanMap packagePlans_;
    std::optional<fenmarl::PackageInstallPlan> setupPlan_;
    std::optional<std::string> setupError_;
    fenmarl::OptionalInstallationList setupInstalled_;
    fenmarl::SiteResultMap siteResults_;
    std::optional<std::string> stateIssue_;
    std::optional<std::string> removalError_;
    std::optional<std::string> portChangeError_;
    std::optional<std::string> selected_;
    std::optional<fenmarl::Section> section_ = Section::overview;
    bool inspector_ = true;
    std::string search_;
    fenmarl::Uuid searchFocusRequest_ = Uuid::random();
    bool installSheet_ = false;
    bool setupSheet_ = false;
    bool projectSheet_ = false;
    std::optional<fenmarl::Project> databaseProject_;
    std::optional<std::string> databaseCreationError_;
    std::optional<fenmarl::Project> hostnameProject_;
    std::optional<fenmarl::Project> httpsProject_;
    std::optional<std::string> httpsError_;
    std::optional<fenmarl::Project> removingProject_;
    std::optional<fenmarl::Project> changingProjectPort_;
    std::optional<fenmarl::Review> review_;
    std::optional<fenmarl::Project> configurationProject_;
    std::optional<fenmarl::ConfigurationDraft> draft_;
    std::optional<ToolCategory> requestedInstallCategory_;
    std::optional<Project> registeredSiteReview_;

    // Carries results and lines back to this thread; closed first on destruction.
    std::shared_ptr<MainThreadRelay> relay_;
    // Last, so that its jobs are joined before any other member goes away.
    ModelWorkers workers_;
};

} // namespace fenmarl

/*
 * Pairs the operations of the model's facade with public queues that a test reads and answers. In
 * each queue type the first template argument is the result the test supplies and the rest are the
 * call's arguments in order, written as plain value types even where the override takes a
 * reference. Done stands in as the result where the override returns void. A thread that calls an
 * override blocks until the test's thread answers, so the test decides in which order overlapping
 * operations end. Queues that are not answered in the constructor need an answer or a close, or
 * their callers stay blocked.
 */
#pragma once

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "FenmarlWorks/Model/WorkspaceFacade.hpp"
#include "Model/ScriptedCalls.hpp"

namespace fenmarl::testing {

// The model's facade for tests: every call is recorded with its arguments and waits until the test
// answers it (`calls.next()->resolve(...)`), or is answered at once (`calls.answer(...)`). `close`
// fails whatever still waits, so the model's destructor never joins a worker stuck in here.
class FakeWorkspaceFacade final : public WorkspaceFacade {
public:
    // Settling interrupted work at launch reports nothing unless a test scripts it.
    FakeWorkspaceFacade() {
        // Scripted before any model can hold the facade, so a launch that asks for this never
        // waits on a test that has no interest in it.
        recoverInterruptedWorkCalls.answer(std::vector<std::string>{});
        // The explicit std::optional<std::string>() is an answer whose value is empty, meaning no
        // server was found; it isn't the lack of an answer.
        acceptingPostgreSQLCalls.answer(std::optional<std::string>());
    }
    // Closes again for tests that use the facade without ModelFixture. The body runs before the
    // members are destroyed, so the queues still exist while they are closed.
    ~FakeWorkspaceFacade() override { close(); }

    // The bool is discover's `extended` flag, by which a test can tell the two kinds of scan
    // apart.
    ScriptedCalls<Snapshot, bool, DiscoveryProgress> discoverCalls;
    // Separate from discoverCalls, so a test can let the snapshot arrive while the environments
    // are still pending.
    ScriptedCalls<std::vector<RuntimeEnvironment>, std::vector<Project>, DiscoveryProgress> environmentCalls;
    // The map is keyed by Uuid; a test can leave a project out of it to answer that no starter was
    // found for it.
    ScriptedCalls<std::map<Uuid, SiteStarter>, std::vector<Project>, DiscoveryProgress> siteStarterCalls;
    ScriptedCalls<std::vector<std::string>, std::vector<Installation>> recoverInterruptedWorkCalls;

    // The int is the HTTP port for nginx. It is required here but optional in
    // installPackagesCalls.
    ScriptedCalls<PackageInstallPlan, std::vector<CatalogEntry>, int> previewSetupCalls;
    // The second argument is the reviewed prefix and the third the nginx port. Both may be absent,
    // and both are recorded that way.
    ScriptedCalls<std::vector<Installation>, std::vector<CatalogEntry>, std::optional<std::string>, std::optional<int>,
                  LineSink>
        installPackagesCalls;
    // The first string is the answer, the second the formula; the bool is true for an upgrade and
    // false for an install.
    ScriptedCalls<std::string, std::string, bool> previewPackageCalls;
    // The recorded LineSink lets a test emit output lines while the operation is still open.
    ScriptedCalls<Installation, CatalogEntry, LineSink> installCalls;
    // The first Installation is the upgraded one to answer with, the second the one the model
    // asked to upgrade.
    ScriptedCalls<Installation, Update, Installation, LineSink> upgradeCalls;
    // The answer carries no data, but the caller still waits for it, so a test can hold the
    // refresh open.
    ScriptedCalls<Done, LineSink> refreshMetadataCalls;
    // One queue serves all service actions, so a test has to look at the recorded ServiceAction to
    // know which was asked for. The bool is `allowExistingLAN`.
    ScriptedCalls<Installation, ServiceAction, Installation, bool, LineSink> serviceActionCalls;
    // PHP comes before MySQL. The types are equal, so a test that mixes them up still compiles.
    ScriptedCalls<CLIDiagnostic, std::optional<Installation>, std::optional<Installation>> selectCLICalls;
    ScriptedCalls<CLIDiagnostic, std::optional<Installation>, std::optional<Installation>> diagnoseCLICalls;
    // In order: executable, arguments, timeout and output limit. An empty timeout means that the
    // model passed none.
    ScriptedCalls<CommandResult, std::string, std::vector<std::string>, std::optional<double>, std::size_t> runCalls;
    // The login profile the Terminal PATH block lives in; none stands for an unsupported login shell.
    // A plain value: the model asks for it on the GUI thread, where a waiting call would block.
    std::optional<std::string> loginProfilePath;

    // The result comes first and the installation asked about second, though both have the same
    // type.
    ScriptedCalls<Installation, Installation> currentCalls;
    ScriptedCalls<NginxContext, Installation> nginxContextCalls;
    ScriptedCalls<FPMContext, Installation> fpmContextCalls;
    // Covers direct reloads through the facade only. The reload steps handed to apply, changePort,
    // removeSite and enableHTTPS are recorded in those queues.
    ScriptedCalls<Done, Installation> reloadNginxCalls;
    // Shared by all daemons: the recorded BundledDaemon tells which one was asked about.
    ScriptedCalls<BundledDaemonState, BundledDaemon> helperStateCalls;
    // The string is the FastCGI endpoint chosen for the site.
    ScriptedCalls<ConfigurationDraft, Project, NginxContext, std::string> draftCalls;
    // Answer with `answer(...)` to run the reload or commit step on the operation's worker, as the
    // core does.
    ScriptedCalls<ConfigurationRecovery, std::string, ConfigurationDraft, NginxContext, std::optional<int>,
                  ProjectConfiguration::ReloadAction, ProjectConfiguration::CommitAction>
        applyCalls;
    ScriptedCalls<SiteProbe, Project> probeCalls;
    // The bool is `preferPort80`.
    ScriptedCalls<std::string, Project, bool> browserURLCalls;
    // The strings are the PHP path, the optional composer and the provider prefix, in that order.
    ScriptedCalls<Done, SiteStarter, Project, std::string, std::optional<std::string>, std::string, LineSink>
        createStarterSiteCalls;

    // Sites: the reload and save steps are handed over as they came, so a scripted answer (run on the
    // worker) can call them the way the core does.
    using Reload = ProjectConfiguration::ReloadAction;
    using Commit = ProjectConfiguration::CommitAction;
    // The int is the port asked for, while the recorded Project is the one the model passed along
    // with it.
    ScriptedCalls<std::optional<ConfigurationRecovery>, Project, int, NginxContext, std::optional<int>, Reload, Commit>
        changePortCalls;
    ScriptedCalls<std::optional<ConfigurationRecovery>, Project, NginxContext, std::optional<int>, Reload, Commit>
        removeSiteCalls;
    ScriptedCalls<ConfigurationRecovery, Project, NginxContext, std::optional<int>, Reload, Commit> enableHTTPSCalls;
    // This queue and the next two are called with a stop token, which is left out of the types
    // because it isn't recorded.
    ScriptedCalls<LocalHostnameStatus, Project> hostnameStatusCalls;
    ScriptedCalls<bool, Project> isTrustedCalls;
    ScriptedCalls<bool, Project, int> routesHTTPSCalls;
    // Has the same shape as routesHTTPSCalls but takes no token, so stopping the caller does not
    // reach a call that waits here.
    ScriptedCalls<bool, Project, int> routesProjectCalls;
    // Answered "none" unless a test scripts it: no server accepts connections yet.
    ScriptedCalls<std::optional<std::string>, Installation, std::string> acceptingPostgreSQLCalls;
    // The strings are the answer and then the endpoint, with the installation between them.
    ScriptedCalls<std::string, Installation, std::string, LineSink> startPostgreSQLCalls;
    // The string is the database client that the model passed.
    ScriptedCalls<SiteDatabase, DatabaseCreation, std::string, LineSink> createDatabaseCalls;
    ScriptedCalls<BundledDaemonState, BundledDaemon> registerHelperCalls;
    // Separate from registerHelperCalls, so a test can check the order of removing and registering
    // a helper by answering one before the other is asked for.
    ScriptedCalls<Done, BundledDaemon> unregisterHelperCalls;
    // The user's confirmation is not scripted: the test answers the request itself, or has the
    // confirmation the call was given ask the user (`hostnameConfirmation`, set during the call).
    ScriptedCalls<Done, std::string> addHostnameCalls;
    // Atomic because the thread inside addHostname writes it while the test's thread reads it. It
    // does not own the confirmation and is null outside a call. There is one slot, so a test
    // should keep a single addHostname call open at a time and use the pointer before answering
    // it.
    std::atomic<AdministratorConfirmation*> hostnameConfirmation = nullptr;
    ScriptedCalls<Done, Project> trustCertificateCalls;
    ScriptedCalls<Done, Project> removeTrustCalls;
    // An empty optional answers that there is no directory.
    ScriptedCalls<std::optional<std::string>, Project> certificateDirectoryCalls;

    // Every call that waits, and every later one, fails.
    void close();

    Snapshot discover(bool extended, const DiscoveryProgress& progress) override;
    std::vector<RuntimeEnvironment> discoverEnvironments(const std::vector<Project>& projects,
                                                         const DiscoveryProgress& progress) override;
    std::vector<std::string> recoverInterruptedWork(const std::vector<Installation>& nginxInstallations) override;
    std::map<Uuid, SiteStarter> discoverSiteStarters(const std::vector<Project>& projects,
                                                     const DiscoveryProgress& progress) override;
    PackageInstallPlan previewSetup(const std::vector<CatalogEntry>& entries, int nginxHTTPPort) override;
    std::vector<Installation> installPackages(const std::vector<CatalogEntry>& entries,
                                              const std::optional<std::string>& reviewedPrefix,
                                              std::optional<int> nginxHTTPPort, LineSink output) override;
    std::string previewPackage(const std::string& formula, bool upgrading) override;
    Installation install(const CatalogEntry& entry, LineSink output) override;
    Installation upgrade(const Update& update, const Installation& installation, LineSink output) override;
    void refreshMetadata(LineSink output) override;
    Installation serviceAction(ServiceAction action, const Installation& installation, bool allowExistingLAN,
                               LineSink output) override;
    CLIDiagnostic selectCLI(const std::optional<Installation>& php, const std::optional<Installation>& mysql) override;
    CLIDiagnostic diagnoseCLI(const std::optional<Installation>& php,
                              const std::optional<Installation>& mysql) override;
    // The one operation without a queue: it reads loginProfilePath, so a test sets that field
    // before the model asks.
    std::string loginProfile() override;
    CommandResult run(const std::string& executable, const std::vector<std::string>& arguments,
                      std::optional<double> timeout, std::size_t limit) override;

    Installation current(const Installation& installation) override;
    NginxContext nginxContext(const Installation& nginx) override;
    FPMContext fpmContext(const Installation& php) override;
    void reloadNginx(const Installation& nginx) override;
    BundledDaemonState helperState(BundledDaemon daemon) override;
    ConfigurationDraft draft(const Project& project, const NginxContext& nginx,
                             const std::string& fastCGIEndpoint) override;
    ConfigurationRecovery apply(const std::string& candidate, const ConfigurationDraft& draft,
                                const NginxContext& nginx, std::optional<int> nginxPID,
                                const ProjectConfiguration::ReloadAction& reload,
                                const ProjectConfiguration::CommitAction& commit) override;
    SiteProbe probe(const Project& project) override;
    std::string browserURL(const Project& project, bool preferPort80) override;
    void createStarterSite(SiteStarter starter, const Project& project, const std::string& php,
                           const std::optional<std::string>& composer, const std::string& providerPrefix,
                           LineSink output) override;

    std::optional<ConfigurationRecovery> changePort(const Project& project, int port, const NginxContext& nginx,
                                                    std::optional<int> nginxPID, const Reload& reload,
                                                    const Commit& save) override;
    std::optional<ConfigurationRecovery> removeSite(const Project& project, const NginxContext& nginx,
                                                    std::optional<int> nginxPID, const Reload& reload,
                                                    const Commit& unregister) override;
    ConfigurationRecovery enableHTTPS(const Project& project, const NginxContext& nginx, std::optional<int> nginxPID,
                                      const Reload& reload, const Commit& save) override;
    // Default arguments follow the static type of the object, so a call through WorkspaceFacade
    // uses the default declared there. This one matters only for calls on the fake itself, where
    // it gives a token that can never be stopped.
    LocalHostnameStatus hostnameStatus(const Project& project, std::stop_token cancellation = {}) override;
    bool isTrusted(const Project& project, std::stop_token cancellation = {}) override;
    bool routesHTTPS(const Project& project, int port, std::stop_token cancellation = {}) override;
    bool routesProject(const Project& project, int port) override;
    std::optional<std::string> acceptingPostgreSQL(const Installation& installation,
                                                   const std::string& endpoint) override;
    std::string startPostgreSQL(const Installation& installation, const std::string& endpoint,
                                LineSink output) override;
    SiteDatabase createDatabase(const DatabaseCreation& creation, const std::string& client,
                                LineSink output) override;
    BundledDaemonState registerHelper(BundledDaemon daemon) override;
    void unregisterHelper(BundledDaemon daemon) override;
    void addHostname(const std::string& hostname, AdministratorConfirmation& confirmation) override;
    void trustCertificate(const Project& project) override;
    void removeTrust(const Project& project) override;
    std::optional<std::string> certificateDirectory(const Project& project) override;
};

} // namespace fenmarl::testing

/*
 * Connects the application's model to the core: the model calls it through the `WorkspaceFacade`
 * interface, and the calls go on to one `Stack` and to services built on that stack's runner. The
 * stack is moved in once, at construction, and the helper-daemon service is built from it straight
 * away. Both are const members, so calls running at once on several worker threads share them
 * without either being replaced. The meaning of each call, and what it may throw, is set by the
 * interface.
 */
#pragma once

#include "FenmarlCore/CLISelection/CLISelection.hpp"
#include "FenmarlCore/Stack/Stack.hpp"
#include "FenmarlWorks/Model/WorkspaceFacade.hpp"

namespace fenmarl {

// The facade of the running application: every call goes to the core's `Stack` and the services
// built on its runner and store.
class StackFacade final : public WorkspaceFacade {
public:
    // `daemons_` is built from the member `stack_`, not from the parameter, which has been moved
    // from by then. This works because `stack_` is declared first and members are initialised in
    // declaration order.
    explicit StackFacade(Stack stack)
        : stack_(std::move(stack)), daemons_(BundledDaemons::forApplication(stack_.provider.runner())) {}

    // The reference points into this object, so it must not be kept beyond the facade's lifetime.
    const Stack& stack() const { return stack_; }

    // The model's operation runner calls this with `extended` true and an empty `progress` once an
    // operation that asked for rediscovery has ended, after a failure as well as after a success.
    // An implementation must therefore accept an empty callback.
    Snapshot discover(bool extended, const DiscoveryProgress& progress) override;
    std::vector<RuntimeEnvironment> discoverEnvironments(const std::vector<Project>& projects,
                                                         const DiscoveryProgress& progress) override;
    std::map<Uuid, SiteStarter> discoverSiteStarters(const std::vector<Project>& projects,
                                                     const DiscoveryProgress& progress) override;
    std::vector<std::string> recoverInterruptedWork(const std::vector<Installation>& nginxInstallations) override;

    PackageInstallPlan previewSetup(const std::vector<CatalogEntry>& entries, int nginxHTTPPort) override;
    std::vector<Installation> installPackages(const std::vector<CatalogEntry>& entries,
                                              const std::optional<std::string>& reviewedPrefix,
                                              std::optional<int> nginxHTTPPort, LineSink output) override;
    std::string previewPackage(const std::string& formula, bool upgrading) override;
    // The sink is taken by value, here and in the other calls with an `output`, because lines may
    // still arrive after the call has returned. A reference to the caller's sink could be dangling
    // by then.
    Installation install(const CatalogEntry& entry, LineSink output) override;
    Installation upgrade(const Update& update, const Installation& installation, LineSink output) override;
    void refreshMetadata(LineSink output) override;
    Installation serviceAction(ServiceAction action, const Installation& installation, bool allowExistingLAN,
                               LineSink output) override;
    CLIDiagnostic selectCLI(const std::optional<Installation>& php, const std::optional<Installation>& mysql) override;
    CLIDiagnostic diagnoseCLI(const std::optional<Installation>& php,
                              const std::optional<Installation>& mysql) override;
    std::string loginProfile() override;
    CommandResult run(const std::string& executable, const std::vector<std::string>& arguments,
                      std::optional<double> timeout, std::size_t limit) override;

    // The argument is const and stays as it was; the fresh state is only in the returned value, so
    // a caller must go on with that one.
    Installation current(const Installation& installation) override;
    NginxContext nginxContext(const Installation& nginx) override;
    FPMContext fpmContext(const Installation& php) override;
    void reloadNginx(const Installation& nginx) override;
    BundledDaemonState helperState(BundledDaemon daemon) override;
    ConfigurationDraft draft(const Project& project, const NginxContext& nginx,
                             const std::string& fastCGIEndpoint) override;
    // `candidate` is handed over apart from `draft`, so the text to apply need not be the text
    // that was drafted. `reload` and `commit` are references and run on the calling thread, so
    // they have to live only until the call returns.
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
                                                    std::optional<int> nginxPID,
                                                    const ProjectConfiguration::ReloadAction& reload,
                                                    const ProjectConfiguration::CommitAction& save) override;
    std::optional<ConfigurationRecovery> removeSite(const Project& project, const NginxContext& nginx,
                                                    std::optional<int> nginxPID,
                                                    const ProjectConfiguration::ReloadAction& reload,
                                                    const ProjectConfiguration::CommitAction& unregister) override;
    ConfigurationRecovery enableHTTPS(const Project& project, const NginxContext& nginx, std::optional<int> nginxPID,
                                      const ProjectConfiguration::ReloadAction& reload,
                                      const ProjectConfiguration::CommitAction& save) override;
    // A default-constructed stop token has no stop source and so never asks for a stop: a call
    // without one runs to its end. Default arguments of virtual functions come from the static
    // type of the object, so this default must stay equal to the one in `WorkspaceFacade`.
    LocalHostnameStatus hostnameStatus(const Project& project, std::stop_token cancellation = {}) override;
    bool isTrusted(const Project& project, std::stop_token cancellation = {}) override;
    bool routesHTTPS(const Project& project, int port, std::stop_token cancellation = {}) override;
    // Takes no stop token, unlike `routesHTTPS`, so a caller can't abandon this check early and
    // has to wait for its answer.
    bool routesProject(const Project& project, int port) override;
    std::optional<std::string> acceptingPostgreSQL(const Installation& installation,
                                                   const std::string& endpoint) override;
    std::string startPostgreSQL(const Installation& installation, const std::string& endpoint,
                                LineSink output) override;
    SiteDatabase createDatabase(const DatabaseCreation& creation, const std::string& client,
                                LineSink output) override;
    BundledDaemonState registerHelper(BundledDaemon daemon) override;
    void unregisterHelper(BundledDaemon daemon) override;
    // `confirmation` must outlive the call, which blocks while the user answers through it.
    void addHostname(const std::string& hostname, AdministratorConfirmation& confirmation) override;
    void trustCertificate(const Project& project) override;
    void removeTrust(const Project& project) override;
    std::optional<std::string> certificateDirectory(const Project& project) override;

private:
    // Returns a new object by value, so the facade keeps no selector as state between calls.
    CLISelection selection() const;
    // The stack's site configuration service on a runner that gives up its runs once `cancellation` stops.
    ProjectConfiguration cancellable(std::stop_token cancellation) const;

    // Must stay declared before `daemons_`, whose initialiser reads the runner out of it. Being
    // const, it also limits every method here to the const interface of `Stack`.
    const Stack stack_;
    const BundledDaemons daemons_;
};

} // namespace fenmarl

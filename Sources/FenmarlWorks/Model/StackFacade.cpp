/*
 * Gives the model one surface over the core: most calls go straight to the shared stack_ or to a
 * part it holds, and daemon calls go to daemons_. The helpers for the Terminal selection,
 * certificates and databases are built for each call from the stack's runner, the first two also
 * from its store. Recovery does more: it inspects each Nginx and passes on only those that can
 * take part. Checks that take a stop token leave the shared configuration as it is. Errors reach
 * the caller, except those caught for a single Nginx during recovery.
 */
#include "FenmarlWorks/Model/StackFacade.hpp"
#include "FenmarlWorks/Model/HostnameHelperClient.hpp"
#include "FenmarlWorks/Model/SiteOutcomes.hpp"

#include "FenmarlCore/CLISelection/CLISelection.hpp"
#include "FenmarlCore/Configuration/JournalRecovery.hpp"
#include "FenmarlCore/DatabaseProvisioning/DatabaseProvisioner.hpp"
#include "FenmarlCore/LocalTLS/LocalTLS.hpp"
#include "FenmarlCore/SiteStarterDetection.hpp"

namespace fenmarl {

Snapshot StackFacade::discover(bool extended, const DiscoveryProgress& progress) {
    return stack_.discover(extended, progress);
}

// The scan is given the project list and no part of stack_, so it does not depend on an earlier
// discover.
std::vector<RuntimeEnvironment> StackFacade::discoverEnvironments(const std::vector<Project>& projects,
                                                                  const DiscoveryProgress& progress) {
    return RuntimeEnvironments::discover(projects, progress);
}

std::map<Uuid, SiteStarter> StackFacade::discoverSiteStarters(const std::vector<Project>& projects,
                                                              const DiscoveryProgress& progress) {
    return SiteStarterDetection::discover(projects, progress);
}

// Builds one RecoveryServer for each Nginx that is either stopped or running with a known process,
// then lets the core settle the journal entries against that list. One unusable Nginx is left out
// without stopping recovery for the others.
std::vector<std::string> StackFacade::recoverInterruptedWork(const std::vector<Installation>& nginxInstallations) {
    std::vector<RecoveryServer> servers;
    for (const Installation& installation : nginxInstallations) {
        // An Nginx whose state cannot be read, or that cannot be signalled, could not prove a settled
        // change: its entries wait for a start that can.
        try {
            // The caller's copy may be out of date, and the decision to signal a process needs its
            // present state and pid. A throw here, or from nginxContext below, skips just this
            // installation.
            const Installation fresh = stack_.current(installation);
            if (!safelyReloadable(fresh.service)) {
                continue;
            }
            // Reload action and pid start out empty and are filled together below, so a stopped
            // Nginx has neither and a running one has both.
            RecoveryServer server{.nginx = stack_.services.nginxContext(fresh), .reload = {}, .nginxPID = {}};
            // The service is known to exist here, because safelyReloadable rejects an empty one.
            if (fresh.service->pid) {
                // `fresh` is captured by value because the action is called after this loop pass
                // has ended. It also holds `this`, so it must not outlive the facade.
                server.reload = [this, fresh] { stack_.services.reloadNginx(fresh); };
                server.nginxPID = fresh.service->pid;
            }
            servers.push_back(std::move(server));
        } catch (const std::exception&) {
        }
    }
    // Called even when no server qualified, with an empty list. The qualified name is needed
    // because the member function hides the free one.
    return fenmarl::recoverInterruptedWork(stack_.configuration, servers, stack_.provider.runner().home());
}

PackageInstallPlan StackFacade::previewSetup(const std::vector<CatalogEntry>& entries, int nginxHTTPPort) {
    return stack_.previewSetup(entries, nginxHTTPPort);
}

// The prefix and port come from the caller and are handed on as they are; this call does not run
// previewSetup again to obtain them.
std::vector<Installation> StackFacade::installPackages(const std::vector<CatalogEntry>& entries,
                                                       const std::optional<std::string>& reviewedPrefix,
                                                       std::optional<int> nginxHTTPPort, LineSink output) {
    return stack_.installPackages(entries, reviewedPrefix, nginxHTTPPort, std::move(output));
}

std::string StackFacade::previewPackage(const std::string& formula, bool upgrading) {
    return stack_.previewPackage(formula, upgrading);
}

Installation StackFacade::install(const CatalogEntry& entry, LineSink output) {
    return stack_.install(entry, std::move(output));
}

Installation StackFacade::upgrade(const Update& update, const Installation& installation, LineSink output) {
    return stack_.upgrade(update, installation, std::move(output));
}

void StackFacade::refreshMetadata(LineSink output) {
    stack_.refreshMetadata(std::move(output));
}

Installation StackFacade::serviceAction(ServiceAction action, const Installation& installation, bool allowExistingLAN,
                                        LineSink output) {
    return stack_.serviceAction(action, installation, allowExistingLAN, std::move(output));
}

// Built for each use, so select, diagnose and profile share only the runner and the store, and no
// selection object is kept between them.
CLISelection StackFacade::selection() const {
    return CLISelection(stack_.provider.runner(), stack_.store);
}

CLIDiagnostic StackFacade::selectCLI(const std::optional<Installation>& php, const std::optional<Installation>& mysql) {
    return selection().select(php, mysql);
}

CLIDiagnostic StackFacade::diagnoseCLI(const std::optional<Installation>& php,
                                       const std::optional<Installation>& mysql) {
    return selection().diagnose(php, mysql);
}

std::string StackFacade::loginProfile() {
    return selection().profile();
}

// Has the parameters of ServiceLog::Run, so a log read can go through it. The empty arguments
// leave out environment, working folder, line sink and input; only time and output size are
// bounded, and a timeout without a value is passed on as such.
CommandResult StackFacade::run(const std::string& executable, const std::vector<std::string>& arguments,
                               std::optional<double> timeout, std::size_t limit) {
    return stack_.provider.runner().run(executable, arguments, {}, std::nullopt, timeout, limit, {}, std::nullopt);
}

Installation StackFacade::current(const Installation& installation) {
    return stack_.current(installation);
}

NginxContext StackFacade::nginxContext(const Installation& nginx) {
    return stack_.services.nginxContext(nginx);
}

void StackFacade::reloadNginx(const Installation& nginx) {
    stack_.services.reloadNginx(nginx);
}

BundledDaemonState StackFacade::helperState(BundledDaemon daemon) {
    return daemons_.state(daemon);
}

BundledDaemonState StackFacade::registerHelper(BundledDaemon daemon) {
    return daemons_.registerDaemon(daemon);
}

void StackFacade::unregisterHelper(BundledDaemon daemon) {
    daemons_.unregister(daemon);
}

void StackFacade::addHostname(const std::string& hostname, AdministratorConfirmation& confirmation) {
    // Passed as a function rather than a value, so the daemon's state is read when the client asks
    // for it and not once beforehand. It holds `this` and is meant for use during this call.
    const auto ready = [this] {
        return daemons_.state(BundledDaemon::hostname).kind == BundledDaemonState::Kind::ready;
    };
    HostnameHelperClient::add(hostname, ready, confirmation, stack_.provider.runner().paths());
}

// The steps that reload Nginx and save the registration belong to the caller and are handed to the
// configuration, which decides when they run. Both are references, so they must stay valid until
// this returns.
std::optional<ConfigurationRecovery> StackFacade::changePort(const Project& project, int port,
                                                             const NginxContext& nginx, std::optional<int> nginxPID,
                                                             const ProjectConfiguration::ReloadAction& reload,
                                                             const ProjectConfiguration::CommitAction& save) {
    return stack_.configuration.changePort(project, port, nginx, nginxPID, reload, save);
}

// A result without a value is the case for which removalResult has its registration-only sentence,
// so callers must not read it as a failure; failures are thrown.
std::optional<ConfigurationRecovery> StackFacade::removeSite(const Project& project, const NginxContext& nginx,
                                                             std::optional<int> nginxPID,
                                                             const ProjectConfiguration::ReloadAction& reload,
                                                             const ProjectConfiguration::CommitAction& unregister) {
    return stack_.configuration.remove(project, nginx, nginxPID, reload, unregister);
}

// Unlike a port change or a removal, this has no result without a journal entry: it returns one or
// throws.
ConfigurationRecovery StackFacade::enableHTTPS(const Project& project, const NginxContext& nginx,
                                               std::optional<int> nginxPID,
                                               const ProjectConfiguration::ReloadAction& reload,
                                               const ProjectConfiguration::CommitAction& save) {
    return stack_.configuration.enableHTTPS(project, nginx, nginxPID, reload, save);
}

// Works on a copy, because setting the token on stack_.configuration itself would let one
// cancelled check stop later, unrelated work. The copy keeps all other settings, and its runner is
// replaced by one that carries the token.
ProjectConfiguration StackFacade::cancellable(std::stop_token cancellation) const {
    ProjectConfiguration configuration = stack_.configuration;
    configuration.runner = configuration.runner.withCancellation(std::move(cancellation));
    return configuration;
}

// The temporary configuration lives until the check returns, and its token goes away with it.
LocalHostnameStatus StackFacade::hostnameStatus(const Project& project, std::stop_token cancellation) {
    return cancellable(std::move(cancellation)).hostnameStatus(project);
}

// LocalTLS takes the token as an argument of the check, so the shared runner can be used here
// without a cancellable copy.
bool StackFacade::isTrusted(const Project& project, std::stop_token cancellation) {
    return LocalTLS(stack_.provider.runner(), stack_.store).isTrusted(project, std::move(cancellation));
}

bool StackFacade::routesHTTPS(const Project& project, int port, std::stop_token cancellation) {
    return cancellable(std::move(cancellation)).routesHTTPS(project, port);
}

// Takes no stop token, and neither does removeTrust, so a caller cannot cancel a change of trust
// halfway through this interface.
void StackFacade::trustCertificate(const Project& project) {
    LocalTLS(stack_.provider.runner(), stack_.store).trust(project);
}

void StackFacade::removeTrust(const Project& project) {
    LocalTLS(stack_.provider.runner(), stack_.store).removeTrust(project);
}

// Returns only the folder of the site's certificate material, or nothing when LocalTLS has no
// material for the project; a caller must handle that case before it shows or opens the folder.
std::optional<std::string> StackFacade::certificateDirectory(const Project& project) {
    if (const auto material = LocalTLS(stack_.provider.runner(), stack_.store).material(project)) {
        return material->directory;
    }
    return std::nullopt;
}

// Runs on the shared configuration without a token, so unlike routesHTTPS it cannot be cancelled
// by the caller.
bool StackFacade::routesProject(const Project& project, int port) {
    return stack_.configuration.routesProject(project, port);
}

std::optional<std::string> StackFacade::acceptingPostgreSQL(const Installation& installation,
                                                            const std::string& endpoint) {
    return stack_.acceptingPostgreSQL(installation, endpoint);
}

// The endpoint is passed on as given, as in acceptingPostgreSQL, so a caller that checks first and
// then starts must use the same one in both calls.
std::string StackFacade::startPostgreSQL(const Installation& installation, const std::string& endpoint,
                                         LineSink output) {
    return stack_.startPostgreSQL(installation, endpoint, std::move(output));
}

// The provisioner gets the runner but not the store, so linking the returned database to a site is
// not done through the store here. `client` names the program to use and is the caller's choice.
SiteDatabase StackFacade::createDatabase(const DatabaseCreation& creation, const std::string& client, LineSink output) {
    return DatabaseProvisioner(stack_.provider.runner()).create(creation, client, output);
}

} // namespace fenmarl

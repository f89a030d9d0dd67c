/*
 * Forwards the model's facade operations to scripted queues and returns what the test answers, or
 * lets the scripted failure through as an exception. Two overrides work differently: loginProfile
 * reads a plain field and never waits, and addHostname also publishes the caller's confirmation
 * while its call is open. The three checks that take a stop token go through invokeCancellable,
 * the other queued calls through invoke. close ends the waiting in all queues, which has to happen
 * before a thread blocked in one of them can be joined.
 */
#include "Model/FakeWorkspaceFacade.hpp"

namespace fenmarl::testing {

// Each ScriptedCalls member declared in the header needs its line here: a queue left out would
// keep its caller blocked, and with it whoever joins that thread. ModelFixture calls this before
// it drops the model and the facade's destructor calls it again, so closing a closed queue has to
// stay possible.
void FakeWorkspaceFacade::close() {
    discoverCalls.close();
    environmentCalls.close();
    siteStarterCalls.close();
    recoverInterruptedWorkCalls.close();
    previewSetupCalls.close();
    installPackagesCalls.close();
    previewPackageCalls.close();
    installCalls.close();
    upgradeCalls.close();
    refreshMetadataCalls.close();
    serviceActionCalls.close();
    selectCLICalls.close();
    diagnoseCLICalls.close();
    runCalls.close();
    currentCalls.close();
    nginxContextCalls.close();
    fpmContextCalls.close();
    reloadNginxCalls.close();
    helperStateCalls.close();
    draftCalls.close();
    applyCalls.close();
    probeCalls.close();
    browserURLCalls.close();
    createStarterSiteCalls.close();
    changePortCalls.close();
    removeSiteCalls.close();
    enableHTTPSCalls.close();
    hostnameStatusCalls.close();
    isTrustedCalls.close();
    routesHTTPSCalls.close();
    routesProjectCalls.close();
    acceptingPostgreSQLCalls.close();
    startPostgreSQLCalls.close();
    createDatabaseCalls.close();
    registerHelperCalls.close();
    unregisterHelperCalls.close();
    addHostnameCalls.close();
    trustCertificateCalls.close();
    removeTrustCalls.close();
    certificateDirectoryCalls.close();
}

// The progress argument is recorded beside the flag, so a test can take it from the call and use
// it before it answers.
Snapshot FakeWorkspaceFacade::discover(bool extended, const DiscoveryProgress& progress) {
    return discoverCalls.invoke(extended, progress);
}

std::vector<RuntimeEnvironment> FakeWorkspaceFacade::discoverEnvironments(const std::vector<Project>& projects,
                                                                          const DiscoveryProgress& progress) {
    return environmentCalls.invoke(projects, progress);
}

// The constructor has already scripted an empty list for this queue, so the call returns without
// waiting unless a test scripts something else.
std::vector<std::string> FakeWorkspaceFacade::recoverInterruptedWork(
    const std::vector<Installation>& nginxInstallations) {
    return recoverInterruptedWorkCalls.invoke(nginxInstallations);
}

std::map<Uuid, SiteStarter> FakeWorkspaceFacade::discoverSiteStarters(const std::vector<Project>& projects,
                                                                      const DiscoveryProgress& progress) {
    return siteStarterCalls.invoke(projects, progress);
}

PackageInstallPlan FakeWorkspaceFacade::previewSetup(const std::vector<CatalogEntry>& entries, int nginxHTTPPort) {
    return previewSetupCalls.invoke(entries, nginxHTTPPort);
}

// The arguments follow the order of installPackagesCalls' template list, which is also the order
// in which a test finds them. The sink is a by-value parameter and is moved on, so nothing here
// may use it after the invoke.
std::vector<Installation> FakeWorkspaceFacade::installPackages(const std::vector<CatalogEntry>& entries,
                                                               const std::optional<std::string>& reviewedPrefix,
                                                               std::optional<int> nginxHTTPPort, LineSink output) {
    return installPackagesCalls.invoke(entries, reviewedPrefix, nginxHTTPPort, std::move(output));
}

// No package tool runs here: the preview text is whatever string the test answers.
std::string FakeWorkspaceFacade::previewPackage(const std::string& formula, bool upgrading) {
    return previewPackageCalls.invoke(formula, upgrading);
}

Installation FakeWorkspaceFacade::install(const CatalogEntry& entry, LineSink output) {
    return installCalls.invoke(entry, std::move(output));
}

Installation FakeWorkspaceFacade::upgrade(const Update& update, const Installation& installation, LineSink output) {
    return upgradeCalls.invoke(update, installation, std::move(output));
}

// The interface returns nothing, so the queue's Done value is dropped. The call still waits for
// it, and a scripted failure still reaches the caller.
void FakeWorkspaceFacade::refreshMetadata(LineSink output) {
    refreshMetadataCalls.invoke(std::move(output));
}

Installation FakeWorkspaceFacade::serviceAction(ServiceAction action, const Installation& installation,
                                                bool allowExistingLAN, LineSink output) {
    return serviceActionCalls.invoke(action, installation, allowExistingLAN, std::move(output));
}

// Both parameters have the same type, so swapping them would compile. PHP comes first and MySQL
// second, here and in diagnoseCLI.
CLIDiagnostic FakeWorkspaceFacade::selectCLI(const std::optional<Installation>& php,
                                             const std::optional<Installation>& mysql) {
    return selectCLICalls.invoke(php, mysql);
}

CLIDiagnostic FakeWorkspaceFacade::diagnoseCLI(const std::optional<Installation>& php,
                                               const std::optional<Installation>& mysql) {
    return diagnoseCLICalls.invoke(php, mysql);
}

// With no queue in between, close has no effect on this call. An unset path raises the error
// rather than returning an empty string, and a set one is returned as a copy.
std::string FakeWorkspaceFacade::loginProfile() {
    if (!loginProfilePath) {
        throw FenmarlError("Shell PATH editing supports macOS zsh and Bash.");
    }
    return *loginProfilePath;
}

// No defaults are filled in: an absent timeout is recorded as absent, so a test can check exactly
// which timeout and limit the model chose.
CommandResult FakeWorkspaceFacade::run(const std::string& executable, const std::vector<std::string>& arguments,
                                       std::optional<double> timeout, std::size_t limit) {
    return runCalls.invoke(executable, arguments, timeout, limit);
}

// Neither the reload nor the save step runs here. Both are passed to the scripted answer, which
// decides whether, and in which order, to call them. A test that answers with a plain result
// therefore leaves the save undone. An empty optional is a valid answer and differs from a
// failure, which arrives as an exception.
std::optional<ConfigurationRecovery> FakeWorkspaceFacade::changePort(const Project& project, int port,
                                                                     const NginxContext& nginx,
                                                                     std::optional<int> nginxPID, const Reload& reload,
                                                                     const Commit& save) {
    return changePortCalls.invoke(project, port, nginx, nginxPID, reload, save);
}

// Here the last step is the unregistering; like the reload, it takes effect only if the scripted
// answer calls it.
std::optional<ConfigurationRecovery> FakeWorkspaceFacade::removeSite(const Project& project, const NginxContext& nginx,
                                                                     std::optional<int> nginxPID, const Reload& reload,
                                                                     const Commit& unregister) {
    return removeSiteCalls.invoke(project, nginx, nginxPID, reload, unregister);
}

// Unlike changePort and removeSite, this must be answered with a recovery, since the result isn't
// optional.
ConfigurationRecovery FakeWorkspaceFacade::enableHTTPS(const Project& project, const NginxContext& nginx,
                                                       std::optional<int> nginxPID, const Reload& reload,
                                                       const Commit& save) {
    return enableHTTPSCalls.invoke(project, nginx, nginxPID, reload, save);
}

// The token goes in first and apart from the recorded arguments: hostnameStatusCalls is declared
// with a Project alone, so a test sees only the project.
LocalHostnameStatus FakeWorkspaceFacade::hostnameStatus(const Project& project, std::stop_token cancellation) {
    return hostnameStatusCalls.invokeCancellable(std::move(cancellation), project);
}

bool FakeWorkspaceFacade::isTrusted(const Project& project, std::stop_token cancellation) {
    return isTrustedCalls.invokeCancellable(std::move(cancellation), project);
}

// Project and port are recorded, the token is not. A test can tell checks of different ports apart
// by the second argument.
bool FakeWorkspaceFacade::routesHTTPS(const Project& project, int port, std::stop_token cancellation) {
    return routesHTTPSCalls.invokeCancellable(std::move(cancellation), project, port);
}

// There is no token to pass, so a waiting call ends only when the test answers it or the queue is
// closed.
bool FakeWorkspaceFacade::routesProject(const Project& project, int port) {
    return routesProjectCalls.invoke(project, port);
}

// Answered with an empty optional from construction on. A test that wants a server found has to
// script this queue before the model asks.
std::optional<std::string> FakeWorkspaceFacade::acceptingPostgreSQL(const Installation& installation,
                                                                    const std::string& endpoint) {
    return acceptingPostgreSQLCalls.invoke(installation, endpoint);
}

std::string FakeWorkspaceFacade::startPostgreSQL(const Installation& installation, const std::string& endpoint,
                                                 LineSink output) {
    return startPostgreSQLCalls.invoke(installation, endpoint, std::move(output));
}

SiteDatabase FakeWorkspaceFacade::createDatabase(const DatabaseCreation& creation, const std::string& client,
                                                 LineSink output) {
    return createDatabaseCalls.invoke(creation, client, std::move(output));
}

// The installation passed in is only recorded; the one returned is the test's answer and may
// differ from it, for example to show a changed state.
Installation FakeWorkspaceFacade::current(const Installation& installation) {
    return currentCalls.invoke(installation);
}

NginxContext FakeWorkspaceFacade::nginxContext(const Installation& nginx) {
    return nginxContextCalls.invoke(nginx);
}

FPMContext FakeWorkspaceFacade::fpmContext(const Installation& php) {
    return fpmContextCalls.invoke(php);
}

void FakeWorkspaceFacade::reloadNginx(const Installation& nginx) {
    reloadNginxCalls.invoke(nginx);
}

BundledDaemonState FakeWorkspaceFacade::helperState(BundledDaemon daemon) {
    return helperStateCalls.invoke(daemon);
}

// Nothing is read or written for the draft. The endpoint is recorded as the third argument, so a
// test can check which one the model picked.
ConfigurationDraft FakeWorkspaceFacade::draft(const Project& project, const NginxContext& nginx,
                                              const std::string& fastCGIEndpoint) {
    return draftCalls.invoke(project, nginx, fastCGIEndpoint);
}

// The candidate text is recorded as it came, ahead of the draft it belongs to. As in changePort,
// the reload and commit steps run only if the scripted answer calls them.
ConfigurationRecovery FakeWorkspaceFacade::apply(const std::string& candidate, const ConfigurationDraft& draft,
                                                 const NginxContext& nginx, std::optional<int> nginxPID,
                                                 const ProjectConfiguration::ReloadAction& reload,
                                                 const ProjectConfiguration::CommitAction& commit) {
    return applyCalls.invoke(candidate, draft, nginx, nginxPID, reload, commit);
}

SiteProbe FakeWorkspaceFacade::probe(const Project& project) {
    return probeCalls.invoke(project);
}

std::string FakeWorkspaceFacade::browserURL(const Project& project, bool preferPort80) {
    return browserURLCalls.invoke(project, preferPort80);
}

// php and providerPrefix are both plain strings, so the compiler would not notice a swap; composer
// sits between them and may be absent.
void FakeWorkspaceFacade::createStarterSite(SiteStarter starter, const Project& project, const std::string& php,
                                            const std::optional<std::string>& composer,
                                            const std::string& providerPrefix, LineSink output) {
    createStarterSiteCalls.invoke(starter, project, php, composer, providerPrefix, std::move(output));
}

BundledDaemonState FakeWorkspaceFacade::registerHelper(BundledDaemon daemon) {
    return registerHelperCalls.invoke(daemon);
}

void FakeWorkspaceFacade::unregisterHelper(BundledDaemon daemon) {
    unregisterHelperCalls.invoke(daemon);
}

// The confirmation is not among the recorded arguments; it is reachable only through
// hostnameConfirmation, and only while this call is open.
void FakeWorkspaceFacade::addHostname(const std::string& hostname, AdministratorConfirmation& confirmation) {
    // Set before the invoke, because that is where the call is recorded and waits: a test that
    // picks up the call must already find the pointer.
    hostnameConfirmation = &confirmation;
    try {
        addHostnameCalls.invoke(hostname);
    } catch (...) {
        // A scripted failure or a close ends the call by exception. The confirmation belongs to
        // the caller, so the pointer is cleared before the exception leaves and no test can follow
        // it afterwards.
        hostnameConfirmation = nullptr;
        throw;
    }
    hostnameConfirmation = nullptr;
}

void FakeWorkspaceFacade::trustCertificate(const Project& project) {
    trustCertificateCalls.invoke(project);
}

void FakeWorkspaceFacade::removeTrust(const Project& project) {
    removeTrustCalls.invoke(project);
}

// An empty optional is an answer like any other and reaches the model as it is.
std::optional<std::string> FakeWorkspaceFacade::certificateDirectory(const Project& project) {
    return certificateDirectoryCalls.invoke(project);
}

} // namespace fenmarl::testing

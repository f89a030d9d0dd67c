#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "FenmarlCore/CLISelection/CLIDiagnostic.hpp"
#include "FenmarlCore/Command/CommandRunner.hpp"
#include "FenmarlCore/Configuration/ConfigurationDraft.hpp"
#include "FenmarlCore/Configuration/ConfigurationJournal.hpp"
#include "FenmarlCore/Configuration/FPMContext.hpp"
#include "FenmarlCore/Configuration/NginxContext.hpp"
#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"
#include "FenmarlCore/Configuration/SiteProbes.hpp"
#include "FenmarlCore/Configuration/HostnameStatus.hpp"
#include "FenmarlCore/DatabaseProvisioning/DatabaseCreation.hpp"
#include "FenmarlCore/DiscoveryActivity.hpp"
#include "FenmarlCore/Models/ServiceStatus.hpp"
#include "FenmarlCore/Models/Sites.hpp"
#include "FenmarlCore/RuntimeEnvironments.hpp"
#include "FenmarlCore/SiteStarter.hpp"
#include "FenmarlWorks/Helpers/BundledDaemon.hpp"
#include "Platform/Authorization.hpp"

namespace fenmarl {

// What the model asks of the core, as one interface so that tests can answer in its place. The model
// calls it only from its own worker threads, never from the GUI thread, so every call may block for
// as long as the programs it runs take, and several calls may run at once. Errors are FenmarlError
// sentences (or the platform's own text) and reach the status line cleaned. Each group of use cases
// adds the calls it needs in its own section.
class WorkspaceFacade {
public:
    virtual ~WorkspaceFacade() = default;

    // ---- Discovery and site details ----

    // One discovery pass of the whole stack (`Stack::discover`); never throws. `extended` adds the
    // catalog and outdated queries. `progress` may be empty and may be called from several threads.
    virtual Snapshot discover(bool extended, const DiscoveryProgress& progress) = 0;
    // The Python and Perl environments inside `projects` (`RuntimeEnvironments::discover`); never throws.
    virtual std::vector<RuntimeEnvironment> discoverEnvironments(const std::vector<Project>& projects,
                                                                 const DiscoveryProgress& progress) = 0;
    // The frameworks found in `projects` (`SiteStarterDetection::discover`); never throws.
    virtual std::map<Uuid, SiteStarter> discoverSiteStarters(const std::vector<Project>& projects,
                                                             const DiscoveryProgress& progress) = 0;

    // Settles what an earlier run left cut short (`recoverInterruptedWork`) with the running state of
    // these Nginx installations; the caller holds the operation lock. Returns the activity lines.
    virtual std::vector<std::string> recoverInterruptedWork(const std::vector<Installation>& nginxInstallations) = 0;

    // ---- Packages, services and the Terminal ----
    // `output` gets progress lines, possibly from a thread of the runner and after the call returned.

    virtual PackageInstallPlan previewSetup(const std::vector<CatalogEntry>& entries, int nginxHTTPPort) = 0;
    virtual std::vector<Installation> installPackages(const std::vector<CatalogEntry>& entries,
                                                      const std::optional<std::string>& reviewedPrefix,
                                                      std::optional<int> nginxHTTPPort, LineSink output) = 0;
    virtual std::string previewPackage(const std::string& formula, bool upgrading) = 0;
    virtual Installation install(const CatalogEntry& entry, LineSink output) = 0;
    virtual Installation upgrade(const Update& update, const Installation& installation, LineSink output) = 0;
    virtual void refreshMetadata(LineSink output) = 0;
    virtual Installation serviceAction(ServiceAction action, const Installation& installation, bool allowExistingLAN,
                                       LineSink output) = 0;
    // `CLISelection::select` and `CLISelection::diagnose` on the stack's runner and state store, for
    // the account's login shell.
    virtual CLIDiagnostic selectCLI(const std::optional<Installation>& php,
                                    const std::optional<Installation>& mysql) = 0;
    virtual CLIDiagnostic diagnoseCLI(const std::optional<Installation>& php,
                                      const std::optional<Installation>& mysql) = 0;
    // The login profile that holds the Terminal PATH block (`CLISelection::profile`); throws for a
    // login shell other than zsh and Bash. It only reads the user database and looks for at most
    // three file names, so unlike every other call it may be asked on the GUI thread.
    virtual std::string loginProfile() = 0;
    // One program on the stack's runner: no extra environment, the default working folder, no line
    // sink and no standard input (`CommandRunner::run`).
    virtual CommandResult run(const std::string& executable, const std::vector<std::string>& arguments,
                              std::optional<double> timeout, std::size_t limit) = 0;

    // ---- Sites: the installations behind a site, its server block, probes and starters ----

    // The installation inspected afresh, its service included (`Stack::current`).
    virtual Installation current(const Installation& installation) = 0;
    // How the installation's Nginx and PHP-FPM services run (`ServiceController`).
    virtual NginxContext nginxContext(const Installation& nginx) = 0;
    virtual FPMContext fpmContext(const Installation& php) = 0;
    // A hang-up for the installation's running Nginx (`ServiceController::reloadNginx`).
    virtual void reloadNginx(const Installation& nginx) = 0;
    // The state of one of the bundle's helper daemons (`BundledDaemons::state`).
    virtual BundledDaemonState helperState(BundledDaemon daemon) = 0;
    // The site's server block for review, and its journalled apply (`ProjectConfiguration`); the
    // reload and commit steps run on the calling thread.
    virtual ConfigurationDraft draft(const Project& project, const NginxContext& nginx,
                                     const std::string& fastCGIEndpoint) = 0;
    virtual ConfigurationRecovery apply(const std::string& candidate, const ConfigurationDraft& draft,
                                        const NginxContext& nginx, std::optional<int> nginxPID,
                                        const ProjectConfiguration::ReloadAction& reload,
                                        const ProjectConfiguration::CommitAction& commit) = 0;
    // One request to the site's front page, and the address a browser opens for it.
    virtual SiteProbe probe(const Project& project) = 0;
    virtual std::string browserURL(const Project& project, bool preferPort80) = 0;
    // Builds a new site folder from a starter (`SiteStarterInstaller::create` on the stack's runner).
    virtual void createStarterSite(SiteStarter starter, const Project& project, const std::string& php,
                                   const std::optional<std::string>& composer, const std::string& providerPrefix,
                                   LineSink output) = 0;

    // ---- Sites: port, removal, HTTPS and databases ----
    // The save and unregister steps handed to the configuration calls run on the calling worker, inside
    // the transaction; the model's steps bring themselves to the GUI thread.
    virtual std::optional<ConfigurationRecovery> changePort(const Project& project, int port,
                                                            const NginxContext& nginx, std::optional<int> nginxPID,
                                                            const ProjectConfiguration::ReloadAction& reload,
                                                            const ProjectConfiguration::CommitAction& save) = 0;
    virtual std::optional<ConfigurationRecovery> removeSite(const Project& project, const NginxContext& nginx,
                                                            std::optional<int> nginxPID,
                                                            const ProjectConfiguration::ReloadAction& reload,
                                                            const ProjectConfiguration::CommitAction& unregister) = 0;
    virtual ConfigurationRecovery enableHTTPS(const Project& project, const NginxContext& nginx,
                                              std::optional<int> nginxPID,
                                              const ProjectConfiguration::ReloadAction& reload,
                                              const ProjectConfiguration::CommitAction& save) = 0;
    // The resolver's answer for the site's hostname and whether its TLS route through `port` serves it
    // (`ProjectConfiguration`). A stop requested on `cancellation` ends the program they run and the
    // call with it: the caller drops what such a call returns or throws.
    virtual LocalHostnameStatus hostnameStatus(const Project& project, std::stop_token cancellation = {}) = 0;
    // Whether the site's certificate passes as an SSL server for its hostname (`LocalTLS::isTrusted`);
    // a stop requested on `cancellation` ends the check between its steps.
    virtual bool isTrusted(const Project& project, std::stop_token cancellation = {}) = 0;
    virtual bool routesHTTPS(const Project& project, int port, std::stop_token cancellation = {}) = 0;
    // Whether the site's own server block answers its health request on the loopback port
    // (`ProjectConfiguration::routesProject`); never throws.
    virtual bool routesProject(const Project& project, int port) = 0;
    // "PostgreSQL is accepting connections at <endpoint>." when a server already accepts them there,
    // none otherwise; starts nothing and never throws (`Stack::acceptingPostgreSQL`).
    virtual std::optional<std::string> acceptingPostgreSQL(const Installation& installation,
                                                           const std::string& endpoint) = 0;
    // "PostgreSQL is accepting connections at <endpoint>." (`Stack::startPostgreSQL`).
    virtual std::string startPostgreSQL(const Installation& installation, const std::string& endpoint,
                                        LineSink output) = 0;
    // Creates the database and its login and returns the link to record (`DatabaseProvisioner::create`).
    virtual SiteDatabase createDatabase(const DatabaseCreation& creation, const std::string& client,
                                        LineSink output) = 0;

    // ---- The bundle's helper daemons, for the set-up sheets' own steps ----

    // Registers the helper when that is needed and possible (`BundledDaemons::registerDaemon`).
    virtual BundledDaemonState registerHelper(BundledDaemon daemon) = 0;
    // Unregisters the helper and returns once it has stopped (`BundledDaemons::unregister`).
    virtual void unregisterHelper(BundledDaemon daemon) = 0;
    // Has the hosts-file helper map the hostname to 127.0.0.1 (`HostnameHelperClient::add`) once the
    // user confirmed through `confirmation`; blocks while the user answers and the helper works.
    virtual void addHostname(const std::string& hostname, AdministratorConfirmation& confirmation) = 0;

    // ---- The site's certificate authority in the user's trust store, for the HTTPS checklist ----

    // Adds the site's authority and trusts it for SSL (`LocalTLS::trust`).
    virtual void trustCertificate(const Project& project) = 0;
    // Takes the SSL trust from the site's authority again (`LocalTLS::removeTrust`).
    virtual void removeTrust(const Project& project) = 0;
    // The site's checked certificate directory, none when it has none (`LocalTLS::material`).
    virtual std::optional<std::string> certificateDirectory(const Project& project) = 0;
};

} // namespace fenmarl

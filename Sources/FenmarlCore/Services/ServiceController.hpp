#pragma once

#include "FenmarlCore/Configuration/FPMContext.hpp"
#include "FenmarlCore/Configuration/NginxContext.hpp"
#include "FenmarlCore/Homebrew/HomebrewProvider.hpp"
#include "FenmarlCore/Models/Tools.hpp"
#include "FenmarlCore/Services/ServiceRegistrations.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fenmarl {

// Inspects and controls the launchd services of Homebrew installations. A value type holding only its
// provider, whose runner starts every program of service control; it keeps nothing between calls, and
// one controller may serve several calls at the same time.
//
// The probes below never fail: a program that is missing, fails or runs out of time only narrows what
// they find, becomes a state and its sentence, or leaves a field absent.
struct ServiceController {
    HomebrewProvider provider;

    // ---- Process endpoints --------------------------------------------------------------------------

    // Where process `pid` listens: its TCP listen addresses as lsof prints them with numeric hosts and
    // ports (*:8080, 127.0.0.1:3306, [::1]:5432) and the Unix socket files it holds open that are still
    // sockets on disk, without duplicates, in ascending text order. Asks lsof twice at the same time
    // (3 s each); a missing lsof, a process that has exited or a run that times out only shrinks the list.
    std::vector<std::string> endpoints(int pid) const;

    // ---- MySQL server options -----------------------------------------------------------------------

    // For a `mysql` installation with a service executable and a Homebrew: appends the option files the
    // server reads (in reading order) to `configuration`, replaces `dataDirectory` with the server's data
    // folder, replaces `endpoint` with the configured socket or "Configured TCP <port>" when the server
    // could print its options, and appends the configured error log and up to 8 ".err" files of the data
    // folder to `logPaths`. Asks the server executable itself (5 s per run). Touches nothing else;
    // without a service executable or a Homebrew, changes nothing and runs nothing.
    void mysqlConfiguration(Installation& installation) const;

    // The program arguments of the service definition Homebrew keeps in the formula's opt folder
    // (homebrew.mxcl.<formula>.plist, else sh.brew.<formula>.plist); empty when neither reads as a
    // registration.
    std::vector<std::string> formulaArgsFallback(const Installation& installation, const Brew& brew) const;

    // The direct child of `pid` named mysqld whose executable is `binary` (both sides resolved through
    // symbolic links), as pgrep and lsof report them (3 s per run); none when there is no such child or
    // the search cannot run.
    std::optional<int> mysqlChild(int pid, const std::string& binary) const;

    // ---- Readiness ----------------------------------------------------------------------------------

    // Judges a service whose process owns `endpoints` (as `endpoints(pid)` lists them) by a probe of its
    // kind, and writes the outcome into `service.state` and `service.detail`: Nginx by one HTTP request to
    // its first TCP listener, MySQL by a server ping under an account that is never created, PHP by
    // owning a listener at all. Other components, an installation without a service, and a listener the
    // probe cannot use (no TCP port for Nginx; no socket or port, or no bin/mysqladmin, for MySQL) are
    // left unchanged. Runs one program at most.
    void readiness(Installation& installation, const std::vector<std::string>& endpoints) const;

    // ---- Run-time contexts (Configuration/NginxContext.hpp, Configuration/FPMContext.hpp) -----------

    // How the installation's running Nginx was started; see the free `nginxContext` functions, which
    // these run with the provider's runner. They throw a FenmarlError sentence.
    NginxContext nginxContext(const Installation& installation) const;
    NginxContext nginxContext(const std::string& binary, const Brew& brew,
                              const std::vector<std::string>& arguments) const;

    // How the PHP installation's PHP-FPM is configured; see the free `fpmContext`. Throws a FenmarlError
    // sentence.
    FPMContext fpmContext(const Installation& installation) const;

    // The fastcgi_pass target of a PHP-FPM listen value, none unless it is loopback or a Unix socket.
    static std::optional<std::string> localFastCGI(std::string_view value);

    // Sends the running Nginx of the installation SIGHUP through launchctl kill (5 s, 2,000,000 bytes),
    // so that it reads its configuration again. Success only means launchd delivered the signal. Throws
    // "There is no verified, controllable Nginx process to reload." without running anything when the
    // service is absent, not controllable, without a process or with a label that fails the label rule.
    void reloadNginx(const Installation& installation) const;

    // ---- Service actions (Services/ServiceActions.cpp) ----------------------------------------------

    // Carries out `action` on the installation's launchd service as inspected: through brew services or
    // launchctl in the user's gui domain, one command after the other, each result checked. Every output
    // line of those commands goes to `output`. Returns when the action was carried out or there was
    // nothing to do; throws a FenmarlError sentence otherwise. Never waits for a state.
    void perform(ServiceAction action, const Installation& installation, LineSink output) const;

    // The guard before starting, restarting or enabling Nginx: throws the listener audit's sentence
    // unless every server block of the running configuration listens on loopback only. Runs nothing for
    // other components, for stop and disableLogin, or when `allowExistingLAN` is true.
    void checkWebBindings(ServiceAction action, const Installation& installation, bool allowExistingLAN) const;

    // ---- Registrations, launchd and inspection (Services/ServiceRegistrations.hpp) -----------------

    // The registrations of the labels in search order: the system daemons, the system agents, then the
    // user's agents, within a folder by label (labels that fail the label rule are skipped). Reports each
    // probed file as checking, then checked, when `progress` is given. Only reads; never throws.
    std::vector<Registration> registrations(const std::vector<std::string>& labels,
                                            const DiscoveryProgress& progress) const;

    // Asks launchd about each label (labels that fail the label rule are skipped), in the user's gui domain
    // and then the system domain, with launchctl print (3 s and 2,000,000 bytes per run), one run at a
    // time and without stopping early. Never throws: a print that cannot run, or fails for another reason
    // than an unknown service, makes the answer unverifiable.
    LaunchdAnswer launchdQuery(const std::vector<std::string>& labels) const;

    // Finds the launchd job that belongs to the installation, asks launchd about it, and returns the
    // installation with a new `service` (state, start policy, sentence, control flags), its configuration
    // files, log paths and endpoint, after the listener and readiness checks. Only nginx, php and mysql
    // formulae are inspected, and PostgreSQL ones when `postgreSQLStartup` is true; an installation
    // without a Homebrew comes back unchanged. Control is offered only when every registration, the
    // loaded job and the printed program agree that the service runs the installation's own executable.
    // Never throws and never fails. `progress` may be called from several inspections at once.
    Installation inspect(Installation installation, const std::optional<Formula>& formula,
                         const std::optional<std::vector<BrewService>>& rows, const std::vector<Brew>& otherBrews,
                         bool postgreSQLStartup, const DiscoveryProgress& progress) const;
};

} // namespace fenmarl

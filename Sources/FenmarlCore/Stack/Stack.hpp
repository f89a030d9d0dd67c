#pragma once

#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"
#include "FenmarlCore/DiscoveryActivity.hpp"
#include "FenmarlCore/Homebrew/HomebrewJSON.hpp"
#include "FenmarlCore/Homebrew/HomebrewProvider.hpp"
#include "FenmarlCore/Models/ServiceStatus.hpp"
#include "FenmarlCore/Models/Tools.hpp"
#include "FenmarlCore/Persistence/StateStore.hpp"
#include "FenmarlCore/Services/ServiceController.hpp"
#include "FenmarlCore/Stack/PackagePreview.hpp"

#include <optional>
#include <chrono>
#include <string>
#include <vector>

namespace fenmarl {

// The facade the application model drives: the Homebrew client, the state store, the service
// controller of that client and the site configuration service of its runner and that store. Holds
// nothing else and caches nothing: every discovery queries everything again.
struct Stack {
    HomebrewProvider provider;
    StateStore store;
    ServiceController services;         // always of `provider`
    ProjectConfiguration configuration; // always of `provider`'s runner and `store`
    Pause pause = sleepFor;             // between the reads of a settle wait and the probes of a poll

    Stack(HomebrewProvider provider, StateStore store);

    // The first issue of a pass that finds no arm64 Homebrew.
    static constexpr const char* nativeHomebrewUnavailable =
        "Native Homebrew is unavailable. Install it from brew.sh with Apple’s Command Line Tools to manage packages.";

    // One discovery pass: the Homebrew locations one after the other, then every verified Homebrew (its
    // installed formulae, Cellar, service rows and, when `extended` and it is the arm64 one, its install
    // catalog and outdated report) and the tools of other local stacks, all at once; every installation
    // inspected in a thread of its own. The registered sites are not read: their frameworks and runtime
    // environments are the application model's own scans, run beside this pass. Never throws: a failed
    // query becomes one issue text and the rest goes on. `installed` comes back in `installedBefore`
    // order and `checkedAt` is always set. `progress` is called from several threads at once; every
    // `checking` item it receives is followed by the `checked` item of the same check and target, after
    // a failure too. An exception it throws is ignored.
    Snapshot discover(bool extended, const DiscoveryProgress& progress) const;

    // ---- Service actions and the PostgreSQL start (StackServiceActions.cpp) ----
    // Each call revalidates the installation's Homebrew first and reads the installation afresh from
    // Homebrew's own report; nothing of the caller's copy is trusted. `output` receives progress lines,
    // possibly from the runner's reading thread.

    // Reads of a settle wait, and the pause after each read that has not settled.
    static constexpr int settleReads = 4;
    static constexpr std::chrono::milliseconds settlePause{500};
    // Probes of the PostgreSQL poll after the first one, each after its own pause.
    static constexpr int postgreSQLPolls = 12;
    static constexpr std::chrono::milliseconds postgreSQLPause{400};

    // Carries out `action` on a Homebrew nginx, php or mysql service (the Nginx listener guard first,
    // unless `allowExistingLAN`), then returns the installation once its service has settled, or the
    // fourth read when it has not: the caller judges the state.
    Installation serviceAction(ServiceAction action, const Installation& installation, bool allowExistingLAN,
                               LineSink output) const;
    // Makes the native Homebrew PostgreSQL accept connections at the site's `endpoint`: starts its
    // service only under the startup policy it already has (on demand or at login), then polls. Returns
    // "PostgreSQL is accepting connections at <linkEndpoint>.". Refused as root.
    std::string startPostgreSQL(const Installation& installation, const std::string& endpoint,
                                LineSink output) const;
    // startPostgreSQL's sentence when a server already accepts connections at `endpoint`, asked with
    // the installation's own pg_isready; none when none does or that cannot be told. Starts nothing.
    std::optional<std::string> acceptingPostgreSQL(const Installation& installation, const std::string& endpoint) const;
    // The installation re-read (nginx, php and mysql only).
    Installation current(const Installation& installation) const;

    // The final order of a snapshot's installations: Homebrew ones before the others, then by component
    // title in character-code order ("PHP" before "Percona Server"), then the higher version first
    // (digit runs by value, so 8.10.0 before 8.9.3). Used with a stable sort.
    static bool installedBefore(const Installation& left, const Installation& right);

    // The update rows of an outdated report: one per listed nginx, php or mysql formula (versioned ones
    // included) that one of `installed` has, in report order, referring to the first such installation.
    static std::vector<Update> updates(const BrewOutdated& report, const std::vector<Installation>& installed);

    // ---- Packages: metadata refresh, preview and dry run, install (PackagePreview, PackageInstall) ----
    // Each call finds the arm64 Homebrew anew; nothing is cached. `output` receives the lines of the
    // brew runs that change something, from the runner's reading thread.

    // brew update, without a time limit.
    void refreshMetadata(LineSink output) const;
    // The reduced dry run of installing or upgrading one supported formula.
    std::string previewPackage(const std::string& formula, bool upgrading) const;
    // The reviewed plan of a setup: the current catalog rows, the prefix, the dry run and, for a first
    // Nginx, the checked loopback port of its listener.
    PackageInstallPlan previewSetup(const std::vector<CatalogEntry>& entries, int nginxHTTPPort) const;
    // Installs the rows after re-checking everything the preview established, then verifies each one;
    // one failure line per row that did not verify, after the install's own failure.
    std::vector<Installation> installPackages(const std::vector<CatalogEntry>& entries,
                                              const std::optional<std::string>& reviewedPrefix,
                                              std::optional<int> nginxHTTPPort, LineSink output) const;
    // One catalog entry, no reviewed prefix, a first Nginx on 127.0.0.1:8080.
    Installation install(const CatalogEntry& entry, LineSink output) const;

    static void validateInstallSelection(const std::vector<CatalogEntry>& entries);
    static void checkDatabaseInstall(const CatalogEntry& row, const Brew& brew,
                                     const std::vector<Installation>& installed);

    // ---- Targeted upgrade (PackageUpgrade) ----
    // Upgrades one unpinned native Homebrew Nginx or PHP to the version `update` offers, after checking
    // that the reviewed update still describes it, that PHP stays in its series and that its service can
    // be left as found; its configuration files are copied to the backups first. A service that was
    // active is restarted and must settle ready; one that was not stays as it is. Returns the
    // installation re-read after the upgrade. `output` gets the progress lines and brew's own.
    Installation upgrade(const Update& update, const Installation& installation, LineSink output) const;
    // Only PHP is held to its major.minor series.
    static bool sameUpgradeSeries(Component component, const std::string& from, const std::string& to);

private:
    // ---- Packages (also used by the targeted upgrade) ----
    std::string dryRun(const std::vector<std::string>& formulae, bool upgrading, const Brew& brew) const;
    InstallTargets installTargets(const std::vector<CatalogEntry>& entries) const;
    void checkBuildTools() const;
    std::string versionOutput(const Installation& installation) const;

    // The pass for one Homebrew: a partial snapshot without `brews` and `checkedAt`.
    Snapshot discover(const Brew& brew, const std::vector<Brew>& allBrews, bool extended,
                      const DiscoveryProgress& progress) const;

    // ---- Service actions (also used by the targeted upgrade) ----
    // The installation's Homebrew probed again: the confirmed Homebrews, in candidate order. Throws
    // "The Homebrew installation could not be revalidated." unless the installation's is among them.
    std::vector<Brew> revalidate(const Installation& installation) const;
    // One installation rebuilt from brew info of homebrew/core/<formula> and inspected with fresh
    // service rows; PostgreSQL formulae only when `postgreSQLStartup`.
    Installation reload(const std::string& formula, const Brew& brew, const std::vector<Brew>& allBrews,
                        bool postgreSQLStartup) const;
    // Re-reads the service after `action` until it settles (at most `settleReads` reads, `settlePause`
    // after each unsettled one); returns the last read.
    Installation serviceResult(ServiceAction action, const Installation& item, const std::vector<Brew>& allBrews) const;
};

} // namespace fenmarl

#pragma once

#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"
#include "FenmarlCore/DiscoveryActivity.hpp"
#include "FenmarlCore/Homebrew/HomebrewJSON.hpp"
#include "FenmarlCore/Homebrew/HomebrewProvider.hpp"
#include "FenmarlCore/Models/ServiceStatus.hpp"
#include "FenmarlCore/Models/Tools.hpp"
#include "FenmarlCore/Persistence/StateStore.hpp"
#include "FenmarlCore/Services/ServiceController.hpp"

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
    // inspected in a thread of its own. Never throws: a failed query becomes one issue text and the rest
    // goes on. `installed` comes back in `installedBefore` order and `checkedAt` is always set.
    // `progress` is called from several threads at once; every `checking` item it receives is followed
    // by the `checked` item of the same check and target, after a failure too. An exception it throws
    // is ignored.
    Snapshot discover(bool extended, const DiscoveryProgress& progress) const;

    // The final order of a snapshot's installations: Homebrew ones before the others, then by component
    // title in character-code order ("PHP" before "Percona Server"), then the higher version first
    // (digit runs by value, so 8.10.0 before 8.9.3). Used with a stable sort.
    static bool installedBefore(const Installation& left, const Installation& right);

    // The update rows of an outdated report: one per listed nginx, php or mysql formula (versioned ones
    // included) that one of `installed` has, in report order, referring to the first such installation.
    static std::vector<Update> updates(const BrewOutdated& report, const std::vector<Installation>& installed);

private:
    // The pass for one Homebrew: a partial snapshot without `brews` and `checkedAt`.
    Snapshot discover(const Brew& brew, const std::vector<Brew>& allBrews, bool extended,
                      const DiscoveryProgress& progress) const;
};

} // namespace fenmarl

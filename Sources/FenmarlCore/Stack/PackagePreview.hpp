#pragma once

#include "FenmarlCore/Command/CommandRunner.hpp"
#include "FenmarlCore/Homebrew/HomebrewProvider.hpp"
#include "FenmarlCore/Models/Tools.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace fenmarl {

// What a selection re-read against the live Homebrew gives: the arm64 Homebrew and the current catalog
// rows of the selection, in selection order.
struct InstallTargets {
    Brew brew;
    std::vector<CatalogEntry> rows;

    bool operator==(const InstallTargets&) const = default;
};

// The read-only half of package work: the metadata refresh, the dry run of one package or a setup, and
// the selection rules the install shares. Apart from `brew update` nothing here changes the machine.
// Every call finds the arm64 Homebrew anew and re-reads the catalog and the Cellar.
struct PackagePreview {
    // The reduced dry-run text is refused above this many UTF-8 bytes.
    static constexpr std::size_t planLimit = 80'000;
    static constexpr double dryRunTimeout = 120;
    static constexpr const char* coreTap = "homebrew/core";

    // The first verified arm64 Homebrew of the two fixed locations; the probes' issues are dropped, and
    // an Intel Homebrew alone counts as none.
    static std::optional<Brew> nativeHomebrew(const HomebrewProvider& provider);
    // "homebrew/core/<formula>": every formula is addressed in the core tap.
    static std::string coreName(const std::string& formula);

    static void refreshMetadata(const HomebrewProvider& provider, LineSink output);
    static std::string previewPackage(const HomebrewProvider& provider, const std::string& formula, bool upgrading);
    static PackageInstallPlan previewSetup(const HomebrewProvider& provider, const std::vector<CatalogEntry>& entries,
                                           int nginxHTTPPort);

    // brew <verb> --dry-run --formula homebrew/core/<name>... after its help proved the flag; the output
    // reduced by `reducedPlan`.
    static std::string dryRun(const HomebrewProvider& provider, const std::vector<std::string>& formulae,
                              bool upgrading, const Brew& brew);
    // Standard output and standard error of a finished dry run, the empty ones dropped, joined with one
    // newline, masked and trimmed; the no-changes sentence when nothing is left; refused over `planLimit`.
    static std::string reducedPlan(const CommandResult& result);

    // The selection rules, the arm64 Homebrew and an unprivileged account, the catalog match by formula
    // and version, nothing of it in the Cellar yet, and the database guards; the first failure throws.
    static InstallTargets installTargets(const HomebrewProvider& provider, const std::vector<CatalogEntry>& entries);
    static void validateInstallSelection(const std::vector<CatalogEntry>& entries);
    // Keeps Homebrew from initialising a database server over existing data or outside its var folder,
    // and a second MySQL-family server out of a Homebrew that has one.
    static void checkDatabaseInstall(const CatalogEntry& row, const Brew& brew,
                                     const std::vector<Installation>& installed);
};

} // namespace fenmarl

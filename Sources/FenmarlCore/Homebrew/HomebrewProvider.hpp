#pragma once

#include "FenmarlCore/Command/CommandRunner.hpp"
#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/DiscoveryActivity.hpp"
#include "FenmarlCore/Homebrew/HomebrewJSON.hpp"
#include "FenmarlCore/Models/Component.hpp"
#include "FenmarlCore/Models/Tools.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace fenmarl {

// What a look for Homebrew found: the verified installations and the sentences of the candidates that
// failed, both in candidate order. A candidate without a brew program contributes to neither.
struct BrewDiscovery {
    std::vector<Brew> brews;
    std::vector<std::string> issues;

    bool operator==(const BrewDiscovery&) const = default;
};

// Every run of the Homebrew command line goes through here: the brew program of a given installation,
// started through the host's arch switch under a fixed, quiet environment. Also reads installed
// formulae from brew's answers or from the Cellar on disk. Keeps nothing between calls; copies are
// independent, and one provider may serve several calls at the same time.
class HomebrewProvider {
public:
    // Bytes kept per output stream of every brew run.
    static constexpr std::size_t outputLimit = 12'000'000;
    // Time limit of the version, prefix and help runs.
    static constexpr double probeTimeout = 5;
    // Time limit every caller gives the JSON runs.
    static constexpr double queryTimeout = 20;

    // `cache` becomes HOMEBREW_CACHE; absent leaves Homebrew's own default.
    HomebrewProvider(CommandRunner runner, std::optional<std::string> cache);

    const CommandRunner& runner() const { return runner_; }
    const std::optional<std::string>& cache() const { return cache_; }

    // ---- The command line ------------------------------------------------------------------------

    // Runs brew with `arguments` and returns the result whatever its exit status; throws only what the
    // runner throws. `output` is called from the runner's reader threads.
    CommandResult command(const Brew& brew, const std::vector<std::string>& arguments, std::optional<double> timeout,
                          LineSink output) const;

    // Probes the host's Homebrew candidates one after the other, reporting each as checking, then
    // checked, on the calling thread. Never throws: a candidate's failure becomes its issue sentence.
    BrewDiscovery discoverBrews(const DiscoveryProgress& progress) const;

    // True when the help of the subcommand named by `arguments` (standard output, then standard error)
    // mentions `flag`. Any failure of the help run, a non-zero exit included, gives false.
    bool flags(const Brew& brew, const std::vector<std::string>& arguments, const std::string& flag) const;

    // Runs a JSON-producing subcommand and reads its standard output as T (FormulaResponse, BrewOutdated
    // or std::vector<BrewService>). A failed run throws its `require` sentence labelled "brew" and the
    // first two arguments; a document that does not read as T throws "Homebrew returned unexpected JSON
    // for <first two arguments>.". Errors of the runner itself pass through.
    template <typename T> T json(const Brew& brew, const std::vector<std::string>& arguments, double timeout) const {
        const CommandResult result = command(brew, arguments, timeout, nullptr);
        result.require("brew " + leadingArguments(arguments));
        try {
            return nlohmann::json::parse(result.stdout).get<T>();
        } catch (...) {
            throw FenmarlError("Homebrew returned unexpected JSON for " + leadingArguments(arguments) + ".");
        }
    }

    // ---- Queries (each throws a FenmarlError sentence; errors of the runner pass through) -----------

    // The installed formulae that map to a component, in Homebrew's order.
    std::vector<Formula> installedFormulas(const Brew& brew) const;
    // The install catalog: the supported formulae of homebrew/core with their versioned siblings,
    // ordered by component title, then formula name.
    std::vector<CatalogEntry> available(const Brew& brew) const;
    // Homebrew's outdated formulae, unfiltered.
    BrewOutdated outdated(const Brew& brew) const;
    // Homebrew's service rows, unfiltered and in its order.
    std::vector<BrewService> serviceRows(const Brew& brew) const;

    // ---- Installations (no process; never fail) ---------------------------------------------------

    // The installation of a formula brew reported as installed; none without installed kegs or when the
    // name maps to no component.
    std::optional<Installation> installation(const Formula& formula, const Brew& brew) const;
    // Every formula folder of the Cellar with at least one receipted version, ordered by name.
    std::vector<Installation> cellarInventory(const Brew& brew) const;

private:
    // "info --json=v2 --formula" for all names at once; when that fails for two or more names, one run
    // per name at the same time, and whatever the single runs found.
    std::vector<Formula> catalogMetadata(const std::vector<std::string>& names, const Brew& brew) const;

    // The one builder of an installation, whichever source named it. `versions` is never empty.
    Installation fromDisk(const std::string& name, Component component, const std::vector<std::string>& versions,
                          const Brew& brew, const std::optional<std::string>& preferred) const;

    // The first two arguments joined by one blank: the name of a JSON run in its sentences.
    static std::string leadingArguments(const std::vector<std::string>& arguments);

    CommandRunner runner_;
    std::optional<std::string> cache_;
};

} // namespace fenmarl

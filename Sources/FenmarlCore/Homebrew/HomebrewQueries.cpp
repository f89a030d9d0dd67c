/*
 * Reads formulae, updates and services from brew's JSON and builds the install catalog. The
 * installed, outdated and service queries each check the subcommand's help for --json, then make
 * one JSON run. The catalog takes a longer path: metadata for the base names, a second lookup for
 * the versioned siblings those answers mention, then filtering, removal of duplicates and sorting.
 * Both lookups go through catalogMetadata, which falls back to one run per name when the combined
 * run fails.
 */
#include "FenmarlCore/Homebrew/CellarInventory.hpp"
#include "FenmarlCore/Homebrew/HomebrewProvider.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <future>
#include <iterator>
#include <set>

namespace fenmarl {

namespace {

// The formulae the catalog starts from, queried in this order.
const std::vector<std::string> catalogNames{"nginx",   "httpd",          "php",     "mysql", "postgresql",
                                            "mariadb", "percona-server", "composer"};
// The one tap the catalog takes formulae from.
constexpr std::string_view catalogTap = "homebrew/core";

std::vector<std::string> infoArguments(const std::vector<std::string>& names) {
    std::vector<std::string> arguments{"info", "--json=v2", "--formula"};
    arguments.insert(arguments.end(), names.begin(), names.end());
    return arguments;
}

// The supported siblings that the base formulae name, once each, in ascending order.
std::vector<std::string> versionedNames(const std::vector<Formula>& base) {
    std::set<std::string> names;
    for (const Formula& formula : base) {
        if (formula.versioned_formulae) {
            names.insert(formula.versioned_formulae->begin(), formula.versioned_formulae->end());
        }
    }
    const std::set<std::string> supported = supportedFormulas(names);
    return {supported.begin(), supported.end()};
}

// Merges the three lists, so a name found in two of them appears once, in ascending order: {pcre2,
// openssl} and {openssl, pkgconf} give openssl, pcre2, pkgconf. The loop visits addresses to avoid
// copying the lists; one star reaches the optional, the second its vector.
std::vector<std::string> allDependencies(const Formula& formula) {
    std::set<std::string> names;
    for (const auto* list : {&formula.dependencies, &formula.recommended_dependencies, &formula.build_dependencies}) {
        if (*list) {
            names.insert((*list)->begin(), (*list)->end());
        }
    }
    return {names.begin(), names.end()};
}

// A missing tap compares unequal to the catalog's tap and is rejected, while a missing disabled
// key passes. The tests for a stable version and a component are what allow the callers below to
// dereference both.
bool offered(const Formula& formula) {
    return formula.tap == catalogTap && ComponentRules::supportsInstallation(formula.name) &&
           formula.disabled != true && formula.versions.stable && ComponentRules::identify(formula.name);
}

// Requires a formula that passed offered, because the stable version is dereferenced here. A
// missing deprecated or keg_only key counts as false.
CatalogEntry catalogEntry(const Formula& formula, Component component) {
    return CatalogEntry{component,
                        formula.name,
                        *formula.versions.stable,
                        allDependencies(formula),
                        formula.deprecated == true,
                        formula.keg_only == true,
                        formula.dataDirectory()};
}

// One entry per formula name, the first occurrence that passes every test winning; then grouped by
// component title and ordered by name inside a group (plain ordinal comparisons).
std::vector<CatalogEntry> catalogEntries(const std::vector<Formula>& formulae) {
    std::vector<CatalogEntry> entries;
    std::set<std::string> taken;
    for (const Formula& formula : formulae) {
        // The name is taken only inside this branch, so a rejected formula does not block a later
        // one of the same name.
        if (offered(formula) && !taken.contains(formula.name)) {
            taken.insert(formula.name);
            entries.push_back(catalogEntry(formula, *ComponentRules::identify(formula.name)));
        }
    }
    std::stable_sort(entries.begin(), entries.end(), [](const CatalogEntry& left, const CatalogEntry& right) {
        const std::string leftTitle = title(left.component);
        const std::string rightTitle = title(right.component);
        return leftTitle != rightTitle ? leftTitle < rightTitle : left.formula < right.formula;
    });
    return entries;
}

} // namespace

std::vector<Formula> HomebrewProvider::installedFormulas(const Brew& brew) const {
    // flags also gives false when the help run itself fails, so that case ends in this sentence
    // too.
    if (!flags(brew, {"info"}, "--json")) {
        throw FenmarlError("This Homebrew does not expose JSON formula metadata.");
    }
    std::vector<Formula> formulae =
        json<FormulaResponse>(brew, {"info", "--json=v2", "--installed", "--formula"}, queryTimeout).formulae;
    std::erase_if(formulae, [](const Formula& formula) { return !ComponentRules::identify(formula.name); });
    return formulae;
}

BrewOutdated HomebrewProvider::outdated(const Brew& brew) const {
    if (!flags(brew, {"outdated"}, "--json")) {
        throw FenmarlError("This Homebrew does not expose JSON update status.");
    }
    return json<BrewOutdated>(brew, {"outdated", "--json=v2", "--formula"}, queryTimeout);
}

std::vector<BrewService> HomebrewProvider::serviceRows(const Brew& brew) const {
    // Both words are passed so that the help read is that of list, not of services as a whole.
    if (!flags(brew, {"services", "list"}, "--json")) {
        throw FenmarlError("This Homebrew does not expose JSON service status.");
    }
    return json<std::vector<BrewService>>(brew, {"services", "list", "--json"}, queryTimeout);
}

std::vector<Formula> HomebrewProvider::catalogMetadata(const std::vector<std::string>& names, const Brew& brew) const {
    std::exception_ptr combinedFailure;
    try {
        return json<FormulaResponse>(brew, infoArguments(names), queryTimeout).formulae;
    } catch (...) {
        // A single name has nothing to be split into, so its failure goes straight to the caller.
        if (names.size() < 2) {
            throw;
        }
        // Kept for the end of the function, where it is rethrown if the single runs yield no
        // formula.
        combinedFailure = std::current_exception();
    }

    // Homebrew fails the whole run for one unknown name, so each name is asked alone, all at once. A
    // single run that fails contributes nothing; the lists join in the order the runs finish.
    struct Answer {
        std::vector<Formula> formulae;
        std::size_t finished = 0;
    };
    // Must be declared before the futures. A future from std::async waits for its task when
    // destroyed, and the tasks update this counter by reference, so it has to outlive them even if
    // starting a later run throws.
    std::atomic<std::size_t> finishedRuns{0};
    std::vector<std::future<Answer>> runs;
    runs.reserve(names.size());
    for (const std::string& name : names) {
        // The async policy starts each run at once; the default policy might delay it until get
        // and so run the names one by one. The name is copied into the task, while brew is
        // borrowed, which holds because this function waits for the tasks.
        runs.push_back(std::async(std::launch::async, [this, &brew, &finishedRuns, name] {
            Answer answer;
            try {
                answer.formulae = json<FormulaResponse>(brew, infoArguments({name}), queryTimeout).formulae;
            } catch (...) {
                // Another name may still answer; only the combined run's failure is ever reported.
            }
            // fetch_add returns the value before the increment, so the first run to finish gets 0,
            // the next 1, and no two are equal.
            answer.finished = finishedRuns.fetch_add(1);
            return answer;
        }));
    }
    std::vector<Answer> answers;
    answers.reserve(runs.size());
    for (std::future<Answer>& run : runs) {
        answers.push_back(run.get());
    }
    // get collected the answers in starting order, so the finishing order has to be restored here.
    std::sort(answers.begin(), answers.end(),
              [](const Answer& left, const Answer& right) { return left.finished < right.finished; });

    std::vector<Formula> formulae;
    for (Answer& answer : answers) {
        std::move(answer.formulae.begin(), answer.formulae.end(), std::back_inserter(formulae));
    }
    // This also covers runs that succeeded but listed no formulae.
    if (formulae.empty()) {
        std::rethrow_exception(combinedFailure);
    }
    return formulae;
}

std::vector<CatalogEntry> HomebrewProvider::available(const Brew& brew) const {
    std::vector<Formula> formulae = catalogMetadata(catalogNames, brew);
    const std::vector<std::string> versioned = versionedNames(formulae);
    // With an empty list brew info would run without a name, so the second lookup is skipped.
    if (!versioned.empty()) {
        try {
            std::vector<Formula> siblings = catalogMetadata(versioned, brew);
            // Siblings go after the base formulae, so on a repeated name an acceptable base
            // formula wins in catalogEntries.
            std::move(siblings.begin(), siblings.end(), std::back_inserter(formulae));
        } catch (...) {
            // Without the siblings the catalog still offers the base formulae.
        }
    }
    return catalogEntries(formulae);
}

} // namespace fenmarl

/*
 * Builds a snapshot of the local tools by fanning queries out to threads and folding their answers
 * back together on the calling thread. The public discover finds the Homebrew locations first,
 * since the later passes read that list, then runs the private discover for each one beside the
 * scan of other local stacks. Inside such a pass the formula list and the Cellar are merged first,
 * the service rows must arrive before inspections start, and the catalog and outdated report are
 * collected last. Failures travel as values: attempt turns an exception into an Outcome, whose
 * text can become an issue. Tasks borrow locals of the function that starts them, so those must
 * stay alive and unchanged until the futures are collected.
 */
#include "FenmarlCore/Stack/Stack.hpp"

#include "FenmarlCore/External/ExternalDiscovery.hpp"
#include "FenmarlCore/Homebrew/CellarInventory.hpp"
#include "FenmarlCore/Unicode/Regex.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <optional>
#include <set>
#include <system_error>
#include <utility>

namespace fenmarl {

namespace {

using State = DiscoveryActivity::State;

// The outcome of one query that may fail: its value, or the description of its failure.
template <typename T> struct Outcome {
    // Empty means the query threw. When T is itself an optional, an outer value holding an empty
    // inner one means the query was not asked, which is not a failure.
    std::optional<T> value;
    std::string failure;
};

// Rethrows the stored exception to recover its type; anything not derived from std::exception
// carries no text to read, so it gets a fixed sentence.
std::string describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(std::move(error));
    } catch (const std::exception& caught) {
        return caught.what();
    } catch (...) {
        return "An unexpected error occurred.";
    }
}

// Runs the query at once on the calling thread. The value type follows from what the query
// returns, so a lambda that must yield an optional has to build one explicitly.
template <typename Query> auto attempt(Query&& query) -> Outcome<decltype(query())> {
    try {
        return {query(), {}};
    } catch (...) {
        return {std::nullopt, describe(std::current_exception())};
    }
}

// Starts `work` on a thread of its own; when no thread can be had, the work runs when its result is
// asked for, so the pass still completes. Every future is waited for before the pass returns.
template <typename Work> auto concurrently(Work work) -> std::future<decltype(work())> {
    try {
        // Passes a copy of the work: if no thread can be started, the original is still intact for
        // the deferred fallback below.
        return std::async(std::launch::async, work);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, std::move(work));
    }
}

// A result with the position in which its task finished, so that the awaiting task can merge results
// in finishing order without sharing anything but one counter.
template <typename T> struct Finished {
    unsigned position = 0;
    T value;
};

// Collects in start order, blocking on each task, then sorts by recorded position. Tasks that
// finished with positions 2, 0 and 1 give the second value, then the third, then the first.
template <typename T> std::vector<T> inFinishingOrder(std::vector<std::future<Finished<T>>>& tasks) {
    std::vector<Finished<T>> finished;
    finished.reserve(tasks.size());
    for (auto& task : tasks) {
        finished.push_back(task.get());
    }
    std::stable_sort(finished.begin(), finished.end(),
                     [](const Finished<T>& left, const Finished<T>& right) { return left.position < right.position; });
    std::vector<T> values;
    values.reserve(finished.size());
    for (Finished<T>& item : finished) {
        values.push_back(std::move(item.value));
    }
    return values;
}

void report(const DiscoveryProgress& progress, DiscoveryCheck check, const std::string& target, State state) {
    if (progress) {
        progress(DiscoveryActivity{{check, target}, state});
    }
}

// The caller's callback, with whatever it throws kept away from the pass, which must never throw.
DiscoveryProgress guarded(const DiscoveryProgress& progress) {
    // Hands back an empty callback rather than a wrapper around one, so that the test in report
    // still recognises that nobody is listening.
    if (!progress) {
        return {};
    }
    return [progress](const DiscoveryActivity& activity) {
        try {
            progress(activity);
        } catch (...) {
        }
    };
}

// Gives none both when the formula listing failed and when it lacks the name, as for a keg known
// only from the Cellar.
std::optional<Formula> formulaNamed(const std::optional<std::vector<Formula>>& formulae, const std::string& name) {
    if (formulae) {
        for (const Formula& formula : *formulae) {
            if (formula.name == name) {
                return formula;
            }
        }
    }
    return std::nullopt;
}

} // namespace

// Inside the initializers the names mean the parameters, not the members. They are copied rather
// than moved because the later members are built from them too.
Stack::Stack(HomebrewProvider provider, StateStore store)
    : provider(provider), store(store), services{provider}, configuration(provider.runner(), store) {}

bool Stack::installedBefore(const Installation& left, const Installation& right) {
    if (left.brew.has_value() != right.brew.has_value()) {
        return left.brew.has_value();
    }
    const std::string leftTitle = title(left.component);
    const std::string rightTitle = title(right.component);
    if (leftTitle != rightTitle) {
        return leftTitle < rightTitle; // plain byte order: upper case before lower case
    }
    // Strictly greater, so equal versions compare false both ways, as a sort predicate requires; a
    // stable sort then leaves such ties in their incoming order.
    return compareVersions(left.version, right.version) > 0;
}

std::vector<Update> Stack::updates(const BrewOutdated& report, const std::vector<Installation>& installed) {
    static const std::optional<Regex> updatable = Regex::compile(R"(^(nginx|(?:php|mysql)(?:@[0-9]+\.[0-9]+)?)\z)");
    std::vector<Update> rows;
    for (const BrewOutdated::Item& item : report.formulae) {
        const auto installation = std::find_if(installed.begin(), installed.end(),
                                               [&](const Installation& each) { return each.formula == item.name; });
        if (installation == installed.end() || !updatable || !updatable->matches(item.name)) {
            continue;
        }
        // The row points at its installation by provider ID and formula joined with a colon. A
        // report that leaves out the pinned flag counts as not pinned.
        rows.push_back(Update{installation->providerID + ":" + installation->formula, item.installed_versions,
                              item.current_version, item.pinned.value_or(false)});
    }
    return rows;
}

Snapshot Stack::discover(bool extended, const DiscoveryProgress& callback) const {
    const DiscoveryProgress progress = guarded(callback);

    Snapshot snapshot;
    try {
        BrewDiscovery found = provider.discoverBrews(progress);
        snapshot.brews = std::move(found.brews);
        snapshot.issues = std::move(found.issues);
    } catch (...) {
        // The pass goes on with an empty list of Homebrews: the branch below then adds its own
        // issue, and the other local stacks are still scanned.
        snapshot.issues.push_back(describe(std::current_exception()));
    }

    const bool native = std::any_of(snapshot.brews.begin(), snapshot.brews.end(),
                                    [](const Brew& brew) { return brew.architecture == "arm64"; });
    if (!native) {
        snapshot.issues.emplace_back(nativeHomebrewUnavailable);
        // With another Homebrew present, such as an Intel one, packages and services are still
        // checked by its own pass, so only the catalog and updates are reported as skipped.
        if (snapshot.brews.empty()) {
            report(progress, DiscoveryCheck::packages, "Homebrew unavailable", State::skipped);
            report(progress, DiscoveryCheck::services, "Homebrew unavailable", State::skipped);
        }
        report(progress, DiscoveryCheck::catalog, "Native Homebrew unavailable", State::skipped);
        report(progress, DiscoveryCheck::updates, "Native Homebrew unavailable", State::skipped);
    }

    const ExternalDiscovery external(provider.runner());
    // A failed scan of the other stacks counts as an empty list and adds no issue. The task
    // borrows `external` and `progress`, which are declared earlier and so outlive its future.
    auto others = concurrently([&external, &progress]() -> std::vector<Installation> {
        try {
            return external.inventory(progress);
        } catch (...) {
            return {};
        }
    });

    // Declared before the futures that use it: locals are destroyed in reverse order, so the
    // counter outlives them even when the function is left early.
    std::atomic<unsigned> finishing{0};
    std::vector<std::future<Finished<Snapshot>>> passes;
    for (const Brew& brew : snapshot.brews) {
        // Each task holds references into snapshot.brews, so that vector must not be changed while
        // passes run. They write only to their own partial snapshot, which is why no lock is
        // needed.
        passes.push_back(concurrently([this, &brew, &snapshot, extended, &progress, &finishing] {
            Snapshot partial;
            try {
                partial = discover(brew, snapshot.brews, extended, progress);
            } catch (...) {
                // The pass of one Homebrew holds every failure itself; this is only a last guard.
                partial.issues.push_back(brew.prefix + " discovery stopped. " + describe(std::current_exception()));
            }
            // The position is taken once the work is done, so it records finishing order and not
            // starting order.
            return Finished<Snapshot>{finishing++, std::move(partial)};
        }));
    }
    for (Snapshot& partial : inFinishingOrder(passes)) {
        std::move(partial.installed.begin(), partial.installed.end(), std::back_inserter(snapshot.installed));
        std::move(partial.catalog.begin(), partial.catalog.end(), std::back_inserter(snapshot.catalog));
        std::move(partial.updates.begin(), partial.updates.end(), std::back_inserter(snapshot.updates));
        std::move(partial.issues.begin(), partial.issues.end(), std::back_inserter(snapshot.issues));
        // One Homebrew that answered is enough to make updates known; a pass that did not ask
        // leaves the flag as it was.
        snapshot.updatesKnown = snapshot.updatesKnown || partial.updatesKnown;
    }

    std::vector<Installation> outside = others.get();
    std::move(outside.begin(), outside.end(), std::back_inserter(snapshot.installed));

    // Installations that compare equal keep their merge order, with those of the Homebrew passes,
    // in finishing order, ahead of the outside ones.
    std::stable_sort(snapshot.installed.begin(), snapshot.installed.end(), installedBefore);
    snapshot.checkedAt = std::chrono::system_clock::now();
    return snapshot;
}

Snapshot Stack::discover(const Brew& brew, const std::vector<Brew>& allBrews, bool extended,
                         const DiscoveryProgress& progress) const {
    Snapshot partial;

    // The installed formulae come first and alone: everything after reads their answer.
    report(progress, DiscoveryCheck::packages, brew.path, State::checking);
    const Outcome<std::vector<Formula>> formulae = attempt([&] { return provider.installedFormulas(brew); });
    report(progress, DiscoveryCheck::packages, brew.path, State::checked);
    if (!formulae.value) {
        partial.issues.push_back(brew.prefix + " inventory used local keg receipts. " + formulae.failure);
    }

    const std::string cellar = brew.prefix + "/Cellar";
    report(progress, DiscoveryCheck::packages, cellar, State::checking);
    const Outcome<std::vector<Installation>> kegs = attempt([&] { return provider.cellarInventory(brew); });
    report(progress, DiscoveryCheck::packages, cellar, State::checked);

    std::vector<Installation> installed;
    if (formulae.value) {
        for (const Formula& formula : *formulae.value) {
            if (std::optional<Installation> installation = provider.installation(formula, brew)) {
                installed.push_back(std::move(*installation));
            }
        }
    }
    // Identities Homebrew itself reported. A keg with the same one is dropped below, so Homebrew's
    // answer wins and the Cellar only fills gaps, or supplies the whole list when the formula
    // query failed.
    std::set<std::string> answered;
    for (const Installation& installation : installed) {
        answered.insert(installation.id());
    }
    if (kegs.value) {
        for (const Installation& keg : *kegs.value) {
            if (!answered.contains(keg.id())) {
                installed.push_back(keg);
            }
        }
    }

    const bool catalogAndUpdates = extended && brew.native();
    // The three queries run side by side. Their lambdas borrow this function's locals, which is
    // sound because a future from std::async waits for its running task when destroyed.
    auto rowsTask = concurrently([&] {
        report(progress, DiscoveryCheck::services, brew.path, State::checking);
        Outcome<std::vector<BrewService>> rows = attempt([&] { return provider.serviceRows(brew); });
        report(progress, DiscoveryCheck::services, brew.path, State::checked);
        return rows;
    });
    auto catalogTask = concurrently([&] {
        if (!catalogAndUpdates) {
            // Returns a successful empty list, so that a catalog nobody asked for does not show up
            // as an unavailable one.
            return Outcome<std::vector<CatalogEntry>>{std::vector<CatalogEntry>{}, {}};
        }
        report(progress, DiscoveryCheck::catalog, brew.prefix, State::checking);
        Outcome<std::vector<CatalogEntry>> catalog = attempt([&] { return provider.available(brew); });
        report(progress, DiscoveryCheck::catalog, brew.prefix, State::checked);
        return catalog;
    });
    auto outdatedTask = concurrently([&] {
        if (!catalogAndUpdates) {
            // The outer optional is filled and the inner one left empty: nothing failed, yet there
            // is no report, so updatesKnown stays false.
            return Outcome<std::optional<BrewOutdated>>{std::optional<BrewOutdated>{}, {}};
        }
        report(progress, DiscoveryCheck::updates, brew.prefix, State::checking);
        Outcome<std::optional<BrewOutdated>> outdated =
            attempt([&] { return std::optional<BrewOutdated>(provider.outdated(brew)); });
        report(progress, DiscoveryCheck::updates, brew.prefix, State::checked);
        return outdated;
    });

    // Waited for here because every inspection reads these rows; the catalog and outdated queries
    // may still be running meanwhile.
    const Outcome<std::vector<BrewService>> rows = rowsTask.get();
    // Missing service rows matter only when some installation has a service executable; otherwise
    // the failure is passed over.
    if (!rows.value && std::any_of(installed.begin(), installed.end(), [](const Installation& installation) {
            return installation.serviceExecutable.has_value();
        })) {
        partial.issues.push_back(brew.prefix + " service metadata. " + rows.failure);
    }

    std::atomic<unsigned> finishing{0};
    std::vector<std::future<Finished<Installation>>> inspections;
    for (const Installation& installation : installed) {
        // Copies its installation but borrows everything else, including the formulae and rows,
        // which are constant by now.
        inspections.push_back(concurrently([&, installation] {
            Installation inspected = installation;
            try {
                inspected = services.inspect(installation, formulaNamed(formulae.value, installation.formula),
                                             rows.value, allBrews, false, progress);
            } catch (...) {
                // Inspection does not fail; should it throw all the same, the tool stays listed as found.
            }
            return Finished<Installation>{finishing++, std::move(inspected)};
        }));
    }
    // The inspected copies arrive in finishing order, while `installed` keeps its listing order
    // for the update rows below.
    partial.installed = inFinishingOrder(inspections);

    Outcome<std::vector<CatalogEntry>> catalog = catalogTask.get();
    if (catalog.value) {
        partial.catalog = std::move(*catalog.value);
    } else {
        partial.issues.push_back("Install catalog unavailable. " + catalog.failure);
    }

    const Outcome<std::optional<BrewOutdated>> outdated = outdatedTask.get();
    if (!outdated.value) {
        partial.issues.push_back("Update availability unknown. " + outdated.failure);
    } else if (*outdated.value) {
        // Set even when no row results: a report without matching formulae means no listed
        // updates, which differs from not knowing. Rows are matched against `installed`, so the
        // first match does not depend on thread timing.
        partial.updatesKnown = true;
        partial.updates = updates(**outdated.value, installed);
    }
    return partial;
}

} // namespace fenmarl

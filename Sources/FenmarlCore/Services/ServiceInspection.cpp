/*
 * Works out what launchd service belongs to an installation, how it stands and whether it may be
 * controlled. `inspect` collects facts into an `Evidence` (registration files first, then
 * launchd's answers, since the files influence which labels are asked), and `buildService` turns
 * them into the service record through `decide`. Configuration, logs and endpoint are added
 * afterwards, and a known process is finally checked for listeners and readiness, which needs the
 * record to exist. Doubt is never an error: it leads to an unknown state, withheld control or an
 * absent field.
 */
#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/Homebrew/ExistingBinary.hpp"
#include "FenmarlCore/Services/ServiceController.hpp"
#include "FenmarlCore/Services/ServiceRegistrations.hpp"

#include <algorithm>
#include <filesystem>
#include <limits>
#include <set>

namespace fenmarl {

namespace {

constexpr double phpIniTimeout = 4;
constexpr std::size_t phpIniOutputLimit = 2'000'000;
// `(?m)` lets `^` match at each line start, and the group takes the rest of the line. PHP prints
// "(none)" when it loaded no file; `existingFile` drops that because it is no absolute path.
constexpr std::string_view loadedIniPattern = R"((?m)^Loaded Configuration File:\s+([^\n]+))";
constexpr std::string_view scannedIniPattern = R"((?m)^Scan for additional \.ini files in:\s+([^\n]+))";
constexpr const char* coreTap = "homebrew/core";

constexpr const char* ambiguousDetail = "A registration exists with ambiguous or different executable ownership.";
constexpr const char* systemDetail =
    "A system or administrator registration is present. Management requires the future signed helper.";
constexpr const char* failedDetail = "Provider or launchd reported a failed service. Review configuration and logs.";
constexpr const char* unverifiedDetail = "The launchd registration could not be verified.";
constexpr const char* loadedDetail = "Registration loaded. No process ID is available yet.";
constexpr const char* loginDetail = "Stopped for this session. Login registration remains.";
constexpr const char* inactiveDetail = "No active user registration was found.";
// Starts with a space because it is appended to a finished detail sentence.
constexpr const char* noListenerDetail = " A listener owned by that process has not been verified.";

bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// ASCII case folding is enough: no other character folds into the letters of the phrase looked for.
std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
    return text;
}

// Folds one finished print into the answer. A system answer replaces a user-domain one; a later
// user-domain answer never replaces an earlier answer.
void record(LaunchdAnswer& answer, const std::string& label, const std::string& domain, const CommandResult& result) {
    if (result.code == 0) {
        // Counts each successful print, including those whose text is not kept. A label loaded in
        // both the user and the system domain gives 2, which `gather` treats as ambiguous.
        ++answer.successes;
        const bool system = domain == ServiceRegistrations::systemDomain;
        if (!answer.printed || system) {
            answer.printed = PrintedService{label, result.stdout, system};
        }
        return;
    }
    // An unknown service is the normal answer for a job that is not loaded, so it leaves no trace.
    // Both streams are searched for the phrase; any other failure marks the answer unverifiable,
    // and no later success clears that mark.
    if (!contains(lowercased(result.stderr + result.stdout), "could not find service")) {
        answer.unverifiable = true;
    }
}

bool entryExists(const std::string& path) {
    // The error code overload does not throw on a failed lookup, so a path that cannot be examined
    // counts as absent.
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

std::optional<std::string> existingFile(const std::string& path) {
    // A relative path would be looked up from this process's own working directory, so it is
    // rejected. Folders pass too, which the PHP scan directory relies on.
    if (path.starts_with('/') && entryExists(path)) {
        return path;
    }
    return std::nullopt;
}

std::string joined(const std::vector<std::string>& values, std::string_view separator) {
    std::string text;
    for (const std::string& value : values) {
        if (!text.empty()) {
            text += separator;
        }
        text += value;
    }
    return text;
}

void append(std::vector<std::string>& to, const std::vector<std::string>& values) {
    to.insert(to.end(), values.begin(), values.end());
}

void appendIfPresent(std::vector<std::string>& to, const std::optional<std::string>& value) {
    if (value) {
        to.push_back(*value);
    }
}

std::vector<std::string> uniqueInOrder(const std::vector<std::string>& values) {
    std::vector<std::string> unique;
    std::set<std::string> seen;
    for (const std::string& value : values) {
        // `insert` reports true only for a value not seen before, so {b, a, b} becomes {b, a}.
        if (seen.insert(value).second) {
            unique.push_back(value);
        }
    }
    return unique;
}

std::vector<std::string> sortedUnique(std::vector<std::string> values) {
    // `std::unique` removes only neighbouring duplicates, so the values must be sorted first.
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

// Whether an argument list runs one of the installation's own executables. Only the resolved program
// counts: a registration's label or folder proves nothing.
class Ownership {
public:
    // Needs a service executable; `inspect` creates this only after `inspected` has confirmed one.
    explicit Ownership(const Installation& installation) {
        executables_.push_back(canonical(*installation.serviceExecutable));
        if (installation.component == Component::mysql) {
            // Homebrew's MySQL services run the server through its wrapper script.
            if (const auto wrapper = existingBinary(installation.stableRoot, {"bin/mysqld_safe"})) {
                executables_.push_back(canonical(*wrapper));
            }
        }
    }

    bool owns(const std::vector<std::string>& arguments) const {
        // An empty list must be ruled out before `front()`. A bare name such as "mysqld" proves
        // nothing, because which file it starts depends on a search path.
        if (arguments.empty() || !arguments.front().starts_with('/')) {
            return false;
        }
        const std::string program = canonical(arguments.front());
        return std::find(executables_.begin(), executables_.end(), program) != executables_.end();
    }

private:
    std::vector<std::string> executables_;
};

// Everything one inspection learned about the registrations and launchd, before any decision.
struct Evidence {
    // Homebrew's own row for the formula; absent both when no list was given and when the list
    // does not name it.
    std::optional<BrewService> row;
    std::vector<Registration> registrations;
    std::optional<Registration> systemRegistration;
    std::optional<Registration> userRegistration; // the first outside the system folder that runs our program
    // Some registration outside the system folders runs a program that is not ours.
    bool foreignRegistration = false;
    std::vector<std::string> queryLabels;
    LaunchdAnswer answer;
    PrintedOutput printed; // all absent without a printed service
    // launchd printed the job from the system domain, or a system registration file exists. Either
    // one rules out control.
    bool systemOwned = false;
    bool installedElsewhere = false;
    // Also true when launchd printed nothing, since then nothing contradicts the ownership.
    bool ownsPrinted = false;
    // Homebrew calls the service loaded or running, yet launchd printed no job for it.
    bool brewActivity = false;
    bool ambiguous = false;
    // The registration that describes the service: the file launchd loaded, else the user's, else
    // the system's.
    std::optional<Registration> effective;
    // Set only when the printed job runs our program, so a foreign process id never gets into the
    // service record.
    std::optional<int> shownPid;
};

// The configuration files `php --ini` names, for a PHP installation with an executable.
void addPHPConfiguration(const CommandRunner& runner, Installation& installation) {
    // Uses `executable`, not `serviceExecutable`, so PHP files are listed even for an installation
    // whose service is not inspected.
    if (installation.component != Component::php || !installation.executable) {
        return;
    }
    try {
        const CommandResult result = runner.run(*installation.executable, {"--ini"}, {}, std::nullopt, phpIniTimeout,
                                                phpIniOutputLimit, nullptr, std::nullopt);
        if (result.code != 0) {
            return;
        }
        for (const std::string_view pattern : {loadedIniPattern, scannedIniPattern}) {
            if (const auto value = firstMatch(pattern, result.stdout)) {
                appendIfPresent(installation.configuration, existingFile(*value));
            }
        }
    } catch (...) {
        // Without its answer the installation simply lists no PHP configuration files.
    }
}

bool inspected(const Installation& installation, bool postgreSQLStartup) {
    // PostgreSQL is inspected only on request; the other supported formulae always are, given a
    // service executable.
    return installation.serviceExecutable &&
           (ComponentRules::supportsService(installation.formula) ||
            (postgreSQLStartup && ComponentRules::supportsPostgreSQLService(installation.formula)));
}

std::optional<BrewService> rowOf(const std::optional<std::vector<BrewService>>& rows, const std::string& formula) {
    if (!rows) {
        return std::nullopt;
    }
    const auto found =
        std::find_if(rows->begin(), rows->end(), [&](const BrewService& row) { return row.name == formula; });
    return found == rows->end() ? std::nullopt : std::optional(*found);
}

// The verified user registration's label, then the name Homebrew reports, then the standard labels; only
// candidates, each once, in the order of first appearance.
std::vector<std::string> queryLabels(const Evidence& evidence, const std::vector<std::string>& candidates) {
    std::vector<std::string> wanted;
    if (evidence.userRegistration) {
        wanted.push_back(evidence.userRegistration->label);
    }
    if (evidence.row) {
        appendIfPresent(wanted, evidence.row->service_name);
    }
    append(wanted, candidates);
    std::vector<std::string> labels;
    for (const std::string& label : uniqueInOrder(wanted)) {
        // A registration's label comes from its file and may be no candidate; it is then dropped
        // here. With candidates {a, b} and a Homebrew row naming b, the result is {b, a}.
        if (std::find(candidates.begin(), candidates.end(), label) != candidates.end()) {
            labels.push_back(label);
        }
    }
    return labels;
}

bool installedElsewhere(const Installation& installation, const std::vector<Brew>& otherBrews) {
    return std::any_of(otherBrews.begin(), otherBrews.end(), [&](const Brew& other) {
        // Another Homebrew prefix has the same formula linked in its opt folder, so a job under
        // the shared label could belong to either.
        return other.prefix != installation.brew->prefix && entryExists(other.prefix + "/opt/" + installation.formula);
    });
}

std::optional<int> processID(const std::optional<std::int64_t>& pid) {
    // Process ids are far smaller than int; a value beyond it is no process this host can have.
    if (!pid || *pid > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(*pid);
}

// The order matters: the registrations decide the user's label, that label leads the launchd
// query, and the printed job then settles ownership and the process id.
Evidence gather(const ServiceController& controller, const Installation& installation,
                const std::optional<std::vector<BrewService>>& rows, const std::vector<Brew>& otherBrews,
                const Ownership& ownership, const DiscoveryProgress& progress) {
    const PlatformPaths& paths = controller.provider.runner().paths();
    Evidence evidence;
    evidence.row = rowOf(rows, installation.formula);
    const std::vector<std::string> candidates =
        ServiceRegistrations::candidateLabels(evidence.row, installation.formula);
    evidence.registrations = controller.registrations(candidates, progress);

    for (const Registration& registration : evidence.registrations) {
        // System registrations are not tested for ownership, because their presence alone already
        // withholds control. Of several matches only the first is kept, but the list size still
        // exposes the rest.
        if (ServiceRegistrations::systemRegistration(registration, paths)) {
            if (!evidence.systemRegistration) {
                evidence.systemRegistration = registration;
            }
        } else if (ownership.owns(registration.args)) {
            if (!evidence.userRegistration) {
                evidence.userRegistration = registration;
            }
        } else {
            evidence.foreignRegistration = true;
        }
    }

    evidence.queryLabels = queryLabels(evidence, candidates);
    evidence.answer = controller.launchdQuery(evidence.queryLabels);
    const std::optional<PrintedService>& printed = evidence.answer.printed;
    if (printed) {
        evidence.printed = ServiceRegistrations::read(printed->output);
    }

    evidence.systemOwned = (printed && printed->system) || evidence.systemRegistration.has_value();
    evidence.installedElsewhere = installedElsewhere(installation, otherBrews);
    if (!printed) {
        evidence.ownsPrinted = true;
    } else if (evidence.printed.program) {
        // The program launchd printed is the best proof; the arguments in the loaded file are used
        // only without it. If neither is known, ownership stays false and the result is ambiguous.
        evidence.ownsPrinted = ownership.owns({*evidence.printed.program});
    } else if (evidence.printed.registration) {
        evidence.ownsPrinted = ownership.owns(evidence.printed.registration->args);
    }
    evidence.brewActivity =
        evidence.row && (evidence.row->loaded.value_or(false) || evidence.row->running.value_or(false)) && !printed;
    // One sign of doubt is enough. For example, our own file in the user's agents plus one among
    // the system daemons makes two registrations, so it is unclear which one counts. A second
    // Homebrew with the formula matters only if launchd printed a job without naming its program.
    evidence.ambiguous = evidence.foreignRegistration || !evidence.ownsPrinted ||
                         (evidence.installedElsewhere && printed && !evidence.printed.program) ||
                         evidence.registrations.size() > 1 || evidence.answer.successes > 1;
    evidence.effective = evidence.printed.registration ? evidence.printed.registration
                         : evidence.userRegistration   ? evidence.userRegistration
                                                       : evidence.systemRegistration;
    if (evidence.ownsPrinted) {
        evidence.shownPid = processID(evidence.printed.pid);
    }
    return evidence;
}

struct Decision {
    ServiceState state = ServiceState::unknown;
    StartupPolicy policy = StartupPolicy::unknown;
    std::string detail;
    std::optional<int> pid;
};

// The first row of the decision table that fits.
Decision decide(const Evidence& evidence) {
    // System jobs are settled first, so their policy is always boot and they are never reported as
    // stopped or failed.
    if (evidence.systemOwned) {
        if (evidence.ambiguous) {
            return {ServiceState::unknown, StartupPolicy::boot, ambiguousDetail, evidence.shownPid};
        }
        if (evidence.shownPid) {
            return {ServiceState::running, StartupPolicy::boot, systemDetail, evidence.shownPid};
        }
        return {ServiceState::unknown, StartupPolicy::boot, systemDetail, std::nullopt};
    }
    // Manual is claimed only when no user registration was found and nothing foreign or
    // unverifiable could hide one.
    const StartupPolicy policy = evidence.userRegistration ? StartupPolicy::login
                                 : (evidence.foreignRegistration || evidence.answer.unverifiable)
                                     ? StartupPolicy::unknown
                                     : StartupPolicy::manual;
    // Must precede the process test, or a process under a disputed registration would be shown as
    // running. Its id is still passed on.
    if (evidence.ambiguous) {
        return {ServiceState::unknown, policy, ambiguousDetail, evidence.shownPid};
    }
    // A live process outweighs an "error" status in Homebrew's row, so the two together give
    // running.
    if (evidence.shownPid) {
        return {ServiceState::running, policy, "launchd reports process " + std::to_string(*evidence.shownPid) + ".",
                evidence.shownPid};
    }
    if (evidence.row && evidence.row->status == "error") {
        return {ServiceState::failed, policy, failedDetail, std::nullopt};
    }
    if (evidence.answer.printed && evidence.printed.failedLastExit) {
        return {ServiceState::failed, policy, failedDetail, std::nullopt};
    }
    // Comes after the failures, so a known failure is still reported when another query gave no
    // usable answer, and before the stopped rows, so that missing proof is not mistaken for a
    // stopped service.
    if (evidence.answer.unverifiable || evidence.brewActivity) {
        return {ServiceState::unknown, policy, unverifiedDetail, std::nullopt};
    }
    // Loaded and ours, but without a process. Starting such a login service later uses kickstart,
    // while the stopped rows below lead to bootstrap.
    if (evidence.answer.printed) {
        return {ServiceState::starting, policy, loadedDetail, std::nullopt};
    }
    if (evidence.userRegistration) {
        return {ServiceState::stopped, policy, loginDetail, std::nullopt};
    }
    return {ServiceState::stopped, policy, inactiveDetail, std::nullopt};
}

// The label later actions put into launchctl targets: the first known one that passes the label rule (a
// registration's "Label" is whatever its file says), else the formula name.
std::string serviceLabel(const Evidence& evidence, const std::string& formula) {
    std::vector<std::string> known;
    if (evidence.answer.printed) {
        known.push_back(evidence.answer.printed->label);
    }
    if (evidence.userRegistration) {
        known.push_back(evidence.userRegistration->label);
    }
    if (evidence.systemRegistration) {
        known.push_back(evidence.systemRegistration->label);
    }
    append(known, evidence.queryLabels);
    const auto found =
        std::find_if(known.begin(), known.end(), [](const std::string& label) { return validLabel(label); });
    // The formula name is not tested here, so `buildService` applies the label rule once more
    // before offering control.
    return found == known.end() ? formula : *found;
}

Service buildService(const Installation& installation, const std::optional<Formula>& formula, const Evidence& evidence,
                     const Ownership& ownership, const std::string& home) {
    // The formula may be absent or declare no service; the run list is then empty, which `owns`
    // rejects.
    const std::optional<FormulaService> declared = formula ? formula->service : std::nullopt;
    const std::vector<std::string> declaredRun =
        declared && declared->run ? *declared->run : std::vector<std::string>{};
    const Decision decision = decide(evidence);

    Service service;
    service.label = serviceLabel(evidence, installation.formula);
    service.pid = decision.pid;
    service.state = decision.state;
    service.policy = decision.policy;
    service.detail = decision.detail;
    // Only a registration file fills `registration`, which bootstrap needs later. Arguments from
    // launchd's print or the formula are fallbacks, accepted only if they run our program.
    if (evidence.effective) {
        service.registration = evidence.effective->file;
        service.args = evidence.effective->args;
    } else if (ownership.owns(evidence.printed.arguments)) {
        service.args = evidence.printed.arguments;
    } else if (ownership.owns(declaredRun)) {
        service.args = declaredRun;
    }
    // `manageable` refuses actions without this flag, so each condition must hold: an arm64
    // Homebrew, no doubt in the evidence, a homebrew/core formula, and either a Homebrew row or a
    // declared run command that starts our executable.
    service.canControl = installation.brew->architecture == "arm64" && !evidence.ambiguous && !evidence.systemOwned &&
                         !evidence.brewActivity && !evidence.answer.unverifiable && formula &&
                         formula->tap == coreTap && (evidence.row || ownership.owns(declaredRun)) &&
                         validLabel(service.label);
    // Stopping a login service requires this; without it `steps` throws before it runs a command.
    service.canKeepLogin = evidence.userRegistration && service.canControl;
    // An environment in the registration or a per-formula .env file decides at once. Otherwise a
    // readable registration without one means no custom settings, as does the absence of a loaded
    // job.
    if ((evidence.effective && evidence.effective->customEnvironment) ||
        entryExists(home + "/.homebrew/services/" + installation.formula + ".env")) {
        service.customEnvironment = true;
    } else if (evidence.effective || !evidence.answer.printed) {
        service.customEnvironment = false;
    } else if (evidence.printed.environment) {
        service.customEnvironment = true;
    } else {
        // Without a readable registration, arguments that are not our own may come with settings unseen.
        service.customEnvironment = !ownership.owns(evidence.printed.arguments);
    }
    // The registration's folder takes precedence, since it is what launchd applies; the formula's
    // declaration is only the fallback.
    service.workingDirectory = evidence.effective && evidence.effective->workingDirectory
                                   ? evidence.effective->workingDirectory
                                   : (declared ? declared->working_dir : std::nullopt);
    return service;
}

std::vector<std::string> logPaths(const std::optional<Formula>& formula, const Evidence& evidence) {
    // The same log is often named by the registration, Homebrew's row and the formula, hence the
    // merge at the end.
    std::vector<std::string> paths;
    if (evidence.effective) {
        append(paths, evidence.effective->logPaths);
    }
    if (evidence.row) {
        appendIfPresent(paths, evidence.row->log_path);
        appendIfPresent(paths, evidence.row->error_log_path);
    }
    if (formula && formula->service) {
        appendIfPresent(paths, formula->service->log_path);
        appendIfPresent(paths, formula->service->error_log_path);
    }
    return sortedUnique(std::move(paths));
}

// What the component's own run-time context adds; a context that cannot be built adds nothing.
void addComponentConfiguration(const ServiceController& controller, Installation& installation) {
    try {
        switch (installation.component) {
        case Component::nginx: {
            const NginxContext context = controller.nginxContext(installation);
            installation.configuration.push_back(context.configuration);
            append(installation.logPaths, context.logPaths);
            // The inner handler loses only the endpoint: the configuration file and logs added
            // above stay when the listen addresses cannot be worked out.
            try {
                installation.endpoint = joined(context.configuredEndpoints(), ", ");
            } catch (...) {
                installation.endpoint = std::nullopt;
            }
            return;
        }
        case Component::php: {
            const FPMContext context = controller.fpmContext(installation);
            installation.configuration.push_back(context.configuration);
            append(installation.logPaths, context.logs);
            installation.endpoint = context.endpoint;
            return;
        }
        case Component::mysql:
            controller.mysqlConfiguration(installation);
            return;
        default:
            return;
        }
    } catch (...) {
        // The service record stands without the context's files, logs and endpoint.
    }
}

// Listeners of the shown process (or of the MySQL server its wrapper started), then readiness.
void checkListeners(const ServiceController& controller, Installation& installation, const Evidence& evidence) {
    // In an ambiguous case the process may not be this installation's, so neither its listeners
    // nor its readiness may be credited to it.
    if (!evidence.shownPid || evidence.ambiguous) {
        return;
    }
    Service& service = *installation.service;
    std::vector<std::string> listeners = controller.endpoints(*evidence.shownPid);
    // launchd may show the mysqld_safe wrapper, which owns no listener itself. Its server child is
    // then examined, while `service.pid` keeps the wrapper's id: "launchd reports process 812.
    // Verified MySQL server child 840."
    if (installation.component == Component::mysql && listeners.empty()) {
        if (const auto child = controller.mysqlChild(*evidence.shownPid, *installation.serviceExecutable)) {
            service.detail += " Verified MySQL server child " + std::to_string(*child) + ".";
            listeners = controller.endpoints(*child);
        }
    }
    if (!listeners.empty()) {
        // Observed listeners replace the endpoint taken from the configuration. For a system job
        // they are shown, but no readiness probe is sent.
        installation.endpoint = joined(listeners, ", ");
        if (!evidence.systemOwned) {
            controller.readiness(installation, listeners);
        }
    } else if (!evidence.systemOwned) {
        service.detail += noListenerDetail;
    }
}

void report(const DiscoveryProgress& progress, const std::string& target, DiscoveryActivity::State state) {
    // The callback is optional, and calling an empty `std::function` would throw.
    if (progress) {
        progress({{DiscoveryCheck::services, target}, state});
    }
}

} // namespace

PrintedOutput ServiceRegistrations::read(std::string_view output) {
    PrintedOutput printed = readText(output);
    // launchd prints the path of the file it loaded, which may lie outside the searched folders,
    // so that file is read here as well.
    if (printed.path) {
        printed.registration = Registration::read(*printed.path);
    }
    return printed;
}

std::vector<Registration> ServiceController::registrations(const std::vector<std::string>& labels,
                                                           const DiscoveryProgress& progress) const {
    const CommandRunner& runner = provider.runner();
    std::vector<Registration> found;
    for (const std::string& path : ServiceRegistrations::searchPaths(labels, runner.paths(), runner.home())) {
        if (progress) {
            progress({{DiscoveryCheck::services, path}, DiscoveryActivity::State::checking});
        }
        // A path without a readable registration adds nothing, but is still reported as checked,
        // so each checking event gets its counterpart.
        if (std::optional<Registration> registration = Registration::read(path)) {
            found.push_back(std::move(*registration));
        }
        if (progress) {
            progress({{DiscoveryCheck::services, path}, DiscoveryActivity::State::checked});
        }
    }
    return found;
}

LaunchdAnswer ServiceController::launchdQuery(const std::vector<std::string>& labels) const {
    const CommandRunner& runner = provider.runner();
    LaunchdAnswer answer;
    for (const std::string& label : labels) {
        // A label that fails the rule never reaches launchctl, whoever built the list.
        if (!validLabel(label)) {
            continue;
        }
        // Every label is asked in both domains, in order, one run at a time.
        for (const std::string& domain : ServiceRegistrations::domains()) {
            try {
                const CommandResult result = runner.run(
                    runner.paths().launchctl, ServiceRegistrations::printArguments(domain, label), {}, std::nullopt,
                    ServiceRegistrations::printTimeout, ServiceRegistrations::printOutputLimit, nullptr, std::nullopt);
                record(answer, label, domain, result);
            } catch (...) {
                // One run that could not be carried out makes the whole answer unverifiable, yet
                // the remaining labels and domains are still asked. Two labels in two domains make
                // four runs.
                answer.unverifiable = true;
            }
        }
    }
    return answer;
}

Installation ServiceController::inspect(Installation installation, const std::optional<Formula>& formula,
                                        const std::optional<std::vector<BrewService>>& rows,
                                        const std::vector<Brew>& otherBrews, bool postgreSQLStartup,
                                        const DiscoveryProgress& progress) const {
    if (!installation.brew) {
        return installation;
    }
    // Precedes the service test on purpose: a PHP installation without a service executable still
    // gets its ini files listed.
    addPHPConfiguration(provider.runner(), installation);
    if (!inspected(installation, postgreSQLStartup)) {
        return installation;
    }
    const std::string target = *installation.serviceExecutable;
    report(progress, target, DiscoveryActivity::State::checking);

    const Ownership ownership(installation);
    const Evidence evidence = gather(*this, installation, rows, otherBrews, ownership, progress);
    installation.service = buildService(installation, formula, evidence, ownership, provider.runner().home());
    // Replaces whatever log paths came in, so it must run before `addComponentConfiguration`,
    // which appends to them.
    installation.logPaths = logPaths(formula, evidence);
    addComponentConfiguration(*this, installation);
    // Comes last because it overwrites the configured endpoint and, through `readiness`, the state
    // just recorded.
    checkListeners(*this, installation, evidence);

    // Configuration files keep their order, since MySQL's option files are listed in reading
    // order. Log paths have no such meaning and are sorted again after the component's additions.
    installation.configuration = uniqueInOrder(installation.configuration);
    installation.logPaths = sortedUnique(std::move(installation.logPaths));
    report(progress, target, DiscoveryActivity::State::checked);
    return installation;
}

} // namespace fenmarl

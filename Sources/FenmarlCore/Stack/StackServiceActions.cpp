#include "FenmarlCore/Stack/Stack.hpp"

#include "FenmarlCore/Command/Redaction.hpp"
#include "FenmarlCore/DatabaseProvisioning/DatabaseCreation.hpp"
#include "FenmarlCore/Homebrew/ExistingBinary.hpp"
#include "FenmarlCore/Models/Component.hpp"
#include "FenmarlCore/Stack/ServerLogLine.hpp"
#include "Platform/PlatformWords.hpp"

#include <algorithm>
#include <future>
#include <system_error>
#include <unistd.h>

namespace fenmarl {

namespace {

using Readiness = DatabaseTarget::PostgreSQLReadiness;

constexpr const char* notRevalidated = "The Homebrew installation could not be revalidated.";
constexpr const char* unsupportedFormula = "Unsupported formula identifier.";
constexpr const char* notNativePostgreSQL =
    "Choose a native Homebrew PostgreSQL installation under your macOS user account.";
constexpr const char* missingReadinessProgram =
    "This PostgreSQL installation is missing pg_isready. Refresh discovery and check the installed formula.";

// Starts `work` on a thread of its own, or, when no thread can be had, when its result is asked for.
template <typename Work> auto concurrently(Work work) -> std::future<decltype(work())> {
    try {
        return std::async(std::launch::async, work);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, std::move(work));
    }
}

// Whether a read after `action` shows the service where the action leaves it. A failed service ends
// every wait: it will not settle by waiting.
bool settled(ServiceAction action, const Installation& before, const Service& now) {
    if (now.state == ServiceState::failed) {
        return true;
    }
    const bool samePolicy = before.service && now.policy == before.service->policy;
    switch (action) {
    case ServiceAction::start:
    case ServiceAction::restart:
        return now.state == ServiceState::ready && samePolicy;
    case ServiceAction::stop:
        return now.state == ServiceState::stopped && samePolicy;
    case ServiceAction::enableLogin:
        return now.policy == StartupPolicy::login && now.state == ServiceState::ready;
    case ServiceAction::disableLogin:
        // A service that was not running needs only to lose its login registration; one that was
        // running must also come back under Homebrew's session run.
        return now.policy == StartupPolicy::manual &&
               (!before.service || !active(before.service->state) || now.state == ServiceState::ready);
    }
    return false;
}

// The log a failure points to: the first whose name says it holds errors (nginx's error.log,
// MariaDB's <host>.err), else the first the installation lists.
const std::string* failureLog(const std::vector<std::string>& logs) {
    for (const std::string& log : logs) {
        const std::string name = log.substr(log.rfind('/') + 1);
        if (name.find("error") != std::string::npos || name.ends_with(".err")) {
            return &log;
        }
    }
    return logs.empty() ? nullptr : &logs.front();
}

// " See <log> for the server log, which ends: <its last error line>." for a service that did not
// come up, so the reason shows without opening the log; empty when the installation lists no log.
std::string serverLogHint(const Installation& installation) {
    const std::string* log = failureLog(installation.logPaths);
    if (log == nullptr) {
        return {};
    }
    std::string hint = " See " + *log + " for the server log";
    const std::optional<std::string> said = lastServerLogLine(*log);
    if (!said) {
        return hint + ".";
    }
    // The server's words are program text: whatever secret they hold stays out of the sentence.
    const std::string line = Redaction::clean(*said);
    return hint + ", which ends: " + line + (line.ends_with('.') ? "" : ".");
}

// Whether `action` asks the service to be up when it is done.
bool bringsUp(ServiceAction action) {
    return action == ServiceAction::start || action == ServiceAction::restart || action == ServiceAction::enableLogin;
}

std::string acceptingSentence(const DatabaseTarget& target) {
    return "PostgreSQL is accepting connections at " + target.linkEndpoint + ".";
}

} // namespace

std::vector<Brew> Stack::revalidate(const Installation& installation) const {
    // Only the confirmed Homebrews count; the probes' issue texts are of no use here.
    std::vector<Brew> confirmed = provider.discoverBrews(nullptr).brews;
    if (!installation.brew || std::find(confirmed.begin(), confirmed.end(), *installation.brew) == confirmed.end()) {
        throw FenmarlError(notRevalidated);
    }
    return confirmed;
}

Installation Stack::reload(const std::string& formula, const Brew& brew, const std::vector<Brew>& allBrews,
                           bool postgreSQLStartup) const {
    if (!ComponentRules::supportsService(formula) &&
        !(postgreSQLStartup && ComponentRules::supportsPostgreSQLService(formula))) {
        throw FenmarlError(unsupportedFormula);
    }
    // The service rows only enrich the inspection, so their failure is no failure of the read. The
    // future is waited for before this function returns, whichever way it leaves.
    auto rowsTask = concurrently([this, &brew]() -> std::optional<std::vector<BrewService>> {
        try {
            return provider.serviceRows(brew);
        } catch (...) {
            return std::nullopt;
        }
    });

    const std::string qualified = "homebrew/core/" + formula;
    const FormulaResponse answer = provider.json<FormulaResponse>(brew, {"info", "--json=v2", "--formula", qualified},
                                                                  HomebrewProvider::queryTimeout);
    const auto matched = std::find_if(answer.formulae.begin(), answer.formulae.end(), [&](const Formula& each) {
        return each.name == formula && each.tap == "homebrew/core";
    });
    std::optional<Installation> built =
        matched == answer.formulae.end() ? std::nullopt : provider.installation(*matched, brew);
    if (!built) {
        throw FenmarlError("Homebrew did not report an installed " + qualified + ".");
    }
    return services.inspect(std::move(*built), *matched, rowsTask.get(), allBrews, postgreSQLStartup, nullptr);
}

Installation Stack::serviceResult(ServiceAction action, const Installation& item,
                                  const std::vector<Brew>& allBrews) const {
    if (!item.brew) {
        return item;
    }
    Installation read;
    for (int reads = 0; reads < settleReads; ++reads) {
        read = reload(item.formula, *item.brew, allBrews, false);
        if (!read.service || settled(action, item, *read.service)) {
            return read;
        }
        pause(settlePause);
    }
    return read;
}

Installation Stack::serviceAction(ServiceAction action, const Installation& installation, bool allowExistingLAN,
                                  LineSink output) const {
    const std::vector<Brew> allBrews = revalidate(installation);
    const Installation fresh = reload(installation.formula, *installation.brew, allBrews, false);
    if (!fresh.service || !fresh.service->canControl) {
        throw FenmarlError("The current registration cannot be managed. " +
                           (fresh.service ? fresh.service->detail : std::string()));
    }
    services.checkWebBindings(action, fresh, allowExistingLAN);
    services.perform(action, fresh, std::move(output));
    Installation result = serviceResult(action, fresh, allBrews);
    if (bringsUp(action) && result.service && result.service->state != ServiceState::ready) {
        result.service->detail += serverLogHint(result);
    }
    return result;
}

std::optional<std::string> Stack::acceptingPostgreSQL(const Installation& installation,
                                                      const std::string& endpoint) const {
    try {
        const DatabaseTarget target(DatabaseEngine::postgresql, endpoint);
        const std::optional<std::string> program = existingBinary(installation.stableRoot, {"bin/pg_isready"});
        if (program && target.postgreSQLReadiness(*program, provider.runner()) == Readiness::accepting) {
            return acceptingSentence(target);
        }
    } catch (const std::exception&) {
        // An endpoint the sheet cannot use, or a probe that failed: nothing is known to accept.
    }
    return std::nullopt;
}

std::string Stack::startPostgreSQL(const Installation& installation, const std::string& endpoint,
                                   LineSink output) const {
    if (::getuid() == 0 || !installation.brew || !installation.brew->native() ||
        !ComponentRules::supportsPostgreSQLService(installation.formula)) {
        throw FenmarlError(onThisPlatform(notNativePostgreSQL));
    }
    const DatabaseTarget target(DatabaseEngine::postgresql, endpoint);
    const std::vector<Brew> allBrews = revalidate(installation);
    const Installation fresh = reload(installation.formula, *installation.brew, allBrews, true);

    const std::optional<std::string> program = existingBinary(fresh.stableRoot, {"bin/pg_isready"});
    if (!program) {
        throw FenmarlError(missingReadinessProgram);
    }
    const auto probe = [&] { return target.postgreSQLReadiness(*program, provider.runner()); };

    switch (probe()) {
    case Readiness::accepting:
        return acceptingSentence(target);
    case Readiness::rejecting:
        break; // up and coming: wait, start nothing
    case Readiness::noResponse: {
        const std::optional<Service>& service = fresh.service;
        const bool startable = service && service->canControl &&
                               (service->policy == StartupPolicy::manual || service->policy == StartupPolicy::login);
        if (!startable) {
            throw FenmarlError("Kestrow could not safely start " + fresh.formula + ". " +
                               (service ? service->detail : std::string("No verified user service was found.")));
        }
        if (!active(service->state)) {
            if (output) {
                output("Start " + fresh.formula + " using its existing Homebrew startup policy.");
            }
            services.perform(ServiceAction::start, fresh, output);
        }
        break;
    }
    }

    for (int polls = 0; polls < postgreSQLPolls; ++polls) {
        pause(postgreSQLPause);
        if (probe() == Readiness::accepting) {
            return acceptingSentence(target);
        }
    }

    std::string hint;
    try {
        const Installation last = reload(fresh.formula, *fresh.brew, allBrews, true);
        if (last.endpoint) {
            hint = " " + last.formula + " reports " + *last.endpoint + ".";
        } else {
            hint = serverLogHint(last);
        }
    } catch (...) {
        // The failure to report is the server's; a failed last read only leaves the hint out.
    }
    throw FenmarlError("PostgreSQL did not accept connections at " + target.linkEndpoint +
                       ". Verify the host and port or socket, then retry." + hint);
}

Installation Stack::current(const Installation& installation) const {
    const std::vector<Brew> allBrews = revalidate(installation);
    return reload(installation.formula, *installation.brew, allBrews, false);
}

} // namespace fenmarl

/*
 * Holds the checks that run before a site or database change and the sentences that report its
 * result. The functions work only on their arguments and change none of them, so a caller must
 * pass freshly read services and the current list of registered sites. The clash checks return the
 * sentence to show, or nothing when the change may go on.
 */
#include "FenmarlWorks/Model/SiteOutcomes.hpp"

#include <algorithm>
#include <regex>

namespace fenmarl {
namespace {

std::vector<std::string> namesOf(const Project& project) {
    std::vector<std::string> names{project.hostname};
    names.insert(names.end(), project.aliases.begin(), project.aliases.end());
    return names;
}

} // namespace

std::string journalLine(const ConfigurationRecovery& recovery) {
    return recovery.path + " · Journal " + recovery.id.text();
}

bool safelyReloadable(const std::optional<Service>& service) {
    // The first test guards the dereferences after it, so callers may read the service without
    // another check once this function returned true.
    if (!service || !service->canControl || service->state == ServiceState::unknown) {
        return false;
    }
    // A service that is not active passes without a process, since there is nothing to signal. An
    // active one without a pid fails, because its process is not known.
    return !active(service->state) || service->pid.has_value();
}

std::string portChangeResult(const std::string& url, bool journalled, bool reloaded) {
    // This case wins over `reloaded`: without a rewritten server block, a reload says nothing
    // about the site.
    if (!journalled) {
        return "Saved " + url + ". Use Review Configuration to set up Nginx for this site.";
    }
    if (reloaded) {
        return "Nginx verified " + url + " using loopback.";
    }
    return "Saved and validated " + url + ". Start Nginx to serve the site.";
}

std::optional<std::string> portClash(const Project& moved, const std::vector<Project>& registered) {
    const bool clash = std::any_of(registered.begin(), registered.end(), [&](const Project& other) {
        // The list may still hold the moved site under its old port, so its own id is left out;
        // otherwise it could clash with itself.
        return other.id != moved.id && moved.sharesHTTPAddress(other);
    });
    if (!clash) {
        return std::nullopt;
    }
    return "This hostname or one of its aliases is already registered on port " + std::to_string(moved.httpPort) + ".";
}

std::optional<std::string> httpsNameClash(const Project& project, const std::vector<Project>& registered) {
    const std::vector<std::string> names = namesOf(project);
    const bool clash = std::any_of(registered.begin(), registered.end(), [&](const Project& other) {
        // Ports play no part here, unlike in portClash: sites on 8080 and 8081 that share one
        // alias clash as soon as the other one has HTTPS on.
        if (other.id == project.id || !other.https) {
            return false;
        }
        const std::vector<std::string> theirs = namesOf(other);
        return std::any_of(theirs.begin(), theirs.end(), [&](const std::string& name) {
            return std::find(names.begin(), names.end(), name) != names.end();
        });
    });
    if (!clash) {
        return std::nullopt;
    }
    return "A site with this hostname already uses HTTPS.";
}

std::string removalResult(const std::string& hostname, const std::optional<ConfigurationRecovery>& recovery) {
    if (!recovery) {
        return "Removed the registration for " + hostname +
               ". There was no project-owned server block at the active Nginx configuration path.";
    }
    return hostname + " · " + recovery->state + ".";
}

bool startablePostgreSQL(const Installation& installation) {
    // Built once, on the first call. regex_match needs the whole name to fit: "postgresql" and
    // "postgresql@16" pass, "postgresql@" and "postgresql@16-beta" do not.
    static const std::regex formula("postgresql(?:@[0-9]+)?");
    return installation.brew.has_value() && installation.brew->architecture == "arm64" &&
           installation.serviceExecutable.has_value() && std::regex_match(installation.formula, formula);
}

std::string createdDatabaseResult(const SiteDatabase& link, const std::string& hostname) {
    return "Created and linked " + link.name.value_or("the database") + " for " + hostname + ".";
}

} // namespace fenmarl

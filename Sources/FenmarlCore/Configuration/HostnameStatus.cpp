/*
 * Finds out where the system resolver sends a site's hostname and picks the URL under which a
 * browser can reach the site. The resolver's text is split into lines and words, its addresses are
 * reduced to a distinct set, and that set decides between mapped, unmapped and conflict. Choosing
 * the URL starts from this status: a mapped name is used directly, while any other result, a
 * failed query included, falls back to probing the loopback address. Project validation comes
 * before the query and the probes.
 */
#include "FenmarlCore/Configuration/HostnameStatus.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"
#include "FenmarlCore/Configuration/SiteProbes.hpp"
#include "FenmarlCore/LocalHTTPPort.hpp"
#include "FenmarlCore/LoopbackHTTPRelay/LoopbackHTTPRelay.hpp"
#include "Platform/PlatformWords.hpp"

#include <exception>
#include <optional>
#include <set>
#include <utility>

namespace fenmarl {

namespace {

constexpr double resolverTimeout = 4;
constexpr std::size_t resolverOutputLimit = 8'000;
constexpr const char* loopbackHost = "127.0.0.1";
constexpr const char* invalidURL = "The project URL is invalid.";

// Holds no line feed, since lines are split before words are. The carriage return is included so
// that a CRLF ending does not stick to the last address.
constexpr std::string_view blanks = " \t\r\v\f";

// The returned views point into the text of the line and must not outlive it. Runs of blanks give
// no empty words, and a blank line gives an empty list.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> result;
    for (std::size_t start = line.find_first_not_of(blanks); start != std::string_view::npos;) {
        const std::size_t end = line.find_first_of(blanks, start);
        result.push_back(line.substr(start, end == std::string_view::npos ? end : end - start));
        start = end == std::string_view::npos ? end : line.find_first_not_of(blanks, end);
    }
    return result;
}

} // namespace

LocalHostnameStatus LocalHostnameStatus::conflict(std::vector<std::string> addresses) {
    return {Kind::conflict, std::move(addresses)};
}

LocalHostnameStatus LocalHostnameStatus::mapped() {
    return {Kind::mapped, {}};
}

LocalHostnameStatus LocalHostnameStatus::unmapped() {
    return {Kind::unmapped, {}};
}

LocalHostnameStatus ProjectConfiguration::hostnameStatus(std::string_view resolverOutput) {
    std::vector<std::string> addresses;
    while (!resolverOutput.empty()) {
        const std::size_t end = resolverOutput.find('\n');
        const std::string_view line = resolverOutput.substr(0, end);
        // A last line without a line feed consumes all that remains, which ends the loop.
        resolverOutput.remove_prefix(end == std::string_view::npos ? resolverOutput.size() : end + 1);
        const std::vector<std::string_view> parts = words(line);
        if (parts.size() >= 2 && (parts.front() == "ip_address:" || parts.front() == "ipv6_address:")) {
            addresses.insert(addresses.end(), parts.begin() + 1, parts.end());
        }
    }
    if (addresses.empty()) {
        return LocalHostnameStatus::unmapped();
    }
    const std::set<std::string> distinct(addresses.begin(), addresses.end());
    if (distinct.size() == 1 && *distinct.begin() == loopbackHost) {
        return LocalHostnameStatus::mapped();
    }
    return LocalHostnameStatus::conflict({distinct.begin(), distinct.end()});
}

LocalHostnameStatus ProjectConfiguration::hostnameStatus(const Project& project) const {
    validate(project);
    const CommandResult result =
        runner.run(runner.paths().dscacheutil, {"-q", "host", "-a", "name", project.hostname}, {}, std::nullopt,
                   resolverTimeout, resolverOutputLimit, nullptr, std::nullopt);
    // Checked before parsing, because the empty output of a failed query would otherwise read as
    // unmapped.
    result.require("Check system resolution for " + project.hostname);
    return hostnameStatus(result.stdout);
}

std::string ProjectConfiguration::browserURL(const Project& project, bool preferPort80) const {
    validate(project);
    const std::optional<std::string> siteURL = project.url();
    const std::optional<std::string> loopbackURL = LocalHTTPPort::url(loopbackHost, project.httpPort);
    if (!siteURL || !loopbackURL) {
        throw FenmarlError(invalidURL);
    }

    // Stays empty when the query throws, which leads to the same loopback probe as an unmapped or
    // conflicting name.
    std::optional<LocalHostnameStatus> status;
    try {
        status = hostnameStatus(project);
    } catch (const std::exception&) {
        // An unanswered query is no reason to refuse: the loopback address may still reach the site.
    }

    if (status && status->kind == LocalHostnameStatus::Kind::mapped) {
        // The forwarder carries port 80 to Nginx's default port only, so only a site there can use it.
        if (preferPort80 && project.httpPort == LocalHTTPPort::nginxDefault) {
            const std::optional<std::string> forwarded =
                LocalHTTPPort::url(project.hostname, LoopbackHTTPRelay::publicPort);
            // Port 80 is offered only when the project is found to be routed through it; otherwise
            // the URL with the site's own port is returned below.
            if (forwarded && routesProject(project, LoopbackHTTPRelay::publicPort)) {
                return *forwarded;
            }
        }
        return *siteURL;
    }

    // Without the name, Nginx picks the port's default server, which is this site only when no other
    // block comes first on the port.
    if (servesProject(project, *loopbackURL, {})) {
        return *loopbackURL;
    }
    throw FenmarlError("Open Site could not match " + project.hostname + " to " + *loopbackURL +
                       ". Use Verify Site to check the project. A shared port or a site that requires its hostname "
                       "needs " +
                       project.hostname + onThisPlatform(" mapped to 127.0.0.1 on this Mac."));
}

} // namespace fenmarl

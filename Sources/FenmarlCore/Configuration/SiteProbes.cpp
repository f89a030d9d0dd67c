/*
 * Runs curl to find out whether Nginx serves a site and turns its output into a yes or no, a
 * SiteProbe, or the end of a wait. A health check asks for a path made from the site's id and
 * accepts only status 204 with that id in a response header, so another site answering on the same
 * port does not pass. Plain and TLS checks meet in servesHealth, which answers false on failure,
 * whereas the content probe throws. The waits repeat a check, pausing in between, until it gives
 * the awaited answer or the attempts run out.
 */
#include "FenmarlCore/Configuration/SiteProbes.hpp"

#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Command/Redaction.hpp"
#include "FenmarlCore/Unicode/Text.hpp"

#include <charconv>
#include <exception>

namespace fenmarl {

namespace {

constexpr const char* healthComponent = "__fenmarl_works_health_";
constexpr const char* probeMarker = "\n__FENMARL_WORKS_PROBE__";

// Each runner limit is one above the --max-time handed to curl (3 over 2 here, 4 over 3 for the
// content probe), so curl normally gives up by itself first.
constexpr double healthTimeout = 3;
constexpr std::size_t healthOutputLimit = 4'000;
constexpr double probeTimeout = 4;
// Above the 65536 of --max-filesize this leaves 4464 for the marker, the status and the content
// type that follow the body.
constexpr std::size_t probeOutputLimit = 70'000;

constexpr const char* invalidURL = "The project URL is invalid.";
constexpr const char* unverifiedResponse = "A valid HTTP response could not be verified.";
constexpr const char* unavailableProbeURL = "The project probe URL is unavailable.";

bool usablePort(int port) {
    return port >= 1 && port <= 65535;
}

// Digits only: curl prints the status as three of them, and nothing else is a status.
std::optional<int> decimal(std::string_view text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    int value = 0;
    // Digits alone can still be too large: "99999999999" does not fit an int, from_chars reports
    // it, and the result is no value.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

std::string healthURL(std::string_view baseURL, const Project& project) {
    std::string url(baseURL);
    // A base with or without its final slash gives the same address, never a double slash before
    // the health component.
    if (!url.ends_with('/')) {
        url += '/';
    }
    return url + healthComponent + project.id.lowercaseText();
}

// The body goes to /dev/null, so standard output holds only the --write-out text: the status, a
// line feed and the header's value. Redirects are not followed, so a 301 is reported as 301 and
// fails the check. --noproxy "*" keeps proxy settings in the environment from diverting the
// request.
std::vector<std::string> healthCheckArguments(const std::string& url, const std::vector<std::string>& routing) {
    // curl reads "--disable" only as the very first argument.
    std::vector<std::string> arguments{
        "--disable", "--noproxy", "*",         "--max-time",  "2",
        "--silent",  "--output",  "/dev/null", "--write-out", "%{http_code}\n%header{x-fenmarl-works-site}"};
    arguments.insert(arguments.end(), routing.begin(), routing.end());
    arguments.push_back(url);
    return arguments;
}

bool isHealthAnswer(std::string_view output, const Project& project) {
    // Without the header the output is "204\n", which trims to "204" and does not match. The
    // header must carry the id as text() spells it, while the requested path uses the lower-case
    // form.
    return text::trimBlanksAndNewlines(output) == "204\n" + project.id.text();
}

std::vector<std::string> loopbackRouting(std::string_view host, int port) {
    return {"--resolve", std::string(host) + ":" + std::to_string(port) + ":127.0.0.1"};
}

bool servesHealth(const CommandRunner& runner, const Project& project, std::string_view baseURL,
                  const std::vector<std::string>& routing) {
    try {
        const CommandResult result =
            runner.run(runner.paths().curl, healthCheckArguments(healthURL(baseURL, project), routing), {},
                       std::nullopt, healthTimeout, healthOutputLimit, nullptr, std::nullopt);
        // A time-out or truncation shows as a status other than 0 or as an answer that does not match.
        return result.code == 0 && isHealthAnswer(result.stdout, project);
    } catch (const std::exception&) {
        // A check answers; it never fails.
        return false;
    }
}

bool servesNamed(const CommandRunner& runner, const Project& project) {
    if (!usablePort(project.httpPort)) {
        return false;
    }
    const std::optional<std::string> url = project.url();
    if (!url) {
        return false;
    }
    return servesHealth(runner, project, *url, loopbackRouting(project.hostname, project.httpPort));
}

bool servesTLSThrough(const CommandRunner& runner, const Project& project, int port, const LocalTLSMaterial& material) {
    const std::optional<std::string> url = LocalTLS::url(project.hostname, port);
    if (!url) {
        return false;
    }
    std::vector<std::string> routing = loopbackRouting(project.hostname, port);
    // curl verifies the server's chain against this authority, and the certificate against the
    // host name in the URL even though the connection goes to 127.0.0.1. A failed handshake gives
    // a non-zero exit code and so the answer false.
    routing.push_back("--cacert");
    routing.push_back(material.authority());
    return servesHealth(runner, project, *url, routing);
}

bool routesThrough(const CommandRunner& runner, const Project& project, int port) {
    if (!usablePort(port)) {
        return false;
    }
    try {
        // An invalid project is answered with false rather than an error, before its host name
        // reaches curl's arguments.
        ProjectConfiguration::validate(project);
    } catch (const FenmarlError&) {
        return false;
    }
    // servesNamed takes its port from the project, so a copy carries the port to try and the
    // caller's project keeps its own.
    Project routed = project;
    routed.httpPort = port;
    return servesNamed(runner, routed);
}

// Here the body stays on standard output with curl's own lines after it: a page "Hi" gives
// "Hi\n__FENMARL_WORKS_PROBE__200\ntext/html". The marker starts with a line feed of its own, so
// it is found even when the page does not end in one.
std::vector<std::string> contentProbeArguments(const Project& project, const std::string& url) {
    return {"--disable",
            "--noproxy",
            "*",
            "--max-time",
            "3",
            "--max-filesize",
            "65536",
            "--silent",
            "--show-error",
            "--resolve",
            project.hostname + ":" + std::to_string(project.httpPort) + ":127.0.0.1",
            "--write-out",
            std::string(probeMarker) + "%{http_code}\n%{content_type}",
            url};
}

SiteProbe parseContentProbe(std::string_view output) {
    // The page may print the marker itself; curl's own comes last.
    const std::size_t marker = output.rfind(probeMarker);
    if (marker == std::string_view::npos) {
        throw FenmarlError(unverifiedResponse);
    }
    const std::string_view rest = output.substr(marker + std::string_view(probeMarker).size());
    const std::size_t lineEnd = rest.find('\n');
    // For "200\ntext/html" the line feed is at 3 and the status is 200. Without a line feed, npos
    // makes substr take the whole rest, and the content type keeps its default.
    const std::optional<int> status = decimal(rest.substr(0, lineEnd));
    // curl prints 000 when it received no response; that parses as 0 and is refused by the lower
    // bound.
    if (!status || *status < 100 || *status > 599) {
        throw FenmarlError(unverifiedResponse);
    }
    SiteProbe probe;
    probe.status = *status;
    // The body is shown to the user and may end up in the activity log, so it is masked like any other
    // program output a person reads; the marker and status are read from the unmasked text.
    probe.body = Redaction::clean(output.substr(0, marker));
    if (lineEnd != std::string_view::npos) {
        const std::string_view second = rest.substr(lineEnd + 1);
        probe.contentType = std::string(second.substr(0, second.find('\n')));
    }
    return probe;
}

SiteProbe probeSite(const CommandRunner& runner, const Project& project) {
    ProjectConfiguration::validate(project);
    const std::optional<std::string> url = project.url();
    if (!url) {
        throw FenmarlError(invalidURL);
    }
    const CommandResult result = runner.run(runner.paths().curl, contentProbeArguments(project, *url), {}, std::nullopt,
                                            probeTimeout, probeOutputLimit, nullptr, std::nullopt);
    result.require("Check " + project.hostname);
    return parseContentProbe(result.stdout);
}

// Makes at most `waitAttempts` checks. A first check that already gives the awaited answer costs
// no pause, while every other answer is followed by one, the last included. An exception from the
// check or the pause ends the wait at once.
void waitForAnswer(const std::function<bool()>& check, bool awaited, const Pause& pause,
                   std::chrono::milliseconds interval, const std::string& failure) {
    for (int attempt = 0; attempt < waitAttempts; ++attempt) {
        if (check() == awaited) {
            return;
        }
        pause(interval);
    }
    throw FenmarlError(failure);
}

void waitForSiteReload(const CommandRunner& runner, const Project& project, const Pause& pause) {
    const std::optional<std::string> url = project.url();
    // A missing URL cannot change while waiting, so it is reported at once instead of after all
    // the attempts.
    if (!url) {
        throw FenmarlError(unavailableProbeURL);
    }
    const std::vector<std::string> routing = loopbackRouting(project.hostname, project.httpPort);
    waitForAnswer([&] { return servesHealth(runner, project, *url, routing); }, true, pause, reloadPause,
                  reloadFailure);
}

void waitForSiteTLS(const CommandRunner& runner, const Project& project, const LocalTLSMaterial& material,
                    const Pause& pause, int port) {
    // When no URL can be formed the check is false each time, so that case also ends in the
    // failure sentence, after the full wait.
    waitForAnswer([&] { return servesTLSThrough(runner, project, port, material); }, true, pause, tlsReloadPause,
                  "The reloaded Nginx did not serve the site\u2019s TLS certificate and route on port " +
                      std::to_string(port) + ".");
}

void waitForSiteRemoval(const CommandRunner& runner, const Project& project, const Pause& pause) {
    // Here false is the awaited answer, so a listener that no longer responds counts as removed,
    // just like a reply from another site.
    waitForAnswer([&] { return servesNamed(runner, project); }, false, pause, reloadPause,
                  "Nginx is still serving " + project.hostname + " at port " + std::to_string(project.httpPort) + ".");
}

bool ProjectConfiguration::servesProject(const Project& project, const std::string& baseURL,
                                         const std::vector<std::string>& routing) const {
    return servesHealth(runner, project, baseURL, routing);
}

bool ProjectConfiguration::servesNamedProject(const Project& project) const {
    return servesNamed(runner, project);
}

bool ProjectConfiguration::servesTLS(const Project& project, int port, const LocalTLSMaterial& material) const {
    return servesTLSThrough(runner, project, port, material);
}

bool ProjectConfiguration::routesProject(const Project& project, int port) const {
    return routesThrough(runner, project, port);
}

bool ProjectConfiguration::routesHTTPS(const Project& project, int port) const {
    // Unlike in routesProject, an invalid project throws here; only missing certificate material
    // or a failed check gives false.
    validate(project);
    const std::optional<LocalTLSMaterial> material = certificateMaterial(project);
    if (!material) {
        return false;
    }
    return servesTLSThrough(runner, project, port, *material);
}

SiteProbe ProjectConfiguration::probe(const Project& project) const {
    return probeSite(runner, project);
}

void ProjectConfiguration::waitForReload(const Project& project) const {
    waitForSiteReload(runner, project, pause);
}

void ProjectConfiguration::waitForTLSReload(const Project& project, const LocalTLSMaterial& material) const {
    // The check goes to Nginx's own TLS port, so its result does not depend on the forwarder in
    // front of it.
    waitForSiteTLS(runner, project, material, pause, LocalTLS::upstreamPort);
}

void ProjectConfiguration::waitForRemoval(const Project& project) const {
    waitForSiteRemoval(runner, project, pause);
}

} // namespace fenmarl

#pragma once

#include "FenmarlCore/Command/CommandRunner.hpp"
#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"
#include "FenmarlCore/LocalTLS/LocalTLS.hpp"
#include "FenmarlCore/Models/Sites.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fenmarl {

// The answer of the content probe of a site's front page.
struct SiteProbe {
    int status = 0;   // HTTP status, 100 to 599
    std::string body; // everything curl printed before the probe marker, secrets masked
    // Empty text when the response had none; absent when curl printed no line for it.
    std::optional<std::string> contentType;

    bool operator==(const SiteProbe&) const = default;
};

// Whether Nginx serves a site is asked of its health location: every generated block answers the path
// "/__fenmarl_works_health_<lower-case id>" with 204 and "X-Fenmarl-Works-Site: <upper-case ID>".
// Every request goes through curl (`runner.paths().curl`) with the site's name forced to 127.0.0.1,
// so neither a hosts entry nor a resolver is needed. ProjectConfiguration is the public face of these.

// The waits sleep with the configuration service's `pause` between attempts.
inline constexpr std::chrono::milliseconds reloadPause{400};
inline constexpr std::chrono::milliseconds tlsReloadPause{300};
inline constexpr int waitAttempts = 8;

// The failure of a reload that did not take or whose Nginx does not answer for the site.
inline constexpr const char* reloadFailure = "The reloaded Nginx did not return this project\u2019s expected response.";

// `baseURL` with the health path's last component appended.
std::string healthURL(std::string_view baseURL, const Project& project);

// The curl arguments of one health check: the fixed options, the routing arguments, the URL.
std::vector<std::string> healthCheckArguments(const std::string& url, const std::vector<std::string>& routing);

// True when curl's "%{http_code}\n%header{…}" output, trimmed at both ends, is exactly "204", a line
// feed and the site's upper-case identifier.
bool isHealthAnswer(std::string_view output, const Project& project);

// "--resolve" and "<host>:<port>:127.0.0.1".
std::vector<std::string> loopbackRouting(std::string_view host, int port);

// The health check at `baseURL`; never throws: a run that fails, a non-zero curl status and any other
// answer are all false.
bool servesHealth(const CommandRunner& runner, const Project& project, std::string_view baseURL,
                  const std::vector<std::string>& routing);

// The health check at the site's own name and port ("http://<host>/" on port 80); false without any
// run for a port outside 1 to 65535.
bool servesNamed(const CommandRunner& runner, const Project& project);

// The health check over TLS through the loopback `port`, trusting only the material's authority, so
// it succeeds only when the listener presents a chain the site's own authority verifies for its name.
bool servesTLSThrough(const CommandRunner& runner, const Project& project, int port, const LocalTLSMaterial& material);

// The site, validated, answers at its name through the loopback `port`; false for an invalid site or
// port, never an error. The site itself is not changed.
bool routesThrough(const CommandRunner& runner, const Project& project, int port);

// The curl arguments of the content probe of the site's front page at `url`.
std::vector<std::string> contentProbeArguments(const Project& project, const std::string& url);

// The probe's answer from curl's captured output: status and content type after the last marker,
// the body before it, with secret-looking text masked as in all program output shown to a person. Throws "A valid HTTP
// response could not be verified." when the marker or a status from 100 to 599 is missing.
SiteProbe parseContentProbe(std::string_view output);

// The site, validated, fetched from its front page. Throws the validation's sentence, "The project URL
// is invalid.", the runner's sentences on "Check <hostname>" (a time-out, a failed curl such as nothing
// listening or a body beyond the size limit, truncation) or the parse sentence.
SiteProbe probeSite(const CommandRunner& runner, const Project& project);

// The loop of every wait: up to `waitAttempts` checks, each failed one followed by `pause(interval)`;
// returns as soon as a check gives `awaited`, throws `failure` after the last pause. An error of the
// pause (a cancelled wait) ends the wait with that error.
void waitForAnswer(const std::function<bool()>& check, bool awaited, const Pause& pause,
                   std::chrono::milliseconds interval, const std::string& failure);

// Until the site answers at its URL: "The reloaded Nginx did not return this project’s expected
// response.", or at once "The project probe URL is unavailable." when the site has no URL.
void waitForSiteReload(const CommandRunner& runner, const Project& project, const Pause& pause);
// Until the TLS listener on `port` (8443 in service) answers for the site with its certificate.
void waitForSiteTLS(const CommandRunner& runner, const Project& project, const LocalTLSMaterial& material,
                    const Pause& pause, int port = LocalTLS::upstreamPort);
// Until the site no longer answers at its name and port: "Nginx is still serving <host> at port <port>."
void waitForSiteRemoval(const CommandRunner& runner, const Project& project, const Pause& pause);

// The processes that `lsof -Fpn` output shows listening on 127.0.0.1, every IPv4 address ("*:") or
// every IPv6 address ("[::]:"); a name line before any process line belongs to nobody.
std::set<int> loopbackListeners(std::string_view output);

// Returns at once when every listener on the TCP port at 127.0.0.1 or a wildcard address is held by
// `owner` (the running Nginx), as this network's socket tables and the owner's own descriptors show
// (Platform/ListeningSockets.hpp); an owner of another account (a Nginx run by root), whose
// descriptors cannot be read, proves nothing. Otherwise, when those tables show a listener there or
// cannot be read, asks lsof (`runner.paths().lsof`) who listens on the TCP port; then, since lsof sees
// only this account's processes, binds 127.0.0.1:<port> for a moment. Returns when nobody lsof names
// listens there and the bind is not refused as in use, or, only when the tables cannot be read, when
// `owner` is among those lsof names; otherwise throws "TCP port <port> is already in use on loopback
// or a wildcard address. Choose a different project port.", or the runner's sentences on "Check TCP
// port <port>".
// For the HTTPS listener's port the sentence names that role and, where this account can tell, who
// holds the port (`portTakenSentence`).
void checkTCPPort(const CommandRunner& runner, int port, std::optional<int> owner, PortRole role = PortRole::project);

// "TCP port <port> is already in use on loopback or a wildcard address. Choose a different project
// port." for a site's own port; for the HTTPS listener's, a sentence that says whose port it is and,
// with `holder`, who holds it.
std::string portTakenSentence(int port, PortRole role, const std::optional<std::string>& holder);

} // namespace fenmarl

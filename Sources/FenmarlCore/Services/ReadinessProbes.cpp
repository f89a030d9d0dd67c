/*
 * Turns a process's endpoint list into a service state by talking to the server behind it. The
 * controller method picks a check by component: PHP is marked ready without a request, Nginx gets
 * one HTTP request through curl, and MySQL gets a mysqladmin ping. The argument builders choose
 * the target from the first suitable endpoint, so the order of the list decides what is probed.
 * When no target can be built, the service keeps the state and detail it had; once a probe has
 * been attempted, both are overwritten with either ready or unhealthy.
 */
#include "FenmarlCore/Services/ReadinessProbes.hpp"

#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/Homebrew/ExistingBinary.hpp"
#include "FenmarlCore/Services/ServiceController.hpp"

#include <algorithm>

namespace fenmarl {

namespace {

bool isSocketPath(const std::string& endpoint) {
    return endpoint.starts_with('/');
}

// A run that cannot start counts as a failed probe.
std::optional<CommandResult> probe(const CommandRunner& runner, const std::string& executable,
                                   const std::vector<std::string>& arguments,
                                   const std::map<std::string, std::string>& environment, double timeout,
                                   std::size_t limit) {
    try {
        return runner.run(executable, arguments, environment, std::nullopt, timeout, limit, nullptr, std::nullopt);
    } catch (...) {
        return std::nullopt;
    }
}

void judgeNginx(const CommandRunner& runner, Service& service, const std::vector<std::string>& endpoints) {
    const std::optional<std::vector<std::string>> arguments = ReadinessProbes::curlArguments(endpoints);
    // No port means nothing was asked, which is not a failure, so state and detail stay as they
    // were.
    if (!arguments) {
        return;
    }
    const std::optional<CommandResult> result = probe(runner, runner.paths().curl, *arguments, {},
                                                      ReadinessProbes::curlTimeout, ReadinessProbes::curlOutputLimit);
    // Any HTTP status counts as an answer; "000" means none arrived.
    if (result && result->code == 0 && result->stdout != "000") {
        // A 404 reply also lands here and reads "HTTP 404" followed by the fixed tail, because
        // curl exits 0 for it without "--fail".
        service.state = ServiceState::ready;
        service.detail = "HTTP " + result->stdout + ReadinessProbes::nginxReadyTail;
    } else {
        service.state = ServiceState::unhealthy;
        service.detail = ReadinessProbes::nginxFailed;
    }
}

void judgeMySQL(const CommandRunner& runner, const Installation& installation, Service& service,
                const std::vector<std::string>& endpoints) {
    const std::optional<std::string> admin = existingBinary(installation.stableRoot, {"bin/mysqladmin"});
    const std::optional<std::vector<std::string>> arguments = ReadinessProbes::pingArguments(endpoints);
    // A missing mysqladmin or a list without a usable endpoint says nothing about the server, so
    // the service is left unchanged rather than marked unhealthy.
    if (!admin || !arguments) {
        return;
    }
    // No stored login file may supply credentials ("--no-defaults" already keeps option files out).
    const std::optional<CommandResult> result =
        probe(runner, *admin, *arguments, {{"MYSQL_TEST_LOGIN_FILE", "/dev/null"}}, ReadinessProbes::pingTimeout,
              ReadinessProbes::pingOutputLimit);
    if (result && result->code == 0) {
        service.state = ServiceState::ready;
        service.detail = ReadinessProbes::mysqlReady;
    } else {
        service.state = ServiceState::unhealthy;
        service.detail = ReadinessProbes::mysqlFailed;
    }
}

} // namespace

std::optional<std::string> ReadinessProbes::socket(const std::vector<std::string>& endpoints) {
    const auto found = std::find_if(endpoints.begin(), endpoints.end(), isSocketPath);
    return found == endpoints.end() ? std::nullopt : std::optional(*found);
}

std::optional<std::string> ReadinessProbes::tcpListener(const std::vector<std::string>& endpoints) {
    const auto found = std::find_if_not(endpoints.begin(), endpoints.end(), isSocketPath);
    return found == endpoints.end() ? std::nullopt : std::optional(*found);
}

std::optional<std::string> ReadinessProbes::tcpPort(const std::vector<std::string>& endpoints) {
    const std::optional<std::string> listener = tcpListener(endpoints);
    // The "$" anchor picks the digits after the last colon, so "[::1]:8080" gives 8080 and not a
    // part of the address. A listener ending in ":*" gives none, and later listeners are not
    // tried.
    return listener ? firstMatch(":([0-9]+)$", *listener) : std::nullopt;
}

std::optional<std::vector<std::string>> ReadinessProbes::curlArguments(const std::vector<std::string>& endpoints) {
    const std::optional<std::string> port = tcpPort(endpoints);
    if (!port) {
        return std::nullopt;
    }
    // The listener can be dereferenced here because a port was found, and a port comes only from
    // an existing listener.
    const std::string host = tcpListener(endpoints)->starts_with('[') ? "[::1]" : "127.0.0.1";
    // "--noproxy *" keeps proxy settings from diverting the loopback request. The body goes to
    // /dev/null so that standard output holds only the status code the caller compares. The 2
    // second limit is below the runner's 3, which lets curl give up by itself first.
    return std::vector<std::string>{"--noproxy",    "*",
                                    "--max-time",   "2",
                                    "--silent",     "--output",
                                    "/dev/null",    "--write-out",
                                    "%{http_code}", "http://" + host + ":" + *port + "/"};
}

std::optional<std::vector<std::string>> ReadinessProbes::pingArguments(const std::vector<std::string>& endpoints) {
    // MySQL programs accept "--no-defaults" only as the first argument, so nothing may be put
    // before it. The 2 second connect limit stays under the 4 seconds given to the whole run.
    std::vector<std::string> arguments{"--no-defaults", "--connect-timeout=2", std::string("--user=") + probeAccount,
                                       "--skip-password"};
    // A socket wins even when a TCP listener sorts before it. The explicit protocol option in each
    // branch stops the client from choosing another transport.
    if (const std::optional<std::string> path = socket(endpoints)) {
        arguments.insert(arguments.end(), {"--protocol=SOCKET", "--socket=" + *path});
    } else if (const std::optional<std::string> port = tcpPort(endpoints)) {
        // An IPv6 listener is still pinged on 127.0.0.1, as a client of the configured port would connect.
        arguments.insert(arguments.end(), {"--protocol=TCP", "--host=127.0.0.1", "--port=" + *port});
    } else {
        return std::nullopt;
    }
    arguments.emplace_back("ping");
    return arguments;
}

void ServiceController::readiness(Installation& installation, const std::vector<std::string>& endpoints) const {
    // Without a service there is no state to set, and no probe is run.
    if (!installation.service) {
        return;
    }
    // A reference, so the checks below change the caller's installation directly.
    Service& service = *installation.service;
    switch (installation.component) {
    case Component::php:
        // Owning a listener is all that is checked here; a site check sends a real FastCGI request.
        service.state = ServiceState::ready;
        service.detail = ReadinessProbes::phpReady;
        return;
    case Component::nginx:
        judgeNginx(provider.runner(), service, endpoints);
        return;
    case Component::mysql:
        judgeMySQL(provider.runner(), installation, service, endpoints);
        return;
    default:
        return;
    }
}

} // namespace fenmarl

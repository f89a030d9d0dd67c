#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace fenmarl {

// What `ServiceController::readiness` asks and says. Endpoints are listed as `endpoints(pid)` lists
// them: a Unix socket as its path, a TCP listener as its address, ":" and the port.
struct ReadinessProbes {
    static constexpr double curlTimeout = 3;
    static constexpr std::size_t curlOutputLimit = 2'000'000;
    static constexpr double pingTimeout = 4;
    static constexpr std::size_t pingOutputLimit = 16'000;
    // Never created by this system and sent without a password: the server normally refuses the login,
    // and mysqladmin's ping still ends with status 0 whenever a server answered.
    static constexpr const char* probeAccount = "fenmarl_health_probe";

    static constexpr const char* nginxReadyTail =
        " from the listener owned by Nginx. Project responses are checked separately.";
    static constexpr const char* nginxFailed = "This process owns a listener, but the loopback HTTP probe failed.";
    static constexpr const char* mysqlReady =
        "MySQL answered its server ping. Authenticated queries are checked separately.";
    static constexpr const char* mysqlFailed = "A listener belongs to this MySQL process, but the server ping failed.";
    static constexpr const char* phpReady =
        "PHP-FPM process owns a listener. Verify Site checks an actual FastCGI response.";

    // The first endpoint that is a socket path.
    static std::optional<std::string> socket(const std::vector<std::string>& endpoints);
    // The first endpoint that is not a socket path.
    static std::optional<std::string> tcpListener(const std::vector<std::string>& endpoints);
    // The port at the end of the first TCP listener.
    static std::optional<std::string> tcpPort(const std::vector<std::string>& endpoints);

    // curl's arguments for one request to Nginx's first TCP listener: at [::1] when that listener is an
    // IPv6 address, at 127.0.0.1 otherwise (a wildcard listener included). None without a TCP port.
    static std::optional<std::vector<std::string>> curlArguments(const std::vector<std::string>& endpoints);
    // mysqladmin's arguments for a ping through the first socket, else at 127.0.0.1 on the first TCP
    // listener's port. None with neither.
    static std::optional<std::vector<std::string>> pingArguments(const std::vector<std::string>& endpoints);
};

} // namespace fenmarl

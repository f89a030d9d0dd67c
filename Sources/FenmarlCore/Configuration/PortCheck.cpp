#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Configuration/SiteProbes.hpp"
#include "Platform/ListeningSockets.hpp"

#include <charconv>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fenmarl {

namespace {

constexpr double lsofTimeout = 4;
constexpr std::size_t lsofOutputLimit = 32'000;

std::optional<int> processID(std::string_view text) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The addresses whose listeners take the port from a site on 127.0.0.1. A listener on another interface
// or on the IPv6 loopback leaves 127.0.0.1 free.
bool blocksLoopback(std::string_view name) {
    return name.starts_with("127.0.0.1:") || name.starts_with("*:") || name.starts_with("[::]:");
}

// lsof lists only the sockets of processes this account may inspect; another account's listener on the
// port shows only as a bind of 127.0.0.1:<port> that the kernel refuses. SO_REUSEADDR keeps a connection
// in TIME_WAIT from counting; a listener on the address or a wildcard still refuses the bind.
bool loopbackAddressInUse(int port) {
    if (port <= 0 || port > 65535) {
        return false;
    }
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) {
        return false;
    }
    const int on = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool inUse = ::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
                       errno == EADDRINUSE;
    ::close(socket);
    return inUse;
}

} // namespace

std::set<int> loopbackListeners(std::string_view output) {
    std::set<int> listeners;
    std::optional<int> current;
    while (!output.empty()) {
        const std::size_t end = output.find('\n');
        const std::string_view line = output.substr(0, end);
        output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
        if (line.starts_with('p')) {
            current = processID(line.substr(1));
        } else if (line.starts_with('n') && current && blocksLoopback(line.substr(1))) {
            listeners.insert(*current);
        }
    }
    return listeners;
}

namespace {

// The processes lsof names as listening on the port at 127.0.0.1 or a wildcard address.
std::set<int> listenersNamedByLsof(const CommandRunner& runner, const std::string& decimal) {
    const CommandResult result = runner.run(runner.paths().lsof, {"-nP", "-iTCP:" + decimal, "-sTCP:LISTEN", "-Fpn"},
                                            {}, std::nullopt, lsofTimeout, lsofOutputLimit, nullptr, std::nullopt);
    // lsof says "nothing found" with status 1 and not a word; status 1 with a message is a failure.
    if (result.code == 1 && result.stderr.empty() && !result.timedOut) {
        return {};
    }
    result.require("Check TCP port " + decimal);
    return loopbackListeners(result.stdout);
}

} // namespace

void checkTCPPort(const CommandRunner& runner, int port, std::optional<int> owner) {
    const std::string decimal = std::to_string(port);
    const std::string taken =
        "TCP port " + decimal + " is already in use on loopback or a wildcard address. Choose a different project port.";
    // The running Nginx keeps its own port. Its own descriptors show that at once, where lsof reads every
    // process on the machine to name it; every other answer is lsof's.
    if (owner && listensOnLoopbackPort(*owner, port)) {
        return;
    }
    const std::set<int> listeners = listenersNamedByLsof(runner, decimal);
    if (owner && listeners.contains(*owner)) {
        return;
    }
    if (!listeners.empty()) {
        throw FenmarlError(taken);
    }
    // An owner of another account (a Nginx run by root) is as invisible to lsof as any stranger; the
    // refused bind may then be its own listener, which it keeps as before.
    const bool ownerHidden = owner && ::kill(*owner, 0) != 0 && errno == EPERM;
    if (!ownerHidden && loopbackAddressInUse(port)) {
        throw FenmarlError(taken);
    }
}

void ProjectConfiguration::checkPort(int port, std::optional<int> owner) const {
    checkTCPPort(runner, port, owner);
}

} // namespace fenmarl

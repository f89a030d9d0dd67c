#include "FenmarlCore/Command/FenmarlError.hpp"
#include "FenmarlCore/Configuration/SiteProbes.hpp"
#include "Platform/ListeningSockets.hpp"

#include <algorithm>
#include <charconv>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

// Whether `owner` is a process of this account that holds every one of `sockets` among its own
// descriptors. Another account's process (a Nginx run by root) proves nothing: its descriptors cannot
// be read, and a stranger's listener may stand beside it.
bool ownerHoldsEvery(int owner, const std::set<std::string>& sockets) {
    struct stat process{};
    const std::string folder = "/proc/" + std::to_string(owner);
    if (::stat(folder.c_str(), &process) != 0 || process.st_uid != ::geteuid()) {
        return false;
    }
    return std::ranges::all_of(sockets, [owner](const std::string& socket) { return holdsSocket(owner, {socket}); });
}

// Who holds the port, as far as this account can tell: the first process lsof named, by its program
// name, else the one other account the socket tables list as listening there.
std::optional<std::string> portHolder(int port, const std::set<int>& listeners) {
    for (const int pid : listeners) {
        if (const std::optional<std::string> name = processName(pid)) {
            return *name + " (process " + std::to_string(pid) + ")";
        }
    }
    const std::set<uid_t> accounts = loopbackListenerAccounts(port);
    if (accounts.size() != 1 || *accounts.begin() == ::geteuid()) {
        return std::nullopt;
    }
    const passwd* entry = ::getpwuid(*accounts.begin());
    if (entry == nullptr || entry->pw_name == nullptr) {
        return "a program of another account";
    }
    return std::string("a program of the account ") + entry->pw_name;
}

} // namespace

std::string portTakenSentence(int port, PortRole role, const std::optional<std::string>& holder) {
    const std::string decimal = std::to_string(port);
    if (role == PortRole::project) {
        return "TCP port " + decimal +
               " is already in use on loopback or a wildcard address. Choose a different project port.";
    }
    return "TCP port " + decimal +
           ", where Nginx serves HTTPS for every site behind port 443, is already in use on loopback or a wildcard "
           "address" +
           (holder ? " by " + *holder : std::string()) +
           ". Stop that program or move it to another port: HTTPS needs this one.";
}

void checkTCPPort(const CommandRunner& runner, int port, std::optional<int> owner, PortRole role) {
    const std::string decimal = std::to_string(port);
    const auto taken = [&](const std::set<int>& listeners) {
        return FenmarlError(
            portTakenSentence(port, role, role == PortRole::project ? std::nullopt : portHolder(port, listeners)));
    };
    // The running Nginx keeps its own port when the socket tables, which list every account's
    // listeners, show only listeners that it provably holds.
    const std::optional<std::set<std::string>> sockets = loopbackListenerSockets(port);
    if (sockets && !sockets->empty() && owner && ownerHoldsEvery(*owner, *sockets)) {
        return;
    }
    // Where the tables show no listener lsof has nobody to name; only a listener there, or tables that
    // cannot be read, is worth its reading of every process. With the tables, the owner has not proved
    // every listener its own, so whoever lsof names takes the port; without them, the owner among those
    // it names (its workers beside it) keeps its port.
    if (!sockets || !sockets->empty()) {
        const std::set<int> listeners = listenersNamedByLsof(runner, decimal);
        if (!sockets && owner && listeners.contains(*owner)) {
            return;
        }
        if (!listeners.empty()) {
            throw taken(listeners);
        }
    }
    // lsof sees only this account's processes: another account's listener, beside an owner of another
    // account (a Nginx run by root) as much as any, shows only as a refused bind.
    if (loopbackAddressInUse(port)) {
        throw taken({});
    }
}

void ProjectConfiguration::checkPort(int port, std::optional<int> owner, PortRole role) const {
    checkTCPPort(runner, port, owner, role);
}

} // namespace fenmarl

// What the loopback relay holds in memory at its cap. A child process runs the relay as a forwarder
// does (its descriptor limit raised, the forwarders' settings, this account as the upstream's owner)
// on a listener of its own, relaying to an upstream served by this program. This program then opens
// the relay's whole cap of connections twice and reads the child's resident memory (VmRSS) each time:
// with every connection open and silent, and with every connection relaying: each client sends a
// byte, the upstream answers each with 16 KB, and the clients read none of it, so bytes are in flight
// on every connection. It also prints the kernel's TCP buffer memory of the moment (/proc/net/sockstat),
// which the relay's sockets share with every other TCP socket of the network namespace.
//
// Usage: relay-memory   Exit status: 0 when the relay held its whole cap, 1 when it held fewer, 2 when
// it could not be set up.

#include "FenmarlCore/LoopbackHTTPRelay/LoopbackHTTPRelay.hpp"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fenmarl::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t answerSize = 16 * 1024;
constexpr int clientReceiveBuffer = 4096;

int listener() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        throw std::runtime_error("no listener");
    }
    return fd;
}

int boundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &clientReceiveBuffer, sizeof clientReceiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<in_port_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot connect to the relay");
    }
    return fd;
}

void raiseDescriptorLimit(std::size_t wanted) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(static_cast<rlim_t>(wanted), limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

// The relay's process: serves until its parent closes `done`.
[[noreturn]] void runRelay(int relayListener, int upstreamPort, int done) {
    raiseDescriptorLimit(LoopbackHTTPRelay::descriptorsFor(LoopbackHTTPRelay::maxConnections));
    {
        const auto relay = LoopbackHTTPRelay::start(relayListener, upstreamPort, ::geteuid());
        char byte = 0;
        [[maybe_unused]] const ssize_t ignored = ::read(done, &byte, 1);
    }
    std::_Exit(0);
}

std::string statusField(pid_t pid, const std::string& name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(name + ":", 0) == 0) {
            std::istringstream fields(line.substr(name.size() + 1));
            std::string value;
            fields >> value;
            return value;
        }
    }
    return "?";
}

// The "mem" pages of the TCP line, in KiB.
long tcpMemoryKiB() {
    std::ifstream sockstat("/proc/net/sockstat");
    for (std::string word; sockstat >> word;) {
        if (word == "mem") {
            long pages = 0;
            sockstat >> pages;
            return pages * (::sysconf(_SC_PAGESIZE) / 1024);
        }
    }
    return -1;
}

std::size_t descriptorsOf(pid_t pid) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        ++count;
    }
    return count;
}

// Waits until the relay holds `connections` relayed sockets beyond its `baseline` descriptors.
bool waitForDescriptors(pid_t pid, std::size_t wanted) {
    const auto deadline = Clock::now() + std::chrono::seconds(8);
    while (descriptorsOf(pid) < wanted) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void report(const char* phase, pid_t relay, std::size_t connections) {
    std::printf("%-44s %6zu connections: VmRSS %s kB (peak %s kB), kernel TCP buffers %ld kB\n", phase, connections,
                statusField(relay, "VmRSS").c_str(), statusField(relay, "VmHWM").c_str(), tcpMemoryKiB());
}

// Accepts `count` connections and answers each at once with `answerSize` bytes, which its client
// does not read; gives the accepted sockets.
std::vector<int> serveUpstream(int upstream, std::size_t count) {
    std::vector<int> accepted;
    const std::string answer(answerSize, 'a');
    while (accepted.size() < count) {
        const int fd = ::accept4(upstream, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            break;
        }
        [[maybe_unused]] const ssize_t ignored = ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        accepted.push_back(fd);
    }
    return accepted;
}

int run() {
    const int upstream = listener();
    const int upstreamPort = boundPort(upstream);
    const int relayListener = listener();
    int done[2];
    if (::pipe2(done, O_CLOEXEC) != 0) {
        throw std::runtime_error("no pipe");
    }
    const pid_t relay = ::fork();
    if (relay == 0) {
        ::close(done[1]);
        ::close(upstream);
        runRelay(relayListener, upstreamPort, done[0]);
    }
    ::close(done[0]);
    const int port = boundPort(relayListener);
    ::close(relayListener);

    // The cap the relay computes for itself, from the limit it raised the same way.
    raiseDescriptorLimit(LoopbackHTTPRelay::descriptorsFor(LoopbackHTTPRelay::maxConnections));
    const std::size_t cap = LoopbackHTTPRelay::connectionCap(LoopbackHTTPRelay::maxConnections);
    rlimit own{};
    ::getrlimit(RLIMIT_NOFILE, &own);
    // This program holds a client and an upstream socket for each connection.
    const std::size_t connections = std::min<std::size_t>(cap, (own.rlim_cur - 64) / 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::size_t baseline = descriptorsOf(relay);
    report("started, nothing open", relay, 0);

    std::vector<int> clients;
    for (std::size_t i = 0; i < connections; ++i) {
        clients.push_back(connectTo(port));
    }
    const bool silentHeld = waitForDescriptors(relay, baseline + connections);
    report("every connection open and silent", relay, descriptorsOf(relay) - baseline);
    for (const int fd : clients) {
        ::close(fd);
    }
    clients.clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    std::vector<int> accepted;
    std::thread server([&] { accepted = serveUpstream(upstream, connections); });
    for (std::size_t i = 0; i < connections; ++i) {
        clients.push_back(connectTo(port));
        [[maybe_unused]] const ssize_t ignored = ::send(clients.back(), "x", 1, MSG_NOSIGNAL);
    }
    const bool relayingHeld = waitForDescriptors(relay, baseline + 2 * connections);
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the answers reach the clients' buffers
    report("every connection relaying, its reader stalled", relay, (descriptorsOf(relay) - baseline) / 2);
    ::shutdown(upstream, SHUT_RDWR); // ends the server's accept should a connection be missing
    server.join();

    ::close(done[1]);
    int status = 0;
    ::waitpid(relay, &status, 0);
    for (const int fd : clients) {
        ::close(fd);
    }
    for (const int fd : accepted) {
        ::close(fd);
    }
    const bool whole = connections == LoopbackHTTPRelay::maxConnections && silentHeld && relayingHeld;
    std::printf("cap %zu of %zu connections (descriptor limit %llu): %s\n", connections,
                LoopbackHTTPRelay::maxConnections, static_cast<unsigned long long>(own.rlim_cur),
                whole ? "held in full" : "not held in full");
    return whole ? 0 : 1;
}

} // namespace
} // namespace fenmarl::bench

int main() {
    ::signal(SIGPIPE, SIG_IGN);
    try {
        return fenmarl::bench::run();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "set-up failed: %s\n", error.what());
        return 2;
    }
}

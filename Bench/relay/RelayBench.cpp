// What the loopback relay costs a browser: 32 clients at once each fetch a 16 MB static file from
// Debian's nginx, directly and through the relay, in alternating rounds; then one small request at a
// time, directly and through the relay by turns, gives the latency the relay adds (median over the
// requests, relay minus direct). The last line is relay/direct throughput, the median round of each.
//
// nginx is the test fixture's: a temporary prefix, a free loopback port, stopped at the end. The relay
// runs in this process on a listener of its own, exactly as a forwarder starts it.
//
// Usage: relay-bench [rounds]   (throughput rounds of each path, default 5)
// Exit status: 0 when the relay keeps at least 0.8 of the direct throughput, 1 when it does not, 2 when
// nginx could not be set up or a fetch came back short.

#include "FenmarlCore/Command/CommandRunner.hpp"
#include "FenmarlCore/LoopbackHTTPRelay/LoopbackHTTPRelay.hpp"

#include "Support/NginxServer.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <netinet/in.h>
#include <random>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fenmarl::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int clients = 32;
constexpr std::size_t fileSize = 16 * 1024 * 1024;
constexpr int latencyRequests = 200;
constexpr double ratioGoal = 0.8;

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<in_port_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
    }
    const timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

// One request with "Connection: close"; the bytes of the response, counted and dropped.
std::size_t fetch(int port, const std::string& path) {
    const int fd = connectTo(port);
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    std::size_t received = 0;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        std::vector<char> buffer(256 * 1024);
        for (ssize_t count; (count = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0;) {
            received += static_cast<std::size_t>(count);
        }
    }
    ::close(fd);
    return received;
}

// MB/s of `clients` fetches of the big file at once; throws when one came back short.
double throughput(int port) {
    std::atomic<std::size_t> total{0};
    std::atomic<int> short_{0};
    const auto started = Clock::now();
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < clients; ++i) {
            threads.emplace_back([&] {
                const std::size_t bytes = fetch(port, "/big.bin");
                total += bytes;
                short_ += bytes < fileSize ? 1 : 0;
            });
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (short_ > 0) {
        throw std::runtime_error(std::to_string(short_.load()) + " fetches on port " + std::to_string(port) +
                                 " came back short");
    }
    return static_cast<double>(total) / (1024 * 1024) / seconds;
}

double microsecondsOf(int port) {
    const auto started = Clock::now();
    if (fetch(port, "/small.txt") == 0) {
        throw std::runtime_error("no answer to a small request on port " + std::to_string(port));
    }
    return std::chrono::duration<double, std::micro>(Clock::now() - started).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Root's nginx serves as nobody, which must reach the files in the fixture's private folder.
void serveFiles(const testing::NginxServer& nginx, int port) {
    const std::string html = nginx.prefix() + "/html";
    fs::create_directories(html);
    std::string bytes(fileSize, '\0');
    std::mt19937_64 generator(16);
    for (auto& byte : bytes) {
        byte = static_cast<char>(generator());
    }
    testing::writeFile(html + "/big.bin", bytes);
    testing::writeFile(html + "/small.txt", "small\n");
    for (const std::string& path : {nginx.prefix(), html}) {
        fs::permissions(path, fs::perms(0755));
    }
    for (const char* name : {"/big.bin", "/small.txt"}) {
        fs::permissions(html + name, fs::perms(0644));
    }
    // nginx's own defaults, as the test fixture runs it.
    nginx.writeServer("files.conf",
                      "server {\n    listen 127.0.0.1:" + std::to_string(port) + ";\n    root " + html + ";\n}\n");
    std::vector<std::string> reload = nginx.arguments();
    reload.insert(reload.end(), {"-s", "reload"});
    const CommandRunner runner(nginx.prefix(), PlatformPaths::linux(nginx.prefix()));
    const CommandResult result = runner.run(reload.front(), {reload.begin() + 1, reload.end()}, {}, std::nullopt, 10.0,
                                            100000, nullptr, std::nullopt);
    if (result.code != 0) {
        throw std::runtime_error("nginx did not reload: " + result.stderr);
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!testing::acceptsTCP("127.0.0.1", port)) {
        if (Clock::now() > deadline) {
            throw std::runtime_error("nginx does not serve on port " + std::to_string(port));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int relayListener() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        throw std::runtime_error("no listener for the relay");
    }
    return fd;
}

int boundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

int run(int rounds) {
    if (!testing::NginxServer::installed()) {
        throw std::runtime_error("needs Debian's nginx");
    }
    const testing::NginxServer nginx;
    const int direct = testing::freeLoopbackPort();
    serveFiles(nginx, direct);
    const int listener = relayListener();
    const int relayed = boundPort(listener);
    LoopbackHTTPRelay::validateListener(listener, relayed);
    // nginx runs as this program, so its listener is this account's.
    const auto relay = LoopbackHTTPRelay::start(listener, direct, ::geteuid());

    std::printf("%d clients at once, each fetching %zu MB from nginx, %d rounds of each path\n", clients,
                fileSize / (1024 * 1024), rounds);
    std::vector<double> directRounds;
    std::vector<double> relayRounds;
    for (int round = 1; round <= rounds; ++round) {
        directRounds.push_back(throughput(direct));
        relayRounds.push_back(throughput(relayed));
        std::printf("round %d: direct %.0f MB/s, relay %.0f MB/s\n", round, directRounds.back(), relayRounds.back());
    }
    const double directThroughput = median(directRounds);
    const double relayThroughput = median(relayRounds);

    std::vector<double> directTimes;
    std::vector<double> relayTimes;
    for (int i = 0; i < latencyRequests; ++i) {
        directTimes.push_back(microsecondsOf(direct));
        relayTimes.push_back(microsecondsOf(relayed));
    }
    const double directLatency = median(directTimes);
    const double relayLatency = median(relayTimes);
    const double ratio = relayThroughput / directThroughput;
    std::printf("throughput (median round): direct %.0f MB/s, relay %.0f MB/s\n", directThroughput, relayThroughput);
    std::printf("small request (median of %d): direct %.0f us, relay %.0f us, added by the relay %.0f us\n",
                latencyRequests, directLatency, relayLatency, relayLatency - directLatency);
    std::printf("relay/direct throughput: %.2f (goal at least %.1f, %s)\n", ratio, ratioGoal,
                ratio >= ratioGoal ? "met" : "missed");
    return ratio >= ratioGoal ? 0 : 1;
}

} // namespace
} // namespace fenmarl::bench

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: relay-bench [rounds]\n");
        return 2;
    }
    try {
        return fenmarl::bench::run(rounds);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "set-up failed: %s\n", error.what());
        return 2;
    }
}

// Whether the loopback relay serves every client under load: many clients at once each make a run of
// small requests ("Connection: close", a new connection each) to Debian's nginx, first directly and
// then through the relay. Prints, for each path, the clients served and cut; for the relay, each line
// it logged about a connection it closed, counted by reason, and how often it read the upstream
// port's listeners per client. The last line is the clients the relay cut; the goal is none when
// nginx served every direct request.
//
// nginx is the test fixture's (a temporary prefix, a free loopback port), given room for every
// client at once. The relay runs in this process on a listener of its own, as a forwarder starts it.
//
// Usage: relay-load-bench [clients [rounds]]   (default 500 clients at once, 200 requests each)
// Exit status: 0 when the relay cut no client while nginx served all, 1 when it cut some, 2 when nginx
// could not be set up or did not serve every direct request.

#include "FenmarlCore/Command/CommandRunner.hpp"
#include "FenmarlCore/LoopbackHTTPRelay/ListenerOwner.hpp"
#include "FenmarlCore/LoopbackHTTPRelay/LoopbackHTTPRelay.hpp"

#include "Support/NginxServer.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace fenmarl::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string body = "small\n";

struct Outcome {
    std::atomic<long> served{0};
    std::atomic<long> cut{0};
};

// One request on a new connection; true when the whole answer came.
bool fetch(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<in_port_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::string answer;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        const std::string request = "GET /small.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            for (ssize_t count; (count = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
                answer.append(buffer, static_cast<std::size_t>(count));
            }
        }
    }
    ::close(fd);
    return answer.starts_with("HTTP/1.1 200") && answer.ends_with("\r\n\r\n" + body);
}

void load(int port, int clients, int rounds, Outcome& outcome) {
    std::vector<std::jthread> threads;
    for (int client = 0; client < clients; ++client) {
        threads.emplace_back([&] {
            for (int round = 0; round < rounds; ++round) {
                (fetch(port) ? outcome.served : outcome.cut)++;
            }
        });
    }
}

// Every client at once, and the relay's own connections beside them, need descriptors.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// nginx with room for every client at once, serving the small file on `port`.
void serveFiles(const testing::NginxServer& nginx, int port) {
    const std::string html = nginx.prefix() + "/html";
    fs::create_directories(html);
    testing::writeFile(html + "/small.txt", body);
    for (const std::string& path : {nginx.prefix(), html}) {
        fs::permissions(path, fs::perms(0755));
    }
    fs::permissions(html + "/small.txt", fs::perms(0644));
    // The fixture's own configuration, with room for every client at once and no access log.
    std::string configuration = testing::readFileOrEmpty(nginx.configuration());
    for (const auto& [from, to] : {std::pair<std::string, std::string>{
                                       "worker_processes 1;", "worker_processes 2;\nworker_rlimit_nofile 16384;"},
                                   {"worker_connections 64;", "worker_connections 8192;"},
                                   {"access_log logs/access.log;", "access_log off;"}}) {
        const auto at = configuration.find(from);
        if (at == std::string::npos) {
            throw std::runtime_error("the fixture's nginx.conf has no \"" + from + "\"");
        }
        configuration.replace(at, from.size(), to);
    }
    testing::writeFile(nginx.configuration(), configuration);
    nginx.writeServer("files.conf", "server {\n    listen 127.0.0.1:" + std::to_string(port) +
                                        " backlog=4096;\n"
                                        "    root " +
                                        html + ";\n}\n");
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
    // The old workers may still hold the old limits for a moment.
    std::this_thread::sleep_for(std::chrono::seconds(1));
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

// The relay's lines, counted by what follows the port.
class Reasons {
public:
    void add(const std::string& line) {
        const auto colon = line.find(": ");
        std::lock_guard lock(mutex_);
        ++counts_[colon == std::string::npos ? line : line.substr(colon + 2)];
    }
    long total() {
        std::lock_guard lock(mutex_);
        long sum = 0;
        for (const auto& [reason, count] : counts_) {
            sum += count;
        }
        return sum;
    }
    void print() {
        std::lock_guard lock(mutex_);
        for (const auto& [reason, count] : counts_) {
            std::printf("  %ld closed: %s\n", count, reason.c_str());
        }
    }

private:
    std::mutex mutex_;
    std::map<std::string, long> counts_;
};

int run(int clients, int rounds) {
    if (!testing::NginxServer::installed()) {
        throw std::runtime_error("needs Debian's nginx");
    }
    raiseDescriptorLimit();
    const testing::NginxServer nginx;
    const int direct = testing::freeLoopbackPort();
    serveFiles(nginx, direct);
    const long requests = static_cast<long>(clients) * rounds;
    std::printf("%d clients at once, %d requests each (%ld in all), a new connection per request\n", clients, rounds,
                requests);

    Outcome directOutcome;
    load(direct, clients, rounds, directOutcome);
    std::printf("direct: %ld served, %ld cut\n", directOutcome.served.load(), directOutcome.cut.load());

    const int listener = relayListener();
    const int relayed = boundPort(listener);
    LoopbackHTTPRelay::validateListener(listener, relayed);
    Reasons reasons;
    std::atomic<long> readings{0};
    LoopbackHTTPRelay::Settings settings;
    settings.log = [&](const std::string& line) { reasons.add(line); };
    settings.listenerOwners = [&](int port) {
        ++readings;
        return ListenerOwner::ofLoopbackPort(port);
    };
    Outcome relayOutcome;
    {
        // nginx runs as this program, so its listener is this account's.
        const auto relay = LoopbackHTTPRelay::start(listener, direct, ::geteuid(), settings);
        const auto started = Clock::now();
        load(relayed, clients, rounds, relayOutcome);
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        std::printf("relay: %ld served, %ld cut, in %.1f s\n", relayOutcome.served.load(), relayOutcome.cut.load(),
                    seconds);
    }
    std::printf("relay's readings of the listeners: %ld, %.3f per client\n", readings.load(),
                static_cast<double>(readings.load()) / static_cast<double>(requests));
    std::printf("relay's closing lines: %ld\n", reasons.total());
    reasons.print();
    if (directOutcome.cut > 0) {
        std::printf("nginx did not serve every direct request: the relay's figure says nothing\n");
        return 2;
    }
    std::printf("clients cut by the relay: %ld of %ld\n", relayOutcome.cut.load(), requests);
    return relayOutcome.cut == 0 ? 0 : 1;
}

} // namespace
} // namespace fenmarl::bench

int main(int argc, char** argv) {
    const int clients = argc > 1 ? std::atoi(argv[1]) : 500;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 200;
    if (clients < 1 || rounds < 1) {
        std::fprintf(stderr, "usage: relay-load-bench [clients [rounds]]\n");
        return 2;
    }
    try {
        return fenmarl::bench::run(clients, rounds);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "set-up failed: %s\n", error.what());
        return 2;
    }
}

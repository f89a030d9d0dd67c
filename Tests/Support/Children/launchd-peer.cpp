// A child program that talks to a supervisor's control socket the way a hostile local user might.
// Tests run it as an unprivileged user. Usage: launchd-peer SOCKET MODE ARGUMENTS...
//   silent COUNT SECONDS      opens COUNT connections and sends nothing; prints "open N", then waits
//                             up to SECONDS and prints "ended K slowest MS": how many the supervisor
//                             ended and the longest time one of them lasted
//   reconnect THREADS SECONDS THREADS loops, each connecting, waiting for the supervisor to hang up
//                             and connecting again; prints "connections N" at the end
//   disable DOMAIN COUNT      sends COUNT disable requests for labels of 250 bytes that start with
//                             peer.flood.<i>., one per connection; prints "accepted A refused R",
//                             then the first refused reply
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int connectTo(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        return fd;
    }
    if (fd >= 0) {
        ::close(fd);
    }
    return -1;
}

long long millisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

int silent(const std::string& path, int count, int seconds) {
    std::vector<pollfd> fds;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        const int fd = connectTo(path);
        if (fd >= 0) {
            fds.push_back({fd, POLLIN, 0});
        }
    }
    ::printf("open %zu\n", fds.size());
    ::fflush(stdout);
    std::size_t ended = 0;
    long long slowest = 0;
    const auto deadline = start + std::chrono::seconds(seconds);
    while (ended < fds.size() && Clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (::poll(fds.data(), fds.size(), static_cast<int>(left)) <= 0) {
            continue;
        }
        for (auto& entry : fds) {
            if (entry.fd >= 0 && entry.revents != 0) {
                char byte = 0;
                if (::read(entry.fd, &byte, 1) <= 0) {
                    ::close(entry.fd);
                    entry.fd = -1;
                    ++ended;
                    slowest = millisecondsSince(start);
                }
            }
        }
    }
    ::printf("ended %zu slowest %lld\n", ended, slowest);
    return 0;
}

int reconnect(const std::string& path, int threads, int seconds) {
    std::atomic<long> connections{0};
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> workers;
    for (int i = 0; i < threads; ++i) {
        workers.emplace_back([&] {
            while (Clock::now() < deadline) {
                const int fd = connectTo(path);
                if (fd < 0) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    continue;
                }
                ++connections;
                pollfd entry{fd, POLLIN, 0};
                ::poll(&entry, 1, 2000);
                ::close(fd);
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    ::printf("connections %ld\n", connections.load());
    return 0;
}

std::string frame(const std::string& payload) {
    const auto length = static_cast<uint32_t>(payload.size());
    return std::string{static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
                       static_cast<char>(length)} +
           payload;
}

int disable(const std::string& path, const std::string& domain, int count) {
    int accepted = 0;
    int refused = 0;
    std::string firstRefusal;
    for (int i = 0; i < count; ++i) {
        const int fd = connectTo(path);
        if (fd < 0) {
            ::fprintf(stderr, "launchd-peer: connect: %s\n", ::strerror(errno));
            return 2;
        }
        std::string label = "peer.flood." + std::to_string(i) + ".";
        label.resize(250, 'x');
        const std::string request =
            frame(R"({"verb":"disable","domain":")" + domain + R"(","label":")" + label + "\"}");
        std::string reply;
        if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            ssize_t got = 0;
            while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
                reply.append(buffer, static_cast<std::size_t>(got));
            }
        }
        ::close(fd);
        if (reply.find("\"status\":0") != std::string::npos) {
            ++accepted;
        } else {
            ++refused;
            if (firstRefusal.empty()) {
                firstRefusal = reply.size() > 4 ? reply.substr(4) : "(no reply)";
            }
        }
    }
    ::printf("accepted %d refused %d\n%s\n", accepted, refused, firstRefusal.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() == 4 && arguments[1] == "silent") {
        return silent(arguments[0], std::atoi(argv[3]), std::atoi(argv[4]));
    }
    if (arguments.size() == 4 && arguments[1] == "reconnect") {
        return reconnect(arguments[0], std::atoi(argv[3]), std::atoi(argv[4]));
    }
    if (arguments.size() == 4 && arguments[1] == "disable") {
        return disable(arguments[0], arguments[2], std::atoi(argv[4]));
    }
    ::fprintf(stderr, "usage: launchd-peer SOCKET silent COUNT SECONDS | reconnect THREADS SECONDS | "
                      "disable DOMAIN COUNT\n");
    return 64;
}

// A client of a root helper's service socket for the peer-identity tests. The build stamps it as the
// application (by the test team); a root-owned copy is the signed client, the copy in the build tree
// (owned by the user who built it) is anyone's own unsigned program. Like the application, it makes
// itself undumpable first. Usage:
//   service-client call [--load LIBRARY] [--map FILE] SOCKET FIELD...
//                       callService with the fields (after loading LIBRARY with dlopen, or mapping
//                       FILE readable, when asked); prints "replied FIELD..." or the call's status
//   service-client race SOCKET PROGRAM ARGUMENT...
//                       connects, writes a whole request without waiting for anything, then executes
//                       PROGRAM with the connection still open (nothing of it is close-on-exec)
//   service-client relay SOCKET PROGRAM ARGUMENT...
//                       connects, then forks: the copy waits for the nonce and writes a request that
//                       carries it, while the connecting process executes PROGRAM
//   service-client linger MILLISECONDS
//                       waits, then exits
//   service-client hold SOCKET COUNT SECONDS
//                       opens COUNT connections that send nothing and prints "open"; then, each time
//                       it gets SIGUSR1, "now N" (how many the helper has closed), and once the helper
//                       has closed them all, or after SECONDS, "late N"
#include "Platform/ProcessProtection.hpp"
#include "Platform/ServiceSocket.hpp"
#include "ServiceCallNames.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A connection that executed programs inherit.
int connectTo(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        std::exit(2);
    }
    return fd;
}

void putLength(std::string& out, std::size_t length) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((length >> shift) & 0xFF));
    }
}

std::string frame(const std::vector<std::string>& fields) {
    const std::string payload = fenmarl::ServiceSocket::encode(fields);
    std::string bytes;
    putLength(bytes, payload.size());
    return bytes + payload;
}

bool writeAll(int fd, const std::string& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// The one field of the helper's first frame, read within five seconds; empty when none came.
std::string readNonce(int fd) {
    std::string bytes;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (bytes.size() < 8 + fenmarl::ServiceSocket::nonceSize && Clock::now() < deadline) {
        pollfd poll{fd, POLLIN, 0};
        if (::poll(&poll, 1, 100) <= 0) {
            continue;
        }
        char buffer[64];
        const ssize_t got = ::recv(fd, buffer, 8 + fenmarl::ServiceSocket::nonceSize - bytes.size(), 0);
        if (got <= 0) {
            return {};
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes.size() == 8 + fenmarl::ServiceSocket::nonceSize ? bytes.substr(8) : std::string();
}

int call(std::vector<std::string> arguments) {
    while (arguments.size() >= 2 && (arguments[0] == "--load" || arguments[0] == "--map")) {
        if (arguments[0] == "--load" && ::dlopen(arguments[1].c_str(), RTLD_NOW | RTLD_LOCAL) == nullptr) {
            std::printf("cannot load: %s\n", ::dlerror());
            return 0;
        }
        if (arguments[0] == "--map") {
            const int fd = ::open(arguments[1].c_str(), O_RDONLY | O_CLOEXEC);
            struct stat status {};
            if (fd < 0 || ::fstat(fd, &status) != 0 ||
                ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ, MAP_PRIVATE, fd, 0) ==
                    MAP_FAILED) {
                std::printf("cannot map\n");
                return 0;
            }
        }
        arguments.erase(arguments.begin(), arguments.begin() + 2);
    }
    if (arguments.empty()) {
        return 64;
    }
    const std::string socket = arguments.front();
    std::vector<std::string> request(arguments.begin() + 1, arguments.end());
    const auto outcome = fenmarl::callService(socket, request, std::chrono::seconds(10));
    std::string line = fenmarl::testing::statusName(outcome.status);
    for (const auto& field : outcome.fields) {
        line += " " + field;
    }
    std::printf("%s\n", line.c_str());
    return 0;
}

int execute(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    ::execv(argv.front(), argv.data());
    std::perror("execv");
    return 2;
}

int race(const std::string& socket, const std::vector<std::string>& program) {
    const int fd = connectTo(socket);
    // The helper may have refused this program already; the signed one runs all the same.
    writeAll(fd, frame({"ping"}));
    return execute(program);
}

int relay(const std::string& socket, const std::vector<std::string>& program) {
    const int fd = connectTo(socket);
    const pid_t copy = ::fork();
    if (copy < 0) {
        return 2;
    }
    if (copy == 0) {
        const std::string nonce = readNonce(fd);
        if (!nonce.empty()) {
            writeAll(fd, frame({nonce, "ping"}));
        }
        ::_exit(0);
    }
    return execute(program);
}

// Whether the helper has ended `fd`; whatever it sent first (a nonce) is read and dropped.
bool closedByHelper(int fd) {
    while (true) {
        pollfd poll{fd, POLLIN, 0};
        if (::poll(&poll, 1, 0) <= 0) {
            return false;
        }
        char buffer[64];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0) {
            return true;
        }
    }
}

int closedCount(const std::vector<int>& connections) {
    int closed = 0;
    for (const int fd : connections) {
        closed += closedByHelper(fd) ? 1 : 0;
    }
    return closed;
}

int hold(const std::string& socket, int count, int seconds) {
    // Asked for a count by a signal, so the test learns what was closed at a moment of its choosing.
    sigset_t asked;
    ::sigemptyset(&asked);
    ::sigaddset(&asked, SIGUSR1);
    ::sigprocmask(SIG_BLOCK, &asked, nullptr);
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    std::vector<int> connections;
    for (int i = 0; i < count; ++i) {
        connections.push_back(connectTo(socket));
    }
    std::printf("open\n");
    std::fflush(stdout);
    while (closedCount(connections) < count && Clock::now() < end) {
        const timespec pause{0, 20'000'000};
        if (::sigtimedwait(&asked, nullptr, &pause) == SIGUSR1) {
            std::printf("now %d\n", closedCount(connections));
            std::fflush(stdout);
        }
    }
    std::printf("late %d\n", closedCount(connections));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    fenmarl::makeProcessUndumpable();
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const std::string mode = arguments.empty() ? "" : arguments.front();
    const std::vector<std::string> rest(arguments.begin() + (arguments.empty() ? 0 : 1), arguments.end());
    if (mode == "call" && !rest.empty()) {
        return call(rest);
    }
    if ((mode == "race" || mode == "relay") && rest.size() >= 2) {
        const std::vector<std::string> program(rest.begin() + 1, rest.end());
        return mode == "race" ? race(rest[0], program) : relay(rest[0], program);
    }
    if (mode == "linger" && rest.size() == 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(rest[0])));
        return 0;
    }
    if (mode == "hold" && rest.size() == 3) {
        return hold(rest[0], std::stoi(rest[1]), std::stoi(rest[2]));
    }
    std::fprintf(stderr, "usage: service-client call [--load LIBRARY] [--map FILE] SOCKET FIELD... | "
                         "race SOCKET PROGRAM ARGUMENT... | relay SOCKET PROGRAM ARGUMENT... | linger MILLISECONDS | "
                         "hold SOCKET COUNT SECONDS\n");
    return 64;
}

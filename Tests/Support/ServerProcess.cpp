/*
 * Runs a server program as a child in its own process group, and offers probes for free ports and
 * accepting sockets. The constructor forks and execs, the waiting methods poll exited(), which
 * looks at the child without reaping it, and stop() signals, kills the group and only then reaps.
 * That order matters: until it is reaped, the zombie keeps its pid from being reused, so the group
 * kill cannot hit strangers. Once reaped_ is set, the pid must not be signalled again.
 */
#include "Support/ServerProcess.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fenmarl::testing {

namespace {

// Closes a descriptor when it goes out of scope.
struct Descriptor {
    int fd = -1;
    ~Descriptor() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

bool connects(int family, const sockaddr* address, socklen_t length) {
    // The probe's socket closes on return, so a server sees a successful probe as a connection
    // that ends without data.
    Descriptor socket{::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    return socket.fd >= 0 && ::connect(socket.fd, address, length) == 0;
}

std::runtime_error systemError(const std::string& what) {
    return std::runtime_error(what + ": " + std::strerror(errno));
}

// Runs in the forked child: only async-signal-safe calls until exec.
[[noreturn]] void execChild(const char* program, char* const* argv, int input, int output) {
    ::setpgid(0, 0);
    // Blocked and ignored signals survive exec. Without this reset, a test process that blocks or
    // ignores SIGTERM would start servers that do not react to stop().
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    for (const int signal : {SIGPIPE, SIGTERM, SIGINT, SIGQUIT, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2}) {
        ::sigaction(signal, &fallback, nullptr);
    }
    // Copies made by dup2 do not carry close-on-exec, so the three standard streams stay open
    // through exec.
    if (::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(output, 2) < 0) {
        ::_exit(126);
    }
    ::close_range(3, ~0U, 0);
    ::execve(program, argv, environ);
    ::_exit(127);
}

} // namespace

int freeLoopbackPort() {
    // Below the kernel's ephemeral range (32768 on): a port bind(0) hands out there can be taken as
    // the source port of any outgoing connection before the server under test binds it, which made
    // servers fail to start now and then under a parallel test run.
    constexpr int first = 20000;
    constexpr int last = 32000;
    std::random_device seed;
    std::uniform_int_distribution<int> pick(first, last);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int port = pick(seed);
        Descriptor socket{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
        if (socket.fd < 0) {
            throw systemError("No socket to find a free port on 127.0.0.1");
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        // The socket is closed on return, so the port is only found, not reserved. It never
        // listened, so nothing lingers that would keep the server from binding it.
        if (::bind(socket.fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
            return port;
        }
    }
    throw std::runtime_error("No free port on 127.0.0.1 from 20000 to 32000");
}

bool acceptsTCP(const std::string& host, int port) {
    sockaddr_in6 six{};
    if (::inet_pton(AF_INET6, host.c_str(), &six.sin6_addr) == 1) {
        six.sin6_family = AF_INET6;
        six.sin6_port = htons(static_cast<std::uint16_t>(port));
        return connects(AF_INET6, reinterpret_cast<sockaddr*>(&six), sizeof(six));
    }
    sockaddr_in four{};
    if (::inet_pton(AF_INET, host.c_str(), &four.sin_addr) != 1) {
        return false;
    }
    four.sin_family = AF_INET;
    four.sin_port = htons(static_cast<std::uint16_t>(port));
    return connects(AF_INET, reinterpret_cast<sockaddr*>(&four), sizeof(four));
}

bool acceptsUnix(const std::string& path) {
    sockaddr_un address{};
    // The path needs room for its terminating null, which the copy below includes: with a 108-byte
    // field, 107 characters fit and 108 are refused.
    if (path.size() >= sizeof(address.sun_path)) {
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return connects(AF_UNIX, reinterpret_cast<sockaddr*>(&address), sizeof(address));
}

ServerProcess::ServerProcess(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& outputFile) {
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    // The pointers lead into `words`, which must not change from here on. Building the array
    // before the fork also keeps allocation out of the child.
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    Descriptor input{::open("/dev/null", O_RDONLY | O_CLOEXEC)};
    Descriptor output{::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (input.fd < 0 || output.fd < 0) {
        throw systemError("Cannot open the streams of " + program);
    }
    pid_ = ::fork();
    if (pid_ < 0) {
        throw systemError("Cannot start " + program);
    }
    if (pid_ == 0) {
        // The child never returns from this call. If exec fails it ends with status 127, which the
        // parent's next exited() sees.
        execChild(program.c_str(), argv.data(), input.fd, output.fd);
    }
    // Also set here, so that a stop right after the fork already reaches the group.
    ::setpgid(pid_, pid_);
}

ServerProcess::~ServerProcess() {
    stop();
}

bool ServerProcess::exited() {
    if (reaped_) {
        return true;
    }
    // WNOWAIT leaves the zombie in place, so its pid, and with it the group, cannot be reused yet.
    siginfo_t info{};
    int done = 0;
    do {
        done = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (done < 0 && errno == EINTR);
    // With WNOHANG a child that still runs also gives 0 but leaves si_pid at the zero set above,
    // so the pid decides. A failed wait counts as exited.
    return done < 0 || info.si_pid == pid_;
}

void ServerProcess::reap() {
    int status = 0;
    while (!reaped_ && ::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
}

void ServerProcess::waitUntil(const std::function<bool()>& ready, const std::string& what,
                              const std::function<std::string()>& diagnostics, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Readiness is tested before exit, so a program that got ready and then ended still passes.
    while (!ready()) {
        if (exited()) {
            // Clears away the rest of the group and reaps before the diagnostics are gathered. On
            // a timeout, by contrast, the program is left running for a later stop() or the
            // destructor.
            stop();
            throw std::runtime_error(what + ": the program exited.\n" + diagnostics());
        }
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error(what + ": not ready in time.\n" + diagnostics());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

bool ServerProcess::waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exited()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Unlike stop(), this sends nothing to the group, and a later stop() returns at once because
    // reaped_ is set.
    reap();
    return true;
}

bool ServerProcess::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0 || reaped_) {
        return true;
    }
    if (!exited()) {
        ::kill(pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + grace;
        while (!exited() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Taken before the SIGKILL, after which it could no longer be told whether the program had
    // ended without it. A program that had already exited skips the SIGTERM, but its group is
    // still killed.
    const bool ended = exited();
    // Workers that a killed or crashed master left behind share its group.
    ::kill(-pid_, SIGKILL);
    reap();
    return ended;
}

} // namespace fenmarl::testing

// Debian's nginx with a staged proof that holds its listeners for a while: `nginx -t` binds and listens
// on every listener of the configuration it tests, and this keeps them longer, so that whatever runs
// beside a staged proof meets them for certain. Run with nginx's own arguments. When they test (-t) a
// staged main file (-c .../.fenmarl-works-base-<UUID>), it listens on every 127.0.0.1 port of the
// staged candidates that file includes (.fenmarl-works-candidate-<UUID>), appends "127.0.0.1:PORT" for
// each one it holds to `staged-check-listeners` beside the staged file, holds them for 1.5 s and closes
// them; a port something else listens on already is skipped, as `nginx -t` skips it. Then, and for
// every other run at once, it becomes Debian's nginx with the same arguments.
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* nginxProgram = "/usr/sbin/nginx";
constexpr const char* stagedPrefix = ".fenmarl-works-base-";
constexpr const char* candidateMark = ".fenmarl-works-candidate-";
constexpr const char* listenerPrefix = "listen 127.0.0.1:";
constexpr auto holding = std::chrono::milliseconds(1500);

[[noreturn]] void fail(const std::string& what) {
    ::fprintf(stderr, "staged-check-listener: %s: %s\n", what.c_str(), ::strerror(errno));
    ::_exit(2);
}

std::string trimmed(const std::string& line) {
    const std::size_t begin = line.find_first_not_of(" \t");
    return begin == std::string::npos ? std::string() : line.substr(begin);
}

std::vector<std::string> linesOf(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        fail("read " + path);
    }
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(trimmed(line));
    }
    return lines;
}

// The staged main file this run tests, or "" when it tests no staged file.
std::string stagedConfiguration(int argc, char** argv) {
    bool testing = false;
    std::string configuration;
    for (int index = 1; index < argc; ++index) {
        const std::string argument = argv[index];
        if (argument == "-t") {
            testing = true;
        } else if (argument == "-c" && index + 1 < argc) {
            configuration = argv[++index];
        }
    }
    const bool staged = std::filesystem::path(configuration).filename().string().starts_with(stagedPrefix);
    return testing && staged ? configuration : std::string();
}

// The ports of the listeners on 127.0.0.1 in the candidates the staged file includes: `include "PATH";`.
std::vector<int> candidatePorts(const std::string& staged) {
    std::vector<int> ports;
    for (const std::string& line : linesOf(staged)) {
        if (!line.starts_with("include ") || line.find(candidateMark) == std::string::npos) {
            continue;
        }
        const std::size_t open = line.find('"');
        const std::size_t close = line.rfind('"');
        if (open == std::string::npos || close <= open) {
            errno = EINVAL;
            fail("include line " + line);
        }
        for (const std::string& statement : linesOf(line.substr(open + 1, close - open - 1))) {
            if (statement.starts_with(listenerPrefix)) {
                ports.push_back(::atoi(statement.c_str() + strlen(listenerPrefix)));
            }
        }
    }
    return ports;
}

// A listener on 127.0.0.1:port, or -1 when something else listens there already.
int listenOn(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        fail("socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (errno == EADDRINUSE) {
            ::close(fd);
            return -1;
        }
        fail("bind 127.0.0.1:" + std::to_string(port));
    }
    if (::listen(fd, 16) != 0) {
        fail("listen 127.0.0.1:" + std::to_string(port));
    }
    return fd;
}

void holdListeners(const std::string& staged) {
    std::vector<int> listeners;
    std::ostringstream held;
    for (const int port : candidatePorts(staged)) {
        if (const int fd = listenOn(port); fd >= 0) {
            listeners.push_back(fd);
            held << "127.0.0.1:" << port << "\n";
        }
    }
    const std::string record = (std::filesystem::path(staged).parent_path() / "staged-check-listeners").string();
    std::ofstream(record, std::ios::app) << held.str();
    std::this_thread::sleep_for(holding);
    for (const int fd : listeners) {
        ::close(fd);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (const std::string staged = stagedConfiguration(argc, argv); !staged.empty()) {
        holdListeners(staged);
    }
    argv[0] = const_cast<char*>(nginxProgram);
    ::execv(nginxProgram, argv);
    fail(std::string("exec ") + nginxProgram);
}

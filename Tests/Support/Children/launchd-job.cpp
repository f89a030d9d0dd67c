// A job for the supervisor's tests. Its arguments are steps, done in order:
//   report        on standard output: "uid=", "pid=", "sid=", "cwd=", "stdin=" (what descriptor 0 is)
//                 and "fds=" (every open descriptor, comma-separated), one line each
//   env NAME      "NAME=value" or "NAME unset" on standard output
//   err TEXT      TEXT and a newline on standard error
//   flood BYTES   BYTES bytes "x" on standard output
//   ignore-term   ignores SIGTERM from here on
//   sleep SECONDS sleeps
//   abort         ends by SIGABRT
//   exit N        ends with status N
//   serve         takes the socket handed over as descriptor 3 the way socket-activated servers do
//                 (LISTEN_PID must be this process, LISTEN_FDS 1, LISTEN_FDNAMES one name; descriptor
//                 3 a listening stream socket) and answers every connection with one line:
//                 "listen-pid=ok fds=<LISTEN_FDS> names=<LISTEN_FDNAMES> address=<bound address> open=<fds>";
//                 a check that fails ends the job with status 3 and the reason on standard error.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

void put(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t count = ::write(fd, text.data() + done, text.size() - done);
        if (count <= 0) {
            return;
        }
        done += static_cast<std::size_t>(count);
    }
}

std::string openDescriptors() {
    std::vector<int> fds;
    DIR* directory = ::opendir("/proc/self/fd");
    if (directory == nullptr) {
        return "?";
    }
    const int own = ::dirfd(directory);
    while (const dirent* entry = ::readdir(directory)) {
        if (entry->d_name[0] != '.' && std::atoi(entry->d_name) != own) {
            fds.push_back(std::atoi(entry->d_name));
        }
    }
    ::closedir(directory);
    std::sort(fds.begin(), fds.end());
    std::string text;
    for (const int fd : fds) {
        text += (text.empty() ? "" : ",") + std::to_string(fd);
    }
    return text;
}

std::string link(const char* path) {
    char buffer[4096];
    const ssize_t length = ::readlink(path, buffer, sizeof buffer - 1);
    return length < 0 ? "?" : std::string(buffer, static_cast<std::size_t>(length));
}

void report() {
    char cwd[4096] = "?";
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
        std::strcpy(cwd, "?");
    }
    put(1, "uid=" + std::to_string(::getuid()) + "\npid=" + std::to_string(::getpid()) +
               "\nsid=" + std::to_string(::getsid(0)) + "\ncwd=" + cwd + "\nstdin=" + link("/proc/self/fd/0") +
               "\nfds=" + openDescriptors() + "\n");
}

[[noreturn]] void refuse(const std::string& reason) {
    put(2, reason + "\n");
    ::_exit(3);
}

std::string variable(const char* name) {
    const char* value = ::getenv(name);
    return value == nullptr ? "" : value;
}

std::string boundAddress(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET) {
        return "?";
    }
    char host[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(address.sin_port));
}

[[noreturn]] void serve() {
    if (variable("LISTEN_PID") != std::to_string(::getpid())) {
        refuse("LISTEN_PID is " + variable("LISTEN_PID") + ", not " + std::to_string(::getpid()));
    }
    const std::string count = variable("LISTEN_FDS");
    const std::string names = variable("LISTEN_FDNAMES");
    if (count != "1" || names.empty() || names.find(':') != std::string::npos) {
        refuse("expected one descriptor with one name, got LISTEN_FDS=" + count + " LISTEN_FDNAMES=" + names);
    }
    struct stat info {};
    int listening = 0;
    socklen_t length = sizeof listening;
    if (::fstat(3, &info) != 0 || !S_ISSOCK(info.st_mode) ||
        ::getsockopt(3, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) != 0 || listening == 0) {
        refuse("descriptor 3 is not a listening socket");
    }
    // What was received stays out of any program this one might start.
    ::fcntl(3, F_SETFD, FD_CLOEXEC);
    const std::string open = openDescriptors();
    const std::string line =
        "listen-pid=ok fds=" + count + " names=" + names + " address=" + boundAddress(3) + " open=" + open + "\n";
    while (true) {
        const int connection = ::accept4(3, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) {
            put(connection, line);
            ::close(connection);
        }
    }
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (step == "report") {
            report();
        } else if (step == "env") {
            const char* found = ::getenv(value);
            put(1, std::string(value) + (found == nullptr ? " unset" : std::string("=") + found) + "\n");
            ++i;
        } else if (step == "err") {
            put(2, std::string(value) + "\n");
            ++i;
        } else if (step == "flood") {
            const std::string block(65536, 'x');
            for (long left = std::atol(value); left > 0; left -= static_cast<long>(block.size())) {
                put(1,
                    block.substr(0, static_cast<std::size_t>(std::min<long>(left, static_cast<long>(block.size())))));
            }
            ++i;
        } else if (step == "ignore-term") {
            ::signal(SIGTERM, SIG_IGN);
        } else if (step == "sleep") {
            std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(value)));
            ++i;
        } else if (step == "abort") {
            ::abort();
        } else if (step == "exit") {
            return std::atoi(value);
        } else if (step == "serve") {
            serve();
        } else {
            put(2, "unknown step " + step + "\n");
            return 2;
        }
    }
    return 0;
}

// An account acting under its subordinate ids. Started as the account, it makes a user namespace of
// its own and prints "unshared"; once the test has written its uid map (as newuidmap would) it prints
// "mapped" and acts as the ids 1 to COUNT of that namespace, which the kernel names <start>+1 and on:
//   subordinate-ids hold SOCKET COUNT        each id holds one silent connection to the Unix socket,
//                                            connecting again whenever the service closes it; prints
//                                            "held" as each first connects
//   subordinate-ids drip PORT COUNT          each id opens a TCP connection to 127.0.0.1:PORT and sends
//                                            one byte; prints "done N" with N echoed, then holds them
//   subordinate-ids guess SOCKET COUNT ACCOUNT RIGHT-FIELDS...
//                                            each id asks once for the right with a wrong password for
//                                            ACCOUNT; prints each answer ("declined", "refused
//                                            SENTENCE", "closed"...)
//   subordinate-ids run ID PROGRAM ARGUMENTS...
//                                            runs PROGRAM as the namespace's id ID (0 for its root),
//                                            its output with this program's; then prints "exit N"
// It runs until it is stopped.

#include "Platform/AuthorizationProtocol.hpp"
#include "Platform/ServiceSocket.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

void say(const std::string& line) {
    const std::string text = line + "\n";
    [[maybe_unused]] const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
}

bool mapped() {
    char buffer[256];
    const int fd = ::open("/proc/self/uid_map", O_RDONLY | O_CLOEXEC);
    const ssize_t count = fd >= 0 ? ::read(fd, buffer, sizeof buffer) : -1;
    if (fd >= 0) {
        ::close(fd);
    }
    return count > 0;
}

int connectUnix(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Runs `act` in COUNT processes, the k-th under the namespace's id k; waits for them all.
template <typename Act> void asEachId(int count, Act act) {
    for (int id = 1; id <= count; ++id) {
        if (::fork() == 0) {
            const uid_t uid = static_cast<uid_t>(id);
            if (::setresuid(uid, uid, uid) != 0) {
                say("no id " + std::to_string(id) + ": " + std::strerror(errno));
                ::_exit(1);
            }
            act(id);
            ::_exit(0);
        }
    }
    while (::wait(nullptr) > 0) {
    }
}

void hold(const std::string& socket, int count) {
    say("holding");
    asEachId(count, [&](int) {
        for (bool first = true;; first = false) {
            const int fd = connectUnix(socket);
            if (first) {
                say(fd >= 0 ? "held" : "unreachable");
            }
            char byte = 0;
            // Never a byte sent: the connection stays silent until the service ends it.
            while (fd >= 0 && ::recv(fd, &byte, 1, 0) > 0) {
            }
            if (fd >= 0) {
                ::close(fd);
            }
            ::usleep(50'000);
        }
    });
}

bool readAll(int fd, std::string& out, std::size_t size) {
    while (out.size() < size) {
        char buffer[4096];
        const ssize_t count = ::recv(fd, buffer, std::min(sizeof buffer, size - out.size()), 0);
        if (count <= 0) {
            return false;
        }
        out.append(buffer, static_cast<std::size_t>(count));
    }
    return true;
}

std::optional<std::vector<std::string>> readFrame(int fd) {
    std::string header;
    if (!readAll(fd, header, 4)) {
        return std::nullopt;
    }
    const std::size_t length = (static_cast<unsigned char>(header[0]) << 24) |
                               (static_cast<unsigned char>(header[1]) << 16) |
                               (static_cast<unsigned char>(header[2]) << 8) | static_cast<unsigned char>(header[3]);
    std::string payload;
    if (length > fenmarl::ServiceSocket::maxFrameSize || !readAll(fd, payload, length)) {
        return std::nullopt;
    }
    return fenmarl::ServiceSocket::decode(payload);
}

std::string frame(const std::vector<std::string>& fields) {
    const std::string payload = fenmarl::ServiceSocket::encode(fields);
    std::string bytes;
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<char>((payload.size() >> shift) & 0xFF));
    }
    return bytes + payload;
}

// One request as the service's own client sends it (which, inside this namespace, cannot tell the
// service's root owner and so would not send it): the nonce, then the request carrying it.
std::string ask(const std::string& socket, std::vector<std::string> request) {
    const int fd = connectUnix(socket);
    if (fd < 0) {
        return "unreachable";
    }
    const timeval limit{90, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const auto nonce = readFrame(fd);
    // A refusal is a frame of an empty field and its sentence, in place of the nonce or the reply.
    const auto refusal = [](const std::optional<std::vector<std::string>>& fields) {
        return fields && fields->size() == 2 && fields->front().empty();
    };
    std::string answer = "closed";
    if (refusal(nonce)) {
        answer = "refused " + nonce->back();
    } else if (nonce && nonce->size() == 1) {
        request.insert(request.begin(), nonce->front());
        const std::string bytes = frame(request);
        if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size())) {
            const auto reply = readFrame(fd);
            answer = refusal(reply) ? "refused " + reply->back() : reply && !reply->empty() ? reply->front() : "closed";
        }
    }
    ::close(fd);
    return answer;
}

void guess(const std::string& socket, int count, const std::vector<std::string>& target) {
    say("guessing");
    asEachId(count, [&](int id) {
        std::vector<std::string> request{fenmarl::AuthorizationProtocol::grant, target[0],
                                         "guess-" + std::to_string(id)};
        request.insert(request.end(), target.begin() + 1, target.end());
        say(ask(socket, request));
    });
}

void drip(int port, int count) {
    int echoed = 0;
    std::vector<int> held;
    for (int id = 1; id <= count; ++id) {
        // This thread's sockets belong to the id while it is the file-system id.
        ::setfsuid(static_cast<uid_t>(id));
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::setfsuid(0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<in_port_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const timeval limit{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char byte = 'a';
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            ::send(fd, &byte, 1, MSG_NOSIGNAL) == 1 && ::recv(fd, &byte, 1, 0) == 1) {
            ++echoed;
        }
        held.push_back(fd);
    }
    say("done " + std::to_string(echoed));
    while (true) {
        ::pause();
    }
}

void run(uid_t id, const std::vector<std::string>& command) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setresuid(id, id, id) != 0) {
            say("no id " + std::to_string(id) + ": " + std::strerror(errno));
            ::_exit(1);
        }
        std::vector<char*> argv;
        for (const auto& argument : command) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(argv.front(), argv.data());
        say(std::string("cannot run ") + command.front() + ": " + std::strerror(errno));
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    say("exit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)));
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() < 3 || ::unshare(CLONE_NEWUSER) != 0) {
        std::fprintf(stderr, "usage: subordinate-ids hold SOCKET COUNT | drip PORT COUNT | guess SOCKET COUNT "
                             "ACCOUNT RIGHT-FIELDS... | run ID PROGRAM ARGUMENTS...\n");
        return 64;
    }
    say("unshared");
    while (!mapped()) {
        ::usleep(10'000);
    }
    // Root in the namespace now: its ids are the account's subordinate ones.
    if (::setresuid(0, 0, 0) != 0) {
        say(std::string("no root in the namespace: ") + std::strerror(errno));
        return 1;
    }
    say("mapped");
    const std::string& mode = arguments[0];
    if (mode == "run") {
        run(static_cast<uid_t>(std::stoul(arguments[1])),
            std::vector<std::string>(arguments.begin() + 2, arguments.end()));
        while (true) {
            ::pause();
        }
    }
    const int count = std::stoi(arguments[2]);
    if (mode == "hold") {
        hold(arguments[1], count);
    } else if (mode == "drip") {
        drip(std::stoi(arguments[1]), count);
    } else if (mode == "guess" && arguments.size() >= 7) {
        guess(arguments[1], count, std::vector<std::string>(arguments.begin() + 3, arguments.end()));
    }
    while (true) {
        ::pause();
    }
}

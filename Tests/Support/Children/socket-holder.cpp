// A child program that holds sockets open for the endpoint and readiness tests. Its arguments are
// steps, done in order:
//   tcp4 PORT     listens on 127.0.0.1:PORT (0 picks a free port)
//   tcp6 PORT     listens on [::1]:PORT
//   any PORT      listens on every IPv4 address (lsof shows *:PORT)
//   any6 PORT     listens on every IPv6 address only (IPV6_V6ONLY), which leaves 127.0.0.1:PORT free
//   dup           duplicates the descriptor of the last listener
//   unix PATH     listens on a Unix socket file at PATH
//   unlink PATH   removes the file at PATH (the socket stays open)
//   pair          holds a connected pair of unnamed Unix sockets
// Then it prints "port N" for each TCP listener and "ready" on standard output, and until SIGTERM
// accepts every connection and closes it at once, without a word: a listener that answers nothing.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what) {
    ::fprintf(stderr, "socket-holder: %s: %s\n", what.c_str(), ::strerror(errno));
    ::_exit(2);
}

int listening(int family, const sockaddr* address, socklen_t length, const std::string& what, bool v6Only = false) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        (v6Only && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0) ||
        ::bind(fd, address, length) != 0 || ::listen(fd, 16) != 0) {
        fail(what);
    }
    return fd;
}

int boundPort(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    }
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

int ipv4(in_addr_t host, int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = host;
    address.sin_port = htons(static_cast<uint16_t>(port));
    return listening(AF_INET, reinterpret_cast<sockaddr*>(&address), sizeof address, "tcp4");
}

int ipv6(const in6_addr& host, int port, bool v6Only, const std::string& what) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = host;
    address.sin6_port = htons(static_cast<uint16_t>(port));
    return listening(AF_INET6, reinterpret_cast<sockaddr*>(&address), sizeof address, what, v6Only);
}

int unixListener(const std::string& path) {
    sockaddr_un address{};
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        fail("unix " + path);
    }
    address.sun_family = AF_UNIX;
    ::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return listening(AF_UNIX, reinterpret_cast<sockaddr*>(&address), sizeof address, "unix " + path);
}

} // namespace

int main(int argc, char** argv) {
    std::vector<int> listeners;
    std::vector<int> tcp;
    for (int index = 1; index < argc; ++index) {
        const std::string step = argv[index];
        const std::string value = index + 1 < argc ? argv[index + 1] : "";
        if (step == "tcp4") {
            tcp.push_back(ipv4(htonl(INADDR_LOOPBACK), ::atoi(value.c_str())));
            listeners.push_back(tcp.back());
            ++index;
        } else if (step == "tcp6") {
            tcp.push_back(ipv6(in6addr_loopback, ::atoi(value.c_str()), false, "tcp6"));
            listeners.push_back(tcp.back());
            ++index;
        } else if (step == "any6") {
            tcp.push_back(ipv6(in6addr_any, ::atoi(value.c_str()), true, "any6"));
            listeners.push_back(tcp.back());
            ++index;
        } else if (step == "any") {
            tcp.push_back(ipv4(htonl(INADDR_ANY), ::atoi(value.c_str())));
            listeners.push_back(tcp.back());
            ++index;
        } else if (step == "dup") {
            if (listeners.empty() || ::fcntl(listeners.back(), F_DUPFD_CLOEXEC, 0) < 0) {
                fail("dup");
            }
        } else if (step == "unix") {
            listeners.push_back(unixListener(value));
            ++index;
        } else if (step == "unlink") {
            if (::unlink(value.c_str()) != 0) {
                fail("unlink " + value);
            }
            ++index;
        } else if (step == "pair") {
            int pair[2];
            if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
                fail("pair");
            }
        } else {
            ::fprintf(stderr, "socket-holder: unknown step %s\n", step.c_str());
            return 2;
        }
    }
    for (const int fd : tcp) {
        ::printf("port %d\n", boundPort(fd));
    }
    ::printf("ready\n");
    ::fflush(stdout);

    std::vector<pollfd> waiting;
    for (const int fd : listeners) {
        waiting.push_back({fd, POLLIN, 0});
    }
    for (;;) {
        if (::poll(waiting.data(), waiting.size(), -1) < 0 && errno != EINTR) {
            fail("poll");
        }
        for (pollfd& entry : waiting) {
            if ((entry.revents & POLLIN) != 0) {
                const int connection = ::accept4(entry.fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (connection >= 0) {
                    ::close(connection);
                }
            }
        }
    }
}

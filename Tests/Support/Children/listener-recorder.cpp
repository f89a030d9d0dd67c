// A listener that keeps what it is sent: listener-recorder PORT FILE. Listens on 127.0.0.1:PORT (0
// picks a free port), prints "port N" and "ready" on standard output, then accepts connections one
// after another until SIGTERM and appends every byte each sends, up to its end, to FILE; after each
// connection it writes "connections N" to FILE.count. Run as another account, it stands for
// whoever took a port the forwarders relay to.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

[[noreturn]] void fail(const char* what) {
    ::fprintf(stderr, "listener-recorder: %s: %s\n", what, ::strerror(errno));
    ::_exit(2);
}

void writeAll(int fd, const char* bytes, size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(fd, bytes, count);
        if (written <= 0) {
            fail("write");
        }
        bytes += written;
        count -= static_cast<size_t>(written);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        ::fputs("usage: listener-recorder PORT FILE\n", stderr);
        return 2;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<in_port_t>(::atoi(argv[1])));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener < 0 || ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 64) != 0) {
        fail("listen");
    }
    const std::string countFile = std::string(argv[2]) + ".count";
    const int bytes = ::open(argv[2], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (bytes < 0) {
        fail(argv[2]);
    }
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    ::printf("port %d\nready\n", ntohs(address.sin_port));
    ::fflush(stdout);
    for (int connections = 1;; ++connections) {
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR) {
                continue;
            }
            fail("accept");
        }
        char buffer[4096];
        for (ssize_t count; (count = ::recv(client, buffer, sizeof buffer, 0)) > 0;) {
            writeAll(bytes, buffer, static_cast<size_t>(count));
        }
        ::close(client);
        const std::string line = "connections " + std::to_string(connections) + "\n";
        const int counted = ::open(countFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (counted < 0) {
            fail(countFile.c_str());
        }
        writeAll(counted, line.data(), line.size());
        ::close(counted);
    }
}

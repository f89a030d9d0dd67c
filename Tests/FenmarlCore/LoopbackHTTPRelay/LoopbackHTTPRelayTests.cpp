// The relay's own rules on in-process loopback sockets: which listeners it takes, what it refuses to
// start on, and that its running source ends promptly and leaves no thread behind.

#include "FenmarlCore/LoopbackHTTPRelay/LoopbackHTTPRelay.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fenmarl {
namespace {

using testing::eventually;
using testing::messageOf;

std::string listenerSentence(int port) {
    return "Expected a listening IPv4 loopback socket on TCP " + std::to_string(port) + ".";
}

bool isOpen(int fd) {
    return ::fcntl(fd, F_GETFD) >= 0;
}

int boundPort(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return address.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port)
                                        : ntohs(reinterpret_cast<sockaddr_in6&>(address).sin6_port);
}

// An IPv4 socket of `type` bound to `host` on a port the kernel picks, listening when asked.
int bound(int type, const char* host, bool listening) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, host, &address.sin_addr);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << host;
    if (listening) {
        EXPECT_EQ(::listen(fd, 64), 0);
    }
    return fd;
}

int loopbackListener() {
    return bound(SOCK_STREAM, "127.0.0.1", true);
}

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<in_port_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

// Reads until the peer ends the stream; false when it does not within the receive time-out.
bool endsWithinTimeout(int fd) {
    char buffer[256];
    while (true) {
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count == 0 || (count < 0 && errno == ECONNRESET)) {
            return true;
        }
        if (count < 0) {
            return false;
        }
    }
}

std::size_t threadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

// An upstream that accepts every connection and closes it at once, on a thread of its own.
class ClosingUpstream {
public:
    ClosingUpstream() : listener_(loopbackListener()), thread_([this] { serve(); }) {}
    ~ClosingUpstream() {
        ::shutdown(listener_, SHUT_RDWR); // wakes the blocked accept
        thread_.join();
        ::close(listener_);
    }
    int port() const { return boundPort(listener_); }

private:
    void serve() {
        for (int client; (client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            ::close(client);
        }
    }
    int listener_;
    std::thread thread_;
};

TEST(LoopbackHTTPRelay, TakesOnlyAListeningIPv4LoopbackTCPSocketOnTheExpectedPort) {
    const int accepted = loopbackListener();
    EXPECT_EQ(messageOf([&] { LoopbackHTTPRelay::validateListener(accepted, boundPort(accepted)); }), "(no error)");
    EXPECT_TRUE(isOpen(accepted));
    ::close(accepted);

    const auto unixListener = [] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(sa_family_t)), 0); // autobind
        EXPECT_EQ(::listen(fd, 1), 0);
        return fd;
    };
    const auto ipv6Listener = [] {
        const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_loopback;
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd, 1), 0);
        return fd;
    };
    struct Case {
        const char* name;
        std::function<int()> make;
        int portOffset = 0; // the expected port is the bound one plus this
    };
    const std::vector<Case> cases = {
        {"another port", loopbackListener, 1},
        {"another loopback address", [] { return bound(SOCK_STREAM, "127.0.0.2", true); }},
        {"every address", [] { return bound(SOCK_STREAM, "0.0.0.0", true); }},
        {"bound but not listening", [] { return bound(SOCK_STREAM, "127.0.0.1", false); }},
        {"datagram", [] { return bound(SOCK_DGRAM, "127.0.0.1", false); }},
        {"IPv6 loopback", ipv6Listener},
        {"Unix socket", unixListener},
        {"pipe",
         [] {
             int ends[2];
             EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
             ::close(ends[1]);
             return ends[0];
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = c.make();
        const int expected = std::max(boundPort(fd), 1) + c.portOffset;
        EXPECT_EQ(messageOf([&] { LoopbackHTTPRelay::validateListener(fd, expected); }), listenerSentence(expected));
        EXPECT_FALSE(isOpen(fd)) << "a refused listener is closed";
    }
}

TEST(LoopbackHTTPRelay, RefusesToStartOnABadUpstreamPortOrDescriptor) {
    for (const int upstream : {0, -1, 65536}) {
        const int listener = loopbackListener();
        EXPECT_EQ(messageOf([&] { LoopbackHTTPRelay::start(listener, upstream); }),
                  "The loopback HTTP listener could not be prepared.")
            << upstream;
        EXPECT_FALSE(isOpen(listener));
    }
    const int closed = loopbackListener();
    ::close(closed);
    EXPECT_EQ(messageOf([&] { LoopbackHTTPRelay::start(closed, 8080); }),
              "The loopback HTTP listener could not be prepared.");
}

TEST(LoopbackHTTPRelay, DestroyingTheSourceCutsHeldConnectionsAndClosesTheListener) {
    // Nobody accepts here: the kernel completes the relay's connections and they stay silent.
    const int upstream = loopbackListener();
    const int listener = loopbackListener();
    const int port = boundPort(listener);
    auto source = LoopbackHTTPRelay::start(listener, boundPort(upstream));
    std::vector<int> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(connectTo(port));
        ASSERT_GE(clients.back(), 0);
        ASSERT_EQ(::send(clients.back(), "GET", 3, MSG_NOSIGNAL), 3);
    }
    pollfd quiet{clients.front(), POLLIN, 0};
    ASSERT_EQ(::poll(&quiet, 1, 300), 0) << "a held connection stays open";

    const auto before = std::chrono::steady_clock::now();
    source.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3))
        << "no thread waits out the relay's time-outs";
    for (const int client : clients) {
        EXPECT_TRUE(endsWithinTimeout(client));
        ::close(client);
    }
    EXPECT_EQ(connectTo(port), -1) << "the listener is closed";
    ::close(upstream);
}

TEST(LoopbackHTTPRelay, ReusesTheThreadsOfFinishedConnections) {
    const ClosingUpstream upstream;
    const std::size_t baseline = threadCount();
    const int listener = loopbackListener();
    const auto source = LoopbackHTTPRelay::start(listener, upstream.port());
    const int port = boundPort(listener);
    for (int i = 0; i < 100; ++i) {
        const int client = connectTo(port);
        ASSERT_GE(client, 0);
        EXPECT_TRUE(endsWithinTimeout(client)) << "connection " << i;
        ::close(client);
    }
    // The listener's thread and a few workers, each waiting for the next connection: a connection may
    // arrive while the last one's work is still ending, but never one thread per connection.
    EXPECT_LE(threadCount(), baseline + 1 + 8) << baseline << " threads before the relay started";
}

} // namespace
} // namespace fenmarl

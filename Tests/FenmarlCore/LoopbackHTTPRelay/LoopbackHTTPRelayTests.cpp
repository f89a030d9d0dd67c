// The relay's own rules on in-process loopback sockets: which listeners it takes, what it refuses to
// start on, whom it relays to, how it makes room and when it closes a client (with short limits), and
// that its running source ends promptly.

#include "FenmarlCore/LoopbackHTTPRelay/LoopbackHTTPRelay.hpp"

#include "FenmarlCore/LoopbackHTTPRelay/ListenerOwner.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/Eventually.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fenmarl {
namespace {

using namespace std::chrono_literals;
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

int ipv6Listener(const char* host, bool onlyIPv6) {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int only = onlyIPv6 ? 1 : 0;
    EXPECT_EQ(::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only), 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, host, &address.sin6_addr);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << host;
    EXPECT_EQ(::listen(fd, 16), 0);
    return fd;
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

// A client with a receive time-out; a small receive buffer, when asked, fills at once.
int connectTo(int port, std::optional<int> receiveBuffer = std::nullopt) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiveBuffer) {
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &*receiveBuffer, sizeof *receiveBuffer);
    }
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

// Reads until the peer ends the stream; false when it does not within the receive time-out, or
// when more than `limit` bytes come first.
bool endsWithinTimeout(int fd, std::size_t limit = 1 << 20) {
    char buffer[65536];
    std::size_t received = 0;
    while (received <= limit) {
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count == 0 || (count < 0 && errno == ECONNRESET)) {
            return true;
        }
        if (count < 0) {
            return false;
        }
        received += static_cast<std::size_t>(count);
    }
    return false;
}

// Whether the peer has ended the stream (or reset it) within `wait`, reading nothing else.
bool endedWithin(int fd, std::chrono::milliseconds wait) {
    pollfd poll{fd, POLLIN, 0};
    if (::poll(&poll, 1, static_cast<int>(wait.count())) != 1) {
        return false;
    }
    char byte = 0;
    const ssize_t count = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return count == 0 || (count < 0 && errno == ECONNRESET);
}

// Sends `text` and reads back as many bytes; what came back, short when the connection ended first.
std::string roundTrip(int fd, const std::string& text) {
    if (::send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
        return "";
    }
    std::string answer;
    char buffer[256];
    while (answer.size() < text.size()) {
        const ssize_t count = ::recv(fd, buffer, std::min(sizeof buffer, text.size() - answer.size()), 0);
        if (count <= 0) {
            break;
        }
        answer.append(buffer, static_cast<std::size_t>(count));
    }
    return answer;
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

// An upstream of this account serving each connection on a thread of its own: it echoes what it
// receives until the end of the stream, or, flooding, answers its first byte with bytes without end
// until the relay stops taking them. Counts its connections and the bytes it received.
class Upstream {
public:
    enum class Mode { echo, flood };

    explicit Upstream(Mode mode) : mode_(mode), listener_(loopbackListener()), thread_([this] { serve(); }) {}
    ~Upstream() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        {
            std::lock_guard lock(mutex_);
            for (const int client : clients_) {
                ::shutdown(client, SHUT_RDWR);
            }
        }
        for (auto& worker : workers_) {
            worker.join();
        }
        for (const int client : clients_) {
            ::close(client);
        }
        ::close(listener_);
    }
    int port() const { return boundPort(listener_); }
    int connections() const { return connections_; }
    std::size_t received() const { return received_; }

private:
    void serve() {
        for (int client; (client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            ++connections_;
            std::lock_guard lock(mutex_);
            clients_.push_back(client);
            workers_.emplace_back([this, client] { answer(client); });
        }
    }
    void answer(int client) {
        std::vector<char> buffer(65536, 'f');
        for (ssize_t count; (count = ::recv(client, buffer.data(), buffer.size(), 0)) > 0;) {
            received_ += static_cast<std::size_t>(count);
            if (mode_ == Mode::flood) {
                while (::send(client, buffer.data(), buffer.size(), MSG_NOSIGNAL) > 0) {
                }
                return;
            }
            if (::send(client, buffer.data(), static_cast<std::size_t>(count), MSG_NOSIGNAL) != count) {
                return;
            }
        }
    }

    Mode mode_;
    int listener_;
    std::atomic<int> connections_{0};
    std::atomic<std::size_t> received_{0};
    std::mutex mutex_;
    std::vector<int> clients_;
    std::vector<std::thread> workers_;
    std::thread thread_; // started last: it uses everything above
};

// The lines the relay logs, from its thread.
class LogLines {
public:
    std::function<void(const std::string&)> sink() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A relay of its own listener to `upstreamPort` with one loop and the given limits.
struct RunningRelay {
    RunningRelay(int upstreamPort, uid_t owner, LoopbackHTTPRelay::Settings settings) {
        const int listener = loopbackListener();
        port = boundPort(listener);
        settings.loops = 1;
        source = LoopbackHTTPRelay::start(listener, upstreamPort, owner, std::move(settings));
    }
    int port = 0;
    std::unique_ptr<LoopbackHTTPRelay::Source> source;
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
        {"IPv6 loopback", [] { return ipv6Listener("::1", true); }},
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
        EXPECT_EQ(messageOf([&] { LoopbackHTTPRelay::start(listener, upstream, ::geteuid()); }),
                  "The loopback HTTP listener could not be prepared.")
            << upstream;
        EXPECT_FALSE(isOpen(listener));
    }
    const int closed = loopbackListener();
    ::close(closed);
    EXPECT_EQ(messageOf([&] { LoopbackHTTPRelay::start(closed, 8080, ::geteuid()); }),
              "The loopback HTTP listener could not be prepared.");
}

TEST(ListenerOwner, NamesTheAccountOfEveryListenerThatTakesLoopbackIPv4) {
    const std::vector<uid_t> mine = {::geteuid()};
    const struct {
        const char* name;
        std::function<int()> make;
        std::vector<uid_t> owners;
    } cases[] = {
        {"IPv4 loopback", loopbackListener, mine},
        {"every IPv4 address", [] { return bound(SOCK_STREAM, "0.0.0.0", true); }, mine},
        {"every address, IPv4 too", [] { return ipv6Listener("::", false); }, mine},
        {"IPv4 loopback as an IPv6 address", [] { return ipv6Listener("::ffff:127.0.0.1", false); }, mine},
        {"every address, IPv6 only", [] { return ipv6Listener("::", true); }, {}},
        {"IPv6 loopback", [] { return ipv6Listener("::1", true); }, {}},
        {"another loopback address", [] { return bound(SOCK_STREAM, "127.0.0.2", true); }, {}},
        {"bound but not listening", [] { return bound(SOCK_STREAM, "127.0.0.1", false); }, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int fd = c.make();
        EXPECT_EQ(ListenerOwner::ofLoopbackPort(boundPort(fd)), c.owners);
        ::close(fd);
    }
}

TEST(LoopbackHTTPRelay, RelaysOnlyToAListenerOfTheExpectedAccount) {
    const uid_t me = ::geteuid();
    for (const uid_t expected : {me, me + 1}) {
        SCOPED_TRACE(expected);
        const Upstream upstream(Upstream::Mode::echo);
        LogLines log;
        const RunningRelay relay(upstream.port(), expected, {.log = log.sink()});
        const int client = connectTo(relay.port);
        ASSERT_GE(client, 0);
        if (expected == me) {
            EXPECT_EQ(roundTrip(client, "ping"), "ping");
            EXPECT_TRUE(log.lines().empty());
        } else {
            EXPECT_EQ(roundTrip(client, "GET / HTTP/1.1\r\nCookie: secret\r\n\r\n"), "");
            EXPECT_TRUE(endsWithinTimeout(client));
            EXPECT_TRUE(eventually([&] { return upstream.connections() == 1; }))
                << "the relay connected, then asked whose listener it reached";
            EXPECT_EQ(log.lines(),
                      std::vector<std::string>{"Closed a connection for port " + std::to_string(upstream.port()) +
                                               ": the listener there belongs to uid " + std::to_string(me) +
                                               ", not uid " + std::to_string(me + 1) + "."});
        }
        ::close(client);
        EXPECT_EQ(upstream.received(), expected == me ? 4u : 0u) << "a foreign listener receives no byte";
    }
}

TEST(LoopbackHTTPRelay, ClosesAClientOnlyWhenItsListenerIsNotProvenTheOwners) {
    const uid_t me = ::geteuid();
    // The kernel's answer as the relay reads it, failing as often as a case says first.
    const auto failing = [](int failures, std::shared_ptr<std::atomic<int>> calls) {
        return [failures, calls](int port) -> std::optional<std::vector<uid_t>> {
            if ((*calls)++ < failures) {
                return std::nullopt;
            }
            return ListenerOwner::ofLoopbackPort(port);
        };
    };
    const struct {
        const char* name;
        int failures;
        bool served;
    } cases[] = {
        {"a reading that fails once is read again", 1, true},
        {"a reading that fails a few turns running is read again", 3, true},
        {"no reading ever: closed at its connect deadline", 1 << 30, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Upstream upstream(Upstream::Mode::echo);
        LogLines log;
        const auto calls = std::make_shared<std::atomic<int>>(0);
        // A deadline far beyond a few turns, unless no reading ever comes.
        const RunningRelay relay(
            upstream.port(), me,
            {.connectWait = c.served ? 60s : 1s, .log = log.sink(), .listenerOwners = failing(c.failures, calls)});
        const int client = connectTo(relay.port);
        ASSERT_GE(client, 0);
        if (c.served) {
            EXPECT_EQ(roundTrip(client, "ping"), "ping");
            EXPECT_TRUE(log.lines().empty());
            EXPECT_EQ(*calls, c.failures + 1);
        } else {
            EXPECT_EQ(roundTrip(client, "ping"), "");
            EXPECT_EQ(log.lines(),
                      std::vector<std::string>{"Closed a connection for port " + std::to_string(upstream.port()) +
                                               ": the listener there could not be identified."});
            EXPECT_GE(*calls, 2) << "read again before giving up";
        }
        ::close(client);
        EXPECT_EQ(upstream.received(), c.served ? 4u : 0u) << "no byte goes to a listener not proven";
    }
}

TEST(LoopbackHTTPRelay, AFullRelayMakesRoomForEveryNewClient) {
    const Upstream upstream(Upstream::Mode::echo);
    const RunningRelay relay(upstream.port(), ::geteuid(), {.maxConnections = 3});
    const int first = connectTo(relay.port);
    ASSERT_EQ(roundTrip(first, "1"), "1");
    const int second = connectTo(relay.port);
    ASSERT_EQ(roundTrip(second, "2"), "2");
    ASSERT_EQ(roundTrip(first, "1"), "1"); // the second is now the quietest
    const int silent = connectTo(relay.port);

    // Full: a silent client gives way first, however recently it came.
    const int third = connectTo(relay.port);
    EXPECT_EQ(roundTrip(third, "3"), "3");
    EXPECT_TRUE(endedWithin(silent, 5s));
    // Full of talking clients: the one quiet for longest gives way.
    const int fourth = connectTo(relay.port);
    EXPECT_EQ(roundTrip(fourth, "4"), "4");
    EXPECT_TRUE(endedWithin(second, 5s));
    EXPECT_EQ(roundTrip(first, "1"), "1");
    EXPECT_EQ(roundTrip(third, "3"), "3");
    for (const int client : {first, second, silent, third, fourth}) {
        ::close(client);
    }
}

TEST(LoopbackHTTPRelay, ClosesAClientThatStaysSilentStallsOrIdlesAndKeepsOneThatMoves) {
    const Upstream echo(Upstream::Mode::echo);
    const Upstream flood(Upstream::Mode::flood);
    // Each relay has one short limit that can close its clients, so each closing below has one cause.
    const RunningRelay echoing(echo.port(), ::geteuid(), {.firstByteWait = 1s, .stallLimit = 60s, .idleLimit = 2s});
    const RunningRelay flooding(flood.port(), ::geteuid(), {.stallLimit = 1s, .idleLimit = 60s});

    const int silent = connectTo(echoing.port);
    const int idle = connectTo(echoing.port);
    ASSERT_EQ(roundTrip(idle, "x"), "x");
    // Asks for the flood and reads none of it: its buffers fill, and it owes the relay its reading.
    const int stalled = connectTo(flooding.port, 4096);
    ASSERT_EQ(::send(stalled, "x", 1, MSG_NOSIGNAL), 1);
    // One byte every half second keeps a client well inside every limit.
    const int slow = connectTo(echoing.port);
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(roundTrip(slow, "s"), "s") << "byte " << i;
        std::this_thread::sleep_for(500ms);
    }
    // Five seconds have passed: more than twice each short limit.
    EXPECT_TRUE(endedWithin(silent, 5s)) << "silent past its first-byte wait";
    EXPECT_TRUE(endedWithin(idle, 5s)) << "idle past its limit";
    EXPECT_TRUE(endsWithinTimeout(stalled, 64 << 20)) << "stalled: what was sent, then the end, not the flood";
    EXPECT_EQ(roundTrip(slow, "s"), "s") << "a client that keeps moving stays";
    for (const int client : {silent, idle, stalled, slow}) {
        ::close(client);
    }
}

TEST(LoopbackHTTPRelay, DestroyingTheSourceCutsHeldConnectionsAndClosesTheListener) {
    // Nobody accepts here: the kernel completes the relay's connections and they stay silent.
    const int upstream = loopbackListener();
    const int listener = loopbackListener();
    const int port = boundPort(listener);
    auto source = LoopbackHTTPRelay::start(listener, boundPort(upstream), ::geteuid());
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
    // Held, each would wait for the relay's stall or idle limit, which no busy machine comes near.
    EXPECT_LT(std::chrono::steady_clock::now() - before, LoopbackHTTPRelay::stallLimit)
        << "no thread waits out the relay's time-outs";
    for (const int client : clients) {
        EXPECT_TRUE(endsWithinTimeout(client));
        ::close(client);
    }
    EXPECT_EQ(connectTo(port), -1) << "the listener is closed";
    ::close(upstream);
}

TEST(LoopbackHTTPRelay, HoldsManyConnectionsOnItsFewLoopThreads) {
    const ClosingUpstream upstream;
    const std::size_t baseline = threadCount();
    const int listener = loopbackListener();
    LoopbackHTTPRelay::Settings settings;
    settings.loops = 2;
    const auto source = LoopbackHTTPRelay::start(listener, upstream.port(), ::geteuid(), settings);
    const int port = boundPort(listener);
    std::vector<int> held;
    for (int i = 0; i < 200; ++i) {
        held.push_back(connectTo(port));
        ASSERT_GE(held.back(), 0);
    }
    for (int i = 0; i < 50; ++i) {
        const int client = connectTo(port);
        ASSERT_EQ(::send(client, "x", 1, MSG_NOSIGNAL), 1);
        EXPECT_TRUE(endsWithinTimeout(client)) << "connection " << i;
        ::close(client);
    }
    EXPECT_EQ(threadCount(), baseline + 2) << "never a thread per connection";
    for (const int client : held) {
        EXPECT_FALSE(endedWithin(client, 0ms)) << "every one is held";
        ::close(client);
    }
}

} // namespace
} // namespace fenmarl

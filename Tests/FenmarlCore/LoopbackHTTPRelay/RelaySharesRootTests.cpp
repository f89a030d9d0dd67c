// The relay's connections shared between accounts, with clients of real accounts: as root, a client
// socket is made under another account's file-system id, which the kernel records as its owner, as it
// does for a socket that account's program makes. One account opening far more connections than the
// relay holds only ever replaces its own; another account's idle keep-alive client and its download
// stay served, whatever ids the account opens them under.

#include "FenmarlCore/LoopbackHTTPRelay/LoopbackHTTPRelay.hpp"

#include "Platform/PlatformPaths.hpp"
#include "Support/Eventually.hpp"
#include "Support/HostChecks.hpp"
#include "Support/SubordinateIds.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestAccounts.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fenmarl {
namespace {

using testing::eventually;
using namespace std::chrono_literals;

// Ids that belong to no account count as one account, so the accounts here are real ones.
bool accountsCanBeMade() {
    return ::geteuid() == 0 && etcIsPrivateCopy();
}

int loopbackListener() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd, 128), 0);
    return fd;
}

int boundPort(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A client socket owned by `account`, connected to 127.0.0.1:port, with a receive time-out.
int connectAs(uid_t account, int port) {
    ::setfsuid(account); // this thread's only: sockets made meanwhile belong to the account
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::setfsuid(0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<in_port_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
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

// Whether the relay has ended (or reset) the stream; reads nothing else.
bool ended(int fd) {
    pollfd poll{fd, POLLIN, 0};
    if (::poll(&poll, 1, 0) != 1) {
        return false;
    }
    char byte = 0;
    const ssize_t count = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return count <= 0;
}

// Root's upstream: echoes each connection on a thread of its own until its end.
class EchoUpstream {
public:
    EchoUpstream() : listener_(loopbackListener()), thread_([this] { serve(); }) {}
    ~EchoUpstream() {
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

private:
    void serve() {
        for (int client; (client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            std::lock_guard lock(mutex_);
            clients_.push_back(client);
            workers_.emplace_back([client] {
                char buffer[4096];
                for (ssize_t count; (count = ::recv(client, buffer, sizeof buffer, 0)) > 0;) {
                    if (::send(client, buffer, static_cast<std::size_t>(count), MSG_NOSIGNAL) != count) {
                        return;
                    }
                }
            });
        }
    }

    int listener_;
    std::mutex mutex_;
    std::vector<int> clients_;
    std::vector<std::thread> workers_;
    std::thread thread_; // started last: it uses everything above
};

TEST(RelayShares, AnAccountOverItsShareReplacesOnlyItsOwnConnections) {
    if (!accountsCanBeMade()) {
        GTEST_SKIP() << "needs root in private namespaces to make other accounts and their sockets";
    }
    const uid_t attacker = testing::makeTestAccount("kestrow-attacker", false).uid;
    const uid_t neighbour = testing::makeTestAccount("kestrow-neighbour", false).uid;
    const EchoUpstream upstream;
    const int listener = loopbackListener();
    const int port = boundPort(listener);
    constexpr std::size_t cap = 8;
    LoopbackHTTPRelay::Settings settings;
    settings.maxConnections = cap;
    settings.loops = 2; // an account's connections spread over both, and the shares count both
    const auto relay = LoopbackHTTPRelay::start(listener, upstream.port(), 0, settings);

    // The neighbour's keep-alive client goes idle after its first answer; its download keeps moving.
    const int keepAlive = connectAs(neighbour, port);
    ASSERT_EQ(roundTrip(keepAlive, "keep"), "keep");
    const int download = connectAs(neighbour, port);
    ASSERT_EQ(roundTrip(download, "d"), "d");

    // Each of the attacker's connections has spoken more recently than the keep-alive client.
    constexpr int attempts = 40;
    std::vector<int> held;
    for (int i = 0; i < attempts; ++i) {
        held.push_back(connectAs(attacker, port));
        EXPECT_EQ(roundTrip(held.back(), "a"), "a") << "the relay admits every new client: " << i;
        if (i % 8 == 7) {
            EXPECT_EQ(roundTrip(download, "d"), "d") << "the download moves on after " << i + 1;
        }
    }

    EXPECT_EQ(roundTrip(keepAlive, "again"), "again") << "the idle keep-alive client is still served";
    EXPECT_EQ(roundTrip(download, "d"), "d");
    // Full, the relay holds the neighbour's two and as many of the attacker's as are left: each of
    // the attacker's that gave way did so to one of its own newer ones.
    std::size_t cut = 0;
    EXPECT_TRUE(eventually([&] {
        cut = 0;
        for (const int fd : held) {
            cut += ended(fd) ? 1 : 0;
        }
        return cut == attempts - (cap - 2);
    })) << cut
        << " of the attacker's connections were closed";
    EXPECT_FALSE(ended(held.back())) << "the newest is held";
    for (const int fd : held) {
        ::close(fd);
    }
    ::close(keepAlive);
    ::close(download);
}

TEST(RelayShares, AnAccountsSubordinateIdsShareItsOneShare) {
    if (!accountsCanBeMade()) {
        GTEST_SKIP() << "needs root in private namespaces to make other accounts and their sockets";
    }
    const uid_t neighbour = testing::makeTestAccount("kestrow-neighbour", false).uid;
    const EchoUpstream upstream;
    const int listener = loopbackListener();
    const int port = boundPort(listener);
    LoopbackHTTPRelay::Settings settings;
    settings.maxConnections = 8;
    settings.loops = 2;
    settings.accounts = AccountOfPeer(PlatformPaths::current().subordinateUserIds);
    const auto relay = LoopbackHTTPRelay::start(listener, upstream.port(), 0, settings);

    // Root's download and the neighbour's keep-alive client, both moving before the attack.
    const int download = connectAs(0, port);
    ASSERT_EQ(roundTrip(download, "d"), "d");
    const int keepAlive = connectAs(neighbour, port);
    ASSERT_EQ(roundTrip(keepAlive, "keep"), "keep");
    // The test account's own keep-alive client, under its own uid.
    const testing::TestAccount account = testing::existingAccount("kestrow-test");
    const int own = connectAs(account.uid, port);
    ASSERT_EQ(roundTrip(own, "own"), "own");

    // The test account opens five times the cap, each connection under a subordinate id of its own.
    const testing::TemporaryDirectory folder;
    const std::string log = folder / "attacker.log";
    const auto attacker = testing::underSubordinateIds(account, {"drip", std::to_string(port), "40"}, log);
    attacker->waitUntil([&] { return testing::readFileOrEmpty(log).find("done ") != std::string::npos; },
                        "the attacker's connections", [&] { return testing::readFileOrEmpty(log); }, 120s);
    EXPECT_NE(testing::readFileOrEmpty(log).find("done 40\n"), std::string::npos)
        << "the relay admits every new client\n"
        << testing::readFileOrEmpty(log);

    // The subordinate ids are the account: its own client was the oldest of the account holding
    // most, and gave way first (were they strangers', they would have replaced their own instead).
    EXPECT_TRUE(eventually([&] { return ended(own); })) << "the account's own client was kept";
    // Each of the attacker's gave way to another of its own: root's and the neighbour's are served.
    EXPECT_FALSE(ended(download)) << "root's download was cut";
    EXPECT_EQ(roundTrip(download, "d"), "d");
    EXPECT_FALSE(ended(keepAlive)) << "the neighbour's keep-alive client was closed";
    EXPECT_EQ(roundTrip(keepAlive, "again"), "again");
    ::close(download);
    ::close(keepAlive);
    ::close(own);
}

} // namespace
} // namespace fenmarl

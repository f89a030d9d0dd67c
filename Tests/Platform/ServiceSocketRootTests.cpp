// A root helper's service socket, listener and client in this process as root: what is answered,
// what ends without a reply, and the caps and deadlines that keep one connection from stalling the
// others.

#include "Platform/ServiceSocket.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fenmarl {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int connectTo(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    return fd;
}

// Whether the other end closed `fd` within `limit`.
bool closedWithin(int fd, std::chrono::milliseconds limit) {
    pollfd poll{fd, POLLIN, 0};
    if (::poll(&poll, 1, static_cast<int>(limit.count())) <= 0) {
        return false;
    }
    char byte = 0;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

class ServiceListenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "runs only as root (the root stage of scripts/test)";
        }
        ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
    }

    void TearDown() override {
        if (listener) {
            listener->stop();
            server.join();
        }
    }

    // Listens on <temporary>/run/test.service and serves on a thread of its own until the test ends.
    void serve(ServiceListener::Admission admit, ServiceListener::Handler handle) {
        int error = 0;
        auto opened = ServiceListener::open(run, "test.service", error);
        ASSERT_TRUE(opened.has_value()) << std::strerror(error);
        listener.emplace(std::move(*opened));
        admission = std::move(admit);
        handler = std::move(handle);
        server = std::thread([this] { listener->serve(admission, handler); });
    }

    // A listener that echoes the request after "ok" and counts the requests it handled.
    void serveEcho() {
        serve([](const PeerProcess&) { return true; },
              [this](const PeerProcess& peer, std::vector<std::string>& request) {
                  ++handled;
                  lastPeer = peer.pid();
                  std::vector<std::string> reply{"ok"};
                  reply.insert(reply.end(), request.begin(), request.end());
                  return std::optional(reply);
              });
    }

    ServiceCall call(std::vector<std::string> request, std::chrono::milliseconds limit = 3s) {
        return callService(listener->path(), request, limit);
    }

    testing::TemporaryDirectory top;
    std::string run = top / "run";
    std::optional<ServiceListener> listener;
    ServiceListener::Admission admission;
    ServiceListener::Handler handler;
    std::thread server;
    std::atomic<int> handled{0};
    std::atomic<pid_t> lastPeer{0};
};

TEST_F(ServiceListenerTest, ARequestIsAnsweredWithTheKernelsViewOfThePeer) {
    // The folder it makes is open to local users whatever the umask.
    const mode_t previous = ::umask(077);
    serveEcho();
    ::umask(previous);
    std::vector<std::string> request{"ping", std::string(32, '\x01')};
    const auto reply = callService(listener->path(), request, 3s);
    EXPECT_EQ(reply.status, ServiceCall::Status::replied);
    EXPECT_EQ(reply.fields, (std::vector<std::string>{"ok", "ping", std::string(32, '\x01')}));
    EXPECT_EQ(lastPeer.load(), ::getpid());
    // The caller's copy of a request is wiped once sent.
    EXPECT_TRUE(request.empty());

    struct stat folder {};
    ASSERT_EQ(::lstat(run.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0755u);
    EXPECT_EQ(folder.st_uid, 0u);
}

TEST_F(ServiceListenerTest, RefusedPeersAndUnreadableRequestsEndWithoutAReply) {
    std::atomic<bool> admit{true};
    serve([&](const PeerProcess&) { return admit.load(); },
          [this](const PeerProcess&, std::vector<std::string>& request) -> std::optional<std::vector<std::string>> {
              ++handled;
              if (request.front() == "decline") {
                  return std::nullopt;
              }
              return std::vector<std::string>{"ok"};
          });
    EXPECT_EQ(call({"decline"}).status, ServiceCall::Status::closed);
    EXPECT_EQ(handled.load(), 1);
    // A frame without fields never reaches the handler.
    EXPECT_EQ(call({}).status, ServiceCall::Status::closed);
    EXPECT_EQ(handled.load(), 1);
    admit = false;
    EXPECT_EQ(call({"hello"}).status, ServiceCall::Status::closed);
    EXPECT_EQ(handled.load(), 1);
    admit = true;
    EXPECT_EQ(call({"hello"}).status, ServiceCall::Status::replied);
}

TEST_F(ServiceListenerTest, AFrameOverTheCapIsClosedUnreadAndTheNextRequestServed) {
    serve([](const PeerProcess&) { return true; },
          [this](const PeerProcess&, std::vector<std::string>& request) {
              ++handled;
              return std::optional(std::vector<std::string>{std::to_string(request.front().size())});
          });
    for (const std::size_t length : {ServiceSocket::maxFrameSize + 1, std::size_t{0xFFFFFFFF}}) {
        const int fd = connectTo(listener->path());
        std::string header;
        for (int shift = 24; shift >= 0; shift -= 8) {
            header.push_back(static_cast<char>((length >> shift) & 0xFF));
        }
        header += std::string(100, 'x');
        ASSERT_EQ(::send(fd, header.data(), header.size(), MSG_NOSIGNAL), static_cast<ssize_t>(header.size()));
        EXPECT_TRUE(closedWithin(fd, 2s)) << length;
        ::close(fd);
    }
    // A frame of exactly the cap is read in full.
    std::vector<std::string> atCap{std::string(ServiceSocket::maxFrameSize - 4, 'y')};
    ASSERT_EQ(ServiceSocket::encode(atCap).size(), ServiceSocket::maxFrameSize);
    const auto reply = call(atCap);
    EXPECT_EQ(reply.status, ServiceCall::Status::replied);
    EXPECT_EQ(reply.fields, std::vector<std::string>{std::to_string(ServiceSocket::maxFrameSize - 4)});
    EXPECT_EQ(handled.load(), 1);
    EXPECT_EQ(call({"next"}).status, ServiceCall::Status::replied);
}

TEST_F(ServiceListenerTest, ASilentConnectionIsClosedAtTheDeadlineWhileOthersAreServed) {
    serveEcho();
    const auto start = Clock::now();
    const int silent = connectTo(listener->path());
    // Half a frame is no frame either.
    const int halfway = connectTo(listener->path());
    ASSERT_EQ(::send(halfway, "\0\0\0\x10partial", 11, MSG_NOSIGNAL), 11);
    EXPECT_EQ(call({"meanwhile"}).status, ServiceCall::Status::replied);
    EXPECT_FALSE(closedWithin(silent, 0ms));
    EXPECT_TRUE(closedWithin(silent, ServiceSocket::readDeadline + 2s));
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, ServiceSocket::readDeadline - 100ms);
    EXPECT_TRUE(closedWithin(halfway, 1s));
    EXPECT_EQ(handled.load(), 1);
    ::close(silent);
    ::close(halfway);
    EXPECT_EQ(call({"after"}).status, ServiceCall::Status::replied);
}

TEST_F(ServiceListenerTest, AConnectionBeyondTheCapIsClosedAtOnce) {
    serveEcho();
    std::vector<int> idle;
    for (std::size_t i = 0; i < ServiceSocket::maxConnections; ++i) {
        idle.push_back(connectTo(listener->path()));
    }
    const int extra = connectTo(listener->path());
    EXPECT_TRUE(closedWithin(extra, 2s));
    ::close(extra);
    int closedEarly = 0;
    for (const int fd : idle) {
        closedEarly += closedWithin(fd, 0ms) ? 1 : 0;
    }
    EXPECT_EQ(closedEarly, 0);
    for (const int fd : idle) {
        ::close(fd);
    }
    EXPECT_EQ(call({"after"}, ServiceSocket::readDeadline + 3s).status, ServiceCall::Status::replied);
}

TEST_F(ServiceListenerTest, NoReplyWithinTheCallersLimitIsATimeOut) {
    serve([](const PeerProcess&) { return true; },
          [](const PeerProcess&, std::vector<std::string>&) -> std::optional<std::vector<std::string>> {
              std::this_thread::sleep_for(1500ms);
              return std::vector<std::string>{"late"};
          });
    const auto start = Clock::now();
    EXPECT_EQ(call({"slow"}, 300ms).status, ServiceCall::Status::timedOut);
    EXPECT_LT(Clock::now() - start, 1200ms);
}

TEST_F(ServiceListenerTest, ARunFolderOthersCouldChangeIsRefused) {
    const struct {
        const char* name;
        mode_t mode;
        uid_t owner;
    } cases[] = {
        {"group-writable", 0775, 0},
        {"writable by all, sticky", 01777, 0},
        {"owned by nobody", 0755, 65534},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(::mkdir(run.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(run.c_str(), c.mode), 0);
        ASSERT_EQ(::chown(run.c_str(), c.owner, 0), 0);
        int error = 0;
        EXPECT_FALSE(ServiceListener::open(run, "test.service", error).has_value()) << c.name;
        EXPECT_EQ(error, EPERM) << c.name;
        ASSERT_EQ(::rmdir(run.c_str()), 0);
    }
    // A link in its place is refused too.
    ASSERT_EQ(::symlink(top.path().c_str(), run.c_str()), 0);
    int error = 0;
    EXPECT_FALSE(ServiceListener::open(run, "test.service", error).has_value());
}

} // namespace
} // namespace fenmarl

// A root helper's service socket, listener and client in this process as root: what is answered,
// what ends without a reply, the nonce that ties a request to the examined process, and the caps
// and deadlines that keep one connection, or one account, from stalling the others.

#include "FenmarlCore/Command/CommandRunner.hpp"
#include "Platform/PlatformPaths.hpp"
#include "Platform/ServiceSocket.hpp"
#include "Support/Eventually.hpp"
#include "Support/HostChecks.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/SubordinateIds.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestAccounts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fenmarl {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::eventually;
using testing::readFileOrEmpty;
using testing::ServerProcess;

int connectTo(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    return fd;
}

// A connection closed by this time was ended at once: otherwise the read deadline would end it, later.
constexpr std::chrono::milliseconds beforeTheDeadline = ServiceSocket::readDeadline - 1s;
// Time enough for any connection to end, at its deadline at the latest.
constexpr std::chrono::milliseconds pastTheDeadline = 4 * ServiceSocket::readDeadline;

// Whether the other end closed `fd` within `limit`; whatever it sent first (a nonce) is dropped.
bool closedWithin(int fd, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd poll{fd, POLLIN, 0};
        if (::poll(&poll, 1, static_cast<int>(std::max<long long>(left, 0))) <= 0) {
            return false;
        }
        char buffer[64];
        if (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) {
            return true;
        }
    }
}

// The bytes of one frame holding `fields`, as a client writes it.
std::string frameOf(const std::vector<std::string>& fields) {
    const std::string payload = ServiceSocket::encode(fields);
    std::string bytes;
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<char>((payload.size() >> shift) & 0xFF));
    }
    return bytes + payload;
}

void sendBytes(int fd, const std::string& bytes) {
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// The nonce of the helper's first frame on `fd`; empty when it does not come before the read deadline.
std::string nonceOf(int fd) {
    std::string bytes;
    while (bytes.size() < 8 + ServiceSocket::nonceSize) {
        pollfd poll{fd, POLLIN, 0};
        char buffer[64];
        if (::poll(&poll, 1, static_cast<int>(beforeTheDeadline.count())) <= 0) {
            return {};
        }
        const ssize_t got = ::recv(fd, buffer, 8 + ServiceSocket::nonceSize - bytes.size(), 0);
        if (got <= 0) {
            return {};
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    const auto fields = ServiceSocket::decode(bytes.substr(4));
    return fields && fields->size() == 1 ? fields->front() : std::string();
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
        auto opened = ServiceListener::open(run, "test.service",
                                            AccountOfPeer(PlatformPaths::current().subordinateUserIds), error);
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
        ASSERT_EQ(nonceOf(fd).size(), ServiceSocket::nonceSize);
        std::string header;
        for (int shift = 24; shift >= 0; shift -= 8) {
            header.push_back(static_cast<char>((length >> shift) & 0xFF));
        }
        header += std::string(100, 'x');
        ASSERT_EQ(::send(fd, header.data(), header.size(), MSG_NOSIGNAL), static_cast<ssize_t>(header.size()));
        EXPECT_TRUE(closedWithin(fd, beforeTheDeadline)) << length;
        ::close(fd);
    }
    // A frame of exactly the cap, the nonce's field included, is read in full.
    const std::size_t largest = ServiceSocket::maxFrameSize - 4 - (4 + ServiceSocket::nonceSize);
    std::vector<std::string> atCap{std::string(largest, 'y')};
    ASSERT_EQ(ServiceSocket::encode({std::string(ServiceSocket::nonceSize, 'n'), atCap.front()}).size(),
              ServiceSocket::maxFrameSize);
    const auto reply = call(atCap);
    EXPECT_EQ(reply.status, ServiceCall::Status::replied);
    EXPECT_EQ(reply.fields, std::vector<std::string>{std::to_string(largest)});
    EXPECT_EQ(call({std::string(largest + 1, 'y')}).status, ServiceCall::Status::closed);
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
    EXPECT_TRUE(closedWithin(silent, pastTheDeadline));
    const auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, ServiceSocket::readDeadline - 100ms);
    EXPECT_TRUE(closedWithin(halfway, pastTheDeadline));
    EXPECT_EQ(handled.load(), 1);
    ::close(silent);
    ::close(halfway);
    EXPECT_EQ(call({"after"}).status, ServiceCall::Status::replied);
}

TEST_F(ServiceListenerTest, AConnectionBeyondTheCapIsRefusedAtOnceWithTheReason) {
    serveEcho();
    std::vector<int> idle;
    for (std::size_t i = 0; i < ServiceSocket::maxConnections; ++i) {
        idle.push_back(connectTo(listener->path()));
    }
    const auto extra = call({"extra"}, beforeTheDeadline);
    EXPECT_EQ(extra.status, ServiceCall::Status::refused);
    EXPECT_EQ(extra.fields, std::vector<std::string>{ServiceSocket::serviceBusy});
    EXPECT_EQ(handled.load(), 0);
    int closedEarly = 0;
    for (const int fd : idle) {
        closedEarly += closedWithin(fd, 0ms) ? 1 : 0;
    }
    EXPECT_EQ(closedEarly, 0);
    for (const int fd : idle) {
        ::close(fd);
    }
    EXPECT_EQ(call({"after"}, pastTheDeadline).status, ServiceCall::Status::replied);
}

TEST_F(ServiceListenerTest, NoReplyWithinTheCallersLimitIsATimeOut) {
    // The handler replies only once the call has returned: the call can end only by its own limit.
    const auto returned = std::make_shared<std::atomic<bool>>(false);
    serve([](const PeerProcess&) { return true; },
          [returned](const PeerProcess&, std::vector<std::string>&) -> std::optional<std::vector<std::string>> {
              const auto giveUp = Clock::now() + 60s;
              while (!returned->load() && Clock::now() < giveUp) {
                  std::this_thread::sleep_for(10ms);
              }
              return std::vector<std::string>{"late"};
          });
    const auto start = Clock::now();
    EXPECT_EQ(call({"slow"}, 300ms).status, ServiceCall::Status::timedOut);
    const auto elapsed = Clock::now() - start;
    *returned = true;
    // Not cut, the call would have waited for the handler, which answers only once it returned: its
    // status would be "replied", not the time-out.
    EXPECT_GE(elapsed, 300ms);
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
        EXPECT_FALSE(ServiceListener::open(run, "test.service", AccountOfPeer(), error).has_value()) << c.name;
        EXPECT_EQ(error, EPERM) << c.name;
        ASSERT_EQ(::rmdir(run.c_str()), 0);
    }
    // A link in its place is refused too.
    ASSERT_EQ(::symlink(top.path().c_str(), run.c_str()), 0);
    int error = 0;
    EXPECT_FALSE(ServiceListener::open(run, "test.service", AccountOfPeer(), error).has_value());
}

TEST_F(ServiceListenerTest, ARequestIsHandledOnlyWhenItCarriesItsConnectionsNonce) {
    serveEcho();
    const struct {
        const char* name;
        std::function<std::vector<std::string>(const std::string& nonce, const std::string& otherNonce)> request;
        bool readNonceFirst;
    } cases[] = {
        {"written before the nonce came", [](const std::string&, const std::string&) {
             return std::vector<std::string>{"ping"};
         }, false},
        {"without the nonce", [](const std::string&, const std::string&) {
             return std::vector<std::string>{"ping"};
         }, true},
        {"with another connection's nonce", [](const std::string&, const std::string& other) {
             return std::vector<std::string>{other, "ping"};
         }, true},
        {"with the nonce after the method", [](const std::string& nonce, const std::string&) {
             return std::vector<std::string>{"ping", nonce};
         }, true},
        {"with the nonce cut short", [](const std::string& nonce, const std::string&) {
             return std::vector<std::string>{nonce.substr(1), "ping"};
         }, true},
        {"with the nonce and no method", [](const std::string& nonce, const std::string&) {
             return std::vector<std::string>{nonce};
         }, true},
    };
    for (const auto& c : cases) {
        const int other = connectTo(listener->path());
        const std::string otherNonce = nonceOf(other);
        ASSERT_EQ(otherNonce.size(), ServiceSocket::nonceSize) << c.name;
        const int fd = connectTo(listener->path());
        std::string nonce;
        if (c.readNonceFirst) {
            nonce = nonceOf(fd);
            ASSERT_EQ(nonce.size(), ServiceSocket::nonceSize) << c.name;
        }
        sendBytes(fd, frameOf(c.request(nonce, otherNonce)));
        EXPECT_TRUE(closedWithin(fd, beforeTheDeadline)) << c.name;
        ::close(fd);
        ::close(other);
        EXPECT_EQ(handled.load(), 0) << c.name;
    }
    // The same bytes, nonce first, are answered.
    const int fd = connectTo(listener->path());
    const std::string nonce = nonceOf(fd);
    sendBytes(fd, frameOf({nonce, "ping"}));
    ASSERT_TRUE(closedWithin(fd, beforeTheDeadline));
    ::close(fd);
    EXPECT_EQ(handled.load(), 1);
}

TEST_F(ServiceListenerTest, ARequestCountsOnlyWhenTheConnectingProcessWroteIt) {
    serveEcho();
    // Another process holding the same connection (a child it forked) knows the nonce too.
    const int fd = connectTo(listener->path());
    const std::string nonce = nonceOf(fd);
    ASSERT_EQ(nonce.size(), ServiceSocket::nonceSize);
    const std::string bytes = frameOf({nonce, "ping"});
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
        ::_exit(sent ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(closedWithin(fd, beforeTheDeadline));
    ::close(fd);
    EXPECT_EQ(handled.load(), 0);
    // Written by the connecting process itself, it is served.
    EXPECT_EQ(call({"ping"}).status, ServiceCall::Status::replied);
    EXPECT_EQ(handled.load(), 1);
}

TEST_F(ServiceListenerTest, ThePeerIsExaminedAgainOnceItsRequestIsRead) {
    // The second examination either refuses the peer or finds it gone.
    enum class Second { refuse, waitForExit };
    for (const Second second : {Second::refuse, Second::waitForExit}) {
        std::atomic<int> examined{0};
        serve(
            [&](const PeerProcess& peer) {
                if (++examined == 1) {
                    return true;
                }
                if (second == Second::refuse) {
                    return false;
                }
                return eventually([&] { return !peer.alive(); }, 5);
            },
            [this](const PeerProcess&, std::vector<std::string>&) {
                ++handled;
                return std::optional(std::vector<std::string>{"ok"});
            });
        // The peer is a child that connects, sends its request with the nonce and exits at once.
        const std::string path = listener->path();
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            unsigned char frame[8 + ServiceSocket::nonceSize + 8] = {};
            std::size_t got = 0;
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
                ::_exit(1);
            }
            while (got < 8 + ServiceSocket::nonceSize) {
                const ssize_t count = ::recv(fd, frame + got, 8 + ServiceSocket::nonceSize - got, 0);
                if (count <= 0) {
                    ::_exit(1);
                }
                got += static_cast<std::size_t>(count);
            }
            // The nonce frame is one field already; the method "ping" follows it.
            frame[3] = static_cast<unsigned char>(4 + ServiceSocket::nonceSize + 4 + 4);
            const unsigned char method[8] = {0, 0, 0, 4, 'p', 'i', 'n', 'g'};
            std::memcpy(frame + got, method, sizeof method);
            ::_exit(::send(fd, frame, sizeof frame, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof frame) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_TRUE(eventually([&] { return examined.load() == 2; }, 10)) << examined.load();
        listener->stop();
        server.join();
        listener.reset();
        EXPECT_EQ(handled.load(), 0) << (second == Second::refuse ? "refused" : "gone");
    }
}

TEST_F(ServiceListenerTest, OneAccountHoldsOnlyItsShareAndAnotherIsStillServed) {
    if (!testing::etcIsPrivateCopy()) {
        GTEST_SKIP() << "makes accounts in a private /etc (the root stage of scripts/test)";
    }
    // Ids of no account count as one, so both are real accounts.
    const uid_t holderAccount = testing::makeTestAccount("kestrow-holder", false).uid;
    const uid_t callerAccount = testing::makeTestAccount("kestrow-caller", false).uid;
    serveEcho();
    const std::string client = std::string(FENMARL_TEST_CHILDREN) + "/service-client";
    const auto as = [](uid_t account) {
        return std::vector<std::string>{"--reuid=" + std::to_string(account), "--regid=" + std::to_string(account),
                                        "--clear-groups", "--"};
    };
    // One account tries to hold more connections than the whole listener serves.
    const std::string output = top / "holder.log";
    auto holderLine = as(holderAccount);
    holderLine.insert(holderLine.end(), {client, "hold", listener->path(), "130", "30"});
    ServerProcess holder("/usr/bin/setpriv", holderLine, output);
    holder.waitUntil([&] { return readFileOrEmpty(output).starts_with("open\n"); }, "the connections",
                     [&] { return readFileOrEmpty(output); });

    // Another account is served meanwhile.
    auto callerLine = as(callerAccount);
    callerLine.insert(callerLine.end(), {client, "call", listener->path(), "ping"});
    const CommandRunner runner{"/", PlatformPaths::current()};
    const auto result = runner.run("/usr/bin/setpriv", callerLine, {}, std::nullopt, 30, 10'000, nullptr, std::nullopt);
    EXPECT_EQ(result.stdout, "replied ok ping\n") << result.stderr;

    // Served while the holder still had its share: those beyond it were closed at once (accepted
    // before the caller's, they were turned away before it was served), the share was still open.
    ASSERT_EQ(::kill(holder.pid(), SIGUSR1), 0);
    ASSERT_TRUE(eventually([&] { return readFileOrEmpty(output).find("now") != std::string::npos; }))
        << readFileOrEmpty(output);
    // The share ends at the read deadline.
    ASSERT_TRUE(eventually([&] { return readFileOrEmpty(output).find("late") != std::string::npos; }, 40))
        << readFileOrEmpty(output);
    const std::size_t share = ServiceSocket::maxConnectionsPerUser;
    EXPECT_EQ(readFileOrEmpty(output), "open\nnow " + std::to_string(130 - share) + "\nlate 130\n");
    EXPECT_EQ(handled.load(), 1);
}

// What `account` gets from the echo listener at `path`, through the service's own client.
std::string callAs(const testing::TestAccount& account, const std::string& path) {
    std::vector<std::string> line = testing::asAccount(account);
    line.insert(line.end(), {std::string(FENMARL_TEST_CHILDREN) + "/service-client", "call", path, "ping"});
    const CommandRunner runner{"/", PlatformPaths::current()};
    const auto result = runner.run(line.front(), std::vector<std::string>(line.begin() + 1, line.end()), {},
                                   std::nullopt, 30, 10'000, nullptr, std::nullopt);
    return result.stdout;
}

TEST_F(ServiceListenerTest, AnAccountsSubordinateIdsHoldOnlyItsOneShare) {
    if (!testing::etcIsPrivateCopy()) {
        GTEST_SKIP() << "makes accounts in a private /etc (the root stage of scripts/test)";
    }
    const testing::TestAccount neighbour = testing::makeTestAccount("kestrow-neighbour", false);
    const testing::TestAccount account = testing::existingAccount("kestrow-test");
    serveEcho();
    int served = 0;
    for (const testing::NamespaceMaker maker : testing::namespaceMakers) {
        SCOPED_TRACE(testing::namedMaker(maker));
        // 200 subordinate ids of the test account each hold one silent connection, and take another
        // as soon as the listener closes theirs.
        const std::string output = top / "holder.log";
        const auto holder = testing::underSubordinateIds(account, {"hold", listener->path(), "200"}, output, maker);
        holder->waitUntil([&] { return testing::connectionsHeld(output) == 200; }, "the 200 connections",
                          [&] { return readFileOrEmpty(output); }, 60s);

        // They hold the account's own share: its own call is refused, while root and the neighbour
        // are served every time.
        EXPECT_TRUE(callAs(account, listener->path()).starts_with("refused ")) << callAs(account, listener->path());
        for (int attempt = 0; attempt < 5; ++attempt) {
            const ServiceCall answer = call({"ping"});
            EXPECT_EQ(answer.status, ServiceCall::Status::replied) << "root, attempt " << attempt;
            EXPECT_EQ(callAs(neighbour, listener->path()), "replied ok ping\n") << "the neighbour, attempt " << attempt;
        }
        served += 10;
        EXPECT_EQ(handled.load(), served);
    }
}

TEST_F(ServiceListenerTest, AFullListenerMakesRoomForRootAndAnAccountWithinItsShare) {
    if (!testing::etcIsPrivateCopy()) {
        GTEST_SKIP() << "makes accounts in a private /etc (the root stage of scripts/test)";
    }
    constexpr std::size_t holders = ServiceSocket::maxConnections / ServiceSocket::maxConnectionsPerUser;
    std::vector<testing::TestAccount> accounts;
    for (std::size_t i = 0; i < holders; ++i) {
        accounts.push_back(testing::makeTestAccount("kestrow-holder-" + std::to_string(i), false));
    }
    const testing::TestAccount neighbour = testing::makeTestAccount("kestrow-neighbour", false);
    serveEcho();
    // Each account holds its whole share, silent, and together they hold every connection served.
    std::vector<std::unique_ptr<ServerProcess>> holding;
    const std::string share = std::to_string(ServiceSocket::maxConnectionsPerUser);
    for (std::size_t i = 0; i < holders; ++i) {
        std::vector<std::string> line = testing::asAccount(accounts[i]);
        line.insert(line.end(),
                    {std::string(FENMARL_TEST_CHILDREN) + "/service-client", "hold", listener->path(), share, "30"});
        holding.push_back(std::make_unique<ServerProcess>(line.front(),
                                                          std::vector<std::string>(line.begin() + 1, line.end()),
                                                          top / ("holder-" + std::to_string(i))));
    }
    for (std::size_t i = 0; i < holders; ++i) {
        const std::string output = top / ("holder-" + std::to_string(i));
        holding[i]->waitUntil([&] { return readFileOrEmpty(output).starts_with("open\n"); }, "the connections",
                              [&] { return readFileOrEmpty(output); });
    }

    // A silent connection gives way to root, and to an account holding none.
    EXPECT_EQ(call({"ping"}).status, ServiceCall::Status::replied);
    EXPECT_EQ(callAs(neighbour, listener->path()), "replied ok ping\n");
    EXPECT_EQ(handled.load(), 2);
}

} // namespace
} // namespace fenmarl

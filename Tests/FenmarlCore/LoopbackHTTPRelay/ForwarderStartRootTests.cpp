// The two port forwarders as launchd runs them: built with the test team, installed root-owned in an
// application bundle, started by the launchd stand-in as root as the account _www with the socket
// "HTTP" on the privileged loopback port, relaying to real nginx on 8080 and 8443, which root runs.
// Each test runs in private namespaces (its own loopback, its own /etc), so ports 80, 443, 8080 and
// 8443 are its own.

#include "FenmarlCore/Command/Patterns.hpp"
#include "Support/Eventually.hpp"
#include "Support/ForwardedNginx.hpp"
#include "Support/HelperBundle.hpp"
#include "Support/LaunchdFixture.hpp"
#include "Support/LoopbackClient.hpp"
#include "Support/PropertyListText.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/SubordinateIds.hpp"

#include <gtest/gtest.h>

#include "FenmarlCore/LoopbackHTTPRelay/LoopbackHTTPRelay.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <stop_token>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;
using plist::entry;
using plist::string;

struct Forwarder {
    const char* executable;
    const char* label;
    int publicPort;
};
constexpr Forwarder httpForwarder{"FenmarlHTTPHelper", "test.forwarder.http", 80};
constexpr Forwarder httpsForwarder{"FenmarlHTTPSHelper", "test.forwarder.https", 443};
const std::string listenerRecorder = std::string(FENMARL_TEST_CHILDREN) + "/listener-recorder";
const std::string noFilingUser =
    "launchd did not provide the user id of the account that filed this helper (LAUNCHD_FILED_BY_UID).\n";

int connectTo(int port, int seconds = 10) {
    return testing::connectToLoopbackPort(port, seconds);
}

// What the peer sends after `request` until it ends the stream; "(stalled)" past the time-out.
std::string exchange(int fd, const std::string& request) {
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        return "(not sent)";
    }
    std::string response;
    char buffer[4096];
    while (true) {
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count > 0) {
            response.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0 || errno == ECONNRESET) {
            return response;
        } else if (errno != EINTR) {
            return "(stalled)";
        }
    }
}

// Whether the relay closed the connection within `wait` without sending anything.
bool closedWithin(int fd, std::chrono::milliseconds wait) {
    pollfd poll{fd, POLLIN, 0};
    if (::poll(&poll, 1, static_cast<int>(wait.count())) != 1) {
        return false;
    }
    char byte = 0;
    const ssize_t count = ::recv(fd, &byte, 1, MSG_DONTWAIT);
    return count == 0 || (count < 0 && errno == ECONNRESET);
}

// A client socket owned by `uid` (made under it as this thread's file-system id, so the kernel
// records it as the owner), connected to 127.0.0.1:port; -1 when refused.
int connectAs(uid_t uid, int port) {
    ::setfsuid(uid);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::setfsuid(0);
    return testing::connectToLoopback(fd, port);
}

// Whether the other end has closed (or reset) `fd`, which it never sends to; reads nothing.
bool ended(int fd) {
    pollfd poll{fd, POLLIN, 0};
    char byte = 0;
    return ::poll(&poll, 1, 0) == 1 && ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK) <= 0;
}

// Root's listener on 127.0.0.1:8080 in nginx's place: takes every connection and holds it, silent.
class HoldingUpstream {
public:
    HoldingUpstream() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(8080);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 4096), 0);
        thread_ = std::thread([this] {
            for (int fd; (fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
                const std::lock_guard lock(mutex_);
                held_.push_back(fd);
                accepted_ = held_.size();
            }
        });
    }
    ~HoldingUpstream() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
        for (const int fd : held_) {
            ::close(fd);
        }
    }
    HoldingUpstream(const HoldingUpstream&) = delete;
    HoldingUpstream& operator=(const HoldingUpstream&) = delete;

    std::size_t accepted() const { return accepted_.load(); }

private:
    int listener_ = -1;
    std::mutex mutex_;
    std::vector<int> held_;
    std::atomic<std::size_t> accepted_{0};
    std::thread thread_;
};

class Forwarders : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "runs only as root (the root stage of scripts/test)";
        }
        if (!NginxServer::installed()) {
            GTEST_SKIP() << "needs Debian's nginx";
        }
        ensureForwarderAccount();
        bundle.emplace();
        launchd.emplace();
        fs::permissions(launchd->base(), fs::perms(0755));
        // The jobs' standard error goes where _www may write.
        logs = launchd->base() + "/logs";
        fs::create_directories(logs);
        fs::permissions(logs, fs::perms(0777));
    }

    std::string program(const Forwarder& forwarder) const {
        return bundle->path() + "/Contents/MacOS/" + forwarder.executable;
    }
    std::string errorPath(const Forwarder& forwarder) const { return logs + "/" + forwarder.label + ".err"; }

    // Loads the forwarder into the system domain as _www with the "HTTP" socket on node:port. Root
    // loads it itself, so root is its filing user; the list says so for a supervisor that does not
    // set LAUNCHD_FILED_BY_UID, and one that does sets the same "0" over it.
    void load(const Forwarder& forwarder, int port, const std::string& node = "127.0.0.1") {
        const std::string socket = "<dict>" + entry("SockNodeName", string(node)) +
                                   entry("SockServiceName", string(std::to_string(port))) +
                                   entry("SockFamily", string("IPv4")) + "</dict>";
        const std::string list =
            plist::registration(forwarder.label, {program(forwarder)},
                                entry("UserName", string("_www")) + entry("RunAtLoad", "<true/>") +
                                    entry("StandardErrorPath", string(errorPath(forwarder))) +
                                    entry("EnvironmentVariables", plist::dictionary({{"LAUNCHD_FILED_BY_UID", "0"}})) +
                                    entry("Sockets", "<dict>" + entry("HTTP", socket) + "</dict>"));
        const std::string path = writeFile(launchd->base() + "/" + forwarder.label + ".plist", list);
        const auto result = launchd->launchctl({"bootstrap", "system", path});
        ASSERT_EQ(result.code, 0) << result.stderr << launchd->log();
    }

    std::string print(const Forwarder& forwarder) const {
        return launchd->launchctl({"print", std::string("system/") + forwarder.label}).stdout;
    }
    std::string field(const Forwarder& forwarder, const std::string& name) const {
        return firstMatch("(?m)^\\s*" + name + " = ([^\\n]+)", print(forwarder)).value_or("");
    }

    CommandResult curl(const std::vector<std::string>& arguments) const {
        std::vector<std::string> all = {"--silent", "--show-error", "--max-time", "10"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        return launchd->runner().run("/usr/bin/curl", all, {}, std::nullopt, 20.0, 100000, nullptr, std::nullopt);
    }

    // Runs a forwarder directly, outside the supervisor, as `user` ("" for root) with `environment`:
    // exit status and standard error.
    std::pair<int, std::string> runDirectly(const std::string& path, const std::string& user,
                                            const std::map<std::string, std::string>& environment) const {
        std::vector<std::string> arguments;
        std::string executable = path;
        if (!user.empty()) {
            executable = "/usr/sbin/runuser";
            arguments = {"-u", user, "--", path};
        }
        const auto result = launchd->runner().run(executable, arguments, environment, std::nullopt, 10.0, 100000,
                                                  nullptr, std::nullopt);
        return {result.code, result.stderr};
    }

    std::optional<HelperBundle> bundle;
    std::optional<ForwardedNginx> nginx;
    std::optional<LaunchdFixture> launchd;
    std::string logs;
};

TEST_F(Forwarders, PlainAndTLSRequestsReachNginxThroughPorts80And443) {
    nginx.emplace();
    load(httpForwarder, 80);
    load(httpsForwarder, 443);
    ASSERT_TRUE(eventually([&] { return field(httpForwarder, "state") == "running"; })) << launchd->log();
    ASSERT_TRUE(eventually([&] { return field(httpsForwarder, "state") == "running"; })) << launchd->log();

    const auto plain = curl({"http://127.0.0.1/"});
    EXPECT_EQ(plain.code, 0) << plain.stderr << readFileOrEmpty(errorPath(httpForwarder));
    EXPECT_EQ(plain.stdout, ForwardedNginx::plainAnswer);
    const std::string site = ForwardedNginx::hostname;
    const auto secure =
        curl({"--cacert", nginx->authority(), "--resolve", site + ":443:127.0.0.1", "https://" + site + ":443/"});
    EXPECT_EQ(secure.code, 0) << secure.stderr << readFileOrEmpty(errorPath(httpsForwarder));
    EXPECT_EQ(secure.stdout, ForwardedNginx::secureAnswer);
    // The forwarder's own account, never root, serves the relay.
    EXPECT_NE(print(httpForwarder).find("username = _www"), std::string::npos) << print(httpForwarder);
}

TEST_F(Forwarders, SilentAndSlowClientsNeverKeepARequestToPort80Out) {
    nginx.emplace();
    load(httpForwarder, 80);
    ASSERT_TRUE(eventually([&] { return curl({"http://127.0.0.1/"}).stdout == ForwardedNginx::plainAnswer; }))
        << launchd->log();
    std::vector<int> silent;
    for (int i = 0; i < 64; ++i) {
        silent.push_back(connectTo(80));
        ASSERT_GE(silent.back(), 0);
    }
    // Each slow client writes its request one byte every two seconds.
    std::vector<int> slow;
    for (int i = 0; i < 32; ++i) {
        slow.push_back(connectTo(80));
        ASSERT_GE(slow.back(), 0);
    }
    const std::jthread trickle([&slow](std::stop_token stop) {
        const std::string request = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
        for (std::size_t next = 0; next < request.size() && !stop.stop_requested(); ++next) {
            for (const int client : slow) {
                ::send(client, &request[next], 1, MSG_NOSIGNAL);
            }
            for (int tick = 0; tick < 20 && !stop.stop_requested(); ++tick) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    });
    std::this_thread::sleep_for(std::chrono::seconds(3)); // every slow one has begun its request

    const int client = connectTo(80, 5);
    ASSERT_GE(client, 0);
    const std::string response = exchange(client, "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n");
    EXPECT_NE(response.find(ForwardedNginx::plainAnswer), std::string::npos) << response;
    // Answered while every held connection is still open (counted below): none of them kept it out.
    ::close(client);
    for (const auto* held : {&silent, &slow}) {
        int open = 0;
        for (const int fd : *held) {
            open += closedWithin(fd, std::chrono::milliseconds(0)) ? 0 : 1;
        }
        EXPECT_EQ(open, static_cast<int>(held->size())) << "all still held, none made to give way";
    }
    for (const auto* held : {&silent, &slow}) {
        for (const int fd : *held) {
            ::close(fd);
        }
    }
}

TEST_F(Forwarders, AListenerOfAnotherAccountOnPort8080ReceivesNothing) {
    // Nginx is not running: another account has taken its port.
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const std::string folder = launchd->base() + "/recorder";
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms(0777));
    const std::string received = folder + "/received";
    ServerProcess recorder("/usr/bin/setpriv",
                           {"--reuid=" + std::to_string(nobody->pw_uid), "--regid=" + std::to_string(nobody->pw_gid),
                            "--clear-groups", listenerRecorder, "8080", received},
                           folder + "/recorder.out");
    recorder.waitUntil([] { return acceptsTCP("127.0.0.1", 8080); }, "the other account's listener",
                       [&] { return readFileOrEmpty(folder + "/recorder.out"); });
    ASSERT_TRUE(eventually([&] { return readFileOrEmpty(received + ".count") == "connections 1\n"; }));

    load(httpForwarder, 80);
    ASSERT_TRUE(eventually([&] { return field(httpForwarder, "state") == "running"; })) << launchd->log();
    const int client = connectTo(80);
    ASSERT_GE(client, 0);
    EXPECT_EQ(exchange(client, "GET / HTTP/1.1\r\nHost: localhost\r\nCookie: session=secret\r\n\r\n"), "")
        << "the client is closed";
    ::close(client);
    EXPECT_TRUE(eventually([&] { return readFileOrEmpty(received + ".count") == "connections 2\n"; }))
        << "the forwarder reached the listener before it asked whose it is";
    EXPECT_EQ(readFileOrEmpty(received), "") << "not one byte arrives";
    EXPECT_EQ(readFileOrEmpty(errorPath(httpForwarder)),
              "Closed a connection for port 8080: the listener there belongs to uid " + std::to_string(nobody->pw_uid) +
                  ", not uid 0.\n");
}

TEST_F(Forwarders, AWrongSocketEndsTheForwarderWith1AndItsOwnPortInTheSentence) {
    const struct {
        const char* name;
        Forwarder forwarder;
        int port;
        const char* node;
    } cases[] = {
        {"another port", httpForwarder, 81, "127.0.0.1"},
        {"another loopback address", httpsForwarder, 443, "127.0.0.2"},
        {"every address", httpForwarder, 80, "0.0.0.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(errorPath(c.forwarder));
        load(c.forwarder, c.port, c.node);
        EXPECT_TRUE(eventually([&] { return field(c.forwarder, "last exit code") == "1"; }))
            << print(c.forwarder) << launchd->log();
        EXPECT_EQ(readFileOrEmpty(errorPath(c.forwarder)),
                  "Expected a listening IPv4 loopback socket on TCP " + std::to_string(c.forwarder.publicPort) + ".\n");
        ASSERT_EQ(launchd->launchctl({"bootout", std::string("system/") + c.forwarder.label}).code, 0);
    }
}

TEST_F(Forwarders, StartedOutsideTheSupervisorOrAsAnotherAccountTheyExit1) {
    bundle->replaceHelper("UnsignedHTTPHelper", "http-helper-no-team");
    const std::string unsignedCopy = bundle->path() + "/Contents/MacOS/UnsignedHTTPHelper";
    const std::map<std::string, std::string> filedByRoot = {{"LAUNCHD_FILED_BY_UID", "0"}};
    const struct {
        const char* name;
        std::string program;
        std::string user;
        std::map<std::string, std::string> environment;
        std::string errorOutput;
    } cases[] = {
        {"HTTP as root", program(httpForwarder), "", filedByRoot, ""},
        {"HTTPS as root", program(httpsForwarder), "", filedByRoot, ""},
        {"HTTP as nobody", program(httpForwarder), "nobody", filedByRoot, ""},
        {"HTTPS as nobody", program(httpsForwarder), "nobody", filedByRoot, ""},
        {"an unsigned build as _www", unsignedCopy, "_www", filedByRoot, ""},
        {"HTTP as _www without launchd's socket", program(httpForwarder), "_www", filedByRoot,
         "launchd did not provide an HTTP listener.\n"},
        {"HTTPS as _www without launchd's socket", program(httpsForwarder), "_www", filedByRoot,
         "launchd did not provide an HTTP listener.\n"},
        {"HTTP as _www without its filing user", program(httpForwarder), "_www", {}, noFilingUser},
        {"HTTPS as _www with a filing user that is no user id",
         program(httpsForwarder),
         "_www",
         {{"LAUNCHD_FILED_BY_UID", "-1"}},
         noFilingUser},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto [status, errorOutput] = runDirectly(c.program, c.user, c.environment);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(errorOutput, c.errorOutput);
    }
}

// The forwarder as it starts reads the machine's ranges file: a full relay takes the place of a
// connection of the account holding most, and the account's subordinate ids are that account, so
// its own quiet client gives way to them while root's stays. (Were they no account's, they would
// replace only their own, and the account's client would stay.)
TEST_F(Forwarders, AtAFullPort80TheAccountsSubordinateIdsTakeItsOwnClientsPlace) {
    const TestAccount account = existingAccount("kestrow-test");
    const SubordinateRange range = ensureSubordinateRange(account.name);
    // The test holds both ends of every connection the relay holds, and some to spare.
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const std::size_t attempts = LoopbackHTTPRelay::maxConnections + 64;
    // The relay, started with the same hard limit, holds its whole cap only with this many.
    const std::size_t needed = std::max(2 * attempts + 256, LoopbackHTTPRelay::descriptorsFor(attempts));
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < needed) {
        GTEST_SKIP() << "needs " << needed << " descriptors";
    }
    limit.rlim_cur = limit.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    const HoldingUpstream upstream;
    load(httpForwarder, 80);
    ASSERT_TRUE(eventually([&] { return field(httpForwarder, "state") == "running"; })) << launchd->log();

    // Root's client and the account's own, each relayed once, then quiet.
    const char byte = 'x';
    const int root = connectTo(80);
    ASSERT_GE(root, 0);
    ASSERT_EQ(::send(root, &byte, 1, MSG_NOSIGNAL), 1);
    ASSERT_TRUE(eventually([&] { return upstream.accepted() == 1; })) << readFileOrEmpty(errorPath(httpForwarder));
    const int own = connectAs(account.uid, 80);
    ASSERT_GE(own, 0);
    ASSERT_EQ(::send(own, &byte, 1, MSG_NOSIGNAL), 1);
    ASSERT_TRUE(eventually([&] { return upstream.accepted() == 2; })) << readFileOrEmpty(errorPath(httpForwarder));

    // The account's subordinate ids fill the relay, each client sending a byte at once, until the
    // relay has relayed every one: none is silent, and the account's own is the quietest.
    const std::size_t cap = LoopbackHTTPRelay::maxConnections;
    const auto underSubordinateId = [&](std::size_t i) {
        return connectAs(range.start + 1 + static_cast<uid_t>(i % (range.count - 1)), 80);
    };
    std::vector<int> clients;
    for (std::size_t i = 0; i + 2 < cap; ++i) {
        const int fd = underSubordinateId(i);
        ASSERT_GE(fd, 0) << i;
        ::send(fd, &byte, 1, MSG_NOSIGNAL);
        clients.push_back(fd);
    }
    ASSERT_TRUE(eventually([&] { return upstream.accepted() == cap; }, 120))
        << upstream.accepted() << " relayed\n"
        << readFileOrEmpty(errorPath(httpForwarder));
    ASSERT_FALSE(ended(own)) << "the account's own client ended before the relay was full";

    // Each further one takes the place of one of the account's, the quietest first.
    for (std::size_t i = 0; i < 64 && !ended(own); ++i) {
        const int fd = underSubordinateId(cap + i);
        ASSERT_GE(fd, 0);
        ::send(fd, &byte, 1, MSG_NOSIGNAL);
        clients.push_back(fd);
        ASSERT_TRUE(eventually([&] { return ended(own) || upstream.accepted() > cap + i; }, 60));
    }
    EXPECT_TRUE(ended(own)) << "the account's own client kept its place among " << clients.size()
                            << " of its subordinate ids'";
    EXPECT_FALSE(ended(root)) << "root's client gave way";
    EXPECT_EQ(readFileOrEmpty(errorPath(httpForwarder)), "");
    for (const int fd : clients) {
        ::close(fd);
    }
    ::close(own);
    ::close(root);
}

} // namespace
} // namespace fenmarl::testing

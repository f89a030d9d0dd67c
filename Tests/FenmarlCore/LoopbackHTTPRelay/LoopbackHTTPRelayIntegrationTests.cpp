// The relay as a forwarder runs it: the relay-host child started by the launchd stand-in with a
// Sockets entry "HTTP" on a free loopback port and the filing user in LAUNCHD_FILED_BY_UID, relaying
// to Debian's nginx serving static files, run as this test's account.

#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/LoopbackHTTPRelay/LoopbackHTTPRelay.hpp"
#include "Support/Eventually.hpp"
#include "Support/LaunchdFixture.hpp"
#include "Support/LoopbackClient.hpp"
#include "Support/NginxServer.hpp"
#include "Support/PropertyListText.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;
using plist::entry;
using plist::string;

const std::string relayHost = std::string(FENMARL_TEST_CHILDREN) + "/relay-host";
const std::string listenerRecorder = std::string(FENMARL_TEST_CHILDREN) + "/listener-recorder";
constexpr const char* bigRequest = "GET /big.bin HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
constexpr const char* smallRequest = "GET /small.txt HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";

std::string randomBytes(std::size_t count) {
    std::mt19937_64 generator(114);
    std::string bytes(count, '\0');
    for (auto& byte : bytes) {
        byte = static_cast<char>(generator());
    }
    return bytes;
}

// A client connection to 127.0.0.1:port with a receive time-out; -1 when refused.
int connectTo(int port, int timeoutSeconds = 10) {
    return testing::connectToLoopbackPort(port, timeoutSeconds);
}

bool sendAll(int fd, const std::string& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// What the peer sends until it ends the stream; none when it stalls past the time-out. A reset after
// the data counts as the end.
std::optional<std::string> readToEnd(int fd) {
    std::string received;
    char buffer[65536];
    while (true) {
        const ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
        if (count > 0) {
            received.append(buffer, static_cast<std::size_t>(count));
        } else if (count == 0 || errno == ECONNRESET) {
            return received;
        } else if (errno != EINTR) {
            return std::nullopt;
        }
    }
}

std::optional<std::string> exchange(int port, const std::string& request, bool halfClose = false) {
    const int fd = connectTo(port);
    if (fd < 0) {
        return std::nullopt;
    }
    std::optional<std::string> response;
    if (sendAll(fd, request) && (!halfClose || ::shutdown(fd, SHUT_WR) == 0)) {
        response = readToEnd(fd);
    }
    ::close(fd);
    return response;
}

std::string body(const std::string& response) {
    const auto end = response.find("\r\n\r\n");
    return end == std::string::npos ? "" : response.substr(end + 4);
}

// The response without its Date header, the one line two fetches of one file may differ in.
std::string withoutDate(std::string response) {
    const auto start = response.find("\r\nDate: ");
    if (start != std::string::npos) {
        response.erase(start, response.find("\r\n", start + 2) - start);
    }
    return response;
}

class LoopbackHTTPRelayIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (!NginxServer::installed()) {
            GTEST_SKIP() << "needs Debian's nginx";
        }
        nginx.emplace();
        launchd.emplace();
        fs::create_directories(nginx->prefix() + "/html");
        writeFile(nginx->prefix() + "/html/big.bin", bigFile);
        writeFile(nginx->prefix() + "/html/half.bin", halfFile);
        writeFile(nginx->prefix() + "/html/small.txt", "small\n");
        filesPort = LaunchdFixture::freePort();
        nginx->writeServer("files.conf", "server {\n    listen 127.0.0.1:" + std::to_string(filesPort) +
                                             ";\n    root " + nginx->prefix() + "/html;\n}\n");
        std::vector<std::string> reload = nginx->arguments();
        reload.insert(reload.end(), {"-s", "reload"});
        const auto result = launchd->runner().run(reload.front(), {reload.begin() + 1, reload.end()}, {}, std::nullopt,
                                                  10.0, 100000, nullptr, std::nullopt);
        ASSERT_EQ(result.code, 0) << result.stderr;
        ASSERT_TRUE(eventually([&] { return acceptsTCP("127.0.0.1", filesPort); }))
            << readFileOrEmpty(nginx->errorLog());
    }

    // The XML of one Sockets entry.
    static std::string socketEntry(const std::string& node, int port, const std::string& more = "") {
        return "<dict>" + entry("SockNodeName", string(node)) + entry("SockServiceName", string(std::to_string(port))) +
               entry("SockFamily", string("IPv4")) + more + "</dict>";
    }

    // Loads the forwarding job with the "HTTP" entry `socket`, relaying `expectedPort` to `upstream`
    // for the account `filedBy` (this test's by default).
    void loadRelay(const std::string& socket, int expectedPort, int upstream, uid_t filedBy = ::getuid()) {
        const std::string list = plist::registration(
            "test.relay", {relayHost, std::to_string(expectedPort), std::to_string(upstream)},
            entry("RunAtLoad", "<true/>") + entry("StandardErrorPath", string(errorPath())) +
                entry("EnvironmentVariables", plist::dictionary({{"LAUNCHD_FILED_BY_UID", std::to_string(filedBy)}})) +
                entry("Sockets", "<dict>" + entry("HTTP", socket) + "</dict>"));
        const auto result =
            launchd->launchctl({"bootstrap", launchd->guiDomain(), writeFile(launchd->base() + "/relay.plist", list)});
        ASSERT_EQ(result.code, 0) << result.stderr << launchd->log();
    }

    // A running forwarder on a fresh public port; gives the port.
    int startRelay(int upstream, uid_t filedBy = ::getuid()) {
        const int port = LaunchdFixture::freePort();
        loadRelay(socketEntry("127.0.0.1", port), port, upstream, filedBy);
        EXPECT_TRUE(eventually([&] { return state() == "running"; })) << launchd->log();
        return port;
    }

    std::string print() const { return launchd->launchctl({"print", launchd->guiDomain() + "/test.relay"}).stdout; }
    std::string state() const { return firstMatch(R"((?m)^\s*state = ([^\n]+))", print()).value_or(""); }
    std::string lastExitCode() const {
        return firstMatch(R"((?m)^\s*last exit code = ([^\n]+))", print()).value_or("");
    }
    std::string errorPath() const { return launchd->base() + "/relay.err"; }

    const std::string bigFile = randomBytes(4 * 1024 * 1024 + 123);
    const std::string halfFile = bigFile.substr(0, 256 * 1024);
    std::optional<NginxServer> nginx;
    std::optional<LaunchdFixture> launchd;
    int filesPort = 0;
};

TEST_F(LoopbackHTTPRelayIntegration, ForwardsNginxsResponseByteForByte) {
    const int port = startRelay(filesPort);
    const auto direct = exchange(filesPort, bigRequest);
    const auto relayed = exchange(port, bigRequest);
    ASSERT_TRUE(direct && relayed);
    ASSERT_EQ(relayed->rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << relayed->substr(0, 200);
    EXPECT_TRUE(body(*relayed) == bigFile) << relayed->size() << " bytes relayed";
    EXPECT_TRUE(withoutDate(*relayed) == withoutDate(*direct)) << "the relay adds, drops or changes nothing";
}

TEST_F(LoopbackHTTPRelayIntegration, AClientThatHalfClosesStillReceivesTheWholeResponse) {
    const int port = startRelay(filesPort);
    // nginx itself gives up a response it is still writing once it reads the client's end, so the
    // file is one nginx writes out at once; without "Connection: close" nginx ends the connection
    // only because the client ended its side.
    const std::string request = "GET /half.bin HTTP/1.1\r\nHost: localhost\r\n\r\n";
    const auto direct = exchange(filesPort, request, true);
    ASSERT_TRUE(direct && body(*direct) == halfFile) << "nginx answers a half-closed client in full";
    const auto relayed = exchange(port, request, true);
    ASSERT_TRUE(relayed) << "the connection ends once both directions have ended";
    EXPECT_EQ(relayed->rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_TRUE(body(*relayed) == halfFile) << relayed->size() << " bytes relayed";
}

TEST_F(LoopbackHTTPRelayIntegration, AClientThatSendsNothingIsClosedAfterTenSeconds) {
    const int port = startRelay(filesPort);
    // Its receive limit is six times the ten seconds: an end of stream before it is the relay's close.
    const int silent = connectTo(port, 60);
    ASSERT_GE(silent, 0);
    // Meanwhile others are served, and the silent one waits its time.
    EXPECT_EQ(body(exchange(port, smallRequest).value_or("")), "small\n");
    pollfd waiting{silent, POLLIN, 0};
    EXPECT_EQ(::poll(&waiting, 1, 5000), 0) << "open through its first five seconds";
    EXPECT_EQ(readToEnd(silent), "") << "closed without a byte";
    ::close(silent);
}

TEST_F(LoopbackHTTPRelayIntegration, RelaysOnlyToAListenerOfTheFilingAccount) {
    const TemporaryDirectory folder;
    const std::string received = folder / "received";
    const std::string output = folder / "recorder.out";
    ServerProcess recorder(listenerRecorder, {"0", received}, output);
    recorder.waitUntil([&] { return readFileOrEmpty(output).find("ready\n") != std::string::npos; }, "the recorder",
                       [&] { return readFileOrEmpty(output); });
    const int upstream = std::stoi(firstMatch(R"(port (\d+))", readFileOrEmpty(output)).value_or("0"));
    ASSERT_TRUE(acceptsTCP("127.0.0.1", upstream));
    // That probe was the recorder's first connection.
    ASSERT_TRUE(eventually([&] { return readFileOrEmpty(received + ".count") == "connections 1\n"; }));
    const std::string request = "GET / HTTP/1.1\r\nHost: localhost\r\nCookie: session=secret\r\n\r\n";
    const uid_t me = ::getuid();
    for (const uid_t filedBy : {me + 1, me}) {
        SCOPED_TRACE(filedBy);
        fs::remove(errorPath());
        const int port = startRelay(upstream, filedBy);
        const int connections = filedBy == me ? 3 : 2;
        // The relay closes a stranger's client as soon as it knows whose the listener is, which may reset the
        // connection before the request is through: either way that client gets nothing.
        const std::optional<std::string> answer = exchange(port, request, true);
        EXPECT_EQ(filedBy == me ? answer : answer.value_or(""), "")
            << "the recorder answers nothing, and a stranger gets nothing";
        EXPECT_TRUE(eventually([&] {
            return readFileOrEmpty(received + ".count") == "connections " + std::to_string(connections) + "\n";
        })) << "the relay reached the listener before it asked whose it is";
        if (filedBy == me) {
            EXPECT_EQ(readFileOrEmpty(received), request) << "relayed to the filing account's listener";
            EXPECT_EQ(readFileOrEmpty(errorPath()), "");
        } else {
            EXPECT_EQ(readFileOrEmpty(received), "") << "no byte for another account's listener";
            EXPECT_EQ(readFileOrEmpty(errorPath()), "Closed a connection for port " + std::to_string(upstream) +
                                                        ": the listener there belongs to uid " + std::to_string(me) +
                                                        ", not uid " + std::to_string(me + 1) + ".\n");
        }
        ASSERT_EQ(launchd->launchctl({"bootout", launchd->guiDomain() + "/test.relay"}).code, 0);
    }
}

TEST_F(LoopbackHTTPRelayIntegration, WithoutUpstreamEveryConnectionIsClosedWithoutData) {
    const int port = startRelay(LaunchdFixture::freePort());
    for (int i = 0; i < 3; ++i) {
        // Closed at the refused connect: held, the client would be cut only by the relay's idle limit,
        // past this socket's receive limit, which reads as no answer rather than "".
        EXPECT_EQ(exchange(port, smallRequest), "") << "connection " << i;
    }
    EXPECT_EQ(state(), "running");
}

TEST_F(LoopbackHTTPRelayIntegration, AWrongSocketEndsTheForwarderWithStatus1AndTheSentence) {
    struct Case {
        const char* name;
        std::string socket;
        int expectedPort;
        std::string sentence;
    };
    const int port = LaunchdFixture::freePort();
    const int other = LaunchdFixture::freePort();
    const std::string listener = "Expected a listening IPv4 loopback socket on TCP " + std::to_string(port) + ".";
    const std::vector<Case> cases = {
        {"another port", socketEntry("127.0.0.1", other), port, listener},
        {"another loopback address", socketEntry("127.0.0.2", port), port, listener},
        {"every address", socketEntry("0.0.0.0", port), port, listener},
        {"datagram", socketEntry("127.0.0.1", port, entry("SockType", string("dgram"))), port, listener},
        {"two sockets", "<array>" + socketEntry("127.0.0.1", port) + socketEntry("127.0.0.1", other) + "</array>", port,
         "launchd did not provide an HTTP listener."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(errorPath());
        loadRelay(c.socket, c.expectedPort, filesPort);
        EXPECT_TRUE(eventually([&] { return lastExitCode() == "1"; })) << print() << launchd->log();
        EXPECT_EQ(readFileOrEmpty(errorPath()), c.sentence + "\n");
        ASSERT_EQ(launchd->launchctl({"bootout", launchd->guiDomain() + "/test.relay"}).code, 0);
    }
}

// Started by the test itself: the supervisor always hands over to the process it starts.
struct Exit {
    int status = -1;
    std::string errorOutput;
};

Exit runRelayHost(const std::vector<std::string>& environment, int listener) {
    const TemporaryDirectory folder;
    const std::string errors = folder / "relay.err";
    std::vector<std::string> arguments = {relayHost, "8080", "8080"};
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> variables = environment;
    std::vector<char*> envp;
    for (auto& variable : variables) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (listener >= 0) {
        posix_spawn_file_actions_adddup2(&actions, listener, 3);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, listener >= 0 ? 4 : 3);
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, relayHost.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(error, 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return Exit{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), readFileOrEmpty(errors)};
}

TEST(LoopbackHTTPRelayActivation, WithoutAListenerMeantForItTheForwarderExits1) {
    // A real listener on the port the host expects, but announced for another process.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<in_port_t>(freeLoopbackPort()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    const std::string noListener = "launchd did not provide an HTTP listener.\n";
    const std::string noFilingUser =
        "launchd did not provide the user id of the account that filed this helper (LAUNCHD_FILED_BY_UID).\n";
    const std::string filedBy = "LAUNCHD_FILED_BY_UID=" + std::to_string(::getuid());
    const struct {
        const char* name;
        std::vector<std::string> environment;
        int listener;
        std::string sentence;
    } cases[] = {
        {"announced for another process",
         {filedBy, "LISTEN_PID=1", "LISTEN_FDS=1", "LISTEN_FDNAMES=HTTP"},
         listener,
         noListener},
        {"nothing announced", {filedBy}, -1, noListener},
        {"no filing user", {}, -1, noFilingUser},
        {"a filing user that is no user id", {"LAUNCHD_FILED_BY_UID=nobody"}, -1, noFilingUser},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Exit exit = runRelayHost(c.environment, c.listener);
        EXPECT_EQ(exit.status, 1);
        EXPECT_EQ(exit.errorOutput, c.sentence);
    }
    ::close(listener);
}

} // namespace
} // namespace fenmarl::testing

// The application's side of the hosts-file helper, for the helper's tests: the real client, and raw
// requests a well-behaved client never sends. The build stamps it as the application (by the test
// team) and as another program. Every mode prints one outcome line and exits 0, so the tests compare
// the text. Where the user is asked for an administrator, the answer is the account name and
// password in the file CREDENTIALS (two lines), as if typed into the prompt. Usage:
//   hostname-client add CREDENTIALS HOSTNAME [LIMIT_MS]
//                                             HostnameHelperClient::add; prints "added" or the
//                                             thrown sentence
//   hostname-client unready HOSTNAME          the same with the helper's registration not ready
//   hostname-client decline HOSTNAME          the same with the user cancelling; both print "asked: "
//                                             before the sentence when the user was asked
//   hostname-client send CREDENTIALS HOSTNAME GRANT
//                                             one raw request for HOSTNAME with the grant GRANT:
//                                             "own" (obtained now for HOSTNAME), "short" (its first
//                                             31 bytes), "long" (33 bytes), "for:NAME" (obtained now
//                                             for mapping NAME instead), or the path of a file
//                                             holding another process's grant; prints
//                                             "reply nil", "reply <sentence>" or the call's status
//   hostname-client reuse CREDENTIALS HOSTNAME...
//                                             one grant for the first HOSTNAME, sent for each
//                                             HOSTNAME in turn; one line
//                                             per request as for send
//   hostname-client late CREDENTIALS HOSTNAME GO
//                                             obtains a grant for HOSTNAME, prints "granted", waits
//                                             until the file
//                                             GO exists, then sends the grant for HOSTNAME
//   hostname-client grant CREDENTIALS PATH HOSTNAME
//                                             obtains a grant for HOSTNAME, writes its 32 bytes to
//                                             PATH, then stays alive until killed
//   hostname-client oversize                  sends a frame header over the size cap; prints
//                                             "closed" when the helper ends the connection
//   hostname-client silent                    connects and sends nothing; prints "closed after N ms"
//   hostname-client flood COUNT SECONDS       opens COUNT connections that send nothing, prints
//                                             "open"; then, each time it gets SIGUSR1, "now N of
//                                             COUNT" (how many the helper has closed), and once the
//                                             helper has closed them all, or after SECONDS,
//                                             "closed N of COUNT"
#include "FenmarlCore/HostnameHelperProtocol/HostnameAuthorization.hpp"
#include "FenmarlCore/HostnameHelperProtocol/HostnameHelperIdentity.hpp"
#include "FenmarlCore/HostnameHelperProtocol/HostnameService.hpp"
#include "FenmarlWorks/Model/HostnameHelperClient.hpp"
#include "Platform/ServiceSocket.hpp"
#include "ServiceCallNames.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <poll.h>
#include <signal.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using fenmarl::PlatformPaths;

using fenmarl::AdministratorCredentials;

// The account name and password of a credentials file.
AdministratorCredentials credentialsIn(const std::string& path) {
    std::ifstream in(path);
    AdministratorCredentials credentials;
    if (!std::getline(in, credentials.account) || !std::getline(in, credentials.password)) {
        throw std::runtime_error("unreadable credentials file " + path);
    }
    return credentials;
}

// The prompt answered with fixed credentials, or cancelled when there are none.
struct Answering : fenmarl::AdministratorConfirmation {
    explicit Answering(std::optional<AdministratorCredentials> answer) : answer(std::move(answer)) {}
    std::optional<AdministratorCredentials> confirm(const std::string&) override {
        asked = true;
        return answer;
    }
    std::optional<AdministratorCredentials> answer;
    bool asked = false;
};

// `add` when the helper is ready or not and the user cancels.
int addWith(const std::string& hostname, bool ready) {
    Answering answering(std::nullopt);
    try {
        fenmarl::HostnameHelperClient::add(hostname, [ready] { return ready; }, answering, PlatformPaths::current());
        std::printf("%sadded\n", answering.asked ? "asked: " : "");
    } catch (const std::exception& error) {
        std::printf("%s%s\n", answering.asked ? "asked: " : "", error.what());
    }
    return 0;
}

std::string socketPath() {
    return fenmarl::ServiceSocket::path(PlatformPaths::current().helperRunDirectory,
                                        fenmarl::HostnameHelperIdentity::machService);
}

// A grant of this process for mapping `hostname`, obtained with the credentials in `path` on the
// first call (each mode calls it once); kept alive until exit.
std::string ownGrant(const std::string& path, const std::string& hostname) {
    Answering answering(credentialsIn(path));
    static const auto authorization =
        fenmarl::HostnameAuthorization::request(hostname, answering, PlatformPaths::current());
    return authorization.externalForm();
}

// Sends `grant` for `hostname` and prints the outcome.
void sendGrant(const std::string& hostname, const std::string& grant) {
    auto request = fenmarl::HostnameService::request({hostname, grant});
    const auto call = fenmarl::callService(socketPath(), request, std::chrono::seconds(10));
    if (call.status != fenmarl::ServiceCall::Status::replied) {
        std::printf("%s\n", fenmarl::testing::statusName(call.status));
        return;
    }
    const auto reply = fenmarl::HostnameService::parseReply(call.fields);
    if (!reply) {
        std::printf("malformed reply\n");
    } else if (!*reply) {
        std::printf("reply nil\n");
    } else {
        std::printf("reply %s\n", (*reply)->c_str());
    }
    std::fflush(stdout);
}

int send(const std::string& credentials, const std::string& hostname, const std::string& grantKind) {
    std::string grant;
    if (grantKind.starts_with("for:")) {
        grant = ownGrant(credentials, grantKind.substr(4));
    } else if (grantKind == "own" || grantKind == "short" || grantKind == "long") {
        grant = ownGrant(credentials, hostname);
        if (grantKind == "short") {
            grant.pop_back();
        } else if (grantKind == "long") {
            grant.push_back('\0');
        }
    } else {
        std::ifstream in(grantKind, std::ios::binary);
        grant.assign(std::istreambuf_iterator<char>(in), {});
    }
    sendGrant(hostname, grant);
    return 0;
}

int late(const std::string& credentials, const std::string& hostname, const std::string& go) {
    const std::string grant = ownGrant(credentials, hostname);
    std::printf("granted\n");
    std::fflush(stdout);
    while (!std::filesystem::exists(go)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    sendGrant(hostname, grant);
    return 0;
}

int connectToHelper() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath();
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        std::exit(2);
    }
    return fd;
}

// Whether the helper has ended the connection, waiting at most `milliseconds`. What it sent before
// (the nonce of an admitted connection) is read and dropped.
bool closedByHelper(int fd, int milliseconds) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd poll{fd, POLLIN, 0};
        if (::poll(&poll, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) {
            return false;
        }
        char buffer[64];
        if (::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0) {
            return true;
        }
    }
}

int oversize() {
    const int fd = connectToHelper();
    const std::size_t length = fenmarl::ServiceSocket::maxFrameSize + 1;
    std::string frame;
    for (int shift = 24; shift >= 0; shift -= 8) {
        frame.push_back(static_cast<char>((length >> shift) & 0xFF));
    }
    frame.append(64, 'x');
    [[maybe_unused]] const auto sent = ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    // Before the read deadline, which would close it anyway.
    const auto beforeTheDeadline = static_cast<int>(fenmarl::ServiceSocket::readDeadline.count()) - 1000;
    std::printf("%s\n", closedByHelper(fd, beforeTheDeadline) ? "closed" : "open");
    return 0;
}

int silent() {
    const auto start = std::chrono::steady_clock::now();
    const int fd = connectToHelper();
    if (!closedByHelper(fd, 30'000)) {
        std::printf("open\n");
        return 0;
    }
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("closed after %lld ms\n", static_cast<long long>(elapsed.count()));
    return 0;
}

int closedCount(const std::vector<int>& connections) {
    int closed = 0;
    for (const int fd : connections) {
        closed += closedByHelper(fd, 0) ? 1 : 0;
    }
    return closed;
}

int flood(int count, int seconds) {
    // Asked for a count by a signal, so the test learns what was closed at a moment of its choosing.
    sigset_t asked;
    ::sigemptyset(&asked);
    ::sigaddset(&asked, SIGUSR1);
    ::sigprocmask(SIG_BLOCK, &asked, nullptr);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    std::vector<int> connections;
    for (int i = 0; i < count; ++i) {
        connections.push_back(connectToHelper());
    }
    std::printf("open\n");
    std::fflush(stdout);
    while (closedCount(connections) < count && std::chrono::steady_clock::now() < end) {
        const timespec pause{0, 20'000'000};
        if (::sigtimedwait(&asked, nullptr, &pause) == SIGUSR1) {
            std::printf("now %d of %d\n", closedCount(connections), count);
            std::fflush(stdout);
        }
    }
    std::printf("closed %d of %d\n", closedCount(connections), count);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    try {
        if (arguments.size() >= 3 && arguments.size() <= 4 && arguments[0] == "add") {
            const auto limit = arguments.size() == 4 ? std::chrono::milliseconds(std::stoll(arguments[3]))
                                                     : fenmarl::HostnameHelperClient::replyLimit;
            Answering answering(credentialsIn(arguments[1]));
            fenmarl::HostnameHelperClient::add(arguments[2], [] { return true; }, answering, PlatformPaths::current(),
                                               limit);
            std::printf("added\n");
            return 0;
        }
        if (arguments.size() == 2 && (arguments[0] == "unready" || arguments[0] == "decline")) {
            return addWith(arguments[1], arguments[0] == "decline");
        }
        if (arguments.size() == 4 && arguments[0] == "send") {
            return send(arguments[1], arguments[2], arguments[3]);
        }
        if (arguments.size() >= 3 && arguments[0] == "reuse") {
            const std::string grant = ownGrant(arguments[1], arguments[2]);
            for (std::size_t i = 2; i < arguments.size(); ++i) {
                sendGrant(arguments[i], grant);
            }
            return 0;
        }
        if (arguments.size() == 4 && arguments[0] == "late") {
            return late(arguments[1], arguments[2], arguments[3]);
        }
        if (arguments.size() == 4 && arguments[0] == "grant") {
            const std::string grant = ownGrant(arguments[1], arguments[3]);
            std::ofstream(arguments[2], std::ios::binary) << grant;
            std::printf("granted\n");
            std::fflush(stdout);
            while (true) {
                ::pause();
            }
        }
        if (arguments.size() == 1 && arguments[0] == "oversize") {
            return oversize();
        }
        if (arguments.size() == 1 && arguments[0] == "silent") {
            return silent();
        }
        if (arguments.size() == 3 && arguments[0] == "flood") {
            return flood(std::stoi(arguments[1]), std::stoi(arguments[2]));
        }
    } catch (const std::exception& error) {
        std::printf("%s\n", error.what());
        return 0;
    }
    std::fprintf(stderr, "usage: hostname-client add CREDENTIALS HOSTNAME [LIMIT_MS] | unready HOSTNAME | "
                         "decline HOSTNAME | send CREDENTIALS HOSTNAME GRANT | reuse CREDENTIALS HOSTNAME... | "
                         "late CREDENTIALS HOSTNAME GO | grant CREDENTIALS PATH HOSTNAME | "
                         "oversize | silent | flood COUNT SECONDS\n");
    return 64;
}

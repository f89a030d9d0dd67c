// A client of the authorization service, for its root tests. A right is given as its five protocol
// fields KIND SUBJECT DIGEST FILER FILING ("approve-registration" or "map-hostname"; "-" for an empty
// field).
// Usage:
//   authorization-client obtain SOCKET CREDENTIALS KIND SUBJECT DIGEST FILER FILING
//       connects to the test's Unix socket SOCKET, obtains the administrator's grant of the right
//       from the service with the account name and password in the file CREDENTIALS (two lines), and
//       writes one byte to the connection: 's' success (then the 32-byte handle), 'c' canceled,
//       'd' denied, 'u' unavailable; then waits until the other end closes the connection
//   authorization-client consume HANDLE_FILE KIND SUBJECT DIGEST FILER FILING
//       asks the service to consume the 32 bytes in HANDLE_FILE for this very process and the right,
//       and prints "granted", "unknown", "refused" or "unavailable"
//   authorization-client burst COUNT CREDENTIALS KIND SUBJECT DIGEST FILER FILING
//       sends COUNT grant requests with those credentials at once, each on a connection of its own
//       waiting as long as the application does, and prints how each ended: lines of a count and an
//       outcome ("replied WORD", "refused SENTENCE" or the call's status), in the outcomes' order
#include "Platform/Authorization.hpp"
#include "Platform/AuthorizationProtocol.hpp"
#include "Platform/PlatformPaths.hpp"
#include "Platform/ServiceSocket.hpp"
#include "ServiceCallNames.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using namespace fenmarl;

struct Typing : AdministratorConfirmation {
    explicit Typing(std::string path) : path(std::move(path)) {}
    std::optional<AdministratorCredentials> confirm(const std::string&) override {
        std::ifstream in(path);
        AdministratorCredentials credentials;
        if (!std::getline(in, credentials.account) || !std::getline(in, credentials.password)) {
            return std::nullopt;
        }
        return credentials;
    }
    std::string path;
};

int connectTo(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("connect");
        ::_exit(2);
    }
    return fd;
}

char statusLetter(AuthorizationStatus status) {
    switch (status) {
    case AuthorizationStatus::success:
        return 's';
    case AuthorizationStatus::canceled:
        return 'c';
    case AuthorizationStatus::denied:
        return 'd';
    case AuthorizationStatus::refused:
        return 'r';
    case AuthorizationStatus::unavailable:
        break;
    }
    return 'u';
}

// The right named by five arguments; exits with a usage error when they name none.
AuthorizationRight rightOf(char** arguments) {
    std::vector<std::string> fields;
    for (std::size_t i = 0; i < rightFieldCount; ++i) {
        fields.push_back(std::string(arguments[i]) == "-" ? std::string() : std::string(arguments[i]));
    }
    const auto right = rightFromFields(fields);
    if (!right) {
        std::fprintf(stderr, "not a right: %s %s\n", arguments[0], arguments[1]);
        ::_exit(64);
    }
    return *right;
}

int obtain(const std::string& socket, const std::string& credentials, const AuthorizationRight& right) {
    const int fd = connectTo(socket);
    auto reference = AuthorizationReference::create();
    Typing typing(credentials);
    const AuthorizationStatus status = reference->obtainAdministratorRight(right, "Allow the test.", typing,
                                                                           PlatformPaths::current().helperRunDirectory);
    std::string message(1, statusLetter(status));
    if (const auto handle = reference->externalForm()) {
        message.append(reinterpret_cast<const char*>(handle->data()), handle->size());
    }
    if (::write(fd, message.data(), message.size()) != static_cast<ssize_t>(message.size())) {
        return 2;
    }
    char byte = 0;
    while (::read(fd, &byte, 1) > 0) {
    }
    return 0;
}

const char* checkName(GrantCheck check) {
    switch (check) {
    case GrantCheck::granted:
        return "granted";
    case GrantCheck::unknown:
        return "unknown";
    case GrantCheck::refused:
        return "refused";
    case GrantCheck::unavailable:
        break;
    }
    return "unavailable";
}

int consume(const std::string& handleFile, const AuthorizationRight& right) {
    std::ifstream in(handleFile, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    if (bytes.size() != authorizationExternalFormSize) {
        std::printf("no handle in %s\n", handleFile.c_str());
        return 1;
    }
    AuthorizationExternalForm handle{};
    std::memcpy(handle.data(), bytes.data(), handle.size());
    int pair[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        return 2;
    }
    const auto self = PeerProcess::ofConnection(pair[0]);
    std::printf("%s\n", checkName(consumeAdministratorGrant(handle, right, *self,
                                                            PlatformPaths::current().helperRunDirectory)));
    return 0;
}

std::string outcomeOf(const ServiceCall& call) {
    std::string outcome = testing::statusName(call.status);
    if ((call.status == ServiceCall::Status::replied || call.status == ServiceCall::Status::refused) &&
        !call.fields.empty()) {
        outcome += " " + call.fields.front();
    }
    return outcome;
}

int burst(int count, const std::string& credentials, const AuthorizationRight& right) {
    std::ifstream in(credentials);
    std::string account;
    std::string password;
    if (count <= 0 || !std::getline(in, account) || !std::getline(in, password)) {
        return 64;
    }
    const std::string socket =
        ServiceSocket::path(PlatformPaths::current().helperRunDirectory, authorizationServiceName);
    std::mutex lock;
    std::map<std::string, int> outcomes;
    const auto fields = rightFields(right);
    std::latch ready(count);
    std::vector<std::thread> callers;
    for (int i = 0; i < count; ++i) {
        callers.emplace_back([&] {
            std::vector<std::string> request{AuthorizationProtocol::grant, account, password};
            request.insert(request.end(), fields.begin(), fields.end());
            ready.arrive_and_wait();
            const std::string outcome = outcomeOf(callService(socket, request, AuthorizationProtocol::grantLimit));
            const std::lock_guard guard(lock);
            ++outcomes[outcome];
        });
    }
    for (auto& caller : callers) {
        caller.join();
    }
    for (const auto& [outcome, times] : outcomes) {
        std::printf("%d %s\n", times, outcome.c_str());
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "obtain" && argc == 4 + static_cast<int>(rightFieldCount)) {
        return obtain(argv[2], argv[3], rightOf(argv + 4));
    }
    if (mode == "consume" && argc == 3 + static_cast<int>(rightFieldCount)) {
        return consume(argv[2], rightOf(argv + 3));
    }
    if (mode == "burst" && argc == 4 + static_cast<int>(rightFieldCount)) {
        return burst(std::atoi(argv[2]), argv[3], rightOf(argv + 4));
    }
    std::fprintf(stderr,
                 "usage: authorization-client obtain SOCKET CREDENTIALS KIND SUBJECT DIGEST FILER FILING | consume "
                 "HANDLE_FILE KIND SUBJECT DIGEST FILER FILING | burst COUNT CREDENTIALS KIND SUBJECT DIGEST FILER "
                 "FILING\n");
    return 64;
}

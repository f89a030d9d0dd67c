// A child program for the code-identity tests. The build stamps one source several ways: as the
// application, as another program, by another team, with a malformed team, with no team and not at
// all (Tests/CMakeLists.txt). Usage:
//   signed-peer team             prints the team its own signature yields ("none" when it yields
//                                none) and exits
//   signed-peer connect SOCKET   connects to the Unix socket, prints "connected", then waits until
//                                the other end closes the connection
//   signed-peer leave SOCKET     connects and exits at once
//   signed-peer grant SOCKET CREDENTIALS
//                                connects, obtains a hostname authorization for "site.test" from the
//                                authorization service with the account name and password in the
//                                file CREDENTIALS (two lines), sends its 32-byte external form, then
//                                waits until the other end closes the connection
#include "FenmarlCore/HostnameHelperProtocol/HostnameAuthorization.hpp"
#include "FenmarlCore/HostnameHelperProtocol/HostnameHelperIdentity.hpp"

#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <utility>

namespace {

int connectTo(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::perror("connect");
        ::_exit(2);
    }
    return fd;
}

void waitForClose(int fd) {
    char byte = 0;
    while (::read(fd, &byte, 1) > 0) {
    }
}

// Answers the prompt with the account name and password of a credentials file.
struct Typing : fenmarl::AdministratorConfirmation {
    explicit Typing(std::string path) : path(std::move(path)) {}
    std::optional<fenmarl::AdministratorCredentials> confirm(const std::string&) override {
        std::ifstream in(path);
        fenmarl::AdministratorCredentials credentials;
        if (!std::getline(in, credentials.account) || !std::getline(in, credentials.password)) {
            return std::nullopt;
        }
        return credentials;
    }
    std::string path;
};

int grant(const std::string& socket, const std::string& credentials) {
    const int fd = connectTo(socket);
    Typing typing(credentials);
    try {
        const auto authorization =
            fenmarl::HostnameAuthorization::request("site.test", typing, fenmarl::PlatformPaths::current());
        std::string form = authorization.externalForm();
        if (::write(fd, form.data(), form.size()) != static_cast<ssize_t>(form.size())) {
            return 2;
        }
        fenmarl::wipeBytes(form.data(), form.size());
        waitForClose(fd);
    } catch (const std::exception& error) {
        ::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "team" && argc == 2) {
        const auto team = fenmarl::HostnameHelperIdentity::ownTeam();
        ::printf("%s\n", team ? team->c_str() : "none");
        return 0;
    }
    if ((mode == "connect" || mode == "leave") && argc == 3) {
        const int fd = connectTo(argv[2]);
        if (mode == "leave") {
            return 0;
        }
        ::printf("connected\n");
        ::fflush(stdout);
        waitForClose(fd);
        return 0;
    }
    if (mode == "grant" && argc == 4) {
        return grant(argv[2], argv[3]);
    }
    ::fprintf(stderr, "usage: signed-peer team | connect SOCKET | leave SOCKET | grant SOCKET CREDENTIALS\n");
    return 64;
}

// The privileged-port check as root and as an ordinary user, inside the private network namespace of
// the root stage: there the lowest unprivileged port can be set to 1024 whatever the machine says, and
// port 80 can be taken without touching the machine's own.

#include "FenmarlCore/LocalHTTPPort.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fenmarl {
namespace {

using testing::messageOf;

constexpr const char* portStartSetting = "/proc/sys/net/ipv4/ip_unprivileged_port_start";

std::string check(int port) {
    return messageOf([port] { LocalHTTPPort::requireUnprivilegedAccess(port); });
}

// The sentence of check(port) in a child that dropped root for `account`, or why it could not.
std::string checkAs(const passwd& account, int port) {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        std::string message = "(could not drop root)";
        if (::setgroups(0, nullptr) == 0 && ::setgid(account.pw_gid) == 0 && ::setuid(account.pw_uid) == 0 &&
            ::geteuid() == account.pw_uid) {
            message = check(port);
        }
        ::_exit(::write(ends[1], message.data(), message.size()) == static_cast<ssize_t>(message.size()) ? 0 : 1);
    }
    ::close(ends[1]);
    std::string message;
    char buffer[512];
    for (ssize_t count; (count = ::read(ends[0], buffer, sizeof buffer)) > 0;) {
        message.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return message;
}

// A namespace of the test's own has loopback and nothing else, and is not the first process's.
bool inPrivateNetwork() {
    struct stat own {};
    struct stat first {};
    if (::stat("/proc/self/ns/net", &own) == 0 && ::stat("/proc/1/ns/net", &first) == 0 && own.st_ino == first.st_ino) {
        return false;
    }
    std::istringstream devices(testing::readFileOrEmpty("/proc/self/net/dev"));
    std::string line;
    int interfaces = 0;
    while (std::getline(devices, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            continue; // the two heading lines
        }
        const auto name = line.find_first_not_of(' ');
        if (line.substr(name, colon - name) != "lo") {
            return false;
        }
        ++interfaces;
    }
    return interfaces == 1;
}

class LocalHTTPPortRoot : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "runs only as root (the root stage of scripts/test)";
        }
        // Only inside a network namespace of its own is this setting the test's to change.
        if (!inPrivateNetwork()) {
            GTEST_SKIP() << "runs only in a private network namespace (ctest runs it through "
                            "Tests/Support/run-in-private-namespaces)";
        }
        testing::writeFile(portStartSetting, "1024\n");
    }
};

TEST_F(LocalHTTPPortRoot, Port80PassesForRootAndWhenInUse) {
    EXPECT_EQ(check(80), "(no error)");
    EXPECT_EQ(check(1), "(no error)");

    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(80);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    EXPECT_EQ(check(80), "(no error)") << "a port in use can be bound by whoever may bind it";
    ::close(holder);
}

TEST_F(LocalHTTPPortRoot, Port80IsRefusedToAnOrdinaryUser) {
    const passwd* account = ::getpwnam("kestrow-test");
    if (account == nullptr) {
        account = ::getpwnam("nobody");
    }
    if (account == nullptr || account->pw_uid == 0) {
        GTEST_SKIP() << "needs an unprivileged user (kestrow-test or nobody)";
    }
    const passwd user = *account;
    EXPECT_EQ(checkAs(user, 80),
              "Debian requires elevated access for port 80 on this computer. Choose 8080 or another port "
              "from 1024 to 65535 for the user-run Nginx service.");
    EXPECT_EQ(checkAs(user, 8080), "(no error)");
}

} // namespace
} // namespace fenmarl

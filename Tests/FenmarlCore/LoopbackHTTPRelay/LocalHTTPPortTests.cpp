// The port rules: the range, which ports are probed at all, the refusal of a port this user may not
// bind, and the plain HTTP address of a site.

#include "FenmarlCore/LocalHTTPPort.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fenmarl {
namespace {

using testing::messageOf;

const std::string rangeSentence = "Enter an HTTP port from 1 to 65535.";

// The sentence of requireUnprivilegedAccess(port) in a child that may open no descriptor at all, so
// any probe fails to create its socket.
std::string checkWithoutDescriptors(int port) {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // Descriptors 0 to 3 in use (3 is the report) and a limit of 4: no socket can be made.
        constexpr int report = 3;
        ::dup2(ends[1], report);
        ::close_range(report + 1, ~0U, 0);
        for (int fd = 0; fd < report; ++fd) {
            if (::fcntl(fd, F_GETFD) < 0) {
                ::open("/dev/null", O_RDWR);
            }
        }
        const rlimit none{report + 1, report + 1};
        ::setrlimit(RLIMIT_NOFILE, &none);
        const std::string message = messageOf([port] { LocalHTTPPort::requireUnprivilegedAccess(port); });
        ::_exit(::write(report, message.data(), message.size()) == static_cast<ssize_t>(message.size()) ? 0 : 1);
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

int unprivilegedPortStart() {
    try {
        return std::stoi(testing::readFile("/proc/sys/net/ipv4/ip_unprivileged_port_start"));
    } catch (const std::exception&) {
        return 1024;
    }
}

TEST(LocalHTTPPort, ValidPortsAreOneTo65535) {
    EXPECT_EQ(LocalHTTPPort::nginxDefault, 8080);
    EXPECT_EQ(LocalHTTPPort::siteDefault, 18080);
    for (const int port : {1, 80, 1023, 1024, 65535}) {
        EXPECT_TRUE(LocalHTTPPort::isValid(port)) << port;
    }
    for (const int port : {-1, 0, 65536, 1 << 20}) {
        EXPECT_FALSE(LocalHTTPPort::isValid(port)) << port;
        EXPECT_EQ(messageOf([port] { LocalHTTPPort::requireUnprivilegedAccess(port); }), rangeSentence) << port;
    }
}

TEST(LocalHTTPPort, ProbesOnlyPortsBelow1024) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime needs descriptors of its own to check a thrown error's type, so a child
    // that may open none reports their complaint instead; the ordinary build runs this check.
    GTEST_SKIP() << "a child without descriptors cannot run under the sanitizers";
#endif
    for (const int port : {1024, 8080, 18080, 65535}) {
        EXPECT_EQ(checkWithoutDescriptors(port), "(no error)") << port;
    }
    EXPECT_EQ(checkWithoutDescriptors(1023), "A loopback socket could not be created to check port 1023.");
    EXPECT_EQ(checkWithoutDescriptors(0), rangeSentence);
}

TEST(LocalHTTPPort, RefusesAPrivilegedPortToAnOrdinaryUser) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root may bind port 80; the root tests check the refusal from a child that dropped root";
    }
    if (unprivilegedPortStart() <= 80) {
        GTEST_SKIP() << "this machine lets every user bind port 80 (net.ipv4.ip_unprivileged_port_start is "
                     << unprivilegedPortStart() << ")";
    }
    EXPECT_EQ(messageOf([] { LocalHTTPPort::requireUnprivilegedAccess(80); }),
              "Debian requires elevated access for port 80 on this computer. Choose 8080 or another port "
              "from 1024 to 65535 for the user-run Nginx service.");
}

TEST(LocalHTTPPort, PlainAddressLeavesOutPort80) {
    EXPECT_EQ(LocalHTTPPort::url("shop.test", 80), "http://shop.test/");
    EXPECT_EQ(LocalHTTPPort::url("shop.test", 8080), "http://shop.test:8080/");
    EXPECT_EQ(LocalHTTPPort::url("shop.test", 65535), "http://shop.test:65535/");
    for (const int port : {0, -80, 65536}) {
        EXPECT_EQ(LocalHTTPPort::url("shop.test", port), std::nullopt) << port;
    }
    // A host that would end the host part sends the browser elsewhere: no address at all.
    for (const char* host : {"", "evil.test/x", "user@shop.test", "shop.test:1", "shop test", "a#b", "a?b"}) {
        EXPECT_EQ(LocalHTTPPort::url(host, 8080), std::nullopt) << host;
    }
}

} // namespace
} // namespace fenmarl

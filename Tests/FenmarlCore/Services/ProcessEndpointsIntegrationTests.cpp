// Asks the real lsof where real processes listen: a purpose-built socket holder, nginx on a port and
// PHP-FPM on a socket.

#include "FenmarlCore/Services/ServiceController.hpp"

#include "Support/NginxServer.hpp"
#include "Support/PhpFpmServer.hpp"
#include "Support/PidFile.hpp"
#include "Support/SocketHolder.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

namespace fenmarl {
namespace {

using namespace fenmarl::testing;

// Each test asks lsof about a process it started itself. A skip in SetUp keeps the test body from
// running, so a machine without lsof reports a skip and not a wrong list.
class ProcessEndpointsIntegrationTests : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(PlatformPaths::linux(home.path()).lsof.c_str(), X_OK) != 0) {
            GTEST_SKIP() << "lsof is not installed on this machine.";
        }
    }

    std::vector<std::string> endpoints(int pid) const {
        // The runner gets the same Linux paths that SetUp checked, so the lsof that runs is the
        // one found there.
        const ServiceController controller{
            HomebrewProvider(CommandRunner(home.path(), PlatformPaths::linux(home.path())), std::nullopt)};
        return controller.endpoints(pid);
    }

    TemporaryDirectory home;
};

TEST_F(ProcessEndpointsIntegrationTests, ListsListenersAndLiveSocketFilesOnceInTextOrder) {
    TemporaryDirectory folder;
    const std::string socket = folder / "mysql.sock";
    const std::string removed = folder / "removed.sock";
    // Port 0 lets the kernel pick a free port, so the real numbers come from ports(). Three are
    // expected, for tcp4, tcp6 and any; the other words add none.
    const SocketHolder holder(
        {"tcp4", "0", "dup", "tcp6", "0", "any", "0", "unix", socket, "unix", removed, "unlink", removed, "pair"});
    ASSERT_EQ(holder.ports().size(), 3U);
    const std::string four = "127.0.0.1:" + std::to_string(holder.ports()[0]);
    const std::string six = "[::1]:" + std::to_string(holder.ports()[1]);
    const std::string wildcard = "*:" + std::to_string(holder.ports()[2]);
    // Order is by byte value: '*' (0x2A), '/' (0x2F), '1' (0x31), '[' (0x5B). The unlinked path
    // must be missing, and the IPv4 address must not appear twice.
    EXPECT_EQ(endpoints(holder.pid()), (std::vector<std::string>{wildcard, socket, four, six}));
}

TEST_F(ProcessEndpointsIntegrationTests, IsEmptyForAProcessWithoutSocketsOrOneThatIsGone) {
    const SocketHolder quiet({"pair"});
    EXPECT_TRUE(endpoints(quiet.pid()).empty());

    const pid_t gone = ::fork();
    // The child leaves through _exit, which skips the exit handlers and stdio flushing inherited
    // from the test program. waitpid then reaps it, so not even a zombie keeps the number.
    if (gone == 0) {
        ::_exit(0);
    }
    ::waitpid(gone, nullptr, 0);
    EXPECT_TRUE(endpoints(gone).empty());
}

TEST_F(ProcessEndpointsIntegrationTests, FindsNginxOnItsPortAndPhpFpmOnItsSocket) {
    if (!NginxServer::installed() || !PhpFpmServer::installed()) {
        GTEST_SKIP() << "Debian's nginx or php-fpm8.2 is not installed on this machine.";
    }
    const NginxServer nginx;
    EXPECT_EQ(endpoints(pidFromFile(nginx.prefix() + "/nginx.pid")),
              (std::vector<std::string>{"127.0.0.1:" + std::to_string(nginx.port())}));

    const int port = freeLoopbackPort();
    // The expected path below shows what {prefix} becomes: the server's own prefix. The socket
    // comes first because '/' sorts before '1'.
    PhpFpmServer fpm({{"sockets", "{prefix}/run/php-fpm.sock", std::nullopt},
                      {"tcp", "127.0.0.1:" + std::to_string(port), std::nullopt}});
    fpm.start();
    EXPECT_EQ(endpoints(pidFromFile(fpm.prefix() + "/run/php-fpm.pid")),
              (std::vector<std::string>{fpm.prefix() + "/run/php-fpm.sock", "127.0.0.1:" + std::to_string(port)}));
}

} // namespace
} // namespace fenmarl

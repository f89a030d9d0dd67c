// The context as Debian's php-fpm reports its effective configuration (`php-fpm -tt`), for pools
// written by the fixture, and the endpoint of a running server.

#include "FenmarlCore/Configuration/FPMContext.hpp"

#include "FenmarlCore/Services/ServiceController.hpp"

#include "Support/PhpFpmServer.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace fenmarl {
namespace {

using testing::freeLoopbackPort;
using testing::PhpFpmPool;
using testing::PhpFpmServer;
using testing::TemporaryDirectory;

// Feeds configurations written by a fixture to the real php-fpm and checks the path, endpoint and
// logs that fpmContext draws from its report. A PhpFpmServer writes the pools, php() wraps its
// arguments as a Homebrew service, and fpmContext repeats those arguments in a test run. The two
// endpoint tests at the start also start the server and connect to the endpoint they were given;
// the others need just the configuration and start nothing. The parameterised suite covers how
// several listen values come down to one endpoint or none.
class FPMContextOfDebian : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PhpFpmServer::installed()) {
            GTEST_SKIP() << "Debian's php-fpm 8.2 is not installed on this machine.";
        }
    }

    // The installation of a Homebrew PHP whose service runs the fixture's server.
    Installation php(const PhpFpmServer& server) const {
        // The service's arguments are what links the installation to the fixture: fpmContext takes
        // the configuration path from them, so it reads the file this server wrote and not one
        // under the Homebrew folder.
        Installation installation;
        installation.component = Component::php;
        installation.formula = "php@8.2";
        installation.providerID = brew.prefix;
        installation.providerName = "Homebrew";
        installation.version = "8.2.26";
        installation.serviceExecutable = PhpFpmServer::program;
        installation.brew = brew;
        installation.service = Service{.label = "homebrew.mxcl.php@8.2", .args = server.arguments()};
        return installation;
    }

    // Declared first because the runner and the Homebrew paths below are built from it.
    TemporaryDirectory folder;
    CommandRunner runner{folder.path(), PlatformPaths::linux(folder.path())};
    Brew brew{folder / "homebrew/bin/brew", folder / "homebrew", "arm64"};
};

TEST_F(FPMContextOfDebian, GivesTheTCPEndpointTheRunningServerAnswersOn) {
    PhpFpmServer server;
    server.start();
    // This test goes through the controller, while the others call the free function fpmContext
    // directly, so both ways in are covered.
    const ServiceController controller{HomebrewProvider(runner, std::nullopt)};

    const FPMContext context = controller.fpmContext(php(server));

    const std::string listen = server.pools().front().listen;
    EXPECT_EQ(context, (FPMContext{server.configuration(), listen, {server.errorLog()}}));
    // With value_or, a missing endpoint becomes a failed expectation and the optional is not read
    // while empty.
    EXPECT_TRUE(testing::acceptsAtListen(context.endpoint.value_or("")));
}

TEST_F(FPMContextOfDebian, GivesTheUnixSocketEndpointTheRunningServerAnswersOn) {
    PhpFpmServer server({{"www", "{prefix}/run/www.sock", std::nullopt}});
    server.start();

    const FPMContext context = fpmContext(runner, php(server));

    // A socket is reported as its absolute path behind "unix:", which sets it apart from an
    // address with a port. The connection check needs the bare path.
    const std::string socket = server.prefix() + "/run/www.sock";
    EXPECT_EQ(context.endpoint, "unix:" + socket);
    EXPECT_TRUE(testing::acceptsUnix(socket));
}

struct PoolsCase {
    const char* name;
    // Pool listen values; "{port}" and "{other}" stand for two free ports.
    std::vector<std::string> listens;
    // No value means that the pools do not agree on one usable local target.
    std::optional<std::string> endpoint;
};

void PrintTo(const PoolsCase& c, std::ostream* out) {
    *out << c.name;
}

class FPMEndpoints : public FPMContextOfDebian, public ::testing::WithParamInterface<PoolsCase> {};

std::string withPorts(std::string text, int port, int other) {
    for (const auto& [placeholder, value] :
         {std::pair{std::string("{port}"), port}, std::pair{std::string("{other}"), other}}) {
        for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder)) {
            text.replace(at, placeholder.size(), std::to_string(value));
        }
    }
    return text;
}

TEST_P(FPMEndpoints, AreTheOneLocalTargetThePoolsAgreeOn) {
    const int port = freeLoopbackPort();
    // Takes the neighbouring port, so the two always differ and stay in range: 9000 gives 9001,
    // and 65535 gives 65534.
    const int other = port == 65535 ? port - 1 : port + 1;
    std::vector<PhpFpmPool> pools;
    for (const std::string& listen : GetParam().listens) {
        // The name comes from the number of pools so far, giving pool0, pool1 and so on, since
        // php-fpm needs distinct section names.
        pools.push_back({"pool" + std::to_string(pools.size()), withPorts(listen, port, other), std::nullopt});
    }
    const PhpFpmServer server(pools);

    const FPMContext context = fpmContext(runner, php(server));

    std::optional<std::string> expected;
    if (GetParam().endpoint) {
        expected = withPorts(*GetParam().endpoint, port, other);
    }
    EXPECT_EQ(context.endpoint, expected);
    // A refused configuration also gives no endpoint, but it gives no logs either. The log is
    // therefore what proves that an empty endpoint came from the pools and not from a failed run.
    EXPECT_EQ(context.logs, std::vector<std::string>{server.errorLog()}) << "the test run must have passed";
}

INSTANTIATE_TEST_SUITE_P(
    FPMContext, FPMEndpoints,
    ::testing::Values(
        PoolsCase{"twoPoolsOnDifferentPorts", {"127.0.0.1:{port}", "127.0.0.1:{other}"}, std::nullopt},
        PoolsCase{"barePort", {"{port}"}, "127.0.0.1:{port}"},
        PoolsCase{"anyAddress", {"0.0.0.0:{port}"}, "127.0.0.1:{port}"},
        PoolsCase{"ipv6Loopback", {"[::1]:{port}"}, "[::1]:{port}"},
        PoolsCase{"barePortAndLoopbackOfTheSamePort", {"{port}", "127.0.0.1:{port}"}, "127.0.0.1:{port}"},
        PoolsCase{"wideAddressIsDroppedBeforeTheCount", {"[::]:{port}", "127.0.0.1:{other}"}, "127.0.0.1:{other}"},
        PoolsCase{"onlyAWideAddress", {"[::]:{port}"}, std::nullopt}));

TEST_F(FPMContextOfDebian, ListsAbsoluteErrorAndSlowLogsOnceAndSorted) {
    const std::string tcp = "127.0.0.1:" + std::to_string(freeLoopbackPort());
    // A relative slowlog is reported below the service's prefix, which the test run repeats.
    const PhpFpmServer server({{"b", tcp, "{prefix}/log/shared-slow.log"},
                               {"a", "{prefix}/run/a.sock", "{prefix}/log/shared-slow.log"},
                               {"c", "{prefix}/run/c.sock", "log/relative-slow.log"}});

    const FPMContext context = fpmContext(runner, php(server));

    // Two pools name the same slow log, so three pools and the error log make three entries, not
    // four. The relative path has to come back joined to the prefix.
    std::vector<std::string> expected{server.errorLog(), server.prefix() + "/log/shared-slow.log",
                                      server.prefix() + "/log/relative-slow.log"};
    // Sorted here as well, because where the error log falls among the others depends on the
    // fixture's paths.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(context.logs, expected);
    EXPECT_EQ(context.endpoint, std::nullopt) << "a port and two sockets are three targets";
}

TEST_F(FPMContextOfDebian, AConfigurationTheTestRefusesGivesNeitherEndpointNorLogs) {
    // A pool with an empty listen value is refused by php-fpm. The configuration path is still
    // reported, as it comes from the service's arguments and not from the run.
    const PhpFpmServer server({{"www", "", std::nullopt}});

    EXPECT_EQ(fpmContext(runner, php(server)), (FPMContext{server.configuration(), std::nullopt, {}}));
}

} // namespace
} // namespace fenmarl

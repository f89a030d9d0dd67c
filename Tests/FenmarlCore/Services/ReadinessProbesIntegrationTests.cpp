// Probes real servers the way service inspection does: the listeners of the process from the real lsof,
// then the readiness probe of its kind with the real curl.

#include "FenmarlCore/Services/ServiceController.hpp"

#include "Support/NginxServer.hpp"
#include "Support/PhpFpmServer.hpp"
#include "Support/PidFile.hpp"
#include "Support/SocketHolder.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace fenmarl {
namespace {

using namespace fenmarl::testing;

// Both unhealthy cases expect this text: a refused connection and a listener that speaks no HTTP
// are reported alike.
const std::string nginxFailed = "This process owns a listener, but the loopback HTTP probe failed.";

// Builds the state before a probe, with the service merely running. readiness changes state and
// detail in place, so the tests compare both to see that neither starting value was left.
Installation running(Component component) {
    Installation installation;
    installation.component = component;
    installation.formula = rawValue(component);
    Service service;
    service.state = ServiceState::running;
    service.detail = "launchd reports process 812.";
    installation.service = service;
    return installation;
}

class ReadinessProbesIntegrationTests : public ::testing::Test {
protected:
    void SetUp() override {
        // Both programs are needed: lsof finds the listeners and curl makes the HTTP request.
        // GTEST_SKIP returns from SetUp at the first one missing.
        for (const std::string& program : {paths.lsof, paths.curl}) {
            if (::access(program.c_str(), X_OK) != 0) {
                GTEST_SKIP() << program << " is not installed on this machine.";
            }
        }
    }

    // The order of these three members matters: C++ initializes members as declared, paths reads
    // home, and controller reads both.
    TemporaryDirectory home;
    PlatformPaths paths = PlatformPaths::linux(home.path());
    ServiceController controller{HomebrewProvider(CommandRunner(home.path(), paths), std::nullopt)};
};

TEST_F(ReadinessProbesIntegrationTests, NginxIsReadyWhenItsOwnListenerAnswers) {
    if (!NginxServer::installed()) {
        GTEST_SKIP() << "Debian's nginx is not installed on this machine.";
    }
    const NginxServer nginx;
    const std::vector<std::string> listeners = controller.endpoints(pidFromFile(nginx.prefix() + "/nginx.pid"));
    // Stops here if lsof reported something else, since probing another address would prove
    // nothing about this server.
    ASSERT_EQ(listeners, (std::vector<std::string>{"127.0.0.1:" + std::to_string(nginx.port())}));

    Installation installation = running(Component::nginx);
    controller.readiness(installation, listeners);
    EXPECT_EQ(installation.service->state, ServiceState::ready);
    // The fixture's server answers every request with 204.
    EXPECT_EQ(installation.service->detail,
              "HTTP 204 from the listener owned by Nginx. Project responses are checked separately.");
}

TEST_F(ReadinessProbesIntegrationTests, NginxIsUnhealthyWhenNoHTTPAnswerComes) {
    // Nothing listens on the port any more.
    Installation refused = running(Component::nginx);
    // The endpoint is written by hand because no process holds it, so lsof could not supply it.
    // curl has nothing to connect to.
    controller.readiness(refused, {"127.0.0.1:" + std::to_string(freeLoopbackPort())});
    EXPECT_EQ(refused.service->state, ServiceState::unhealthy);
    EXPECT_EQ(refused.service->detail, nginxFailed);

    // The listener belongs to a program that speaks no HTTP: it closes every connection at once.
    const SocketHolder silent({"tcp6", "0"});
    // Here a connection can be made but no HTTP status comes back, so an open port alone must not
    // count as ready. The IPv6 address is passed on in its brackets, as lsof printed it.
    const std::vector<std::string> listeners = controller.endpoints(silent.pid());
    ASSERT_EQ(listeners, (std::vector<std::string>{"[::1]:" + std::to_string(silent.ports()[0])}));
    Installation wrongOwner = running(Component::nginx);
    controller.readiness(wrongOwner, listeners);
    EXPECT_EQ(wrongOwner.service->state, ServiceState::unhealthy);
    EXPECT_EQ(wrongOwner.service->detail, nginxFailed);
}

TEST_F(ReadinessProbesIntegrationTests, PhpFpmIsReadyByOwningItsSocket) {
    if (!PhpFpmServer::installed()) {
        GTEST_SKIP() << "Debian's php-fpm8.2 is not installed on this machine.";
    }
    PhpFpmServer fpm({{"www", "{prefix}/run/php-fpm.sock", std::nullopt}});
    fpm.start();
    const std::vector<std::string> listeners = controller.endpoints(pidFromFile(fpm.prefix() + "/run/php-fpm.pid"));
    ASSERT_EQ(listeners, (std::vector<std::string>{fpm.prefix() + "/run/php-fpm.sock"}));

    Installation installation = running(Component::php);
    // The same call that sends an HTTP request for Nginx settles PHP by ownership: the socket path
    // in the list is no target for curl, and the detail text leaves the FastCGI answer to another
    // check.
    controller.readiness(installation, listeners);
    EXPECT_EQ(installation.service->state, ServiceState::ready);
    EXPECT_EQ(installation.service->detail,
              "PHP-FPM process owns a listener. Verify Site checks an actual FastCGI response.");
}

} // namespace
} // namespace fenmarl

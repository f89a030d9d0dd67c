/*
 * Checks how a running service becomes ready or unhealthy once its listeners are known. The
 * argument builders are tested first: they turn a list of endpoints into a curl or mysqladmin
 * command line, or into nothing when no endpoint fits. The other tests call readiness on a
 * controller and look at the state and detail it leaves in the installation. Shell scripts stand
 * in for curl and mysqladmin, recording their arguments and ending with a chosen status, so no
 * server is needed.
 */
#include "FenmarlCore/Services/ReadinessProbes.hpp"
#include "FenmarlCore/Services/ServiceController.hpp"

#include "Support/ScriptFile.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryDirectory;
using testing::writeScript;

using Arguments = std::vector<std::string>;

// --noproxy "*" keeps a proxy from the environment out of the loopback request, and --max-time
// bounds it to two seconds. The body goes to /dev/null, so the status code is all that reaches
// standard output.
const Arguments curlHead{"--noproxy", "*",         "--max-time",  "2",           "--silent",
                         "--output",  "/dev/null", "--write-out", "%{http_code}"};
// MySQL programs accept --no-defaults only as the first option, so the order matters.
// --skip-password prevents a prompt that would wait for input.
const Arguments pingHead{"--no-defaults", "--connect-timeout=2", "--user=fenmarl_health_probe", "--skip-password"};

// head is taken by value, so the shared constants stay unchanged when a tail is appended.
Arguments with(Arguments head, const Arguments& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The command word comes last, after the connection options: pingHead, then for example
// --protocol=SOCKET and --socket=/tmp/mysql.sock, then ping.
Arguments ping(const Arguments& connection) {
    return with(with(pingHead, connection), {"ping"});
}

// stableRoot decides which mysqladmin is run: the probe looks for bin/mysqladmin below it. The
// Nginx and PHP cases do not depend on it.
Installation running(Component component, const std::string& stableRoot) {
    Installation installation;
    installation.component = component;
    installation.formula = std::string(rawValue(component));
    installation.stableRoot = stableRoot;
    Service service;
    service.state = ServiceState::running;
    service.detail = "launchd reports process 812.";
    installation.service = service;
    return installation;
}

ServiceController controller(const TemporaryDirectory& root, const PlatformPaths& paths) {
    return ServiceController{HomebrewProvider(CommandRunner(root.path(), paths), std::nullopt)};
}

// One list of endpoints with the full command line expected from each builder. nullopt means that
// the builder finds no target, so no probe is to run.
struct TargetCase {
    Arguments endpoints;
    std::optional<Arguments> curl;
    std::optional<Arguments> ping;
};

TEST(ReadinessProbes, AimsEachProbeAtTheFirstUsableListener) {
    const std::vector<TargetCase> cases = {
        {{"[::1]:8080"},
         with(curlHead, {"http://[::1]:8080/"}),
         ping({"--protocol=TCP", "--host=127.0.0.1", "--port=8080"})},
        {{"127.0.0.1:8080", "[::1]:8080"},
         with(curlHead, {"http://127.0.0.1:8080/"}),
         ping({"--protocol=TCP", "--host=127.0.0.1", "--port=8080"})},
        {{"*:80"}, with(curlHead, {"http://127.0.0.1:80/"}), ping({"--protocol=TCP", "--host=127.0.0.1", "--port=80"})},
        {{"/tmp/mysql.sock", "127.0.0.1:3306"},
         with(curlHead, {"http://127.0.0.1:3306/"}),
         ping({"--protocol=SOCKET", "--socket=/tmp/mysql.sock"})},
        {{"/tmp/nginx.sock"}, std::nullopt, ping({"--protocol=SOCKET", "--socket=/tmp/nginx.sock"})},
        {{"127.0.0.1:http", "127.0.0.1:3306"}, std::nullopt, std::nullopt},
        {{}, std::nullopt, std::nullopt},
    };
    for (const TargetCase& entry : cases) {
        SCOPED_TRACE(::testing::PrintToString(entry.endpoints));
        EXPECT_EQ(ReadinessProbes::curlArguments(entry.endpoints), entry.curl);
        EXPECT_EQ(ReadinessProbes::pingArguments(entry.endpoints), entry.ping);
    }
}

// answer is shell code that ends the curl script, so it sets both what is printed and the exit
// status.
struct OutcomeCase {
    std::string answer; // the stand-in's body
    ServiceState state;
    std::string detail;
};

TEST(ReadinessProbes, NginxIsReadyOnAnyHTTPAnswer) {
    const std::string failed = "This process owns a listener, but the loopback HTTP probe failed.";
    // Ready needs exit status 0 and a code other than 000, which curl prints when it got no
    // response. So 404 counts as an answer, while 200 with exit status 28, curl's timeout, does
    // not.
    const std::vector<OutcomeCase> cases = {
        {"printf 404", ServiceState::ready,
         "HTTP 404 from the listener owned by Nginx. Project responses are checked separately."},
        {"printf 301", ServiceState::ready,
         "HTTP 301 from the listener owned by Nginx. Project responses are checked separately."},
        {"printf 000; exit 7", ServiceState::unhealthy, failed},
        {"printf 000", ServiceState::unhealthy, failed},
        {"printf 200; exit 28", ServiceState::unhealthy, failed},
    };
    TemporaryDirectory root;
    for (const OutcomeCase& entry : cases) {
        SCOPED_TRACE(entry.answer);
        PlatformPaths paths = PlatformPaths::linux(root.path());
        // Both the script and its record are overwritten on each pass, so the comparison below
        // sees the arguments of this case. printf writes one argument per line, which would also
        // reveal an argument split in two.
        paths.curl =
            writeScript(root / "curl", "printf '%s\\n' \"$@\" > '" + root / "arguments" + "'\n" + entry.answer + "\n");
        Installation installation = running(Component::nginx, root.path());
        controller(root, paths).readiness(installation, {"127.0.0.1:8080", "/tmp/nginx.sock"});
        EXPECT_EQ(installation.service->state, entry.state);
        EXPECT_EQ(installation.service->detail, entry.detail);
        std::string expected;
        for (const std::string& argument : with(curlHead, {"http://127.0.0.1:8080/"})) {
            expected += argument + "\n";
        }
        EXPECT_EQ(testing::readFile(root / "arguments"), expected);
    }
    // A curl that cannot be started also makes the service unhealthy. It is not treated as a probe
    // that does not apply.
    PlatformPaths missing = PlatformPaths::linux(root.path());
    missing.curl = root / "missing/curl";
    Installation installation = running(Component::nginx, root.path());
    controller(root, missing).readiness(installation, {"127.0.0.1:8080"});
    EXPECT_EQ(installation.service->state, ServiceState::unhealthy);
    EXPECT_EQ(installation.service->detail, failed);
}

TEST(ReadinessProbes, PingsMySQLWithoutAnyStoredCredentials) {
    TemporaryDirectory root;
    fs::create_directories(root / "bin");
    // Records its arguments and the login file it was pointed at, then ends with the status it is given.
    const auto mysqladmin = [&](int status) {
        writeScript(root / "bin/mysqladmin", "printf '%s\\n' \"$@\" > '" + root / "arguments" +
                                                 "'\nprintf '%s' \"$MYSQL_TEST_LOGIN_FILE\" > '" + root / "login" +
                                                 "'\nexit " + std::to_string(status) + "\n");
    };
    mysqladmin(0);
    Installation installation = running(Component::mysql, root.path());
    controller(root, PlatformPaths::linux(root.path())).readiness(installation, {"/tmp/mysql.sock", "127.0.0.1:3306"});
    EXPECT_EQ(installation.service->state, ServiceState::ready);
    EXPECT_EQ(installation.service->detail,
              "MySQL answered its server ping. Authenticated queries are checked separately.");
    EXPECT_EQ(testing::readFile(root / "arguments"),
              "--no-defaults\n--connect-timeout=2\n--user=fenmarl_health_probe\n--skip-password\n"
              "--protocol=SOCKET\n--socket=/tmp/mysql.sock\nping\n");
    // The MySQL client programs read the login path file even with --no-defaults. Pointing the
    // variable at /dev/null keeps a password stored there out of the ping.
    EXPECT_EQ(testing::readFile(root / "login"), "/dev/null");

    // The installation is built afresh because the first call has already changed its state to
    // ready.
    mysqladmin(1);
    installation = running(Component::mysql, root.path());
    controller(root, PlatformPaths::linux(root.path())).readiness(installation, {"127.0.0.1:3306"});
    EXPECT_EQ(installation.service->state, ServiceState::unhealthy);
    EXPECT_EQ(installation.service->detail, "A listener belongs to this MySQL process, but the server ping failed.");
}

TEST(ReadinessProbes, LeavesTheServiceAloneWhenNoProbeApplies) {
    TemporaryDirectory root;
    fs::create_directories(root / "bin");
    // Both scripts create this one file, so its absence after a case shows that neither curl nor
    // mysqladmin was started.
    const std::string ran = root / "ran";
    writeScript(root / "bin/mysqladmin", "touch '" + ran + "'\n");
    PlatformPaths paths = PlatformPaths::linux(root.path());
    paths.curl = writeScript(root / "curl", "touch '" + ran + "'\nprintf 200\n");
    struct Case {
        std::string name;
        Installation installation;
        Arguments endpoints;
    };
    // With no service there is no state to update, so readiness must return without touching the
    // empty optional.
    Installation withoutService = running(Component::nginx, root.path());
    withoutService.service.reset();
    // Each row lacks one thing a probe needs: a TCP address for curl, mysqladmin below the root, a
    // listener, a probe for the component, or the service itself. A missing mysqladmin leaves the
    // service running, unlike a missing curl, which makes Nginx unhealthy.
    const std::vector<Case> cases = {
        {"nginx with only a Unix socket", running(Component::nginx, root.path()), {"/tmp/nginx.sock"}},
        {"mysql without bin/mysqladmin", running(Component::mysql, root / "elsewhere"), {"127.0.0.1:3306"}},
        {"mysql without a listener", running(Component::mysql, root.path()), {}},
        {"postgresql", running(Component::postgresql, root.path()), {"127.0.0.1:5432"}},
        {"no service", withoutService, {"127.0.0.1:8080"}},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        // readiness works on a copy, and the row keeps the original. Comparing whole installations
        // catches a change in any compared field, not just in the service state.
        Installation installation = entry.installation;
        controller(root, paths).readiness(installation, entry.endpoints);
        EXPECT_EQ(installation, entry.installation);
        EXPECT_FALSE(fs::exists(ran)) << "no probe may run";
    }
}

TEST(ReadinessProbes, PHPIsReadyByOwningAListener) {
    TemporaryDirectory root;
    PlatformPaths paths = PlatformPaths::linux(root.path());
    paths.curl = root / "missing/curl";
    Installation installation = running(Component::php, root.path());
    // Ready is set here with an empty list and no curl, so neither decides the result. That the
    // process owns a listener has to be established before this call, because the detail text
    // states it as a fact.
    controller(root, paths).readiness(installation, {});
    EXPECT_EQ(installation.service->state, ServiceState::ready);
    EXPECT_EQ(installation.service->detail,
              "PHP-FPM process owns a listener. Verify Site checks an actual FastCGI response.");
}

} // namespace
} // namespace fenmarl

// Service actions and the PostgreSQL start through the stack facade on real kegs of the brew stand-in
// (Debian's nginx, PHP-FPM and PostgreSQL 15) whose services run under the launchd stand-in. The
// facade's pause is the test's: it counts the pauses and, in place of sleeping, waits until the real
// server has got where the action sends it, so the reads that follow are known.

#include "FenmarlCore/Stack/Stack.hpp"

#include "FenmarlCore/DatabaseProvisioning/DatabaseCreation.hpp"

#include "Support/CallRecorder.hpp"
#include "Support/ErrorMessage.hpp"
#include "Support/Eventually.hpp"
#include "Support/HomebrewFixture.hpp"
#include "Support/LaunchdFixture.hpp"
#include "Support/NginxServer.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/ServerProcess.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <filesystem>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;
using testing::acceptsTCP;
using testing::eventually;
using testing::HomebrewFixture;
using testing::LaunchdFixture;
using testing::messageOf;
using testing::NginxServer;
using namespace std::chrono_literals;

class StackServiceActionsIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        if (::getuid() == 0) {
            GTEST_SKIP() << "brew services run and PostgreSQL refuse root; these flows are the unprivileged user's.";
        }
        if (!fs::exists(launchd.paths().lsof) || !fs::exists(launchd.paths().curl)) {
            GTEST_SKIP() << "lsof or curl is not installed on this machine.";
        }
        stack.pause = [this](std::chrono::milliseconds duration) {
            pauses.push_back(duration);
            if (settledWhen) {
                eventually(settledWhen, 20);
            }
        };
    }

    // The installation of `formula` as a discovery pass finds it.
    Installation discovered(const std::string& formula) const {
        const Snapshot snapshot = stack.discover(false, nullptr);
        const auto found = std::find_if(snapshot.installed.begin(), snapshot.installed.end(),
                                        [&](const Installation& each) { return each.formula == formula; });
        if (found == snapshot.installed.end()) {
            throw std::runtime_error("discovery did not find " + formula);
        }
        return *found;
    }

    // Runs `action` through the facade and returns the settled installation, with the reads of the
    // formula and the services verbs that ran counted from here.
    Installation act(ServiceAction action, const Installation& installation, std::function<bool()> until) {
        recorder.clear();
        pauses.clear();
        settledWhen = std::move(until);
        return stack.serviceAction(action, installation, false, nullptr);
    }
    long reads(const std::string& formula) const {
        const std::vector<CommandCall> calls = recorder.calls();
        return std::count_if(calls.begin(), calls.end(), [&](const CommandCall& call) {
            return std::find(call.arguments.begin(), call.arguments.end(), "homebrew/core/" + formula) !=
                   call.arguments.end();
        });
    }
    std::vector<std::string> servicesVerbs() const {
        std::vector<std::string> verbs;
        for (const CommandCall& call : recorder.calls()) {
            const auto services = std::find(call.arguments.begin(), call.arguments.end(), "services");
            if (services != call.arguments.end() && services + 1 != call.arguments.end() && services[1] != "list" &&
                std::find(call.arguments.begin(), call.arguments.end(), "--help") == call.arguments.end()) {
                verbs.push_back(services[1]);
            }
        }
        return verbs;
    }
    std::string describe(const Installation& installation) const {
        return installation.service
                   ? rawValue(installation.service->state) + ": " + installation.service->detail + "\n" + launchd.log()
                   : "no service\n" + launchd.log();
    }

    // A job that fails is not started again while a test reads it: its next start would show it
    // running between two reads, and on a busy machine one read takes longer than a short throttle.
    LaunchdFixture launchd{{.throttle = 600}};
    HomebrewFixture homebrew{launchd.root(), std::nullopt, launchd.home()};
    testing::CallRecorder recorder;
    Stack stack{HomebrewProvider(recorder.attach(launchd.runner()), std::nullopt),
                StateStore(launchd.base() + "/state")};
    std::vector<std::chrono::milliseconds> pauses;
    std::function<bool()> settledWhen;
};

TEST_F(StackServiceActionsIntegration, StartRestartAndStopOfARealNginxKegSettleThroughTheFacade) {
    if (!NginxServer::installed()) {
        GTEST_SKIP() << "Debian's nginx is not installed on this machine.";
    }
    homebrew.install({"nginx"});

    // The keg's own listener is on every address: the guard refuses the start and nothing runs.
    const Installation found = discovered("nginx");
    recorder.clear();
    EXPECT_EQ(messageOf([&] { stack.serviceAction(ServiceAction::start, found, false, nullptr); }),
              "For local-only startup, change listen 8080 in " + homebrew.nginxConfiguration() +
                  " to an explicit loopback address. For example, use listen 127.0.0.1:8080; or listen [::1]:8080;.");
    EXPECT_EQ(servicesVerbs(), std::vector<std::string>{});
    EXPECT_EQ(stack.current(found).service->state, ServiceState::stopped);

    const int port = LaunchdFixture::freePort();
    homebrew.listenNginxOnLoopback(port);
    const Installation started = act(ServiceAction::start, found, [&] { return acceptsTCP("127.0.0.1", port); });
    ASSERT_TRUE(started.service);
    EXPECT_EQ(started.service->state, ServiceState::ready) << describe(started);
    EXPECT_EQ(started.service->policy, StartupPolicy::manual);
    EXPECT_EQ(servicesVerbs(), std::vector<std::string>{"run"});
    EXPECT_GE(reads("nginx"), 2) << "one read before the action, at least one after";
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>(reads("nginx") - 2, 500ms))
        << "a pause after each read that had not settled, none after the settled one";

    const int before = *started.service->pid;
    const Installation restarted = act(ServiceAction::restart, started, [&] {
        const Installation now = stack.current(started);
        return now.service && now.service->pid && *now.service->pid != before && acceptsTCP("127.0.0.1", port);
    });
    EXPECT_EQ(restarted.service->state, ServiceState::ready) << describe(restarted);
    EXPECT_NE(restarted.service->pid, before);
    EXPECT_EQ(servicesVerbs(), (std::vector<std::string>{"stop", "run"}));
    EXPECT_EQ(pauses.size(), static_cast<std::size_t>(reads("nginx") - 2));

    const Installation stopped = act(ServiceAction::stop, restarted, [&] { return !acceptsTCP("127.0.0.1", port); });
    EXPECT_EQ(stopped.service->state, ServiceState::stopped) << describe(stopped);
    EXPECT_EQ(stopped.service->pid, std::nullopt);
    EXPECT_FALSE(acceptsTCP("127.0.0.1", port));
    EXPECT_EQ(servicesVerbs(), std::vector<std::string>{"stop"});
    EXPECT_EQ(pauses.size(), static_cast<std::size_t>(reads("nginx") - 2));
}

TEST_F(StackServiceActionsIntegration, APHPFPMThatFailsToStartIsReturnedAtOnce) {
    if (!fs::exists("/usr/sbin/php-fpm8.2")) {
        GTEST_SKIP() << "Debian's PHP-FPM is not installed on this machine.";
    }
    homebrew.install({"php"});
    const Installation found = discovered("php");
    ASSERT_FALSE(found.configuration.empty());
    const auto fpm = std::find_if(found.configuration.begin(), found.configuration.end(),
                                  [](const std::string& path) { return path.ends_with("/php-fpm.conf"); });
    ASSERT_NE(fpm, found.configuration.end());
    testing::writeFile(*fpm, "[global\nthis is no configuration\n");

    // On a busy machine the first read after the action may find the job still starting; a pause then
    // lasts until launchd has seen it end, so the read after it finds the failure.
    const auto jobEnded = [this] {
        const std::string printed = launchd.launchctl({"print", launchd.guiDomain() + "/homebrew.mxcl.php"}).stdout;
        return printed.find("\tpid = ") == std::string::npos &&
               printed.find("last exit code = ") != std::string::npos &&
               printed.find("last exit code = (never exited)") == std::string::npos;
    };
    const Installation failed = act(ServiceAction::start, found, jobEnded);
    ASSERT_TRUE(failed.service);
    EXPECT_EQ(failed.service->state, ServiceState::failed) << describe(failed);
    // The failed state ends the wait: no pause after the read that found it, so at most the one pause
    // the job's own start may cost.
    EXPECT_LE(pauses.size(), 1u);
    EXPECT_EQ(reads("php"), 2 + static_cast<long>(pauses.size()));
    homebrew.brew({"services", "stop", "php"});
}

// A listener of another program on 127.0.0.1:`port` for as long as it lives.
class TakenPort {
public:
    explicit TakenPort(int port) : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (socket_ < 0 || ::bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(socket_, 1) != 0) {
            throw std::runtime_error("could not take port " + std::to_string(port));
        }
    }
    TakenPort(const TakenPort&) = delete;
    TakenPort& operator=(const TakenPort&) = delete;
    ~TakenPort() { ::close(socket_); }

private:
    int socket_;
};

TEST_F(StackServiceActionsIntegration, AFailedStartSaysWhereTheLogIsAndWhatItSaidLast) {
    if (!NginxServer::installed()) {
        GTEST_SKIP() << "Debian's nginx is not installed on this machine.";
    }
    homebrew.install({"nginx"});
    const int port = LaunchdFixture::freePort();
    homebrew.listenNginxOnLoopback(port);
    const TakenPort taken(port);
    const Installation found = discovered("nginx");
    const std::string log = homebrew.prefix() + "/var/log/nginx/error.log";
    ASSERT_NE(std::find(found.logPaths.begin(), found.logPaths.end(), log), found.logPaths.end());

    // Each pause lasts until nginx has given up on the port and launchd has seen it end.
    const auto jobEnded = [this] {
        const std::string printed = launchd.launchctl({"print", launchd.guiDomain() + "/homebrew.mxcl.nginx"}).stdout;
        return printed.find("\tpid = ") == std::string::npos &&
               printed.find("last exit code = ") != std::string::npos &&
               printed.find("last exit code = (never exited)") == std::string::npos;
    };
    const Installation failed = act(ServiceAction::start, found, jobEnded);
    ASSERT_TRUE(failed.service);
    EXPECT_EQ(failed.service->state, ServiceState::failed) << describe(failed);
    EXPECT_EQ(failed.service->detail,
              "Provider or launchd reported a failed service. Review configuration and logs. See " + log +
                  " for the server log, which ends: [emerg] bind() to 127.0.0.1:" + std::to_string(port) +
                  " failed (98: Address already in use).")
        << testing::readFileOrEmpty(log);
    homebrew.brew({"services", "stop", "nginx"});
}

class StackPostgreSQLStartIntegration : public StackServiceActionsIntegration {
protected:
    void SetUp() override {
        StackServiceActionsIntegration::SetUp();
        if (IsSkipped()) {
            return;
        }
        for (const char* program : {"postgres", "pg_isready", "initdb"}) {
            if (::access(("/usr/lib/postgresql/15/bin/" + std::string(program)).c_str(), X_OK) != 0) {
                GTEST_SKIP() << "Debian's PostgreSQL 15 is not installed on this machine.";
            }
        }
        homebrew.install({"postgresql@15"});
        const std::string data = homebrew.prefix() + "/var/postgresql@15";
        port = LaunchdFixture::freePort();
        testing::writeFile(data + "/postgresql.conf",
                           testing::readFile(data + "/postgresql.conf") + "\nlisten_addresses = '127.0.0.1'\nport = " +
                               std::to_string(port) + "\nunix_socket_directories = '" + launchd.base() + "'\n");
    }
    void TearDown() override {
        if (port != 0) {
            homebrew.brew({"services", "stop", "postgresql@15"});
        }
    }

    std::string endpoint() const { return "localhost:" + std::to_string(port); }
    std::string start(const Installation& installation) {
        recorder.clear();
        pauses.clear();
        lines.clear();
        return stack.startPostgreSQL(installation, endpoint(), [this](const std::string& line) {
            const std::lock_guard lock(mutex);
            lines.push_back(line);
        });
    }
    long probes() const {
        const std::vector<CommandCall> calls = recorder.calls();
        return std::count_if(calls.begin(), calls.end(),
                             [](const CommandCall& call) { return call.executable.ends_with("/bin/pg_isready"); });
    }

    int port = 0;
    std::mutex mutex;
    std::vector<std::string> lines;
};

TEST_F(StackPostgreSQLStartIntegration, StartsTheStoppedKegThroughBrewServicesRunAndPollsUntilItAccepts) {
    const Installation found = discovered("postgresql@15");
    // Accepting as pg_isready sees it: a server that takes TCP connections may still be starting up.
    const DatabaseTarget target(DatabaseEngine::postgresql, endpoint());
    const std::string pgIsReady = homebrew.prefix() + "/opt/postgresql@15/bin/pg_isready";
    settledWhen = [&] {
        try {
            return target.postgreSQLReadiness(pgIsReady, launchd.runner()) ==
                   DatabaseTarget::PostgreSQLReadiness::accepting;
        } catch (const FenmarlError&) {
            return false;
        }
    };

    // Stopped: the question alone tells so, and starts nothing.
    EXPECT_EQ(stack.acceptingPostgreSQL(found, endpoint()), std::nullopt);
    EXPECT_EQ(servicesVerbs(), std::vector<std::string>{});

    EXPECT_EQ(start(found), "PostgreSQL is accepting connections at 127.0.0.1:" + std::to_string(port) + ".");
    EXPECT_EQ(servicesVerbs(), std::vector<std::string>{"run"});
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{400ms}) << "the real server was up after one pause";
    EXPECT_EQ(probes(), 2);
    {
        const std::lock_guard lock(mutex);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), "Start postgresql@15 using its existing Homebrew startup policy.");
    }

    // Up: the question answers with the start's own sentence.
    recorder.clear();
    EXPECT_EQ(stack.acceptingPostgreSQL(found, endpoint()),
              "PostgreSQL is accepting connections at 127.0.0.1:" + std::to_string(port) + ".");
    EXPECT_EQ(servicesVerbs(), std::vector<std::string>{});
    EXPECT_EQ(probes(), 1);

    // Already accepting: one probe, nothing started, no pause.
    EXPECT_EQ(start(found), "PostgreSQL is accepting connections at 127.0.0.1:" + std::to_string(port) + ".");
    EXPECT_EQ(servicesVerbs(), std::vector<std::string>{});
    EXPECT_EQ(probes(), 1);
    EXPECT_EQ(pauses.size(), 0u);

    // A PostgreSQL service is no service action's.
    EXPECT_EQ(messageOf([&] { stack.serviceAction(ServiceAction::stop, found, false, nullptr); }),
              "Unsupported formula identifier.");
    EXPECT_EQ(messageOf([&] { stack.current(found); }), "Unsupported formula identifier.");
}

// A server that cannot start says why in the failure, beside its log: here the lock file of its
// socket, in a folder that does not exist, as with a cluster that keeps a socket folder only
// another account may write.
TEST_F(StackPostgreSQLStartIntegration, AStartThatFailsQuotesTheServerLogBesideItsPath) {
    const std::string data = homebrew.prefix() + "/var/postgresql@15";
    const std::string missing = launchd.base() + "/no-such-folder";
    testing::writeFile(data + "/postgresql.conf", testing::readFile(data + "/postgresql.conf") +
                                                      "\nunix_socket_directories = '" + missing + "'\n");
    const std::string log = homebrew.prefix() + "/var/log/postgresql@15.log";
    // Each pause lasts until the server has given up, so the last read sees its log.
    settledWhen = [&] { return testing::readFileOrEmpty(log).find("FATAL:") != std::string::npos; };
    const Installation found = discovered("postgresql@15");

    EXPECT_EQ(messageOf([&] { start(found); }),
              "PostgreSQL did not accept connections at 127.0.0.1:" + std::to_string(port) +
                  ". Verify the host and port or socket, then retry. See " + log +
                  " for the server log, which ends: FATAL: could not create lock file \"" + missing + "/.s.PGSQL." +
                  std::to_string(port) + ".lock\": No such file or directory.");
    EXPECT_EQ(probes(), 13);
}

TEST_F(StackPostgreSQLStartIntegration, ABootRegistrationIsNeverStarted) {
    const std::string daemons = launchd.paths().systemLaunchDaemons;
    fs::create_directories(daemons);
    fs::copy_file(homebrew.prefix() + "/opt/postgresql@15/homebrew.mxcl.postgresql@15.plist",
                  daemons + "/homebrew.mxcl.postgresql@15.plist");
    const Installation found = discovered("postgresql@15");

    EXPECT_EQ(messageOf([&] { start(found); }),
              "Kestrow could not safely start postgresql@15. A system or administrator registration is present. "
              "Management requires the future signed helper.");
    EXPECT_EQ(servicesVerbs(), std::vector<std::string>{});
    EXPECT_EQ(probes(), 1);
    EXPECT_FALSE(acceptsTCP("127.0.0.1", port));
}

} // namespace
} // namespace fenmarl

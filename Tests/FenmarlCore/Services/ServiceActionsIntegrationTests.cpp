// Service actions, the listener guard and the reload carried out on real kegs of the brew stand-in
// (Debian's nginx and PostgreSQL 15) whose services run under the launchd stand-in. Every action is
// followed by a fresh inspection, since an action never waits for the state it asks for.

#include "FenmarlCore/Services/ServiceController.hpp"
#include "FenmarlCore/Unicode/Regex.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/Eventually.hpp"
#include "Support/HomebrewFixture.hpp"
#include "Support/LaunchdFixture.hpp"
#include "Support/NginxServer.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace fenmarl {
namespace {

using testing::eventually;

namespace fs = std::filesystem;
using testing::HomebrewFixture;
using testing::LaunchdFixture;
using testing::messageOf;
using testing::NginxServer;

const std::string nginxLabel = "homebrew.mxcl.nginx";
const std::string readyPattern =
    R"(^HTTP [0-9]{3} from the listener owned by Nginx\. Project responses are checked separately\.\z)";

bool asRoot() {
    return ::getuid() == 0;
}

std::vector<std::string> sortedListeners(std::vector<std::string> listeners) {
    std::sort(listeners.begin(), listeners.end());
    return listeners;
}

void replaceOnce(std::string& text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << "no " << from << " in:\n" << text;
    text.replace(at, from.size(), to);
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// `brew` behind a script at `path` that appends each command line to `calls` and leaves --keep out of
// the help of `services stop`, as a Homebrew without that flag prints it.
std::string brewWithoutKeep(const std::string& path, const std::string& brew, const std::string& calls) {
    std::string script = R"(#!/bin/sh
printf '%s\n' "$*" >> '@CALLS@'
if [ "$*" = 'services stop --help' ]; then
    '@BREW@' "$@" | grep -v -e --keep
    exit 0
fi
exec '@BREW@' "$@"
)";
    replaceAll(script, "@CALLS@", calls);
    replaceAll(script, "@BREW@", brew);
    testing::writeFile(path, script);
    fs::permissions(path, fs::perms(0755));
    return path;
}

void editFile(const std::string& path, const std::string& from, const std::string& to) {
    std::string text = testing::readFile(path);
    replaceOnce(text, from, to);
    testing::writeFile(path, text);
}

// Every line the commands of an action stream. The sink may still be called after the action returned
// (by a reader draining a pipe), so it shares ownership of what it writes to.
class StreamedLines {
public:
    LineSink sink() const {
        return [state = state_](const std::string& line) {
            const std::lock_guard lock(state->mutex);
            state->text += line + "\n";
        };
    }
    std::string text() const {
        const std::lock_guard lock(state_->mutex);
        return state_->text;
    }
    bool contains(const std::string& part) const { return text().find(part) != std::string::npos; }

private:
    struct State {
        std::mutex mutex;
        std::string text;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A launchd stand-in, a Homebrew under its root whose HOME is the supervisor's home, and the controller
// the application would build over them.
class ServiceActionsIntegration : public ::testing::Test {
protected:
    // The installation of the one installed formula, as discovery builds it before any inspection.
    Installation discover() {
        const BrewDiscovery discovered = controller.provider.discoverBrews({});
        EXPECT_EQ(discovered.brews.size(), 1u) << (discovered.issues.empty() ? "" : discovered.issues.front());
        if (discovered.brews.empty()) {
            throw std::runtime_error("no Homebrew was discovered");
        }
        brew = discovered.brews.front();
        const std::vector<Formula> formulae = controller.provider.installedFormulas(*brew);
        EXPECT_EQ(formulae.size(), 1u);
        const std::optional<Installation> found =
            formulae.empty() ? std::nullopt : controller.provider.installation(formulae.front(), *brew);
        if (!found || !found->serviceExecutable) {
            throw std::runtime_error("the installed formula has no service executable");
        }
        return *found;
    }

    // A fresh inspection with Homebrew's current formula and service rows, as the application makes one.
    Installation inspect(const Installation& installation, bool postgreSQLStartup = false) const {
        const std::vector<Formula> formulae = controller.provider.installedFormulas(*brew);
        const std::optional<Formula> formula =
            formulae.empty() ? std::nullopt : std::optional<Formula>(formulae.front());
        return controller.inspect(installation, formula, controller.provider.serviceRows(*brew), {*brew},
                                  postgreSQLStartup, nullptr);
    }

    // Inspects until `wanted` holds of the service or 15 seconds have passed; returns the last inspection.
    Installation inspectUntil(const Installation& installation, const std::function<bool(const Service&)>& wanted,
                              bool postgreSQLStartup = false) const {
        Installation inspected;
        eventually([&] {
            inspected = inspect(installation, postgreSQLStartup);
            return inspected.service && wanted(*inspected.service);
        });
        if (!inspected.service) {
            throw std::runtime_error("the inspection gave no service record");
        }
        return inspected;
    }

    std::string describe(const Installation& inspected) const {
        if (!inspected.service) {
            return "no service record\n" + launchd.log();
        }
        return "state " + rawValue(inspected.service->state) + ": " + inspected.service->detail + "\n" + launchd.log();
    }

    std::string userRegistration(const std::string& formula) const {
        return launchd.home() + "/Library/LaunchAgents/homebrew.mxcl." + formula + ".plist";
    }
    std::string nginxConfiguration() const { return homebrew.nginxConfiguration(); }

    // Installs nginx and makes its one server listen on a free loopback port.
    Installation installLocalNginx() {
        homebrew.install({"nginx"});
        port = LaunchdFixture::freePort();
        homebrew.listenNginxOnLoopback(port);
        return discover();
    }

    LaunchdFixture launchd;
    HomebrewFixture homebrew{launchd.root(), std::nullopt, launchd.home()};
    ServiceController controller{HomebrewProvider(launchd.runner(), std::nullopt)};
    std::optional<Brew> brew;
    int port = 0;
};

class ServiceActionsNginxIntegration : public ServiceActionsIntegration {
protected:
    void SetUp() override {
        if (!NginxServer::installed() || !fs::exists(launchd.paths().curl) || !fs::exists(launchd.paths().lsof)) {
            GTEST_SKIP() << "Debian's nginx, curl or lsof is not installed on this machine.";
        }
    }

    static bool ready(const Service& service) { return service.state == ServiceState::ready; }
    static bool stopped(const Service& service) { return service.state == ServiceState::stopped; }
};

// Root's Homebrew services live in the system domain and cannot be run for a session, and the
// application refuses such work as root anyway: these flows are the unprivileged user's.
#define SKIP_AS_ROOT()                                                                                                 \
    do {                                                                                                               \
        if (asRoot()) {                                                                                                \
            GTEST_SKIP() << "brew services run refuses root; service actions are tested as an unprivileged user.";     \
        }                                                                                                              \
    } while (false)

TEST_F(ServiceActionsNginxIntegration, StartStopRestartAndLoginRegistrationOfARealNginxKeg) {
    SKIP_AS_ROOT();
    const Installation installation = installLocalNginx();
    const std::string plist = userRegistration("nginx");

    // Not registered: a start runs it for this session only.
    const Installation stoppedAtFirst = inspect(installation);
    ASSERT_TRUE(stoppedAtFirst.service);
    ASSERT_EQ(stoppedAtFirst.service->state, ServiceState::stopped) << describe(stoppedAtFirst);
    ASSERT_EQ(stoppedAtFirst.service->policy, StartupPolicy::manual);
    const StreamedLines started;
    controller.perform(ServiceAction::start, stoppedAtFirst, started.sink());
    EXPECT_TRUE(started.contains("==> Successfully ran `nginx` (label: homebrew.mxcl.nginx)")) << started.text();
    const Installation running = inspectUntil(installation, ready);
    ASSERT_EQ(running.service->state, ServiceState::ready) << describe(running);
    EXPECT_TRUE(regexMatches(readyPattern, running.service->detail)) << running.service->detail;
    EXPECT_EQ(running.service->policy, StartupPolicy::manual);
    EXPECT_FALSE(fs::exists(plist));
    ASSERT_TRUE(running.service->pid);

    // Restart of a running session service: stopped and run again, so another process serves.
    const StreamedLines restarted;
    controller.perform(ServiceAction::restart, running, restarted.sink());
    EXPECT_TRUE(restarted.contains("==> Successfully stopped `nginx`")) << restarted.text();
    EXPECT_TRUE(restarted.contains("==> Successfully ran `nginx`")) << restarted.text();
    const Installation again = inspectUntil(
        installation, [&](const Service& service) { return ready(service) && service.pid != running.service->pid; });
    EXPECT_EQ(again.service->state, ServiceState::ready) << describe(again);
    EXPECT_NE(again.service->pid, running.service->pid);
    EXPECT_EQ(again.service->policy, StartupPolicy::manual);

    controller.perform(ServiceAction::stop, again, nullptr);
    const Installation stopped = inspectUntil(installation, ServiceActionsNginxIntegration::stopped);
    EXPECT_EQ(stopped.service->state, ServiceState::stopped) << describe(stopped);
    EXPECT_EQ(stopped.service->detail, "No active user registration was found.");
    EXPECT_EQ(stopped.service->pid, std::nullopt);

    // Registered for login: Homebrew writes the user's agent and launchd runs it from there.
    controller.perform(ServiceAction::enableLogin, stopped, nullptr);
    EXPECT_TRUE(fs::exists(plist));
    const Installation login = inspectUntil(installation, ready);
    EXPECT_EQ(login.service->state, ServiceState::ready) << describe(login);
    EXPECT_EQ(login.service->policy, StartupPolicy::login);
    EXPECT_EQ(login.service->registration, plist);
    ASSERT_TRUE(login.service->canKeepLogin);

    // A login stop keeps the registration (this Homebrew offers --keep); the probe's help text stays
    // out of the streamed lines.
    const StreamedLines kept;
    controller.perform(ServiceAction::stop, login, kept.sink());
    EXPECT_TRUE(kept.contains("==> Successfully stopped `nginx`")) << kept.text();
    EXPECT_FALSE(kept.contains("Usage: brew services")) << kept.text();
    EXPECT_TRUE(fs::exists(plist));
    const Installation session = inspectUntil(installation, ServiceActionsNginxIntegration::stopped);
    EXPECT_EQ(session.service->state, ServiceState::stopped) << describe(session);
    EXPECT_EQ(session.service->policy, StartupPolicy::login);
    EXPECT_EQ(session.service->detail, "Stopped for this session. Login registration remains.");

    // A login start loads the registration itself, not the keg's definition.
    controller.perform(ServiceAction::start, session, nullptr);
    const Installation loginAgain = inspectUntil(installation, ready);
    EXPECT_EQ(loginAgain.service->state, ServiceState::ready) << describe(loginAgain);
    EXPECT_EQ(loginAgain.service->policy, StartupPolicy::login);
    const CommandResult printed = launchd.launchctl({"print", launchd.guiDomain() + "/" + nginxLabel});
    EXPECT_NE(printed.stdout.find("path = " + plist + "\n"), std::string::npos) << printed.stdout;

    // A login restart kills and starts the job in place.
    controller.perform(ServiceAction::restart, loginAgain, nullptr);
    const Installation kicked = inspectUntil(
        installation, [&](const Service& service) { return ready(service) && service.pid != loginAgain.service->pid; });
    EXPECT_EQ(kicked.service->state, ServiceState::ready) << describe(kicked);
    EXPECT_NE(kicked.service->pid, loginAgain.service->pid);
    EXPECT_EQ(kicked.service->policy, StartupPolicy::login);

    // Unregistered while running: the agent is gone and the server runs on for this session.
    controller.perform(ServiceAction::disableLogin, kicked, nullptr);
    EXPECT_FALSE(fs::exists(plist));
    const Installation unregistered = inspectUntil(
        installation, [](const Service& service) { return ready(service) && service.policy == StartupPolicy::manual; });
    EXPECT_EQ(unregistered.service->state, ServiceState::ready) << describe(unregistered);
    EXPECT_EQ(unregistered.service->policy, StartupPolicy::manual);
}

// A Homebrew whose `services stop` does not offer --keep: a login stop must leave Homebrew out, take
// the job out of launchd and keep the registration.
TEST_F(ServiceActionsNginxIntegration, LoginStopWithoutKeepBootsTheJobOutAndKeepsTheRegistration) {
    SKIP_AS_ROOT();
    const Installation installation = installLocalNginx();
    const std::string plist = userRegistration("nginx");
    controller.perform(ServiceAction::enableLogin, inspect(installation), nullptr);
    const Installation login = inspectUntil(installation, ready);
    ASSERT_EQ(login.service->state, ServiceState::ready) << describe(login);
    ASSERT_EQ(login.service->policy, StartupPolicy::login);

    const std::string calls = launchd.base() + "/brew-calls.log";
    Installation olderHomebrew = login;
    olderHomebrew.brew->path = brewWithoutKeep(launchd.base() + "/older-brew", homebrew.brewPath(), calls);

    controller.perform(ServiceAction::stop, olderHomebrew, nullptr);
    EXPECT_EQ(testing::readFile(calls), "services stop --help\n") << "only the probe reaches brew";
    EXPECT_NE(launchd.launchctl({"print", launchd.guiDomain() + "/" + nginxLabel}).code, 0) << "still in launchd";
    EXPECT_TRUE(fs::exists(plist));
    const Installation session = inspectUntil(installation, stopped);
    EXPECT_EQ(session.service->state, ServiceState::stopped) << describe(session);
    EXPECT_EQ(session.service->policy, StartupPolicy::login);
    EXPECT_EQ(session.service->detail, "Stopped for this session. Login registration remains.");
}

TEST_F(ServiceActionsNginxIntegration, StartingGuardRefusesTheKegsDefaultListenerUntilItIsLoopback) {
    homebrew.install({"nginx"});
    const Installation installation = inspect(discover());
    ASSERT_TRUE(installation.service);
    const std::string refusal = "For local-only startup, change listen 8080 in " + nginxConfiguration() +
                                " to an explicit loopback address. For example, use listen 127.0.0.1:8080; or "
                                "listen [::1]:8080;.";
    struct Case {
        ServiceAction action;
        bool allowExistingLAN;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {ServiceAction::start, false, refusal},       {ServiceAction::restart, false, refusal},
        {ServiceAction::enableLogin, false, refusal}, {ServiceAction::start, true, "(no error)"},
        {ServiceAction::stop, false, "(no error)"},   {ServiceAction::disableLogin, false, "(no error)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(messageOf([&] { controller.checkWebBindings(c.action, installation, c.allowExistingLAN); }),
                  c.expected)
            << rawValue(c.action) << (c.allowExistingLAN ? " keeping LAN listeners" : "");
    }

    homebrew.listenNginxOnLoopback(LaunchdFixture::freePort());
    EXPECT_EQ(messageOf([&] { controller.checkWebBindings(ServiceAction::start, installation, false); }), "(no error)");
}

TEST_F(ServiceActionsNginxIntegration, ReloadSignalsTheRunningServerWhichReadsItsConfigurationAgain) {
    const Installation installation = installLocalNginx();
    const std::string errorLog = homebrew.prefix() + "/var/log/nginx/error.log";
    // The keg logs errors only; the reload notice needs the notice level.
    editFile(nginxConfiguration(), "error_log  " + errorLog + ";", "error_log  " + errorLog + " notice;");
    if (asRoot()) {
        // Workers of a root master become nobody, who cannot enter the private temporary folder.
        editFile(nginxConfiguration(), "worker_processes", "user root;\nworker_processes");
    }

    const Installation stopped = inspect(installation);
    EXPECT_EQ(messageOf([&] { controller.reloadNginx(stopped); }),
              "There is no verified, controllable Nginx process to reload.");

    // Loaded straight from the keg's definition, as a session run does, so that root can run it too.
    const CommandResult loaded = launchd.launchctl(
        {"bootstrap", launchd.guiDomain(), homebrew.prefix() + "/opt/nginx/homebrew.mxcl.nginx.plist"});
    ASSERT_EQ(loaded.code, 0) << loaded.stderr << launchd.log();
    const Installation running = inspectUntil(installation, ready);
    ASSERT_EQ(running.service->state, ServiceState::ready) << describe(running);
    ASSERT_TRUE(running.service->canControl);
    ASSERT_TRUE(running.service->pid);

    // A second server that only the reloaded configuration has.
    const int added = LaunchdFixture::freePort();
    testing::writeFile(homebrew.prefix() + "/etc/nginx/servers/added.conf",
                       "server {\n    listen 127.0.0.1:" + std::to_string(added) + ";\n    return 204;\n}\n");
    controller.reloadNginx(running);

    EXPECT_TRUE(eventually([&] {
        return testing::readFile(errorLog).find("signal 1 (SIGHUP) received") != std::string::npos;
    })) << testing::readFile(errorLog);
    const std::vector<std::string> both =
        sortedListeners({"127.0.0.1:" + std::to_string(added), "127.0.0.1:" + std::to_string(port)});
    EXPECT_TRUE(eventually([&] { return controller.endpoints(*running.service->pid) == both; }))
        << testing::readFile(errorLog);
    EXPECT_EQ(inspect(installation).service->pid, running.service->pid) << "a reload keeps the master process";
}

TEST_F(ServiceActionsIntegration, PostgreSQLStartsOnDemandAndRefusesEveryOtherAction) {
    for (const char* program : {"postgres", "psql", "pg_isready", "initdb"}) {
        if (::access(("/usr/lib/postgresql/15/bin/" + std::string(program)).c_str(), X_OK) != 0) {
            GTEST_SKIP() << "Debian's PostgreSQL 15 is not installed on this machine.";
        }
    }
    if (!fs::exists(launchd.paths().lsof)) {
        GTEST_SKIP() << "lsof is not installed on this machine.";
    }
    if (asRoot()) {
        GTEST_SKIP() << "PostgreSQL refuses to run as root; this test runs as an unprivileged user.";
    }
    homebrew.install({"postgresql@15"});
    const std::string data = homebrew.prefix() + "/var/postgresql@15";
    ASSERT_TRUE(fs::exists(data + "/PG_VERSION")) << "the install initialises the cluster";
    port = LaunchdFixture::freePort();
    std::string settings = testing::readFile(data + "/postgresql.conf");
    settings += "\nlisten_addresses = '127.0.0.1'\nport = " + std::to_string(port) + "\nunix_socket_directories = '" +
                data + "'\n";
    testing::writeFile(data + "/postgresql.conf", settings);

    const Installation installation = discover();
    const Installation stopped = inspect(installation, true);
    ASSERT_TRUE(stopped.service);
    ASSERT_EQ(stopped.service->state, ServiceState::stopped) << describe(stopped);
    ASSERT_TRUE(stopped.service->canControl);

    const StreamedLines started;
    controller.perform(ServiceAction::start, stopped, started.sink());
    EXPECT_TRUE(started.contains("==> Successfully ran `postgresql@15` (label: homebrew.mxcl.postgresql@15)"))
        << started.text();
    const std::string listener = "127.0.0.1:" + std::to_string(port);
    const Installation running = inspectUntil(
        installation,
        [&](const Service& service) {
            return service.state == ServiceState::running &&
                   service.detail.find("has not been verified") == std::string::npos;
        },
        true);
    ASSERT_EQ(running.service->state, ServiceState::running) << describe(running);
    ASSERT_TRUE(running.service->pid);
    EXPECT_EQ(running.service->detail, "launchd reports process " + std::to_string(*running.service->pid) + ".");
    EXPECT_EQ(running.service->policy, StartupPolicy::manual);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(*running.service->pid) + "/exe"),
              "/usr/lib/postgresql/15/bin/postgres");
    ASSERT_TRUE(running.endpoint);
    EXPECT_NE(running.endpoint->find(listener), std::string::npos) << *running.endpoint;
    const CommandResult accepting = launchd.runner().run(homebrew.prefix() + "/opt/postgresql@15/bin/pg_isready",
                                                         {"-h", "127.0.0.1", "-p", std::to_string(port), "-t", "5"}, {},
                                                         std::nullopt, 10.0, 100000, nullptr, std::nullopt);
    EXPECT_EQ(accepting.code, 0) << accepting.stdout << accepting.stderr;

    // A PostgreSQL service may be started and nothing else; the refusals run nothing.
    for (const ServiceAction action :
         {ServiceAction::stop, ServiceAction::restart, ServiceAction::enableLogin, ServiceAction::disableLogin}) {
        EXPECT_EQ(messageOf([&] { controller.perform(action, running, nullptr); }),
                  "This service registration cannot be managed by the current user.")
            << rawValue(action);
    }
    const Installation after = inspect(installation, true);
    EXPECT_EQ(after.service->pid, running.service->pid);
    EXPECT_FALSE(fs::exists(userRegistration("postgresql@15")));
}

} // namespace
} // namespace fenmarl

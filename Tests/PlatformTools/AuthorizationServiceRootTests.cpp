// The authorization service as it runs: authorizationd started as root in the test's private
// namespaces (a private /etc with an administrator and a standard account, each with a password,
// and a private /run for its socket), checking credentials through the system's real PAM stack.
// Its clients run as the standard account and hand the service what a user typed into the prompt.

#include "FenmarlCore/Command/CommandRunner.hpp"
#include "Platform/Authorization.hpp"
#include "Platform/PlatformPaths.hpp"
#include "Support/AuthorizationDaemonProcess.hpp"
#include "Support/HostChecks.hpp"
#include "Support/SignedPeer.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestAccounts.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fenmarl::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What one client got from the service, with the client still connected to the test.
struct Obtained {
    char status = '?'; // 's' success, 'c' canceled, 'd' denied, 'u' unavailable
    AuthorizationExternalForm handle{};
    std::unique_ptr<ConnectedPeer> client;

    PeerProcess peer() const { return PeerProcess::ofConnection(client->connection()).value(); }
};

class AuthorizationServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0 || !etcIsPrivateCopy()) {
            GTEST_SKIP() << "runs only as root in private namespaces (the root stage of scripts/test)";
        }
        for (const char* program : {"/usr/bin/setpriv", "/usr/sbin/useradd", "/usr/sbin/chpasswd"}) {
            if (!installed(program)) {
                GTEST_SKIP() << "needs " << program;
            }
        }
        ASSERT_EQ(::mount("kestrow-run", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755"), 0);
        administrator = makeTestAccount("kestrow-admin", true);
        standard = makeTestAccount("kestrow-standard", false);
        ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
        listener.openToEveryone();
        service.emplace(folder / "authorizationd.log");
    }

    // A client run as `runner` (as root when none) typing `account` and `password` into the prompt,
    // connected to `to` (the fixture's listener when none).
    Obtained obtain(const std::string& account, const std::string& password, const std::optional<TestAccount>& runner,
                    PeerListener* to = nullptr) {
        const std::string credentials = writeCredentials(folder / ("credentials-" + std::to_string(++clients)), account,
                                                         password, runner ? runner->uid : 0);
        Obtained obtained;
        obtained.client = std::make_unique<ConnectedPeer>(
            signedPeerProgram("authorization-client"), to != nullptr ? *to : listener,
            std::vector<std::string>{"obtain", credentials}, runner ? asAccount(*runner) : std::vector<std::string>{});
        obtained.status = obtained.client->read(1).front();
        if (obtained.status == 's') {
            const std::string bytes = obtained.client->read(authorizationExternalFormSize);
            std::copy(bytes.begin(), bytes.end(), obtained.handle.begin());
        }
        return obtained;
    }
    Obtained obtainAsStandard(const std::string& account, const std::string& password) {
        return obtain(account, password, standard);
    }

    GrantCheck consume(const AuthorizationExternalForm& handle, const PeerProcess& peer) const {
        return consumeAdministratorGrant(handle, peer, PlatformPaths::current().helperRunDirectory);
    }

    TemporaryDirectory folder;
    PeerListener listener;
    TestAccount administrator;
    TestAccount standard;
    std::optional<AuthorizationDaemonProcess> service;
    std::atomic<int> clients = 0;
};

TEST_F(AuthorizationServiceTest, AnAdministratorsPasswordGrantsOneUseToTheAskingProcess) {
    const Obtained obtained = obtainAsStandard(administrator.name, administrator.password);
    ASSERT_EQ(obtained.status, 's') << service->log();
    EXPECT_EQ(consume(obtained.handle, obtained.peer()), GrantCheck::granted);
    EXPECT_EQ(consume(obtained.handle, obtained.peer()), GrantCheck::refused);

    AuthorizationExternalForm never{};
    never.fill(0x42);
    EXPECT_EQ(consume(never, obtained.peer()), GrantCheck::unknown);
    // The service tells who was granted, never what was typed.
    EXPECT_NE(service->log().find("granted administrator authorization as \"kestrow-admin\""), std::string::npos)
        << service->log();
    EXPECT_EQ(service->log().find(administrator.password), std::string::npos);
}

TEST_F(AuthorizationServiceTest, WrongPasswordsAndOtherAccountsAreDeclinedAfterADelay) {
    const struct {
        const char* name;
        std::string account;
        std::string password;
    } cases[] = {
        {"a wrong password", administrator.name, administrator.password + "x"},
        {"an empty password", administrator.name, ""},
        {"a standard account's own password", standard.name, standard.password},
        {"the administrator's password for the standard account", standard.name, administrator.password},
        {"an account that does not exist", "kestrow-nobody-here", administrator.password},
        {"root", "root", administrator.password},
    };
    for (const auto& c : cases) {
        const auto start = Clock::now();
        const Obtained obtained = obtainAsStandard(c.account, c.password);
        EXPECT_EQ(obtained.status, 'd') << c.name << "\n" << service->log();
        if (!c.password.empty() && (c.account != standard.name || c.password != standard.password)) {
            // PAM's delay after a failed check: a guess takes seconds.
            EXPECT_GE(Clock::now() - start, 1s) << c.name;
        }
    }
    EXPECT_EQ(service->log().find(administrator.password), std::string::npos) << service->log();
    EXPECT_EQ(service->log().find(standard.password), std::string::npos) << service->log();
}

TEST_F(AuthorizationServiceTest, GuessesAtOnceAreCheckedOneAfterAnother) {
    const auto start = Clock::now();
    std::vector<std::future<char>> guesses;
    for (int i = 0; i < 3; ++i) {
        guesses.push_back(std::async(std::launch::async, [this, i] {
            PeerListener own;
            own.openToEveryone();
            return obtain(administrator.name, "guess-" + std::to_string(i), standard, &own).status;
        }));
    }
    for (auto& guess : guesses) {
        EXPECT_EQ(guess.get(), 'd');
    }
    // Each failure takes PAM's delay (at least three quarters of two seconds) and none overlaps.
    EXPECT_GE(Clock::now() - start, 3500ms);
}

TEST_F(AuthorizationServiceTest, AHandleCountsOnlyForTheProcessThatObtainedIt) {
    const Obtained obtained = obtainAsStandard(administrator.name, administrator.password);
    ASSERT_EQ(obtained.status, 's') << service->log();
    // Another process of the same account presents the bytes first: refused, and spent.
    ConnectedPeer other(signedPeerProgram("signed-peer"), listener, {"connect"}, asAccount(standard));
    EXPECT_EQ(consume(obtained.handle, PeerProcess::ofConnection(other.connection()).value()), GrantCheck::refused);
    EXPECT_EQ(consume(obtained.handle, obtained.peer()), GrantCheck::refused);
}

TEST_F(AuthorizationServiceTest, OnlyRootConsumesAndRootAsksForNothing) {
    const Obtained obtained = obtainAsStandard(administrator.name, administrator.password);
    ASSERT_EQ(obtained.status, 's') << service->log();
    const std::string handleFile = folder / "handle";
    writeFile(handleFile, std::string(reinterpret_cast<const char*>(obtained.handle.data()), obtained.handle.size()));
    ASSERT_EQ(::chmod(handleFile.c_str(), 0644), 0);
    std::vector<std::string> line = asAccount(standard);
    line.insert(line.end(), {signedPeerProgram("authorization-client"), "consume", handleFile});
    ServerProcess consumer(line.front(), std::vector<std::string>(line.begin() + 1, line.end()),
                           folder / "consumer.log");
    consumer.waitUntil([&] { return readFileOrEmpty(folder / "consumer.log").find('\n') != std::string::npos; },
                       "the consumer", [&] { return readFileOrEmpty(folder / "consumer.log"); });
    EXPECT_EQ(readFileOrEmpty(folder / "consumer.log"), "unavailable\n");
    // The standard account's attempt used nothing up.
    EXPECT_EQ(consume(obtained.handle, obtained.peer()), GrantCheck::granted);

    EXPECT_EQ(obtain(administrator.name, administrator.password, std::nullopt).status, 'u');
}

TEST_F(AuthorizationServiceTest, AHandleLapsesFiveMinutesAfterItsGrant) {
    const std::string clockFile = folder / "clock";
    service.reset();
    service.emplace(AuthorizationDaemonProcess::withShiftedClock(folder / "shifted.log", clockFile));
    const Obtained fresh = obtainAsStandard(administrator.name, administrator.password);
    const Obtained stale = obtainAsStandard(administrator.name, administrator.password);
    ASSERT_EQ(fresh.status, 's') << service->log();
    ASSERT_EQ(stale.status, 's') << service->log();
    AuthorizationDaemonProcess::shiftClock(clockFile, 4min + 50s);
    EXPECT_EQ(consume(fresh.handle, fresh.peer()), GrantCheck::granted);
    AuthorizationDaemonProcess::shiftClock(clockFile, authorizationLifetime + 10s);
    EXPECT_EQ(consume(stale.handle, stale.peer()), GrantCheck::refused);
}

TEST_F(AuthorizationServiceTest, TheServiceStartsOnlyAsRoot) {
    std::vector<std::string> line = asAccount(standard);
    line.push_back(AuthorizationDaemonProcess::program());
    const CommandRunner runner("/", PlatformPaths::current());
    const auto result = runner.run(line.front(), std::vector<std::string>(line.begin() + 1, line.end()), {},
                                   std::nullopt, 10, 10'000, nullptr, std::nullopt);
    EXPECT_EQ(result.code, 1);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.stdout + result.stderr, "");
}

} // namespace
} // namespace fenmarl::testing

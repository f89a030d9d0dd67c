// The authorization service as it runs: authorizationd started as root in the test's private
// namespaces (a private /etc with an administrator and a standard account, each with a password,
// and a private /run for its socket), checking credentials through the system's real PAM stack.
// Its clients run as the standard account and hand the service what a user typed into the prompt.

#include "AuthorizationService.hpp"
#include "FailureBackoff.hpp"
#include "FenmarlCore/Command/CommandRunner.hpp"
#include "Platform/Authorization.hpp"
#include "Platform/PlatformPaths.hpp"
#include "Platform/ServiceSocket.hpp"
#include "Support/AuthorizationDaemonProcess.hpp"
#include "Support/ConnectionsUnderId.hpp"
#include "Support/Eventually.hpp"
#include "Support/HostChecks.hpp"
#include "Support/MismatchedRights.hpp"
#include "Support/SignedPeer.hpp"
#include "Support/SubordinateIds.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestAccounts.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fenmarl::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const AuthorizationRight siteMapping = AuthorizationRight::mapping("site.test");

// The right as the five arguments of the authorization-client child.
std::vector<std::string> rightArguments(const AuthorizationRight& right) {
    auto fields = rightFields(right);
    for (auto& field : fields) {
        if (field.empty()) {
            field = "-";
        }
    }
    return fields;
}

// How many of `clients` have had their answer from the service (each forwards it to the test).
std::size_t answered(const std::vector<std::unique_ptr<ConnectedPeer>>& clients) {
    std::size_t count = 0;
    for (const auto& client : clients) {
        pollfd ready{client->connection(), POLLIN, 0};
        count += ::poll(&ready, 1, 0) > 0 ? 1 : 0;
    }
    return count;
}

// Whether `count` of `clients` have had their answer; a safety limit, not a measure.
bool awaitAnswers(const std::vector<std::unique_ptr<ConnectedPeer>>& clients, std::size_t count) {
    const auto limit = Clock::now() + 3min;
    while (answered(clients) < count) {
        if (Clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// How many entries the folder `path` holds (a process's descriptors or threads under /proc).
std::size_t entries(const std::string& path) {
    std::error_code error;
    const auto range = std::filesystem::directory_iterator(path, error);
    return error ? 0 : static_cast<std::size_t>(std::distance(begin(range), end(range)));
}

// Whether the service at `process` ("/proc/<pid>") holds one thread and at most `descriptors`
// descriptors, as at rest; waited for up to a safety limit, not a measure.
::testing::AssertionResult backAtRest(const std::string& process, std::size_t descriptors) {
    if (eventually([&] { return entries(process + "/task") == 1 && entries(process + "/fd") <= descriptors; }, 120)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << entries(process + "/task") << " threads, " << entries(process + "/fd")
                                         << " descriptors (at rest " << descriptors << ")";
}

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

    // A client run as `runner` (as root when none) typing `account` and `password` into the prompt
    // for `right`, connected to `to` (the fixture's listener when none); the test reads its answer
    // when it comes.
    std::unique_ptr<ConnectedPeer> start(const std::string& account, const std::string& password,
                                         const std::optional<TestAccount>& runner, PeerListener* to = nullptr,
                                         const AuthorizationRight& right = siteMapping) {
        const std::string credentials = writeCredentials(folder / ("credentials-" + std::to_string(++clients)), account,
                                                         password, runner ? runner->uid : 0);
        std::vector<std::string> arguments{"obtain", credentials};
        for (auto& field : rightArguments(right)) {
            arguments.push_back(std::move(field));
        }
        return std::make_unique<ConnectedPeer>(signedPeerProgram("authorization-client"),
                                               to != nullptr ? *to : listener, arguments,
                                               runner ? asAccount(*runner) : std::vector<std::string>{});
    }
    // Such a client's answer.
    Obtained obtain(const std::string& account, const std::string& password, const std::optional<TestAccount>& runner,
                    PeerListener* to = nullptr, const AuthorizationRight& right = siteMapping) {
        Obtained obtained;
        obtained.client = start(account, password, runner, to, right);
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

    // Restarts the service as the build that writes down every wait before a decline, its checks
    // taking `checkTakes` longer on its clock.
    void recordPauses(std::chrono::milliseconds checkTakes = {}) {
        service.reset();
        service.emplace(
            AuthorizationDaemonProcess::withRecordedPauses(folder / "recorded.log", pausesFile, checkTakes));
    }
    std::vector<std::chrono::milliseconds> pauses() const { return AuthorizationDaemonProcess::pauses(pausesFile); }

    GrantCheck consume(const AuthorizationExternalForm& handle, const PeerProcess& peer,
                       const AuthorizationRight& right = siteMapping) const {
        return consumeAdministratorGrant(handle, right, peer, PlatformPaths::current().helperRunDirectory);
    }

    TemporaryDirectory folder;
    PeerListener listener;
    TestAccount administrator;
    TestAccount standard;
    std::optional<AuthorizationDaemonProcess> service;
    std::atomic<int> clients = 0;
    const std::string pausesFile = folder / "pauses";
};

TEST_F(AuthorizationServiceTest, AnAdministratorsPasswordGrantsOneUseToTheAskingProcess) {
    const Obtained obtained = obtainAsStandard(administrator.name, administrator.password);
    ASSERT_EQ(obtained.status, 's') << service->log();
    EXPECT_EQ(consume(obtained.handle, obtained.peer()), GrantCheck::granted);
    EXPECT_EQ(consume(obtained.handle, obtained.peer()), GrantCheck::refused);

    AuthorizationExternalForm never{};
    never.fill(0x42);
    EXPECT_EQ(consume(never, obtained.peer()), GrantCheck::unknown);
    // The service tells who was granted what, never what was typed.
    EXPECT_NE(service->log().find("granted administrator authorization as \"kestrow-admin\""), std::string::npos)
        << service->log();
    EXPECT_NE(service->log().find(" for mapping site.test.\n"), std::string::npos) << service->log();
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
        // Every decline waits before it is answered: a guess takes seconds.
        EXPECT_GE(Clock::now() - start, 1s) << c.name;
    }
    EXPECT_EQ(service->log().find(administrator.password), std::string::npos) << service->log();
    EXPECT_EQ(service->log().find(standard.password), std::string::npos) << service->log();
}

TEST_F(AuthorizationServiceTest, OneAccountsGuessesBackOffWithoutHoldingAnotherAccountsGrant) {
    recordPauses();
    // The standard account guesses the administrator's password on every connection it may hold.
    std::vector<std::unique_ptr<ConnectedPeer>> guesses;
    for (std::size_t i = 0; i < ServiceSocket::maxConnectionsPerUser; ++i) {
        guesses.push_back(start(administrator.name, "guess-" + std::to_string(i), standard));
    }
    ASSERT_TRUE(awaitAnswers(guesses, 1)) << service->log();
    // With the guessing under way, another account's right password is granted before the guesser
    // hears its third decline.
    std::vector<std::unique_ptr<ConnectedPeer>> other;
    other.push_back(start(administrator.name, administrator.password, administrator));
    ASSERT_TRUE(awaitAnswers(other, 1)) << service->log();
    EXPECT_LT(answered(guesses), 3U);
    EXPECT_EQ(other.front()->read(1), "s") << service->log();

    // The guesses were checked one after another, each decline waiting twice as long as the one before.
    ASSERT_TRUE(awaitAnswers(guesses, 3)) << service->log();
    const auto waits = pauses();
    ASSERT_GE(waits.size(), 3U);
    const std::vector<std::chrono::milliseconds> firstThree(waits.begin(), waits.begin() + 3);
    EXPECT_EQ(firstThree, (std::vector<std::chrono::milliseconds>{2s, 4s, 8s}));
    for (const auto& guess : guesses) {
        pollfd ready{guess->connection(), POLLIN, 0};
        if (::poll(&ready, 1, 0) > 0) {
            EXPECT_EQ(guess->read(1), "d");
        }
    }
}

TEST_F(AuthorizationServiceTest, ABurstOfDeclinedRequestsIsAnsweredInFullAndLeavesNothingBehind) {
    const passwd* entry = ::getpwnam("kestrow-test");
    if (entry == nullptr) {
        GTEST_SKIP() << "needs the test account kestrow-test";
    }
    const TestAccount attacker{"kestrow-test", "", entry->pw_uid, entry->pw_gid};
    // The service at rest, once a check has run (whatever a check opens for good counts as rest).
    ASSERT_EQ(obtainAsStandard(administrator.name, "warm-up").status, 'd') << service->log();
    const std::string process = "/proc/" + std::to_string(service->pid());
    ASSERT_TRUE(eventually([&] { return entries(process + "/task") == 1; })) << entries(process + "/task");
    const std::size_t idleDescriptors = entries(process + "/fd");
    ASSERT_GT(idleDescriptors, 0U);

    // One account sends 250 guesses at once, every one to be declined.
    constexpr int burst = 250;
    const std::string credentials =
        writeCredentials(folder / "burst-credentials", administrator.name, administrator.password + "x", attacker.uid);
    std::vector<std::string> line = asAccount(attacker);
    line.insert(line.end(), {signedPeerProgram("authorization-client"), "burst", std::to_string(burst), credentials});
    for (auto& field : rightArguments(siteMapping)) {
        line.push_back(std::move(field));
    }
    const CommandRunner runner("/", PlatformPaths::current());
    const auto result = runner.run(line.front(), std::vector<std::string>(line.begin() + 1, line.end()), {},
                                   std::nullopt, 240, 100'000, nullptr, std::nullopt);
    ASSERT_FALSE(result.timedOut);
    ASSERT_EQ(result.code, 0) << result.stderr;

    // Every request was answered while its client waited: declined once checked, or refused with a
    // sentence, at once over the account's share or when its turn would have come too late.
    const std::string declined = "replied declined";
    const std::string overShare = std::string("refused ") + ServiceSocket::accountBusy;
    const std::string tooLate = std::string("refused ") + authorization::AuthorizationService::checksUnderWay;
    std::map<std::string, int> outcomes;
    std::istringstream lines(result.stdout);
    int answered = 0;
    for (int times = 0; lines >> times;) {
        std::string outcome;
        std::getline(lines >> std::ws, outcome);
        outcomes[outcome] += times;
        EXPECT_TRUE(outcome == declined || outcome == overShare || outcome == tooLate) << result.stdout;
        answered += times;
    }
    EXPECT_EQ(answered, burst) << result.stdout;
    EXPECT_GE(outcomes[declined], 1) << result.stdout;
    EXPECT_GE(outcomes[overShare], 1) << result.stdout;

    // With its clients gone, the service holds what it held at rest.
    EXPECT_TRUE(backAtRest(process, idleDescriptors));
}

TEST_F(AuthorizationServiceTest, SubordinateIdsGuessNoFasterThanTheirOneAccount) {
    const TestAccount account = existingAccount("kestrow-test");
    const auto right = rightFields(siteMapping);
    const std::string socket =
        ServiceSocket::path(PlatformPaths::current().helperRunDirectory, authorizationServiceName);
    for (const NamespaceMaker maker : namespaceMakers) {
        SCOPED_TRACE(namedMaker(maker));
        // A service afresh, which has forgotten every earlier guess.
        std::filesystem::remove(pausesFile);
        recordPauses();
        // The account guesses the administrator's password itself first.
        const auto own = start(administrator.name, "own-guess", account);
        ASSERT_TRUE(eventually([&] { return pauses().size() >= 1; })) << service->log();
        // Then 40 of its subordinate ids each guess once.
        const std::string output = folder / "guesser.log";
        const auto guesser = underSubordinateIds(
            account, {"guess", socket, "40", administrator.name, right[0], right[1], right[2], right[3], right[4]},
            output, maker);
        // Checked as the account's own guesses: after its own, one after another, each decline waiting
        // twice as long as the one before, not a first wait of their own beside the account's.
        guesser->waitUntil([&] { return pauses().size() >= 3; }, "three declines",
                           [&] { return readFileOrEmpty(output) + service->log(); }, 3min);
        const auto waits = pauses();
        const std::vector<std::chrono::milliseconds> firstThree(waits.begin(), waits.begin() + 3);
        EXPECT_EQ(firstThree, (std::vector<std::chrono::milliseconds>{2s, 4s, 8s})) << readFileOrEmpty(output);
        EXPECT_EQ(own->read(1), "d");
        EXPECT_EQ(readFileOrEmpty(output).find("granted"), std::string::npos);
    }
}

// The same burst from the account's subordinate ids, one request each, in a namespace root made (so
// only the machine's ranges file makes them the account's): they are one account, so each is
// answered as the account's own would be, the account's own request waits behind them, and the
// service comes back to rest.
TEST_F(AuthorizationServiceTest, ABurstUnderTheAccountsSubordinateIdsIsAnsweredInFullAndLeavesNothingBehind) {
    ASSERT_EQ(obtainAsStandard(administrator.name, "warm-up").status, 'd') << service->log();
    const std::string process = "/proc/" + std::to_string(service->pid());
    ASSERT_TRUE(eventually([&] { return entries(process + "/task") == 1; })) << entries(process + "/task");
    const std::size_t idleDescriptors = entries(process + "/fd");

    constexpr int burst = 250;
    const auto right = rightFields(siteMapping);
    const std::string socket =
        ServiceSocket::path(PlatformPaths::current().helperRunDirectory, authorizationServiceName);
    const std::string output = folder / "burst.log";
    std::vector<std::string> arguments{"guess", socket, std::to_string(burst), administrator.name};
    arguments.insert(arguments.end(), right.begin(), right.end());
    const TestAccount account = existingAccount("kestrow-test");
    const auto guesser = underSubordinateIds(account, arguments, output, NamespaceMaker::root);
    const auto answers = [&] {
        std::vector<std::string> lines;
        std::istringstream text(readFileOrEmpty(output));
        for (std::string line; std::getline(text, line);) {
            if (line != "unshared" && line != "mapped" && line != "guessing") {
                lines.push_back(line);
            }
        }
        return lines;
    };
    // Once the first is answered, the burst's checks hold the account's share and its turns: the
    // account's own request, even with the right password, is refused.
    guesser->waitUntil([&] { return !answers().empty(); }, "a first answer",
                       [&] { return readFileOrEmpty(output) + service->log(); }, 4min);
    EXPECT_EQ(obtain(administrator.name, administrator.password, account).status, 'r') << service->log();
    // A safety limit, not a measure: every client waits as long as the application does.
    guesser->waitUntil([&] { return answers().size() >= static_cast<std::size_t>(burst); }, "every answer",
                       [&] { return readFileOrEmpty(output) + service->log(); }, 4min);

    const std::string overShare = std::string("refused ") + ServiceSocket::accountBusy;
    const std::string tooLate = std::string("refused ") + authorization::AuthorizationService::checksUnderWay;
    std::map<std::string, int> outcomes;
    for (const std::string& answer : answers()) {
        ++outcomes[answer];
        EXPECT_TRUE(answer == "declined" || answer == overShare || answer == tooLate) << answer;
    }
    EXPECT_GE(outcomes["declined"], 1) << readFileOrEmpty(output);
    EXPECT_GE(outcomes[overShare], 1) << readFileOrEmpty(output);
    EXPECT_TRUE(backAtRest(process, idleDescriptors));
}

// The service reads the machine's ranges file: silent connections under the account's subordinate
// ids, in the service's own user namespace, take the account's share, and the account's own
// request is refused while they last (read without the file, they would be strangers').
TEST_F(AuthorizationServiceTest, TheMachinesSubordinateRangeTakesTheAccountsOwnShare) {
    const SubordinateRange range = ensureSubordinateRange(standard.name);
    std::vector<int> held;
    for (uid_t id = 0; id < ServiceSocket::maxConnectionsPerUser; ++id) {
        for (const int fd : connectionsUnderId(AuthorizationDaemonProcess::socketPath(), range.start + 10 + id, 1)) {
            held.push_back(fd);
        }
    }
    ASSERT_EQ(held.size(), ServiceSocket::maxConnectionsPerUser);
    EXPECT_EQ(obtainAsStandard(administrator.name, administrator.password).status, 'r') << service->log();
    for (const int fd : held) {
        ::close(fd);
    }
    // Once they are gone, the account's share is its own again.
    EXPECT_TRUE(eventually([&] { return obtainAsStandard(administrator.name, administrator.password).status == 's'; }))
        << service->log();
}

TEST_F(AuthorizationServiceTest, EveryDeclineWaitsTheSameWhateverDeclinedIt) {
    recordPauses();
    const struct {
        const char* name;
        std::string account;
        std::string password;
    } cases[] = {
        {"a standard account's right password", standard.name, standard.password},
        {"a standard account's wrong password", standard.name, standard.password + "x"},
        {"an administrator's wrong password", administrator.name, administrator.password + "x"},
        {"an account that does not exist", "kestrow-nobody-here", administrator.password},
        {"an empty password", administrator.name, ""},
    };
    // Each asked by an account of its own, so that no case waits for another one's failure.
    std::vector<TestAccount> callers;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        callers.push_back(makeTestAccount("kestrow-caller-" + std::to_string(i + 1), false));
    }
    constexpr std::chrono::milliseconds delay = authorization::FailureBackoff::firstDelay;
    // A quick check, and one that itself takes most of the wait (on the service's clock, which the
    // test build moves on by that much at the end of every check).
    for (const std::chrono::milliseconds checkTakes : {0ms, delay * 3 / 4}) {
        recordPauses(checkTakes);
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const auto& c = cases[i];
            const std::size_t before = AuthorizationDaemonProcess::recordedPauses(pausesFile).size();
            EXPECT_EQ(obtain(c.account, c.password, callers[i]).status, 'd') << c.name << "\n" << service->log();
            const auto waits = AuthorizationDaemonProcess::recordedPauses(pausesFile);
            ASSERT_EQ(waits.size(), before + 1) << c.name;
            EXPECT_EQ(waits.back().delay, delay) << c.name;
            // The wait runs from the request's arrival, before its check began, so it ends no later
            // than the wait after the check began and the decline is answered as soon after arrival
            // as a quick check's: had the wait followed the check, the check's own time would come
            // on top of it.
            EXPECT_LE(waits.back().endedAfterCheckBegan, delay)
                << c.name << ", the check taking " << checkTakes.count() << " ms more";
        }
    }
}

TEST_F(AuthorizationServiceTest, AHandleCountsOnlyForTheProcessThatObtainedIt) {
    const Obtained obtained = obtainAsStandard(administrator.name, administrator.password);
    ASSERT_EQ(obtained.status, 's') << service->log();
    // Another process of the same account presents the bytes first: refused, and spent.
    ConnectedPeer other(signedPeerProgram("signed-peer"), listener, {"connect"}, asAccount(standard));
    EXPECT_EQ(consume(obtained.handle, PeerProcess::ofConnection(other.connection()).value()), GrantCheck::refused);
    EXPECT_EQ(consume(obtained.handle, obtained.peer()), GrantCheck::refused);
}

TEST_F(AuthorizationServiceTest, AHandleCountsOnlyForTheRightItWasAskedFor) {
    const AuthorizationRight approval = mismatchedRights().front().asked;
    for (const auto& c : mismatchedRights()) {
        const Obtained obtained = obtain(administrator.name, administrator.password, standard, nullptr, c.asked);
        ASSERT_EQ(obtained.status, 's') << c.name << "\n" << service->log();
        EXPECT_EQ(consume(obtained.handle, obtained.peer(), c.presented), GrantCheck::refused) << c.name;
        // Tried for the wrong right, the handle is spent for its own right too.
        EXPECT_EQ(consume(obtained.handle, obtained.peer(), c.asked), GrantCheck::refused) << c.name;
    }
    const Obtained fresh = obtain(administrator.name, administrator.password, standard, nullptr, approval);
    ASSERT_EQ(fresh.status, 's') << service->log();
    EXPECT_EQ(consume(fresh.handle, fresh.peer(), approval), GrantCheck::granted);
    EXPECT_NE(service->log().find(" for approving system/fenmarl.workspace.manager.https filed by uid " +
                                  std::to_string(approval.filing.filer) + " (filing " + approval.filing.id +
                                  ", stored copy " + approval.digest + ").\n"),
              std::string::npos)
        << service->log();
}

TEST_F(AuthorizationServiceTest, OnlyRootConsumesAndRootAsksForNothing) {
    const Obtained obtained = obtainAsStandard(administrator.name, administrator.password);
    ASSERT_EQ(obtained.status, 's') << service->log();
    const std::string handleFile = folder / "handle";
    writeFile(handleFile, std::string(reinterpret_cast<const char*>(obtained.handle.data()), obtained.handle.size()));
    ASSERT_EQ(::chmod(handleFile.c_str(), 0644), 0);
    std::vector<std::string> line = asAccount(standard);
    line.insert(line.end(), {signedPeerProgram("authorization-client"), "consume", handleFile});
    for (auto& field : rightArguments(siteMapping)) {
        line.push_back(std::move(field));
    }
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

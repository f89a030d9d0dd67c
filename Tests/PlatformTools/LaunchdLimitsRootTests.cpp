// The launchd stand-in run as root while an unprivileged local user tries to deny it to root: by the
// descriptors its jobs' sockets hold, by its connection table, and by what it stores for the user.
// After each attack root's print is still answered promptly.

#include "FenmarlCore/Command/Patterns.hpp"
#include "Support/AccountCommand.hpp"
#include "Support/HostChecks.hpp"
#include "Support/LaunchdFixture.hpp"
#include "Support/PropertyListText.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/SubordinateIds.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestAccounts.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <pwd.h>
#include <thread>
#include <unistd.h>

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;

const std::string jobProgram = std::string(FENMARL_TEST_CHILDREN) + "/launchd-job";
const std::string peerProgram = std::string(FENMARL_TEST_CHILDREN) + "/launchd-peer";

// One Sockets entry on every local address at a port the kernel picks: two sockets, IPv4 and IPv6.
const std::string anyPortSocket = "<dict>" + plist::entry("SockServiceName", plist::string("0")) + "</dict>";

std::string socketsJob(const std::string& label, int entries) {
    std::string array;
    for (int i = 0; i < entries; ++i) {
        array += anyPortSocket;
    }
    return plist::registration(
        label, {jobProgram, "sleep", "60"},
        plist::entry("Sockets", "<dict>" + plist::entry("S", "<array>" + array + "</array>") + "</dict>"));
}

int openDescriptorCount(pid_t pid) {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        ++count;
    }
    return count;
}

class LaunchdLimitsRoot : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "runs only as root (the root stage of scripts/test)";
        }
        const passwd* account = ::getpwnam("kestrow-test");
        account = account != nullptr ? account : ::getpwnam("nobody");
        if (account == nullptr || !fs::exists("/usr/bin/setpriv")) {
            GTEST_SKIP() << "needs setpriv and the user kestrow-test or nobody";
        }
        uid_ = account->pw_uid;
        gid_ = account->pw_gid;
        launchd_.emplace(LaunchdOptions{1, 1});
        // The user reaches launchctl, the peer program's socket and a folder of its own.
        fs::permissions(launchd_->base(), fs::perms(0711));
        shared_ = launchd_->base() + "/shared";
        fs::create_directories(shared_);
        ::chown(shared_.c_str(), uid_, gid_);
    }

    void TearDown() override {
        if (launchd_ && launchd_->supervisorPid() > 0) {
            EXPECT_EQ(launchd_->stop(), 0) << launchd_->log();
        }
    }

    LaunchdFixture& launchd() { return *launchd_; }
    std::string userDomain() const { return "gui/" + std::to_string(uid_); }
    std::string controlSocket() const { return launchd_->root() + "/var/run/launchd.sock"; }

    // setpriv's arguments that run `program` with `arguments` as the user, in no group but its own.
    std::vector<std::string> asUser(const std::string& program, const std::vector<std::string>& arguments) const {
        std::vector<std::string> command = asIds(uid_, gid_, AccountGroups::none);
        command.push_back(program);
        command.insert(command.end(), arguments.begin(), arguments.end());
        return {command.begin() + 1, command.end()};
    }

    CommandResult runAsUser(const std::string& program, const std::vector<std::string>& arguments,
                            double seconds = 30) const {
        return runAs(launchd_->runner(), asIds(uid_, gid_, AccountGroups::none), program, arguments, seconds, 2000000);
    }

    // A property list the user owns, in its own folder.
    std::string userFile(const std::string& name, const std::string& contents) const {
        const std::string path = writeFile(shared_ + "/" + name, contents);
        ::chown(path.c_str(), uid_, gid_);
        return path;
    }

    // Root's print of a service nobody loaded: answered, launchctl's start included, while the user's
    // peers keep the supervisor busy. Root made to wait its turn behind a flood would be answered only
    // once the flood ends, which the flood's own record shows (see the flooding test).
    void expectRootServed() {
        const auto result = launchd_->launchctl({"print", "system/test.absent"});
        EXPECT_EQ(result.code, 113) << result.stderr << launchd_->log();
    }

    // Another account's print of a service nobody loaded, as `expectRootServed` asks for root.
    CommandResult printAs(const TestAccount& account) const {
        return runAs(launchd_->runner(), asAccount(account), launchd_->paths().launchctl,
                     {"print", "system/test.absent"}, 30);
    }

    uid_t uid_ = 0;
    gid_t gid_ = 0;
    std::optional<LaunchdFixture> launchd_;
    std::string shared_;
};

TEST_F(LaunchdLimitsRoot, BoundsTheSocketsAUserCanMakeItHoldEvenAcrossARestart) {
    const auto huge =
        runAsUser(launchd().paths().launchctl,
                  {"bootstrap", userDomain(), userFile("peer.huge.plist", socketsJob("peer.huge", 2400))});
    EXPECT_EQ(huge.code, 5);
    EXPECT_NE(huge.stderr.find("Sockets holds more than 16 entries, more than one job may open"), std::string::npos)
        << huge.stderr;

    // Jobs of 16 entries, 32 sockets each, until the user's domain is refused more.
    int loaded = 0;
    std::string refusal;
    for (int i = 0; i < 20 && refusal.empty(); ++i) {
        const std::string label = "peer.many." + std::to_string(i);
        const auto result = runAsUser(launchd().paths().launchctl,
                                      {"bootstrap", userDomain(), userFile(label + ".plist", socketsJob(label, 16))});
        if (result.code == 0) {
            ++loaded;
        } else {
            refusal = result.stderr;
        }
    }
    EXPECT_EQ(loaded, 8) << refusal << launchd().log();
    EXPECT_NE(refusal.find("the job may open no more than 0 sockets now"), std::string::npos) << refusal;
    const int held = openDescriptorCount(launchd().supervisorPid());
    EXPECT_LT(held, 256 + 64);
    expectRootServed();
    // The system domain keeps its own share.
    const std::string daemon = writeFile(launchd().base() + "/test.daemon.plist", socketsJob("test.daemon", 4));
    EXPECT_EQ(launchd().launchctl({"bootstrap", "system", daemon}).code, 0) << launchd().log();

    // The supervisor loads the user's jobs again from its records, under the same bounds.
    ASSERT_EQ(launchd().stop(), 0) << launchd().log();
    launchd().start();
    EXPECT_LE(openDescriptorCount(launchd().supervisorPid()), held + 8 + 4) << launchd().log();
    expectRootServed();
    EXPECT_EQ(launchd().launchctl({"print", "system/test.daemon"}).code, 0);
    EXPECT_EQ(launchd().launchctl({"print", userDomain() + "/peer.many.7"}).code, 0);
}

TEST_F(LaunchdLimitsRoot, ServesRootWhileAUserHoldsAndFloodsConnections) {
    // The silent peer waits up to 20 s for its connections to end; the flood goes on for 20 s, longer
    // than all of root's prints take however busy the machine.
    ServerProcess silent("/usr/bin/setpriv", asUser(peerProgram, {controlSocket(), "silent", "40", "20"}),
                         shared_ + "/silent.out");
    ServerProcess reconnecting("/usr/bin/setpriv", asUser(peerProgram, {controlSocket(), "reconnect", "40", "20"}),
                               shared_ + "/reconnect.out");
    silent.waitUntil([&] { return readFileOrEmpty(shared_ + "/silent.out").find("open ") != std::string::npos; },
                     "the silent peer", [&] { return readFileOrEmpty(shared_ + "/silent.out"); });
    for (int i = 0; i < 10; ++i) {
        expectRootServed();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(readFileOrEmpty(shared_ + "/reconnect.out"), "") << "every print was answered while the flood went on";
    silent.waitUntil([&] { return readFileOrEmpty(shared_ + "/silent.out").find("ended ") != std::string::npos; },
                     "the silent peer's end", [&] { return readFileOrEmpty(shared_ + "/silent.out"); });
    reconnecting.waitUntil(
        [&] { return readFileOrEmpty(shared_ + "/reconnect.out").find("connections ") != std::string::npos; },
        "the reconnecting peer's end", [&] { return readFileOrEmpty(shared_ + "/reconnect.out"); },
        std::chrono::seconds(60));
    const std::string ended = readFileOrEmpty(shared_ + "/silent.out");
    EXPECT_NE(ended.find("open 40\nended 40 slowest "), std::string::npos)
        << ended << "every silent connection is hung up on, over its share at once, the others after a second";
    const auto slowest = firstMatch(R"(slowest ([0-9]+))", ended);
    ASSERT_TRUE(slowest);
    // Hung up on at four times the second, well before the peer stops waiting.
    EXPECT_LT(std::stol(*slowest), 4000);
    expectRootServed();
}

TEST_F(LaunchdLimitsRoot, AnAccountsSubordinateIdsHoldOnlyItsOneShare) {
    if (!etcIsPrivateCopy()) {
        GTEST_SKIP() << "makes accounts in a private /etc (the root stage of scripts/test)";
    }
    const TestAccount neighbour = makeTestAccount("kestrow-neighbour", false);
    const TestAccount account = existingAccount("kestrow-test");
    for (const NamespaceMaker maker : namespaceMakers) {
        SCOPED_TRACE(namedMaker(maker));
        // 200 subordinate ids of the test account each hold one silent connection, and take another
        // as soon as the supervisor hangs up on theirs.
        const std::string output = shared_ + "/holder.out";
        const auto holder = underSubordinateIds(account, {"hold", controlSocket(), "200"}, output, maker);
        holder->waitUntil([&] { return connectionsHeld(output) == 200; }, "the 200 connections",
                          [&] { return readFileOrEmpty(output); }, std::chrono::seconds(60));

        // They hold the account's own share: its own print is turned away with the supervisor's
        // sentence (now and then it finds a place freed that instant, and is answered).
        int refusals = 0;
        for (int attempt = 0; attempt < 20 && refusals < 3; ++attempt) {
            const auto result = printAs(account);
            if (result.code != 113) {
                EXPECT_EQ(result.code, 75) << result.stderr;
                ++refusals;
            }
        }
        EXPECT_EQ(refusals, 3) << "the account's own prints were answered";
        // Another account is answered every time meanwhile, and so is root.
        for (int attempt = 0; attempt < 5; ++attempt) {
            const auto result = printAs(neighbour);
            EXPECT_EQ(result.code, 113) << "attempt " << attempt << ": " << result.stderr;
            expectRootServed();
        }
    }
}

TEST_F(LaunchdLimitsRoot, AFullTableMakesRoomForAnAccountWithinItsShare) {
    if (!etcIsPrivateCopy()) {
        GTEST_SKIP() << "makes accounts in a private /etc (the root stage of scripts/test)";
    }
    const TestAccount neighbour = makeTestAccount("kestrow-neighbour", false);
    // Six accounts each hold their whole share, silent, under their subordinate ids: every
    // connection the table keeps for accounts other than root.
    std::vector<std::unique_ptr<ServerProcess>> holders;
    for (int i = 0; i < 6; ++i) {
        const TestAccount account = makeTestAccount("kestrow-holder-" + std::to_string(i), false);
        const std::string output = shared_ + "/holder-" + std::to_string(i) + ".out";
        holders.push_back(underSubordinateIds(account, {"hold", controlSocket(), "8"}, output));
        holders.back()->waitUntil([&] { return connectionsHeld(output) == 8; }, "the share",
                                  [&] { return readFileOrEmpty(output); });
    }

    // The neighbour, holding none, is answered every time: a silent connection gives way to it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const auto result = printAs(neighbour);
        EXPECT_EQ(result.code, 113) << "attempt " << attempt << ": " << result.stderr;
    }
    expectRootServed();
}

TEST_F(LaunchdLimitsRoot, BoundsWhatAUserDomainStoresAndRootsDomainKeepsWorking) {
    const auto flood = runAsUser(peerProgram, {controlSocket(), "disable", userDomain(), "2000"}, 120);
    ASSERT_EQ(flood.code, 0) << flood.stderr;
    const auto refused = firstMatch(R"(accepted [0-9]+ refused ([0-9]+))", flood.stdout);
    ASSERT_TRUE(refused) << flood.stdout;
    EXPECT_GT(std::stol(*refused), 1000) << flood.stdout;
    EXPECT_NE(flood.stdout.find("\"status\":28"), std::string::npos) << flood.stdout;
    EXPECT_NE(flood.stdout.find("Could not disable service \\\"peer.flood."), std::string::npos) << flood.stdout;
    EXPECT_NE(flood.stdout.find(": the domain " + userDomain() +
                                " already stores as much as it may (64 KiB in the status file).\\n"),
              std::string::npos)
        << flood.stdout;
    EXPECT_LT(fs::file_size(launchd().root() + "/var/db/launchd/status.json"), 80U * 1024);

    expectRootServed();
    EXPECT_EQ(launchd().launchctl({"disable", "system/test.root"}).code, 0) << launchd().log();
    const std::string daemon =
        writeFile(launchd().base() + "/test.root.plist", plist::registration("test.root", {jobProgram, "exit", "0"}));
    const auto disabled = launchd().launchctl({"bootstrap", "system", daemon});
    EXPECT_EQ(disabled.code, 119) << "root's disable was stored: " << disabled.stderr;
}

} // namespace
} // namespace fenmarl::testing

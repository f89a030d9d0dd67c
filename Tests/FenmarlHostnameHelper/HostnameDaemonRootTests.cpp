// The hosts-file helper as it runs: started as root by the launchd stand-in in the test's private
// namespaces, with a private /etc (so the hosts file and the accounts are the test's own) and a
// private /run for its service socket and the authorization service's. Its clients are root-owned
// builds of the application's client, run as a standard account whose user types an administrator's
// name and password into the prompt; every refusal leaves the hosts file's bytes as they were.

#include "FenmarlCore/Command/CommandRunner.hpp"
#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/HostnameHelperProtocol/HostnameHelperIdentity.hpp"
#include "Platform/Authorization.hpp"
#include "Platform/PlatformPaths.hpp"
#include "Platform/ServiceSocket.hpp"
#include "Support/AuthorizationDaemonProcess.hpp"
#include "Support/Eventually.hpp"
#include "Support/HostChecks.hpp"
#include "Support/LaunchdFixture.hpp"
#include "Support/PropertyListText.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/SubordinateIds.hpp"
#include "Support/SystemTool.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestAccounts.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <optional>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The starting bytes of the hosts file in each test. They end with a line break, so an added
// mapping begins on a line of its own.
constexpr const char* original = "127.0.0.1 localhost\n::1 localhost ip6-localhost\n";
constexpr const char* label = "fenmarl.workspace.manager.hostnames";
// The client reports a connection that ended and one that stayed silent past its limit with
// different sentences; the test without a helper expects this one and the test with a stopped
// helper the next.
constexpr const char* closedSentence = "The hostname helper connection closed. Check the hostname before retrying.";
constexpr const char* timeOutSentence =
    "The hostname helper did not confirm the edit. Check the hostname before retrying.";
const std::string declinedSentence = "The system declined administrator authorization for the hostname.";
// The client prints "reply " before what the helper answered, so this text proves the refusal came
// from the helper. It covers a grant of another process, one for another hostname, one already
// used and one that is too old.
constexpr const char* spentSentence = "reply Administrator authorization expired or was declined.";

// The exact line the helper appends, marker comment and line break included, so tests can compare
// whole files and sizes.
std::string mappingLine(const std::string& host) {
    return "127.0.0.1 " + host + " # Fenmarl Works\n";
}

std::string trimmed(std::string text) {
    while (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

class HostnameDaemonTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come before anything else, since the steps below mount over /run, create accounts
        // and replace /etc/hosts.
        if (::geteuid() != 0 || !etcIsPrivateCopy()) {
            GTEST_SKIP() << "runs only as root in private namespaces (the root stage of scripts/test)";
        }
        if (!fs::exists("/usr/bin/setpriv") || !fs::exists("/usr/sbin/useradd") || !fs::exists("/usr/sbin/chpasswd")) {
            GTEST_SKIP() << "needs setpriv, useradd and chpasswd";
        }
        // Private to this test's mount namespace: the helpers' run folder is made inside it.
        ASSERT_EQ(::mount("kestrow-run", "/run", "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755"), 0);
        // The administrator's name and password are what the prompt receives, while the client
        // processes run under the standard account. This keeps the account that asks apart from
        // the account that approves.
        administrator = makeTestAccount("kestrow-admin", true);
        standard = makeTestAccount("kestrow-standard", false);
        uid = standard.uid;
        gid = standard.gid;
        placeHostsFile(original);

        // Code identity counts only for root-owned programs that no one else can write.
        ASSERT_EQ(::chmod(programs.path().c_str(), 0755), 0);
        // What the standard account's user types into the prompt.
        credentials = writeCredentials(programs / "administrator", administrator, uid);
        // Started before the helper and stopped after it, so the service is there for as long as
        // the helper may need it.
        authorization.emplace(programs / "authorizationd.log");
        helper = install("hostname-helper");
        client = install("hostname-client");

        launchd.emplace();
        // RunAtLoad starts the helper at registration rather than at the first request, so a pid
        // can be recorded before any client connects. Its error output goes to the file that
        // helperLog reads.
        const std::string keys =
            plist::entry("MachServices", "<dict>" + plist::entry(HostnameHelperIdentity::machService, "<true/>") +
                                             "</dict>") +
            plist::entry("RunAtLoad", "<true/>") + plist::entry("StandardErrorPath", plist::string(programs / "helper.log"));
        const std::string registration = writeFile(launchd->base() + "/helper.plist", plist::registration(label, {helper}, keys));
        ASSERT_EQ(launchd->launchctl({"bootstrap", "system", registration}).code, 0) << launchd->log();
        // A successful bootstrap only means that the job was accepted; the socket may take
        // connections a little later.
        ASSERT_TRUE(eventually([&] { return acceptsUnix(socketPath()); })) << launchd->log() << helperLog();
        // Kept so tests can compare it with a later reading: an equal pid shows the helper
        // survived the requests and was not replaced by a fresh process.
        helperPid = runningHelper();
        ASSERT_TRUE(helperPid.has_value());
    }

    void TearDown() override {
        // The stall test stops the helper, and a failed assertion there could leave it stopped. A
        // stopped process does not act on an ordinary termination signal until it is continued.
        if (helperPid) {
            ::kill(*helperPid, SIGCONT);
        }
        // The helper goes first, while the authorization service is still running. Both resets do
        // nothing when SetUp skipped before creating them.
        launchd.reset();
        authorization.reset();
    }

    static std::string socketPath() {
        return ServiceSocket::path(PlatformPaths::current().helperRunDirectory, HostnameHelperIdentity::machService);
    }

    static void placeHostsFile(const std::string& bytes) {
        std::error_code ignored;
        // The old file is removed so that the new one starts with known bytes, owner and mode. A
        // file that is already absent is not a failure, so the error is dropped.
        fs::remove("/etc/hosts", ignored);
        writeFile("/etc/hosts", bytes);
        ASSERT_EQ(::chown("/etc/hosts", 0, 0), 0);
        ASSERT_EQ(::chmod("/etc/hosts", 0644), 0);
    }

    // Copies a test build into the fixture's folder and makes it owned by root and writable by no
    // one else. A build can be installed once per test, because copy_file throws when the target
    // exists.
    std::string install(const std::string& build) {
        const std::string copy = programs / build;
        fs::copy_file(std::string(FENMARL_TEST_CHILDREN) + "/" + build, copy);
        // EXPECT is needed here, since the ASSERT macros return without a value and cannot be used
        // in a function that returns a string.
        EXPECT_EQ(::chown(copy.c_str(), 0, 0), 0);
        EXPECT_EQ(::chmod(copy.c_str(), 0755), 0);
        return copy;
    }

    std::string helperLog() const {
        // The authorization part is optional because some tests shut that service down and still
        // ask for the log.
        return readFileOrEmpty(programs / "helper.log") + (authorization ? authorization->log() : "");
    }

    // The pid launchd reports for the helper.
    std::optional<long> runningHelper() const {
        // The (?m) flag lets ^ match at the start of each line of launchctl's output, so the pid
        // line is found wherever it stands. Without such a line the result is empty, which means
        // no running helper.
        const auto printed = firstMatch(R"((?m)^\s*pid = ([0-9]+))",
                                        launchd->launchctl({"print", std::string("system/") + label}).stdout);
        return printed ? std::optional<long>(std::stol(*printed)) : std::nullopt;
    }

    // `program` with `arguments` as the standard account (or as root), its one outcome line.
    std::string run(const std::string& program, const std::vector<std::string>& arguments, bool asRoot = false) const {
        std::vector<std::string> line;
        std::string executable = program;
        // For the standard account setpriv becomes the executable, and the real program follows
        // the -- so that its own arguments are not taken as options of setpriv. --init-groups
        // loads the account's supplementary groups in place of root's.
        if (!asRoot) {
            executable = "/usr/bin/setpriv";
            line = {"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid), "--init-groups", "--", program};
        }
        line.insert(line.end(), arguments.begin(), arguments.end());
        // The run may last 60 seconds, well above the client's own waiting limit, so a client that
        // times out can still report it.
        const auto result = runner.run(executable, line, {}, std::nullopt, 60, 100'000, nullptr, std::nullopt);
        // Refusals are expected to exit with 0 as well, because the outcome is carried by the
        // printed line. Another code means the client itself failed.
        EXPECT_EQ(result.code, 0) << program << ": " << result.stderr;
        return trimmed(result.stdout);
    }

    // Performs the full exchange: ask for authorization with the credentials, then send the
    // request. The optional limit in milliseconds replaces the client's default wait for the
    // helper.
    std::string add(const std::string& host, std::optional<std::chrono::milliseconds> limit = std::nullopt) const {
        std::vector<std::string> arguments{"add", credentials, host};
        if (limit) {
            arguments.push_back(std::to_string(limit->count()));
        }
        return run(client, arguments);
    }

    // Declared first and therefore destroyed last, since it holds the programs and logs that the
    // processes below use.
    TemporaryDirectory programs;
    std::string helper;
    std::string client;
    TestAccount administrator;
    TestAccount standard;
    std::string credentials;
    uid_t uid = 0;
    gid_t gid = 0;
    std::optional<AuthorizationDaemonProcess> authorization;
    std::optional<LaunchdFixture> launchd;
    // Stays empty when SetUp ends early, which is how TearDown knows there is no process to
    // signal.
    std::optional<long> helperPid;
    CommandRunner runner{"/", PlatformPaths::current()};
};

TEST_F(HostnameDaemonTest, AnAdministratorsGrantAddsTheMappingOnce) {
    EXPECT_EQ(add("shop.test"), "added") << helperLog();
    EXPECT_EQ(readFile("/etc/hosts"), std::string(original) + mappingLine("shop.test"));
    struct stat first {};
    ASSERT_EQ(::stat("/etc/hosts", &first), 0);
    // The mask keeps the permission bits together with set-user, set-group and sticky, and drops
    // the file type, so an unexpected special bit would fail too.
    EXPECT_EQ(first.st_mode & 07777, 0644u);
    EXPECT_EQ(first.st_uid, 0u);

    const std::string digest = sha256Of("/etc/hosts");
    // Asking for a name that is already mapped succeeds without writing. The digest shows equal
    // bytes, and the inode below shows that the file was not replaced by an identical copy.
    EXPECT_EQ(add("shop.test"), "added");
    EXPECT_EQ(sha256Of("/etc/hosts"), digest);
    struct stat second {};
    ASSERT_EQ(::stat("/etc/hosts", &second), 0);
    EXPECT_EQ(second.st_ino, first.st_ino);
    EXPECT_EQ(runningHelper(), helperPid);
}

TEST_F(HostnameDaemonTest, ConcurrentRequestsEachAddTheirLine) {
    const std::vector<std::string> hosts{"alpha.test", "beta.test", "gamma.test", "delta.test"};
    std::vector<std::future<std::string>> outcomes;
    for (const auto& host : hosts) {
        // The host is captured by copy because the task outlives the loop step. Without
        // launch::async the calls could be deferred and run one after another at get, and nothing
        // would overlap.
        outcomes.push_back(std::async(std::launch::async, [this, host] { return add(host); }));
    }
    for (auto& outcome : outcomes) {
        EXPECT_EQ(outcome.get(), "added") << helperLog();
    }
    const std::string file = readFile("/etc/hosts");
    EXPECT_TRUE(file.starts_with(original));
    // The order of the added lines is not fixed, so the total size is compared instead: the
    // original plus the four lines. A lost update would make the file shorter, and a repeated or
    // stray line longer.
    std::size_t expected = std::string(original).size();
    for (const auto& host : hosts) {
        expected += mappingLine(host).size();
    }
    EXPECT_EQ(file.size(), expected);
    for (const auto& host : hosts) {
        const auto at = file.find(mappingLine(host));
        EXPECT_NE(at, std::string::npos) << host;
        // A second search from just behind the first match finds a duplicate of the same line.
        EXPECT_EQ(file.find(mappingLine(host), at + 1), std::string::npos) << host;
    }
}

TEST_F(HostnameDaemonTest, RefusedRequestsLeaveTheHostsFileAlone) {
    // A client build with another identifier, used to show that a proper grant is not enough when
    // the program asking is not the application.
    const std::string other = install("hostname-client-other-identifier");
    // A grant another live process obtained for itself.
    const std::string userFolder = programs / "user";
    // The folder of the programs belongs to root, so the granter, running as the standard account,
    // needs one of its own to write the grant into.
    ASSERT_EQ(::mkdir(userFolder.c_str(), 0755), 0);
    ASSERT_EQ(::chown(userFolder.c_str(), uid, gid), 0);
    const std::string grantFile = userFolder + "/grant";
    ServerProcess granter("/usr/bin/setpriv",
                          {"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid), "--init-groups", "--",
                           client, "grant", credentials, grantFile, "shop.test"},
                          programs / "granter.log");
    // The table below uses the grant file, so the test may go on only after the granter has
    // reported it.
    granter.waitUntil([&] { return readFileOrEmpty(programs / "granter.log") == "granted\n"; }, "the grant",
                      [&] { return readFileOrEmpty(programs / "granter.log"); });

    // 32 bytes the authorization service never handed out.
    const std::string madeUp = writeFile(userFolder + "/made-up", std::string(32, 'k'));

    const std::string digest = sha256Of("/etc/hosts");
    // In a send case the last argument picks the grant: one made for a given name, one of the
    // wrong length, the process's own, or bytes from a file. Apart from the feature under test the
    // request is kept valid; an upper-case name, for instance, travels with a proper grant for
    // shop.test. 249 letters and the five bytes of .test make 254, one over the 253 a DNS name may
    // have. The last two peers get no reply at all, only a closed connection.
    const struct {
        const char* name;
        std::string program;
        std::vector<std::string> arguments;
        bool asRoot;
        std::string expected;
    } cases[] = {
        {"an upper-case name",
         client,
         {"send", credentials, "Shop.test", "for:shop.test"},
         false,
         "reply Invalid .test hostname."},
        {"another top-level domain",
         client,
         {"send", credentials, "shop.dev", "for:shop.test"},
         false,
         "reply Invalid .test hostname."},
        {"a 254-byte name",
         client,
         {"send", credentials, std::string(249, 'a') + ".test", "for:shop.test"},
         false,
         "reply Invalid .test hostname."},
        {"a 31-byte grant",
         client,
         {"send", credentials, "shop.test", "short"},
         false,
         "reply The helper received an invalid authorization."},
        {"a 33-byte grant",
         client,
         {"send", credentials, "shop.test", "long"},
         false,
         "reply The helper received an invalid authorization."},
        {"a grant the service never made",
         client,
         {"send", credentials, "shop.test", madeUp},
         false,
         "reply The helper could not verify the system\u2019s authorization."},
        {"another process's grant", client, {"send", credentials, "shop.test", grantFile}, false, spentSentence},
        {"a grant for another hostname",
         client,
         {"send", credentials, "shop.test", "for:site.test"},
         false,
         spentSentence},
        {"a root peer", client, {"send", credentials, "shop.test", grantFile}, true, "closed"},
        {"a peer without the application's identity",
         other,
         {"send", credentials, "shop.test", "own"},
         false,
         "closed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.program, c.arguments, c.asRoot), c.expected) << c.name << "\n" << helperLog();
        // Checked after each case and not once at the end, so a changed file is reported with the
        // case that changed it.
        EXPECT_EQ(sha256Of("/etc/hosts"), digest) << c.name;
    }
    EXPECT_EQ(runningHelper(), helperPid);
    // The valid request at the end shows that the refusals came from the cases themselves and not
    // from a helper that had stopped working.
    EXPECT_EQ(add("shop.test"), "added");
}

TEST_F(HostnameDaemonTest, TheClientAsksNoOneUntilTheHelperIsReadyAndSendsNothingUnconfirmed) {
    const std::string digest = sha256Of("/etc/hosts");
    // The outcome has no "asked: " in front, unlike the declined case below: the client stops
    // before any prompt when the helper is not ready.
    EXPECT_EQ(run(client, {"unready", "shop.test"}),
              "Enable the signed hostname helper in Login Items before adding the entry.");
    EXPECT_EQ(run(client, {"decline", "shop.test"}), "asked: Hostname authorization was canceled.");
    // A wrong password, or the right password of an account outside the administrators' group,
    // gets no grant to send.
    const std::string wrong = writeCredentials(programs / "wrong", administrator.name, "not-the-password", uid);
    // This password is correct, so the refusal that follows is due to the account's missing
    // administrator rights.
    const std::string own = writeCredentials(programs / "own", standard, uid);
    EXPECT_EQ(run(client, {"add", wrong, "shop.test"}), declinedSentence) << helperLog();
    EXPECT_EQ(run(client, {"add", own, "shop.test"}), declinedSentence) << helperLog();
    // The wording differs from the helper's "Invalid .test hostname.", which shows that the client
    // refuses the name itself before anything is sent.
    EXPECT_EQ(run(client, {"add", credentials, "Shop.test"}), "Enter a lowercase .test hostname.");
    // Without the authorization service there is nothing to ask.
    authorization.reset();
    EXPECT_EQ(add("shop.test"), "The system could not create a hostname authorization request.");
    EXPECT_EQ(sha256Of("/etc/hosts"), digest);
}

TEST_F(HostnameDaemonTest, AGrantMapsOneNameOnce) {
    // One grant is sent twice. The first reply carries no error, and the second finds the grant
    // already spent, although it comes from the same process.
    EXPECT_EQ(run(client, {"reuse", credentials, "first.test", "second.test"}), "reply nil\n" + std::string(spentSentence))
        << helperLog();
    EXPECT_EQ(readFile("/etc/hosts"), std::string(original) + mappingLine("first.test"));
}

TEST_F(HostnameDaemonTest, AGrantOlderThanFiveMinutesMapsNothing) {
    const std::string clockFile = programs / "clock";
    // The running service is stopped before its replacement starts, so two of them never serve
    // side by side.
    authorization.reset();
    authorization.emplace(AuthorizationDaemonProcess::withShiftedClock(programs / "shifted.log", clockFile));
    const std::string digest = sha256Of("/etc/hosts");
    // The late client obtains its grant, prints "granted" and holds its request back until this
    // file appears, which gives the test time to move the clock.
    const std::string go = programs / "go";
    const std::string output = programs / "late.log";
    ServerProcess late("/usr/bin/setpriv",
                       {"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid), "--init-groups", "--",
                        client, "late", credentials, "stale.test", go},
                       output);
    late.waitUntil([&] { return readFileOrEmpty(output) == "granted\n"; }, "the grant",
                   [&] { return readFileOrEmpty(output) + helperLog(); });
    // Moves the service's clock ten seconds past the lifetime, so the grant expires without the
    // test waiting for real minutes.
    AuthorizationDaemonProcess::shiftClock(clockFile, authorizationLifetime + std::chrono::seconds(10));
    writeFile(go, "");
    late.waitUntil([&] { return readFileOrEmpty(output).find("reply") != std::string::npos; }, "the reply",
                   [&] { return readFileOrEmpty(output) + helperLog(); });
    EXPECT_EQ(readFileOrEmpty(output), "granted\n" + std::string(spentSentence) + "\n");
    EXPECT_EQ(sha256Of("/etc/hosts"), digest);
    // A fresh grant on the same clock still maps the name.
    EXPECT_EQ(add("stale.test"), "added") << helperLog();
}

TEST_F(HostnameDaemonTest, AStalledHelperEndsTheWaitAtTheClientsLimit) {
    // A stopped process keeps its listening socket, so clients can still connect but get no
    // answer. That produces the timeout sentence and not the one for a closed connection.
    ASSERT_EQ(::kill(*helperPid, SIGSTOP), 0);
    // Two clients wait at once, one with a limit of its own and one with the ten seconds clients wait
    // without one. The stopped helper answers neither, so each ends only at its own limit: the
    // shorter first, each after its limit, and both well before the minute a run may take.
    const auto start = Clock::now();
    // Both tasks measure from the same start, so their end times can be compared with each other
    // as well as with their limits.
    const auto waitFor = [this, start](std::optional<std::chrono::milliseconds> limit) {
        const std::string outcome = add("stalled.test", limit);
        return std::pair{outcome, Clock::now() - start};
    };
    auto unlimited = std::async(std::launch::async, waitFor, std::nullopt);
    auto limited = std::async(std::launch::async, waitFor, 1500ms);
    const auto [limitedOutcome, limitedEnd] = limited.get();
    // A wait of zero seconds only asks for the state. It has to be read right after the shorter
    // task ends and before the longer one is collected, or the order could no longer be seen.
    const bool shorterFirst = unlimited.wait_for(0s) != std::future_status::ready;
    const auto [unlimitedOutcome, unlimitedEnd] = unlimited.get();
    EXPECT_EQ(limitedOutcome, timeOutSentence);
    EXPECT_EQ(unlimitedOutcome, timeOutSentence);
    EXPECT_TRUE(shorterFirst) << "the client's own limit ended its wait";
    EXPECT_GE(limitedEnd, 1500ms);
    EXPECT_GE(unlimitedEnd, 10s);
    // Lies below the 60 seconds after which run would end the client, so the wait was ended by the
    // client and not by the runner.
    EXPECT_LT(unlimitedEnd, 40s);

    ASSERT_EQ(::kill(*helperPid, SIGCONT), 0);
    // The helper must still serve new requests after being continued, with the two abandoned ones
    // behind it.
    EXPECT_EQ(add("after.test"), "added") << helperLog();
}

TEST_F(HostnameDaemonTest, NoHelperListeningIsAClosedConnection) {
    ASSERT_EQ(launchd->launchctl({"bootout", std::string("system/") + label}).code, 0) << launchd->log();
    // The test waits until the socket refuses connections; otherwise the request could still reach
    // a helper that is shutting down.
    ASSERT_TRUE(eventually([&] { return !acceptsUnix(socketPath()); }));
    const std::string digest = sha256Of("/etc/hosts");
    EXPECT_EQ(add("shop.test"), closedSentence);
    EXPECT_EQ(sha256Of("/etc/hosts"), digest);
}

TEST_F(HostnameDaemonTest, OversizedAndSilentConnectionsAreClosedAndTheNextRequestServed) {
    EXPECT_EQ(run(client, {"oversize"}), "closed");
    const std::string silent = run(client, {"silent"});
    // The client prints how long its silent connection lasted. A line of another form yields no
    // value and fails with the full text shown.
    const auto milliseconds = firstMatch(R"(^closed after ([0-9]+) ms$)", silent);
    ASSERT_TRUE(milliseconds.has_value()) << silent;
    // The 100 ms allow for client and helper starting their clocks at slightly different moments.
    // A much shorter time would mean that the connection was cut for another reason.
    EXPECT_GE(std::stol(*milliseconds), ServiceSocket::readDeadline.count() - 100);
    // A connection never cut ends in the client's own give-up after six deadlines, not in this line.
    EXPECT_EQ(runningHelper(), helperPid);
    // Neither the oversized message nor the silent connection may cost the helper its process or
    // its ability to answer.
    EXPECT_EQ(add("next.test"), "added") << helperLog();
}

TEST_F(HostnameDaemonTest, AnAccountHoldingEveryConnectionItCanDoesNotStallAnothersRequest) {
    // More idle connections than the helper serves at all, from an account of their own.
    const passwd* nobody = ::getpwnam("nobody");
    // The flood needs an account other than the standard one, because the helper counts
    // connections per user. The ids are copied into the arguments at once, since getpwnam returns
    // storage that later calls may overwrite.
    ASSERT_NE(nobody, nullptr);
    const std::string output = programs / "flood.log";
    ServerProcess flood("/usr/bin/setpriv",
                        {"--reuid=" + std::to_string(nobody->pw_uid), "--regid=" + std::to_string(nobody->pw_gid),
                         "--clear-groups", "--", client, "flood", "130", "30"},
                        output);
    // The request has to be made while the connections are held, so the test waits until the
    // client reports them open.
    flood.waitUntil([&] { return readFileOrEmpty(output) == "open\n"; }, "the flood",
                    [&] { return readFileOrEmpty(output); });
    EXPECT_EQ(add("busy.test"), "added") << helperLog();
    // Added while the flood still held its share: those beyond it, accepted before the request, were
    // closed at once; the share was still open.
    ASSERT_EQ(::kill(flood.pid(), SIGUSR1), 0);
    ASSERT_TRUE(eventually([&] { return readFileOrEmpty(output).find("now") != std::string::npos; }))
        << readFileOrEmpty(output);
    // The share ends at the read deadline.
    ASSERT_TRUE(eventually([&] { return readFileOrEmpty(output).find("closed") != std::string::npos; }, 40))
        << readFileOrEmpty(output);
    const std::size_t share = ServiceSocket::maxConnectionsPerUser;
    // The middle line counts closed connections at the moment of the signal: 130 less the share
    // that one user may hold. The last line shows that the share was closed later as well.
    EXPECT_EQ(readFileOrEmpty(output), "open\nnow " + std::to_string(130 - share) + " of 130\nclosed 130 of 130\n");
    EXPECT_EQ(runningHelper(), helperPid);
    EXPECT_EQ(add("later.test"), "added");
}

// The helper reads the machine's ranges file: the application's silent connections under one of
// the account's subordinate ids, in the helper's own user namespace, take the account's share, and
// the account's own request is told so (read without the file, they would be a stranger's).
TEST_F(HostnameDaemonTest, TheMachinesSubordinateRangeTakesTheAccountsOwnShare) {
    // An id ten places into the account's range, so it differs from the account's own uid and is
    // tied to it only by the ranges file.
    const uid_t subordinate = ensureSubordinateRange(standard.name).start + 10;
    const std::string output = programs / "held.log";
    // Opens exactly as many connections as one user may hold, so the account's own next request is
    // the one beyond the share.
    ServerProcess held("/usr/bin/setpriv",
                       {"--reuid=" + std::to_string(subordinate), "--regid=" + std::to_string(gid), "--clear-groups",
                        "--", client, "flood", std::to_string(ServiceSocket::maxConnectionsPerUser), "30"},
                       output);
    held.waitUntil([&] { return readFileOrEmpty(output) == "open\n"; }, "the held connections",
                   [&] { return readFileOrEmpty(output); });
    EXPECT_EQ(add("held.test"), ServiceSocket::accountBusy) << helperLog();
    held.stop();
    // The helper notices the ended connections with some delay, so the request is repeated.
    // Repeating is harmless: a name already mapped is again reported as added.
    EXPECT_TRUE(eventually([&] { return add("free.test") == "added"; }, 30)) << helperLog();
}

TEST_F(HostnameDaemonTest, TheHelperStartsOnlyAsRootWithATeam) {
    // The trailing underscore is needed because unsigned is a keyword.
    const std::string unsigned_ = install("hostname-helper-no-team");
    // Each case changes one condition: the first runs the proper helper under the standard
    // account, and the second runs a build without a team as root.
    const struct {
        const char* name;
        std::string executable;
        std::vector<std::string> arguments;
    } cases[] = {
        {"as an ordinary user", "/usr/bin/setpriv",
         {"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid), "--init-groups", "--", helper}},
        {"built without a team", unsigned_, {}},
    };
    for (const auto& c : cases) {
        // A helper that wrongly started would go on serving, so the ten-second limit ends it and
        // timedOut below tells that apart from a refusal.
        const auto result = runner.run(c.executable, c.arguments, {}, std::nullopt, 10, 10'000, nullptr, std::nullopt);
        EXPECT_EQ(result.code, 1) << c.name;
        // The helper refuses silently, so the exit code is the only sign a caller gets.
        EXPECT_EQ(result.stdout + result.stderr, "") << c.name;
        EXPECT_FALSE(result.timedOut) << c.name;
    }
}

} // namespace
} // namespace fenmarl::testing

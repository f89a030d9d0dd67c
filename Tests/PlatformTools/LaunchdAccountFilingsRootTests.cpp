// The launchd stand-in run as root, filings awaiting approval seen as the accounts they belong to:
// an account withdraws only its own, and whatever ids it files under it holds one filing a label.

#include "Support/HostChecks.hpp"
#include "Support/LaunchdFixture.hpp"
#include "Support/StampedBundle.hpp"
#include "Support/SubordinateIds.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestAccounts.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;

// The supervisor as root on a temporary platform root that every account reaches.
class LaunchdAccountFilingsRootTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0 || !etcIsPrivateCopy() || !fs::exists("/usr/bin/setpriv")) {
            GTEST_SKIP() << "runs only as root in private namespaces (the root stage of scripts/test)";
        }
        launchd.emplace();
        fs::permissions(launchd->base(), fs::perms(0711));
    }

    void TearDown() override {
        if (launchd) {
            EXPECT_EQ(launchd->stop(), 0) << launchd->log();
        }
    }

    CommandResult launchctlAs(const TestAccount& account, const std::vector<std::string>& arguments) const {
        std::vector<std::string> command = asAccount(account);
        command.push_back(launchd->paths().launchctl);
        command.insert(command.end(), arguments.begin(), arguments.end());
        return launchd->runner().run(command.front(), std::vector<std::string>(command.begin() + 1, command.end()), {},
                                     std::nullopt, 10.0, 100000, nullptr, std::nullopt);
    }

    // The identifiers of the stored copies of `label`'s filings, by the uid they were filed under.
    std::map<uid_t, std::vector<std::string>> filings(const std::string& label) const {
        std::map<uid_t, std::vector<std::string>> found;
        const std::string folder = launchd->root() + "/var/db/launchd/pending";
        if (!fs::exists(folder)) {
            return found;
        }
        for (const auto& entry : fs::directory_iterator(folder)) {
            const std::string name = entry.path().filename();
            if (!name.starts_with(label + "+") || !name.ends_with(".plist")) {
                continue;
            }
            const std::string rest = name.substr(label.size() + 1);
            const auto uid = static_cast<uid_t>(std::stoul(rest.substr(0, rest.find('+'))));
            found[uid].push_back(name.substr(name.size() - 38, 32));
        }
        return found;
    }

    std::optional<LaunchdFixture> launchd;
};

TEST_F(LaunchdAccountFilingsRootTest, AnAccountNamingAnotherAccountsFilingWithdrawsNothing) {
    const TestAccount a = makeTestAccount("kestrow-standard", false);
    const TestAccount b = makeTestAccount("kestrow-second", false);
    StampedBundle bundle;
    const std::string list = bundle.addHelper("test.named", {"sleep", "60"});
    ASSERT_EQ(launchctlAs(a, {"bootstrap", "system", list}).code, 0) << launchd->log();
    ASSERT_EQ(launchctlAs(b, {"bootstrap", "system", list}).code, 0) << launchd->log();
    const auto before = filings("test.named");
    ASSERT_EQ(before.at(a.uid).size(), 1U);
    ASSERT_EQ(before.at(b.uid).size(), 1U);
    const std::string filingOfA = before.at(a.uid).front();
    const std::string filingOfB = before.at(b.uid).front();

    const struct {
        const char* name;
        std::string filing;
    } cases[] = {
        {"another account's filing", filingOfB},
        {"a filing that does not exist", std::string(32, 'a')},
    };
    for (const auto& c : cases) {
        const auto refused = launchctlAs(a, {"bootout", "--filing", c.filing, "system/test.named"});
        EXPECT_NE(refused.code, 0) << c.name;
        EXPECT_NE(refused.stderr.find("Boot-out failed: no filing " + c.filing +
                                      " of system/test.named of yours awaits approval; only an administrator "
                                      "withdraws another account's filing."),
                  std::string::npos)
            << c.name << ": " << refused.stderr;
        EXPECT_EQ(filings("test.named"), before) << c.name << ": nothing is withdrawn";
    }

    // Its own, named, goes; the other account's stays.
    const auto own = launchctlAs(a, {"bootout", "--filing", filingOfA, "system/test.named"});
    EXPECT_EQ(own.code, 0) << own.stderr;
    const auto after = filings("test.named");
    EXPECT_EQ(after.count(a.uid), 0U);
    EXPECT_EQ(after.at(b.uid), std::vector<std::string>{filingOfB});
}

TEST_F(LaunchdAccountFilingsRootTest, AFilingUnderAnAccountsSubordinateIdsIsTheAccountsOwn) {
    const TestAccount account = existingAccount("kestrow-test");
    const SubordinateRange range = ensureSubordinateRange(account.name);
    StampedBundle bundle;
    std::vector<std::string> lists;
    for (int i = 0; i < 5; ++i) {
        lists.push_back(bundle.addHelper("test.owned." + std::to_string(i), {"sleep", "60"}));
    }
    const std::string shared = launchd->base() + "/shared";
    fs::create_directories(shared);
    ASSERT_EQ(::chown(shared.c_str(), account.uid, account.gid), 0);

    // launchctl in a user namespace the account made over its subordinate ids, as its id 1 there,
    // reaches the supervisor (outside the namespace, it shows as the overflow id) and files.
    const std::string output = shared + "/namespace.out";
    const auto inside =
        underSubordinateIds(account, {"run", "1", launchd->paths().launchctl, "bootstrap", "system", lists[0]}, output);
    inside->waitUntil([&] { return readFileOrEmpty(output).find("exit ") != std::string::npos; }, "launchctl",
                      [&] { return readFileOrEmpty(output); });
    ASSERT_NE(readFileOrEmpty(output).find("exit 0\n"), std::string::npos) << readFileOrEmpty(output) << launchd->log();
    const uid_t subordinate = range.start + 1;
    const std::string filer = account.name + " (uid " + std::to_string(account.uid) +
                              ") from its subordinate id (uid " + std::to_string(subordinate) + ")";
    const std::string pending = launchd->launchctl({"print-pending", "system"}).stdout;
    EXPECT_NE(pending.find("\tfiled by = " + filer + "\n"), std::string::npos) << pending;

    // The label is the account's now: the account's own filing of it is refused, its withdrawal
    // takes the filing back, and then the account files it itself.
    const auto twice = launchctlAs(account, {"bootstrap", "system", lists[0]});
    EXPECT_NE(twice.code, 0);
    EXPECT_NE(twice.stderr.find("the service system/test.owned.0 already awaits an administrator's approval"),
              std::string::npos)
        << twice.stderr;
    EXPECT_NE(twice.stderr.find(filer), std::string::npos) << twice.stderr;
    EXPECT_EQ(filings("test.owned.0").count(account.uid), 0U);
    const auto withdrawn = launchctlAs(account, {"bootout", "system/test.owned.0"});
    EXPECT_EQ(withdrawn.code, 0) << withdrawn.stderr;
    EXPECT_TRUE(filings("test.owned.0").empty());
    ASSERT_EQ(launchctlAs(account, {"bootstrap", "system", lists[0]}).code, 0) << launchd->log();

    // Filings under the subordinate ids and the account's own share one cap, and the refusal names
    // the account.
    for (int i = 1; i < 4; ++i) {
        ASSERT_EQ(launchctlAs(account, {"bootstrap", "system", lists[i]}).code, 0) << launchd->log();
    }
    const auto fifth =
        launchd->runner().run("/usr/bin/setpriv",
                              {"--reuid=" + std::to_string(subordinate), "--regid=" + std::to_string(account.gid),
                               "--clear-groups", launchd->paths().launchctl, "bootstrap", "system", lists[4]},
                              {}, std::nullopt, 10.0, 100000, nullptr, std::nullopt);
    EXPECT_NE(fifth.code, 0);
    EXPECT_NE(fifth.stderr.find("uid " + std::to_string(account.uid) +
                                " already has 4 registrations awaiting approval (the account " + account.name +
                                ", its subordinate ids included)"),
              std::string::npos)
        << fifth.stderr;
}

// The supervisor reads the machine's ranges file: ids of the account's range, acting as themselves
// (not in a namespace of the account's), take the account's own share.
TEST_F(LaunchdAccountFilingsRootTest, FilingsUnderTheMachinesSubordinateRangeTakeTheAccountsOwnShare) {
    const TestAccount account = existingAccount("kestrow-test");
    const SubordinateRange range = ensureSubordinateRange(account.name);
    StampedBundle bundle;
    std::vector<std::string> lists;
    for (int i = 0; i < 5; ++i) {
        lists.push_back(bundle.addHelper("test.range." + std::to_string(i), {"sleep", "60"}));
    }
    for (int i = 0; i < 4; ++i) {
        const uid_t id = range.start + 100 + static_cast<uid_t>(i);
        const auto filed =
            launchd->runner().run("/usr/bin/setpriv",
                                  {"--reuid=" + std::to_string(id), "--regid=" + std::to_string(account.gid),
                                   "--clear-groups", launchd->paths().launchctl, "bootstrap", "system", lists[i]},
                                  {}, std::nullopt, 10.0, 100000, nullptr, std::nullopt);
        ASSERT_EQ(filed.code, 0) << "uid " << id << ": " << filed.stderr << launchd->log();
    }
    // The account itself has no room left: its ids filed for it.
    const auto own = launchctlAs(account, {"bootstrap", "system", lists[4]});
    EXPECT_NE(own.code, 0);
    EXPECT_NE(own.stderr.find("uid " + std::to_string(account.uid) + " already has 4 registrations awaiting approval"),
              std::string::npos)
        << own.stderr;
}

TEST_F(LaunchdAccountFilingsRootTest, AnEarlierSupervisorsCopyNamedByItsLabelIsRemovedAtStart) {
    StampedBundle bundle;
    const TestAccount account = makeTestAccount("kestrow-standard", false);
    ASSERT_EQ(launchctlAs(account, {"bootstrap", "system", bundle.addHelper("test.current", {"sleep", "60"})}).code, 0)
        << launchd->log();
    ASSERT_EQ(launchd->stop(), 0) << launchd->log();
    const std::string pending = launchd->root() + "/var/db/launchd/pending";
    const std::string earlier =
        writeFile(pending + "/test.earlier.plist", readFileOrEmpty(bundle.helperList("test.current")));
    launchd->start();
    EXPECT_FALSE(fs::exists(earlier));
    EXPECT_NE(launchd->log().find("removed pending/test.earlier.plist, an earlier supervisor's copy"),
              std::string::npos)
        << launchd->log();
    // The filing in today's form stays, and waits as before.
    EXPECT_EQ(filings("test.current").count(account.uid), 1U);
    EXPECT_NE(launchd->launchctl({"print", "system/test.current"}).stdout.find("\tstate = awaiting approval\n"),
              std::string::npos);
}

// What an administrator reads of a waiting registration is what it holds: a right-to-left override
// in a helper's argument is printed as its escape, not obeyed.
TEST_F(LaunchdAccountFilingsRootTest, PrintPendingShowsFormatCharactersEscaped) {
    const TestAccount account = makeTestAccount("kestrow-standard", false);
    StampedBundle bundle;
    const std::string list = bundle.addHelper("test.reversed", {"sleep", "60", "\u202egnp.tset", "a\\b"});
    ASSERT_EQ(launchctlAs(account, {"bootstrap", "system", list}).code, 0) << launchd->log();
    for (const auto& verb : {std::vector<std::string>{"print-pending", "system"},
                             std::vector<std::string>{"print", "system/test.reversed"}}) {
        const std::string printed = launchctlAs(account, verb).stdout;
        EXPECT_NE(printed.find("\t\t\\u202egnp.tset\n\t\ta\\\\b\n"), std::string::npos) << printed;
        EXPECT_EQ(printed.find("\u202e"), std::string::npos) << printed;
    }
}

// A range the file draws over another account's own id leaves that account itself: the range's
// owner holding its whole share takes nothing of the other's, and the supervisor names the range
// it does not read once in its log.
TEST_F(LaunchdAccountFilingsRootTest, ARangeOverAnotherAccountsOwnIdLeavesThatAccountItself) {
    const TestAccount owner = makeTestAccount("kestrow-standard", false);
    const TestAccount other = existingAccount("kestrow-test");
    const std::string range = owner.name + ":0:" + std::to_string(std::max(owner.uid, other.uid) + 1);
    writeFile("/etc/subuid", readFileOrEmpty("/etc/subuid") + range + "\n");
    StampedBundle bundle;
    std::vector<std::string> lists;
    for (int i = 0; i < 5; ++i) {
        lists.push_back(bundle.addHelper("test.drawn." + std::to_string(i), {"sleep", "60"}));
    }
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(launchctlAs(owner, {"bootstrap", "system", lists[i]}).code, 0) << launchd->log();
    }
    const auto filed = launchctlAs(other, {"bootstrap", "system", lists[4]});
    EXPECT_EQ(filed.code, 0) << filed.stderr;
    EXPECT_EQ(filings("test.drawn.4").count(other.uid), 1U);
    EXPECT_EQ(launchctlAs(other, {"print-pending", "system"}).code, 0);
    const std::string line = "the subordinate id range \"" + range + "\" of /etc/subuid is not read for uid " +
                             std::to_string(other.uid) + ":";
    const std::string log = launchd->log();
    const auto first = log.find(line);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "named once\n" << log;
}

} // namespace
} // namespace fenmarl::testing

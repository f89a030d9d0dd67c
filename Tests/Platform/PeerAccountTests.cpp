// Which account a user id counts as: its owner's when a subordinate range holds it, its own when it
// is an account's, else the one share of ids that belong to no account.

#include "Platform/PeerAccount.hpp"
#include "Platform/PeerProcess.hpp"

#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace fenmarl {
namespace {

// Writes small ranges files, builds an AccountOfPeer on them and checks which account each uid
// comes out as. A range line reads owner:first:count, with the owner given by name or by number.
// The account running the tests serves as the owner in most of these files, so the tests that
// write them first require that it has a passwd entry. The last test goes through a socket pair
// and a PeerProcess instead of a bare uid.
constexpr uid_t none = PeerAccount::noAccount;

// An id no account of this machine has, checked rather than assumed.
uid_t idOfNoAccount() {
    uid_t id = 54321;
    while (::getpwuid(id) != nullptr) {
        ++id;
    }
    return id;
}

TEST(AccountOfPeer, NamesTheAccountWhoseRangeHoldsAnId) {
    const testing::TemporaryDirectory folder;
    const passwd* self = ::getpwuid(::getuid());
    ASSERT_NE(self, nullptr);
    // getpwuid may reuse its storage, and idOfNoAccount calls it again below, so what is needed
    // from self is taken before that.
    const uid_t own = self->pw_uid;
    const std::string ranges =
        testing::writeFile(folder / "subuid", std::string(self->pw_name) + ":3000000:65536\n"
                                                                           "0:4000000:10\n"
                                                                           "kestrow-no-such-account:5000000:10\n"
                                                                           "a line that is no range\n");
    const AccountOfPeer accounts(ranges);
    const uid_t stranger = idOfNoAccount();
    // The range of 65536 ids from 3000000 ends at 3065535, so 3065536 is the first id outside it.
    // 4000009 is the last of ten, and its owner is written as the number 0, which is root. 5000001
    // lies in a range too, but the owner's name belongs to no account, so the answer is none.
    const struct {
        const char* name;
        uid_t uid;
        uid_t account;
    } cases[] = {
        {"the first id of a range", 3000000, own},
        {"the last id of a range", 3065535, own},
        {"one past a range", 3065536, none},
        {"a range whose owner is named by number", 4000009, 0},
        {"a range whose owner is no account", 5000001, none},
        {"an account's own id", own, own},
        {"root", 0, 0},
        {"an id of no account and no range", stranger, none},
        {"no id at all", none, none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(accounts.ofUid(c.uid).uid, c.account) << c.name;
    }
    EXPECT_EQ(AccountOfPeer(folder / "missing").ofUid(3000000).uid, none) << "no ranges file: no ranges";
    EXPECT_EQ(AccountOfPeer().ofUid(own).uid, own);
}

TEST(AccountOfPeer, RootAndEveryAccountAreThemselvesWhateverARangeSays) {
    const testing::TemporaryDirectory folder;
    const passwd* self = ::getpwuid(::getuid());
    ASSERT_NE(self, nullptr);
    const uid_t own = self->pw_uid;
    const std::string name = self->pw_name;
    // As root, the two conflicts below would be one and the same.
    ASSERT_NE(own, 0U) << "run as an account other than root";
    // The second range starts at 0 and must just reach this id. With 54321 its count is 54322,
    // which makes the stranger its last id.
    const uid_t stranger = idOfNoAccount();
    // Root's range over this account's id comes first, so that it is the one a wrong reading takes.
    const std::string ranges = testing::writeFile(folder / "subuid", "root:" + std::to_string(own) + ":1\n" + name +
                                                                         ":0:" + std::to_string(stranger + 1) + "\n");
    std::vector<std::string> log;
    const AccountOfPeer accounts(ranges, [&](const std::string& line) { log.push_back(line); });
    const struct {
        const char* name;
        uid_t uid;
        uid_t account;
    } cases[] = {
        {"root under an account's range", 0, 0},
        {"an account under root's range", own, own},
        {"an id of no account under the same range", stranger, own},
    };
    // The second round repeats the same questions, so the counts of 1 below show that a conflict
    // is logged once and not at each lookup.
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            EXPECT_EQ(accounts.ofUid(c.uid).uid, c.account) << c.name;
        }
    }
    // The copy is asked about root again, and the log must still hold two lines at the end, so
    // copying does not make the conflict news again.
    const AccountOfPeer copy = accounts;
    EXPECT_EQ(copy.ofUid(0).uid, 0U);
    const auto naming = [&](const std::string& range, uid_t uid) {
        return std::count_if(log.begin(), log.end(), [&](const std::string& line) {
            // The quotes and the colon bound the range and the number, so uid 100 is not found
            // inside uid 1000.
            return line.find("\"" + range + "\"") != std::string::npos &&
                   line.find("uid " + std::to_string(uid) + ":") != std::string::npos;
        });
    };
    EXPECT_EQ(naming(name + ":0:" + std::to_string(stranger + 1), 0), 1) << "root's: named once";
    EXPECT_EQ(naming("root:" + std::to_string(own) + ":1", own), 1) << "the account's: named once";
    EXPECT_EQ(log.size(), 2U) << "an id of no account in a range is no news";
}

TEST(AccountOfPeer, ReadsTheRangesOnlyUpToItsLimit) {
    const testing::TemporaryDirectory folder;
    const passwd* self = ::getpwuid(::getuid());
    ASSERT_NE(self, nullptr);
    // The filler alone uses up the limit, so the good range line after it starts beyond what is
    // read. Were it read, 3000000 would come out as the running account.
    const std::string filler(AccountOfPeer::maxFileSize, '#');
    const std::string ranges =
        testing::writeFile(folder / "subuid", filler + "\n" + self->pw_name + std::string(":3000000:65536\n"));
    EXPECT_EQ(AccountOfPeer(ranges).ofUid(3000000).uid, none);
}

TEST(AccountOfPeer, APeerInThisNamespaceCountsByItsUid) {
    // This process holds both ends, so the peer found through ends[0] is the test itself.
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    const auto peer = PeerProcess::ofConnection(ends[0]);
    ASSERT_TRUE(peer.has_value());
    // A uid without a passwd entry, as a test may run under, belongs to no account and is expected
    // as none.
    EXPECT_EQ(AccountOfPeer().ofProcess(*peer).uid, ::getpwuid(::getuid()) != nullptr ? ::getuid() : none);
    ::close(ends[0]);
    ::close(ends[1]);
}

} // namespace
} // namespace fenmarl

// The account behind a peer in a user namespace an account made: the namespace's owner, whatever
// ids its map gives the peer and whether or not a ranges file lists them.

#include "Platform/PeerAccount.hpp"
#include "Platform/PeerProcess.hpp"

#include "Support/HostChecks.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/SubordinateIds.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Support/TestAccounts.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fenmarl::testing {
namespace {

// The first of `count` ids in a row that no account of this machine has.
uid_t idsOfNoAccount(uid_t count) {
    uid_t start = 3000000;
    for (uid_t id = start; id < start + count; ++id) {
        if (::getpwuid(id) != nullptr) {
            start = id + 1;
        }
    }
    return start;
}

TEST(AccountOfPeerInANamespace, APeerInANamespaceAnAccountMadeIsThatAccountWhateverItsMap) {
    if (::geteuid() != 0 || !etcIsPrivateCopy()) {
        GTEST_SKIP() << "runs only as root in private namespaces (the root stage of scripts/test)";
    }
    const TestAccount account = existingAccount("kestrow-test");
    const TemporaryDirectory folder;
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    const std::string socketPath = folder / "peer.sock";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::chmod(socketPath.c_str(), 0666), 0);
    ASSERT_EQ(::listen(listener, 8), 0);

    // The account makes a user namespace of its own; root writes it a map onto ids that no range
    // and no account names, as root may.
    const std::string output = folder / "child.out";
    std::vector<std::string> line = asAccount(account);
    line.insert(line.end(), {std::string(FENMARL_TEST_CHILDREN) + "/subordinate-ids", "hold", socketPath, "1"});
    ServerProcess child(line.front(), std::vector<std::string>(line.begin() + 1, line.end()), output);
    child.waitUntil([&] { return readFileOrEmpty(output).starts_with("unshared\n"); }, "its user namespace",
                    [&] { return readFileOrEmpty(output); });
    const uid_t mapped = idsOfNoAccount(10);
    const std::string map = "0 " + std::to_string(mapped) + " 10\n";
    const int mapFile = ::open(("/proc/" + std::to_string(child.pid()) + "/uid_map").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(mapFile, 0);
    ASSERT_EQ(::write(mapFile, map.data(), map.size()), static_cast<ssize_t>(map.size()));
    ::close(mapFile);

    pollfd waiting{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&waiting, 1, 15000), 1) << readFileOrEmpty(output);
    const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(connection, 0);
    const auto peer = PeerProcess::ofConnection(connection);
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ(peer->uid(), mapped + 1) << "the namespace's id 1";
    // Read without any ranges file: only the namespace's owner ties the peer to the account.
    const AccountOfPeer accounts;
    EXPECT_EQ(accounts.ofUid(peer->uid()).uid, PeerAccount::noAccount);
    EXPECT_EQ(accounts.ofProcess(*peer).uid, account.uid);
    ::close(connection);
    ::close(listener);
}

} // namespace
} // namespace fenmarl::testing

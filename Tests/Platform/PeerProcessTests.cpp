// The kernel-verified peer of a Unix connection, pinned by its pidfd, and process start times.

#include "Platform/PeerProcess.hpp"
#include "Support/Eventually.hpp"
#include "Support/SignedPeer.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fenmarl {
namespace {

using testing::ConnectedPeer;
using testing::PeerListener;
using testing::signedPeerProgram;

std::uint64_t ownStartTime() {
    const int folder = ::open("/proc/self", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const auto startTime = processStartTime(folder);
    ::close(folder);
    EXPECT_TRUE(startTime.has_value());
    return startTime.value_or(0);
}

std::uint64_t ticksSinceBoot() {
    std::ifstream uptime("/proc/uptime");
    double seconds = 0;
    uptime >> seconds;
    return static_cast<std::uint64_t>(seconds * static_cast<double>(::sysconf(_SC_CLK_TCK))) + 1;
}

bool closedByPeer(int connection) {
    pollfd poll{connection, POLLIN, 5000};
    char byte = 0;
    return ::poll(&poll, 1, 5000) == 1 && ::read(connection, &byte, 1) == 0;
}

TEST(PeerProcess, IsTheConnectingProcessWithItsStartTime) {
    // A command name with spaces and parentheses, which the stat line does not quote.
    testing::TemporaryDirectory folder;
    const std::string program = folder / "p) 1 (2 3";
    std::filesystem::copy_file(signedPeerProgram("signed-peer"), program);
    PeerListener listener;
    ConnectedPeer child(program, listener);

    auto peer = PeerProcess::ofConnection(child.connection());
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ(peer->pid(), child.pid());
    EXPECT_EQ(peer->uid(), ::geteuid());
    EXPECT_EQ(peer->gid(), ::getegid());
    EXPECT_TRUE(peer->alive());

    const int procFolder = peer->openProcFolder();
    ASSERT_GE(procFolder, 0);
    const auto startTime = processStartTime(procFolder);
    ::close(procFolder);
    ASSERT_TRUE(startTime.has_value());
    // Started after this test program, and not after now.
    EXPECT_GE(*startTime, ownStartTime());
    EXPECT_LE(*startTime, ticksSinceBoot());
}

TEST(PeerProcess, IsNoPeerOnceTheProcessHasExited) {
    PeerListener listener;
    {
        // Connected, then exited before the credentials are looked at: still a zombie, never reaped
        // here, so its pid cannot even be reused yet, and yet it is not taken for a live peer.
        ConnectedPeer child(signedPeerProgram("signed-peer"), listener, {"leave"});
        ASSERT_TRUE(closedByPeer(child.connection()));
        // Its descriptors close before its exit is complete: wait for the exit, leaving the zombie.
        siginfo_t exited{};
        ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child.pid()), &exited, WEXITED | WNOWAIT), 0);
        EXPECT_FALSE(PeerProcess::ofConnection(child.connection()).has_value());
    }
    {
        // Alive when taken, gone later: everything read through it stops counting.
        ConnectedPeer child(signedPeerProgram("signed-peer"), listener);
        auto peer = PeerProcess::ofConnection(child.connection());
        ASSERT_TRUE(peer.has_value());
        ::shutdown(child.connection(), SHUT_RDWR);
        EXPECT_TRUE(testing::eventually([&] { return !peer->alive(); }));
        EXPECT_LT(peer->openProcFolder(), 0);
    }
}

TEST(PeerProcess, GivesNothingForASocketWithoutPeer) {
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_FALSE(PeerProcess::ofConnection(socket).has_value());
    ::close(socket);
}

} // namespace
} // namespace fenmarl

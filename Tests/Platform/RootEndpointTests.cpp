// The client's checks of a root helper's socket that need no root: refusals of folders the caller
// or nobody special owns, of malformed paths, and of a peer that is not root. Root-owned folders and
// sockets are in RootEndpointRootTests.cpp.

#include "Platform/RootEndpoint.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace fenmarl {
namespace {

using testing::TemporaryDirectory;

void listenAt(int fd, const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
    ASSERT_EQ(::listen(fd, 1), 0);
}

TEST(RootEndpoint, RefusesASocketInAFolderRootDoesNotOwn) {
    TemporaryDirectory folder;
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    listenAt(listener, folder / "helper.sock");
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(folder.path().c_str(), 65534, 65534), 0);
    }
    ::chmod(folder.path().c_str(), 0755);
    EXPECT_EQ(checkRootSocket(folder / "helper.sock"), RootEndpointTrust::folderNotOwnedByRoot);
    ::close(listener);
}

TEST(RootEndpoint, RefusesPathsThatAreNotPlainAbsoluteOnes) {
    TemporaryDirectory folder;
    const struct {
        std::string path;
        RootEndpointTrust expected;
    } cases[] = {
        {"", RootEndpointTrust::missing},
        {"run/helper.sock", RootEndpointTrust::missing},
        {folder / "absent/helper.sock", RootEndpointTrust::missing},
        {"/run/../run/helper.sock", RootEndpointTrust::pathOpenToOthers},
        {"/run//helper.sock", RootEndpointTrust::pathOpenToOthers},
        {"/run/./helper.sock", RootEndpointTrust::pathOpenToOthers},
        {"/run/", RootEndpointTrust::pathOpenToOthers},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(checkRootSocket(c.path), c.expected) << c.path;
    }
}

TEST(RootEndpoint, TakesThePeerCredentialsFromTheKernel) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    // Both ends of a pair belong to this process: root only when the test runs as root.
    EXPECT_EQ(checkRootPeer(pair[0]), ::geteuid() == 0 ? RootEndpointTrust::trusted : RootEndpointTrust::peerNotRoot);
    ::close(pair[0]);
    ::close(pair[1]);
    const int unconnected = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(checkRootPeer(unconnected), RootEndpointTrust::missing);
    ::close(unconnected);
}

} // namespace
} // namespace fenmarl

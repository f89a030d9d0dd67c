// The client's checks of a root helper's socket against real root-owned folders and sockets, and
// against listeners that are not root.

#include "Platform/RootEndpoint.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fenmarl {
namespace {

// Runs checkRootSocket on paths and checkRootPeer on connections, with real files, owners and
// listeners. The fixture builds a root-owned folder with a listening socket, and startOver
// rebuilds it so that each table case begins from a state the path check trusts. Connections are
// never accepted here: they wait in the listen queue, which is enough for the peer check. The last
// test forks a listener under another account, so that one socket passes the path check and fails
// the peer check.
constexpr uid_t nobody = 65534;

sockaddr_un addressOf(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address starts zeroed and its last byte is never written, so the path stays terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    return address;
}

int connectTo(const std::string& path) {
    const auto address = addressOf(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    return fd;
}

class RootSocket : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "runs only as root (the root stage of scripts/test)";
        }
        prepare();
    }
    void TearDown() override { closeListener(); }

    // <temporary>/run/helper.sock, both folders owned by root and closed to others, root listening.
    void prepare() {
        // Owner and mode are set on every call because some cases change this folder, and
        // startOver removes only what is inside it.
        ASSERT_EQ(::chown(top.path().c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(top.path().c_str(), 0755), 0);
        ASSERT_EQ(::mkdir(run.c_str(), 0755), 0);
        listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto address = addressOf(socket);
        ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(listener, 4), 0);
    }
    void closeListener() {
        if (listener >= 0) {
            ::close(listener);
            // The -1 keeps a second call, such as TearDown after startOver, from closing a
            // descriptor number that may be in use again.
            listener = -1;
        }
    }
    void startOver() {
        closeListener();
        std::filesystem::remove_all(run);
        // After the link case, run is a symlink and remove_all deletes only the link, so the
        // folder moved to "real" needs its own removal.
        std::filesystem::remove_all(top / "real");
        prepare();
    }

    testing::TemporaryDirectory top;
    // Members are initialised in order of declaration: run needs top, and socket needs run.
    std::string run = top / "run";
    std::string socket = run + "/helper.sock";
    int listener = -1;
};

TEST_F(RootSocket, TrustsARootSocketInARootFolderAndItsRootListener) {
    EXPECT_EQ(checkRootSocket(socket), RootEndpointTrust::trusted);
    const int connection = connectTo(socket);
    EXPECT_EQ(checkRootPeer(connection), RootEndpointTrust::trusted);
    ::close(connection);
}

TEST_F(RootSocket, RefusesWhatSomeoneElseCouldHavePlacedOrMoved) {
    const struct {
        const char* name;
        std::function<void()> change;
        RootEndpointTrust expected;
    } cases[] = {
        {"socket owned by nobody", [&] { ASSERT_EQ(::lchown(socket.c_str(), nobody, nobody), 0); },
         RootEndpointTrust::socketNotOwnedByRoot},
        {"folder owned by nobody", [&] { ASSERT_EQ(::chown(run.c_str(), nobody, nobody), 0); },
         RootEndpointTrust::folderNotOwnedByRoot},
        {"group-writable folder", [&] { ASSERT_EQ(::chmod(run.c_str(), 0775), 0); },
         RootEndpointTrust::folderOpenToOthers},
        {"world-writable sticky folder", [&] { ASSERT_EQ(::chmod(run.c_str(), 01777), 0); },
         RootEndpointTrust::folderOpenToOthers},
        {"folder above owned by nobody", [&] { ASSERT_EQ(::chown(top.path().c_str(), nobody, nobody), 0); },
         RootEndpointTrust::pathOpenToOthers},
        {"folder above writable by others", [&] { ASSERT_EQ(::chmod(top.path().c_str(), 0777), 0); },
         RootEndpointTrust::pathOpenToOthers},
        {"a regular file in its place",
         [&] {
             ASSERT_EQ(::unlink(socket.c_str()), 0);
             testing::writeFile(socket, "");
         },
         RootEndpointTrust::notASocket},
        {"folder reached through a link",
         [&] {
             // The path still leads to the same root-owned folder and socket, so only the link can
             // cause the refusal.
             ASSERT_EQ(::rename(run.c_str(), (top / "real").c_str()), 0);
             ASSERT_EQ(::symlink((top / "real").c_str(), run.c_str()), 0);
         },
         RootEndpointTrust::pathOpenToOthers},
        {"socket gone", [&] { ASSERT_EQ(::unlink(socket.c_str()), 0); }, RootEndpointTrust::missing},
    };
    for (const auto& c : cases) {
        startOver();
        // Trusted before the change, so a refusal after it comes from that change alone.
        ASSERT_EQ(checkRootSocket(socket), RootEndpointTrust::trusted) << c.name;
        c.change();
        EXPECT_EQ(checkRootSocket(socket), c.expected) << c.name;
    }
    // A sticky world-writable folder above is fine: no one can move another's entries out of it.
    startOver();
    // Only the sticky bit differs from the 0777 case refused above. On run itself, 01777 is
    // refused.
    ASSERT_EQ(::chmod(top.path().c_str(), 01777), 0);
    EXPECT_EQ(checkRootSocket(socket), RootEndpointTrust::trusted);
}

TEST_F(RootSocket, RefusesAListenerThatIsNotRoot) {
    // The kernel records the listener's credentials when it starts listening, so a child that drops
    // to nobody before listen() answers as nobody on a socket root bound.
    const int socketOfNobody = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const std::string path = run + "/nobody.sock";
    const auto address = addressOf(path);
    // Bound before the fork, while still root, so the socket's entry in the folder belongs to
    // root.
    ASSERT_EQ(::bind(socketOfNobody, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once setuid has given up root, setgid to another group would fail.
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0 || ::listen(socketOfNobody, 1) != 0) {
            ::_exit(1);
        }
        const char byte = 'r';
        (void)::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    // Waits until the child listens, as an earlier connect would be refused. If the child exits
    // instead, no write end is left open and read returns 0 rather than blocking.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::close(socketOfNobody);

    EXPECT_EQ(checkRootSocket(path), RootEndpointTrust::trusted) << "root placed the socket";
    const int connection = connectTo(path);
    EXPECT_EQ(checkRootPeer(connection), RootEndpointTrust::peerNotRoot);
    ::close(connection);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
}

} // namespace
} // namespace fenmarl

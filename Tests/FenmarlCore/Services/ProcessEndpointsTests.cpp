/*
 * Checks how the endpoints of a process are obtained from lsof: two argument lists, one for TCP
 * listeners and one for Unix sockets, a parser for each answer, and a join that sorts and removes
 * duplicates. These pieces are first called directly with literal text. The last tests go through
 * ServiceController with a script or a missing file in place of lsof, which covers the path from
 * process number to list.
 */
#include "FenmarlCore/Services/ProcessEndpoints.hpp"
#include "FenmarlCore/Services/ServiceController.hpp"

#include "Support/ScriptFile.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace fenmarl {
namespace {

using testing::TemporaryDirectory;

// Leaves a socket file at `path`, as a server that bound it does (the file outlives the descriptor).
std::string socketFile(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The extra byte copies the terminating NUL. sun_path has 108 bytes on Linux, so a path may
    // have at most 107.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    // The descriptor is closed before this check so that a failed bind releases it too.
    if (!bound) {
        throw std::runtime_error("cannot bind " + path);
    }
    return path;
}

ServiceController controllerWithLsof(const TemporaryDirectory& root, const std::string& lsof) {
    PlatformPaths paths = PlatformPaths::linux(root.path());
    paths.lsof = lsof;
    return ServiceController{HomebrewProvider(CommandRunner(root.path(), paths), std::nullopt)};
}

TEST(ProcessEndpoints, AsksLsofForThisProcessOnly) {
    // -a joins the conditions with AND; without it lsof lists what matches either one, which
    // brings in other processes. -n and -P keep addresses and ports numeric.
    EXPECT_EQ(ProcessEndpoints::tcpArguments(42),
              (std::vector<std::string>{"-nP", "-a", "-p", "42", "-iTCP", "-sTCP:LISTEN", "-Fn"}));
    EXPECT_EQ(ProcessEndpoints::unixArguments(42), (std::vector<std::string>{"-nP", "-a", "-p", "42", "-U", "-Fn"}));
}

TEST(ProcessEndpoints, ReadsTheNameFieldOfTCPListeners) {
    // The leading n marks a name and is stripped; p and f lines and the blank line are skipped.
    // Input order is kept, and the last line needs no newline.
    EXPECT_EQ(ProcessEndpoints::tcpListeners("p812\nf6\nn127.0.0.1:3306\n\nf7\nn[::1]:3306\nn*:80"),
              (std::vector<std::string>{"127.0.0.1:3306", "[::1]:3306", "*:80"}));
    EXPECT_TRUE(ProcessEndpoints::tcpListeners("").empty());
}

TEST(ProcessEndpoints, KeepsOnlyNamedSocketsThatAreStillSocketsOnDisk) {
    TemporaryDirectory folder;
    const std::string live = socketFile(folder / "live.sock");
    const std::string typed = socketFile(folder / "typed.sock");
    const std::string regular = testing::writeFile(folder / "regular.sock", "");
    // Two names pass: a bare path, and one whose " type=STREAM" suffix is cut off. Dropped are a
    // type without a name, an abstract name starting with @, a regular file and a path with
    // nothing on disk.
    const std::string output = "p812\nf3\nn" + live + "\nf4\nn" + typed +
                               " type=STREAM\nf5\nntype=STREAM\nn@abstract\nn" + regular + " type=STREAM\nn" +
                               folder / "removed.sock" + " type=DGRAM\n";
    EXPECT_EQ(ProcessEndpoints::unixSockets(output), (std::vector<std::string>{live, typed}));
}

TEST(ProcessEndpoints, JoinsBothListsUniqueInTextOrder) {
    // '*' sorts before '/' and '/' before '1', so the socket lands between the two TCP entries.
    EXPECT_EQ(ProcessEndpoints::joined({"127.0.0.1:3306", "127.0.0.1:3306", "*:80"}, {"/tmp/mysql.sock"}),
              (std::vector<std::string>{"*:80", "/tmp/mysql.sock", "127.0.0.1:3306"}));
    EXPECT_TRUE(ProcessEndpoints::joined({}, {}).empty());
}

TEST(ProcessEndpoints, ParsesBothRunsWhateverTheirExitStatus) {
    TemporaryDirectory root;
    const std::string socket = socketFile(root / "mysql.sock");
    // Answers each of the two questions by its own arguments, and fails as lsof does when nothing matches.
    const std::string tcpAnswer = "p77\\nf5\\nn127.0.0.1:3306\\nf6\\nn127.0.0.1:3306\\n";
    const std::string unixAnswer = "p77\\nf7\\nn" + socket + " type=STREAM\\n";
    // "$*" joins the arguments with spaces, so a changed option or order matches no branch and
    // prints nothing. The script ends with status 1 both times, and its output must still be
    // parsed.
    const std::string lsof = testing::writeScript(
        root / "lsof", "case \"$*\" in\n"
                       "'-nP -a -p 77 -iTCP -sTCP:LISTEN -Fn') printf '" +
                           tcpAnswer + "' ;;\n'-nP -a -p 77 -U -Fn') printf '" + unixAnswer + "' ;;\nesac\nexit 1\n");
    EXPECT_EQ(controllerWithLsof(root, lsof).endpoints(77), (std::vector<std::string>{socket, "127.0.0.1:3306"}));
}

TEST(ProcessEndpoints, IsEmptyWithoutLsof) {
    TemporaryDirectory root;
    EXPECT_TRUE(controllerWithLsof(root, root / "missing/lsof").endpoints(1).empty());
}

} // namespace
} // namespace fenmarl

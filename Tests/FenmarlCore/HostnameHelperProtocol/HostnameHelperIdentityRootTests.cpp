// Code identity as it counts: programs installed root-owned and writable by no one else. Root stamps
// copies of the signed-peer builds into a root-owned folder, reads their own teams, and checks the
// requirements of the application and the helper against them as peers of real connections.

#include "FenmarlCore/HostnameHelperProtocol/HostnameHelperIdentity.hpp"
#include "Platform/CodeIdentity.hpp"
#include "Support/Eventually.hpp"
#include "Support/SignedPeer.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fenmarl {
namespace {

using testing::ConnectedPeer;
using testing::ownTeamOf;
using testing::PeerListener;
using testing::signedPeerProgram;

// Installs copies of the signed-peer builds with a chosen owner and mode. Each test gets a new
// folder, and without root the tests are skipped, since chown to another user needs it.
class InstalledPrograms : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "runs only as root (the root stage of scripts/test)";
        }
        // Others may enter and read the folder, but root alone can write to it, so the folder
        // itself gives no reason to refuse a program.
        ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    }

    // A copy of one signed-peer build, owned by `owner` with `mode`.
    std::string install(const std::string& build, mode_t mode = 0755, uid_t owner = 0) {
        // The counter keeps repeated installs of one build apart: the first signed-peer becomes
        // signed-peer-1, the next install ends in -2.
        const std::string copy = folder / (build + "-" + std::to_string(++copies));
        std::filesystem::copy_file(signedPeerProgram(build), copy);
        EXPECT_EQ(::chown(copy.c_str(), owner, owner), 0);
        // Set explicitly, because the copy would otherwise keep the mode of the build it came
        // from.
        EXPECT_EQ(::chmod(copy.c_str(), mode), 0);
        return copy;
    }

    testing::TemporaryDirectory folder;
    int copies = 0;
};

TEST_F(InstalledPrograms, OwnTeamIsTheStampedTeamOfATrustworthyProgramOnly) {
    // The first three rows yield a team, and 0555 shows that the owner's write bit is not needed.
    // The next three spoil one thing each: group write, write by others, or an owner other than
    // root. The last three have proper ownership and mode but no usable team record.
    const struct {
        const char* build;
        mode_t mode;
        uid_t owner;
        std::string expected;
    } cases[] = {
        {"signed-peer", 0755, 0, FENMARL_TEST_TEAM},
        {"signed-peer", 0555, 0, FENMARL_TEST_TEAM},
        {"signed-peer-other-team", 0755, 0, "OTHERTEAM9"},
        {"signed-peer", 0775, 0, "none"},
        {"signed-peer", 0757, 0, "none"},
        {"signed-peer", 0755, 65534, "none"},
        {"signed-peer-malformed-team", 0755, 0, "none"},
        {"signed-peer-no-team", 0755, 0, "none"},
        {"signed-peer-unstamped", 0755, 0, "none"},
    };
    for (const auto& c : cases) {
        // The mode is printed in octal, then the stream goes back to decimal for the owner.
        EXPECT_EQ(ownTeamOf(install(c.build, c.mode, c.owner)), c.expected)
            << c.build << " mode " << std::oct << c.mode << " owner " << std::dec << c.owner;
    }
}

TEST_F(InstalledPrograms, APeerMustCarryTheRequiredIdentifierAndTeam) {
    // The two requirements share the team and differ in the identifier, so no program in the table
    // satisfies both.
    const std::string appRequirement =
        HostnameHelperIdentity::requirement(HostnameHelperIdentity::app, FENMARL_TEST_TEAM);
    const std::string helperRequirement =
        HostnameHelperIdentity::requirement(HostnameHelperIdentity::helper, FENMARL_TEST_TEAM);
    // The installs run while the table is built, so all copies are in place before the first child
    // starts.
    const struct {
        const char* name;
        std::string program;
        bool app;
        bool helper;
    } cases[] = {
        {"the application", install("signed-peer"), true, false},
        {"the helper's identifier", install("signed-peer-other-identifier"), false, true},
        {"the application's identifier by another team", install("signed-peer-other-team"), false, false},
        {"no team", install("signed-peer-no-team"), false, false},
        {"unstamped", install("signed-peer-unstamped"), false, false},
        {"the application, group-writable", install("signed-peer", 0775), false, false},
        {"the application, owned by nobody", install("signed-peer", 0755, 65534), false, false},
    };
    PeerListener listener;
    for (const auto& c : cases) {
        // Lives for one iteration, so each child is gone before the next one connects to the
        // shared listener.
        ConnectedPeer child(c.program, listener);
        const auto peer = PeerProcess::ofConnection(child.connection());
        // Asserted because the checks below dereference the peer.
        ASSERT_TRUE(peer.has_value()) << c.name;
        EXPECT_EQ(peerSatisfiesRequirement(*peer, appRequirement), c.app) << c.name;
        EXPECT_EQ(peerSatisfiesRequirement(*peer, helperRequirement), c.helper) << c.name;
    }
}

TEST_F(InstalledPrograms, APeerThatExitedSatisfiesNothing) {
    const std::string requirement = HostnameHelperIdentity::requirement(HostnameHelperIdentity::app, FENMARL_TEST_TEAM);
    PeerListener listener;
    ConnectedPeer child(install("signed-peer"), listener);
    const auto peer = PeerProcess::ofConnection(child.connection());
    ASSERT_TRUE(peer.has_value());
    // Shows that the requirement holds while the child lives, so the refusal at the end can only
    // come from its exit.
    ASSERT_TRUE(peerSatisfiesRequirement(*peer, requirement));
    // Closing the connection ends the child; its pid may now be anyone's.
    ::shutdown(child.connection(), SHUT_RDWR);
    // The child exits in its own time after the shutdown, so the test polls instead of checking
    // once.
    ASSERT_TRUE(testing::eventually([&] { return !peer->alive(); }));
    EXPECT_FALSE(peerSatisfiesRequirement(*peer, requirement));
    // The signature is gone too, not just the match against a requirement.
    EXPECT_FALSE(peerCodeSignature(*peer).has_value());
}

} // namespace
} // namespace fenmarl

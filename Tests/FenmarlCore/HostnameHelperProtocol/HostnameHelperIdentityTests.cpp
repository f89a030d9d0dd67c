// The identities the application and the hosts-file helper share, the requirement text, and the
// own team of programs that must not get one. Root-owned programs, which do, are in
// HostnameHelperIdentityRootTests.cpp.

#include "FenmarlCore/HostnameHelperProtocol/HostnameHelperIdentity.hpp"
#include "Support/SignedPeer.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

namespace fenmarl {
namespace {

using testing::ownTeamOf;
using testing::signedPeerProgram;

TEST(HostnameHelperIdentity, NamesTheHelperAndTheApplication) {
    EXPECT_STREQ(HostnameHelperIdentity::machService, "fenmarl.workspace.manager.hostnames");
    EXPECT_STREQ(HostnameHelperIdentity::plist, "fenmarl.workspace.manager.hostnames.plist");
    EXPECT_STREQ(HostnameHelperIdentity::app, "fenmarl.workspace.manager");
    EXPECT_STREQ(HostnameHelperIdentity::helper, HostnameHelperIdentity::machService);
}

TEST(HostnameHelperIdentity, RequirementIsTheExactText) {
    EXPECT_EQ(HostnameHelperIdentity::requirement(HostnameHelperIdentity::helper, "KSTRWTEST1"),
              "anchor apple generic and identifier \"fenmarl.workspace.manager.hostnames\" and certificate "
              "leaf[subject.OU] = \"KSTRWTEST1\"");
    EXPECT_EQ(HostnameHelperIdentity::requirement(HostnameHelperIdentity::app, "A1B2C3D4E5"),
              "anchor apple generic and identifier \"fenmarl.workspace.manager\" and certificate "
              "leaf[subject.OU] = \"A1B2C3D4E5\"");
}

TEST(HostnameHelperIdentity, OwnTeamIsAbsentForUnstampedAndOpenPrograms) {
    EXPECT_EQ(ownTeamOf(signedPeerProgram("signed-peer-unstamped")), "none");
    // Group-writable: whoever is in the group could have written any record into it.
    testing::TemporaryDirectory folder;
    const std::string copy = folder / "signed-peer";
    std::filesystem::copy_file(signedPeerProgram("signed-peer"), copy);
    ::chmod(copy.c_str(), 0775);
    EXPECT_EQ(ownTeamOf(copy), "none");
}

} // namespace
} // namespace fenmarl

// The product road with the team-signed copy of the application, which only root can make: as root
// in the test's private namespaces, a root-owned bundle is laid out with the helpers and the driven
// application stamped with the test team, a scratch folder is mounted over the test user's home
// (where the application keeps the certificate trust it adds), and the product road then runs as
// that user with this copy, so its HTTPS sheet prepares HTTPS and trusts the certificate that
// headless Chromium then accepts.
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "Support/HelperBundle.hpp"
#include "Support/HomebrewFixture.hpp"
#include "Support/HostChecks.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* testUser = "kestrow-test";
constexpr const char* setprivProgram = "/usr/bin/setpriv";

TEST(ProductRoadRootTests, TheProductRoadWithTheTeamSignedCopyTrustsHTTPSInChromium) {
    if (::geteuid() != 0 || !etcIsPrivateCopy()) {
        GTEST_SKIP() << "runs only as root in private namespaces (the root stage of scripts/test)";
    }
    const passwd* account = ::getpwnam(testUser);
    if (account == nullptr || ::access(setprivProgram, X_OK) != 0) {
        GTEST_SKIP() << "needs the unprivileged test user " << testUser << " and setpriv";
    }
    const uid_t uid = account->pw_uid;
    const gid_t gid = account->pw_gid;
    const std::string home = account->pw_dir;
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    };

    // The kegs keep their sockets in /tmp as installed: the road gets a /tmp of its own that goes with
    // the test, so it meets no socket of another server of this machine.
    TemporaryDirectory tmpBacking;
    const std::string privateTmp = tmpBacking.path() + "/tmp";
    fs::create_directories(privateTmp);
    ASSERT_EQ(::chmod(privateTmp.c_str(), 01777), 0);
    ASSERT_EQ(::mount(privateTmp.c_str(), "/tmp", nullptr, MS_BIND, nullptr), 0);
    const Unmount unmountTmp{"/tmp"};

    // The bundle as an installed copy holds it, the application among its helpers.
    HelperBundle bundle;
    const std::string application = bundle.path() + "/Contents/MacOS/Kestrow";
    fs::copy_file(KESTROW_DRIVE_TEAM, application, fs::copy_options::overwrite_existing);
    ASSERT_EQ(::chown(application.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(application.c_str(), 0755), 0);

    // The user's home, as this namespace sees it, is a scratch folder that goes with the test.
    TemporaryDirectory scratch;
    ASSERT_EQ(::chmod(scratch.path().c_str(), 0755), 0);
    const std::string scratchHome = scratch.path() + "/home";
    fs::create_directories(scratchHome);
    ASSERT_EQ(::chown(scratchHome.c_str(), uid, gid), 0);
    ASSERT_EQ(::chmod(scratchHome.c_str(), 0700), 0);
    ASSERT_TRUE(fs::is_directory(home)) << home;
    ASSERT_EQ(::mount(scratchHome.c_str(), home.c_str(), nullptr, MS_BIND, nullptr), 0) << home;
    const Unmount unmountHome{home};

    const ProgramOutput road = runProgram(
        setprivProgram,
        {"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid), "--init-groups", "--",
         WORKSPACE_FRAME_TESTS, "--gtest_filter=ProductRoadWindowTests.*"},
        std::vector<std::string>{"HOME=" + home, "USER=" + std::string(testUser), "LOGNAME=" + std::string(testUser),
                                 "PATH=/usr/bin:/bin", "LANG=C.UTF-8", "QT_QPA_PLATFORM=offscreen",
                                 "KESTROW_SIGNED_DRIVE=" + application});
    if (road.out.find("[  SKIPPED ]") != std::string::npos) {
        GTEST_SKIP() << road.out.substr(road.out.find("[  SKIPPED ]"));
    }
    EXPECT_EQ(road.status, 0) << road.out << road.err;
    EXPECT_NE(road.out.find("[  PASSED  ] 1 test"), std::string::npos) << road.out << road.err;
}

} // namespace
} // namespace fenmarl::testing

// Certificate material that belongs to another account is never used, whether the site directory
// itself or one of its files was given away. Only root can give a file away, so this runs as root.

#include "FenmarlCore/LocalTLS/LocalTLS.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;

using testing::messageOf;
using testing::TemporaryDirectory;
using testing::writeFile;

constexpr uid_t otherUser = 65534;

TEST(LocalTLSForeignOwner, RefusesADirectoryOrFileOfAnotherUser) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "Giving a file to another user needs root.";
    }
    TemporaryDirectory home;
    const LocalTLS tls(CommandRunner(home.path(), PlatformPaths::linux(home.path())), StateStore(home / "state"));
    const Project project = Project::make("Shop", "/srv/shop", "/srv/shop/public", "shop.test", 18080, "p", "n");
    const std::string directory = home / ("state/TLS/" + project.id.text());
    fs::create_directories(directory);
    ASSERT_EQ(::chmod(directory.c_str(), 0700), 0);
    for (const char* name : {"site.pem", "site.key", "authority.pem", "authority.cer", "site.cer"}) {
        ASSERT_EQ(::chmod(writeFile(directory + "/" + name, name).c_str(), 0600), 0);
    }
    ASSERT_EQ(tls.material(project), LocalTLSMaterial{directory});

    ASSERT_EQ(::chown(directory.c_str(), otherUser, 0), 0);
    EXPECT_EQ(messageOf([&] { tls.material(project); }),
              "The site\u2019s certificate directory is unavailable or has unsafe permissions.");
    ASSERT_EQ(::chown(directory.c_str(), 0, 0), 0);

    ASSERT_EQ(::chown((directory + "/authority.cer").c_str(), otherUser, 0), 0);
    EXPECT_EQ(messageOf([&] { tls.material(project); }),
              "The site\u2019s certificate files are incomplete or have unsafe permissions.");
}

} // namespace
} // namespace fenmarl

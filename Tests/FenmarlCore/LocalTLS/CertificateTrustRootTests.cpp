// As root the trust of a site's authority is neither added nor removed: root's trust would not be
// the user's, and nothing may open or create a database in the home.

#include "FenmarlCore/LocalTLS/LocalTLS.hpp"

#include "Support/ErrorMessage.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

namespace fenmarl {
namespace {

TEST(CertificateTrustAsRoot, TrustIsRefusedAndRemovalDoesNothing) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "This runs only as root.";
    }
    if (::access("/usr/bin/openssl", X_OK) != 0) {
        GTEST_SKIP() << "Debian's openssl is needed.";
    }
    testing::TemporaryDirectory home;
    const LocalTLS tls(CommandRunner(home.path(), PlatformPaths::linux(home.path())), StateStore(home / "state"));
    const Project project = Project::make("Shop", "/srv/shop", "/srv/shop/public", "shop.test", 18080, "p", "n");
    tls.prepare(project);

    EXPECT_EQ(testing::messageOf([&] { tls.trust(project); }),
              "Prepare this site\u2019s certificate before trusting it in your certificate database.");
    EXPECT_EQ(testing::messageOf([&] { tls.removeTrust(project); }), "(no error)");
    EXPECT_FALSE(std::filesystem::exists(home / ".pki"));
}

} // namespace
} // namespace fenmarl

// What the trust is for: Debian's Chromium, headless, with its home at the test home so that it reads
// the NSS database the trust operations change, loads a site served over HTTPS by real nginx
// without a certificate error while the site's authority is trusted, and fails with one before and
// after. Every Chromium run gets a fresh profile, and every name but the site's resolves nowhere.

#include "FenmarlCore/Command/Patterns.hpp"
#include "FenmarlCore/Configuration/ProjectConfiguration.hpp"
#include "FenmarlCore/Configuration/SiteFiles.hpp"
#include "FenmarlCore/LocalTLS/LocalTLS.hpp"
#include "FenmarlCore/Persistence/FileImage.hpp"

#include "Support/FixedPorts.hpp"
#include "Support/NginxServer.hpp"
#include "Support/PidFile.hpp"
#include "Support/ServerProcess.hpp"
#include "Support/SiteNginx.hpp"
#include "Support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

namespace fenmarl {
namespace {

namespace fs = std::filesystem;

using testing::NginxServer;
using testing::TemporaryDirectory;

constexpr const char* chromiumProgram = "/usr/bin/chromium";
constexpr const char* page = "<p id=\"kestrow-page\">served over HTTPS</p>";
constexpr double chromiumTimeout = 180;

// What one page load in Chromium gave.
struct PageLoad {
    std::string document;
    std::string log;

    bool served() const { return document.find(page) != std::string::npos; }
    bool certificateError() const { return log.find("net::ERR_CERT_") != std::string::npos; }
};

class CertificateTrustInChromium : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(chromiumProgram, X_OK) != 0) {
            GTEST_SKIP() << "Debian's chromium is needed.";
        }
        if (::geteuid() == 0) {
            GTEST_SKIP() << "Trust is refused to root; run the suite as an ordinary user.";
        }
        if (!NginxServer::installed() || ::access("/usr/bin/openssl", X_OK) != 0 ||
            ::access("/usr/bin/curl", X_OK) != 0 || ::access("/usr/bin/lsof", X_OK) != 0) {
            GTEST_SKIP() << "Debian's nginx, openssl, curl and lsof are needed.";
        }
        FENMARL_REQUIRE_FIXED_PORTS(LocalTLS::upstreamPort);
        nginx = std::make_unique<NginxServer>();
        fs::create_directories(home / "shop/public");
        site = Project::make("shop", canonical(home / "shop"), canonical(home / "shop/public"), "shop.test",
                             testing::freeLoopbackPort(), "homebrew:php", "homebrew:nginx");
    }

    // The site's plain block with a page of its own, in service, then HTTPS turned on through the
    // configuration service.
    void serveOverHTTPS() {
        std::string block = configuration.serverBlock(site, "127.0.0.1:9000");
        block.insert(block.rfind("}\n"), "\n    location = /page {\n        default_type text/html;\n"
                                         "        return 200 '" +
                                             std::string(page) + "';\n    }\n");
        const std::string path = nginx->serversDirectory() + "/" + siteFileName(site);
        FileImage::write(block, path, FileImage::read(path), 0644);
        testing::reloadAndSettle(*nginx);
        const NginxServer* server = nginx.get();
        configuration.enableHTTPS(
            site, testing::contextOf(*nginx), testing::pidFromFile(nginx->prefix() + "/nginx.pid"),
            [server] { testing::reloadAndSettle(*server); }, [] {});
    }

    // https://shop.test:8443/page in a fresh headless Chromium whose home is the test home.
    PageLoad load() {
        const std::string profile = home / ("profile-" + std::to_string(++loads));
        const CommandResult result =
            runner.run(chromiumProgram,
                       {"--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
                        "--user-data-dir=" + profile, "--disable-background-networking", "--disable-component-update",
                        "--disable-sync", "--host-resolver-rules=MAP shop.test 127.0.0.1, MAP * ~NOTFOUND",
                        "--dump-dom", "https://shop.test:" + std::to_string(LocalTLS::upstreamPort) + "/page"},
                       {}, std::nullopt, chromiumTimeout, 4'000'000, nullptr, std::nullopt);
        EXPECT_FALSE(result.timedOut) << result.stderr;
        return {result.stdout, result.stderr};
    }

    TemporaryDirectory home;
    CommandRunner runner{home.path(), PlatformPaths::linux(home.path())};
    ProjectConfiguration configuration{runner, StateStore(canonical(home.path()) + "/state")};
    LocalTLS tls{runner, configuration.store};
    std::unique_ptr<NginxServer> nginx;
    Project site;
    int loads = 0;
};

TEST_F(CertificateTrustInChromium, LoadsTheSiteOnlyWhileItsAuthorityIsTrusted) {
    serveOverHTTPS();

    const PageLoad untrusted = load();
    EXPECT_FALSE(untrusted.served()) << untrusted.document;
    EXPECT_TRUE(untrusted.certificateError()) << untrusted.log;

    tls.trust(site);
    ASSERT_TRUE(tls.isTrusted(site));

    const PageLoad trusted = load();
    EXPECT_TRUE(trusted.served()) << trusted.document << trusted.log;
    EXPECT_FALSE(trusted.certificateError()) << trusted.log;

    tls.removeTrust(site);
    ASSERT_FALSE(tls.isTrusted(site));

    const PageLoad removed = load();
    EXPECT_FALSE(removed.served()) << removed.document;
    EXPECT_TRUE(removed.certificateError()) << removed.log;
}

} // namespace
} // namespace fenmarl

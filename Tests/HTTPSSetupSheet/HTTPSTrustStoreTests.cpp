// The checklist's trust steps on the real facade: the site's material made by Debian's openssl in a
// temporary state folder, the trust store the NSS database of a temporary home, read back with
// certutil; nothing listens on the site's TLS port, so the listener check answers false.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <QApplication>

#include <gtest/gtest.h>

#include "FenmarlCore/LocalTLS/LocalTLS.hpp"
#include "FenmarlCore/Stack/Stack.hpp"
#include "FenmarlWorks/HTTPSSetupSheet/HTTPSSetupSheet.hpp"
#include "FenmarlWorks/Model/StackFacade.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "Model/EventLoop.hpp"
#include "Support/CertificateDatabase.hpp"
#include "Support/SystemTool.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;

bool trustedForSSL(const std::string& home) {
    for (const auto& [nickname, trust] : listedTrust(home)) {
        if (trust.starts_with("C")) {
            return true;
        }
    }
    return false;
}

TEST(HTTPSTrustStore, TrustOpenCertificateAndRemoveTrustReachTheUsersDatabase) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "the trust store refuses root.";
    }
    for (const char* program : {certutilProgram, "/usr/bin/openssl", "/usr/bin/curl"}) {
        if (::access(program, X_OK) != 0) {
            GTEST_SKIP() << "Debian's " << fs::path(program).filename().string() << " is needed.";
        }
    }
    TemporaryDirectory home;
    fs::create_directories(home / ".pki/nssdb");
    runTool(certutilProgram, {"-N", "-d", certificateDatabase(home.path()), "--empty-password"});
    const CommandRunner runner(home.path(), PlatformPaths::linux(home.path()));
    const StateStore store(home / "state");
    fs::create_directories(home / "demo/public");
    Project site = Project::make("Demo", home / "demo", home / "demo/public", "demo.test", 18080, "p:php", "p:nginx");
    site.https = true;
    const LocalTLSMaterial material = LocalTLS(runner, store).prepare(site);

    WorkspaceModel model(
        WorkspaceServices{.facade = std::make_shared<StackFacade>(Stack(HomebrewProvider(runner, std::nullopt), store)),
                          .store = store,
                          .userID = ::getuid()});
    std::vector<std::string> opened;
    HTTPSSheetSeams seams = HTTPSSheetSeams::live();
    seams.openFile = [&](const std::string& path) {
        opened.push_back(path);
        return true;
    };
    seams.confirmRemoveTrust = [](QWidget*) { return true; };
    HTTPSSetupSheet sheet(model, site, seams);
    sheet.show();
    const auto settle = [&] {
        ASSERT_TRUE(runEventsUntil([&] { return !sheet.working(); }, 60));
        QApplication::processEvents();
    };
    settle();
    EXPECT_FALSE(sheet.checks().trusted);
    EXPECT_FALSE(sheet.error()) << *sheet.error();

    sheet.trust();
    settle();
    EXPECT_TRUE(sheet.checks().trusted);
    EXPECT_FALSE(sheet.checks().backend);
    EXPECT_FALSE(sheet.error()) << *sheet.error();
    EXPECT_TRUE(trustedForSSL(home.path()));

    sheet.openCertificate();
    ASSERT_TRUE(runEventsUntil([&] { return !opened.empty(); }, 10));
    EXPECT_EQ(opened[0], material.authorityCertificate());
    EXPECT_TRUE(fs::exists(opened[0]));

    sheet.removeTrust();
    settle();
    EXPECT_FALSE(sheet.checks().trusted);
    EXPECT_FALSE(sheet.error()) << *sheet.error();
    EXPECT_FALSE(trustedForSSL(home.path()));
}

} // namespace
} // namespace fenmarl::testing

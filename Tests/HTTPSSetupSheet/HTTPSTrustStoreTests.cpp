// The checklist's trust steps on the real facade: the site's material made by Debian's openssl in a
// temporary state folder, the trust store the NSS database of a temporary home, read back with
// certutil; nothing listens on the site's TLS port, so the listener check answers false.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "FenmarlCore/LocalTLS/LocalTLS.hpp"
#include "FenmarlCore/Stack/Stack.hpp"
#include "FenmarlWorks/HTTPSSetupSheet/HTTPSSetupSheet.hpp"
#include "FenmarlWorks/Model/StackFacade.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/Notice.hpp"
#include "Model/EventLoop.hpp"
#include "Support/CertificateDatabase.hpp"
#include "Support/SystemTool.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace fenmarl::testing {
namespace {

namespace fs = std::filesystem;

// NSS writes trust as three comma-separated fields with SSL first, and C there marks an authority
// trusted to issue server certificates. So "C,," counts and ",C," does not. An empty database
// gives false.
bool trustedForSSL(const std::string& home) {
    for (const auto& [nickname, trust] : listedTrust(home)) {
        if (trust.starts_with("C")) {
            return true;
        }
    }
    return false;
}

// Whether this test can run here: as a user other than root, with Debian's tools.
std::optional<std::string> missingForTrust() {
    if (::geteuid() == 0) {
        return "the trust store refuses root.";
    }
    // Stops at the first program that cannot be executed, and its file name goes into the skip
    // message.
    for (const char* program : {certutilProgram, sqliteProgram, "/usr/bin/openssl", "/usr/bin/curl"}) {
        if (::access(program, X_OK) != 0) {
            return "Debian's " + fs::path(program).filename().string() + " is needed.";
        }
    }
    return std::nullopt;
}

// Takes one certificate through trust, opening and removal. After both changes the database is
// read independently of the sheet, so a wrong answer from its own check cannot hide a failure.
TEST(HTTPSTrustStore, TrustOpenCertificateAndRemoveTrustReachTheUsersDatabase) {
    if (const std::optional<std::string> missing = missingForTrust()) {
        GTEST_SKIP() << *missing;
    }
    TemporaryDirectory home;
    fs::create_directories(home / ".pki/nssdb");
    // The database has to exist before anything is added. An empty password keeps later certutil
    // calls from stopping to ask for one.
    runTool(certutilProgram, {"-N", "-d", certificateDatabase(home.path()), "--empty-password"});
    const CommandRunner runner(home.path(), PlatformPaths::linux(home.path()));
    const StateStore store(home / "state");
    fs::create_directories(home / "demo/public");
    Project site = Project::make("Demo", home / "demo", home / "demo/public", "demo.test", 18080, "p:php", "p:nginx");
    site.https = true;
    // Prepared before the sheet opens, so its first check finds an untrusted certificate and not
    // missing material, which is why no error is expected there.
    const LocalTLSMaterial material = LocalTLS(runner, store).prepare(site);

    WorkspaceModel model(
        WorkspaceServices{.facade = std::make_shared<StackFacade>(Stack(HomebrewProvider(runner, std::nullopt), store)),
                          .store = store,
                          .userID = ::getuid()});
    std::vector<std::string> opened;
    HTTPSSheetSeams seams = HTTPSSheetSeams::live();
    // Records the path where the live seam would start a desktop program. The confirmation is
    // replaced too, as no one is there to answer a dialog.
    seams.openFile = [&](const std::string& path) {
        opened.push_back(path);
        return true;
    };
    seams.confirmRemoveTrust = [](QWidget*) { return true; };
    HTTPSSetupSheet sheet(model, site, seams);
    sheet.show();
    const auto settle = [&] {
        // ASSERT_TRUE returns from this lambda and not from the test, so after a timeout the
        // failure is recorded and the test goes on.
        ASSERT_TRUE(runEventsUntil([&] { return !sheet.working(); }, 60));
        QApplication::processEvents();
    };
    settle();
    EXPECT_FALSE(sheet.checks().trusted);
    // The error is dereferenced only when the expectation fails, which is when there is one to
    // print.
    EXPECT_FALSE(sheet.error()) << *sheet.error();

    sheet.trust();
    settle();
    EXPECT_TRUE(sheet.checks().trusted);
    // Trust and the listener are judged apart: the certificate is trusted although no listener
    // answers, and that false is a result, not an error.
    EXPECT_FALSE(sheet.checks().backend);
    EXPECT_FALSE(sheet.error()) << *sheet.error();
    EXPECT_TRUE(trustedForSSL(home.path()));

    sheet.openCertificate();
    ASSERT_TRUE(runEventsUntil([&] { return !opened.empty(); }, 10));
    // The file handed over is the authority's certificate, the one a user would import, and not
    // the site's own.
    EXPECT_EQ(opened[0], material.authorityCertificate());
    EXPECT_TRUE(fs::exists(opened[0]));

    sheet.removeTrust();
    settle();
    EXPECT_FALSE(sheet.checks().trusted);
    EXPECT_FALSE(sheet.error()) << *sheet.error();
    EXPECT_FALSE(trustedForSSL(home.path()));
}

// A database that refuses the site's authority: the sheet's sentence names the store this computer
// keeps it in, the one the browsers read, whole in its notice.
TEST(HTTPSTrustStore, ARefusedAdditionNamesTheBrowsersCertificateDatabase) {
    if (const std::optional<std::string> missing = missingForTrust()) {
        GTEST_SKIP() << *missing;
    }
    TemporaryDirectory home;
    fs::create_directories(home / ".pki/nssdb");
    runTool(certutilProgram, {"-N", "-d", certificateDatabase(home.path()), "--empty-password"});
    // Done after the database is created and before the sheet tries to add to it, so creation
    // works and the addition is what fails.
    refuseNewCertificates(home.path());
    const CommandRunner runner(home.path(), PlatformPaths::linux(home.path()));
    const StateStore store(home / "state");
    fs::create_directories(home / "demo/public");
    Project site = Project::make("Demo", home / "demo", home / "demo/public", "demo.test", 18080, "p:php", "p:nginx");
    site.https = true;
    LocalTLS(runner, store).prepare(site);
    WorkspaceModel model(
        WorkspaceServices{.facade = std::make_shared<StackFacade>(Stack(HomebrewProvider(runner, std::nullopt), store)),
                          .store = store,
                          .userID = ::getuid()});
    // The live seams can stay as they are, because this test neither opens a file nor removes
    // trust.
    HTTPSSetupSheet sheet(model, site, HTTPSSheetSeams::live());
    sheet.show();
    ASSERT_TRUE(runEventsUntil([&] { return !sheet.working(); }, 60));
    sheet.trust();
    ASSERT_TRUE(runEventsUntil([&] { return !sheet.working(); }, 60));
    // Laying out a wrapped message can queue further layout work, so several rounds run before the
    // notice's scroll bar is examined.
    for (int pass = 0; pass < 8; ++pass) {
        QApplication::processEvents();
    }

    auto* notice = sheet.findChild<NoticeRow*>(QStringLiteral("HTTPSError"));
    ASSERT_NE(notice, nullptr);
    ASSERT_TRUE(notice->isVisible());
    const std::string shown = notice->message().toStdString();
    // Compares the beginning alone; the sentence goes on after the trailing space with details
    // that are not pinned here.
    EXPECT_TRUE(shown.starts_with("Add the local certificate to your NSS certificate database (~/.pki/nssdb), which "
                                  "Chromium and Firefox read. "))
        << shown;
    EXPECT_EQ(shown.find("Keychain"), std::string::npos) << shown;
    EXPECT_FALSE(notice->messageArea()->verticalScrollBar()->isVisible()) << "the sentence shows whole";
    EXPECT_FALSE(sheet.checks().trusted);
    // Stricter than looking for SSL trust: an authority added without trust would also be a
    // failure.
    EXPECT_TRUE(listedTrust(home.path()).empty()) << "nothing was added";
    QDir().mkpath(QStringLiteral(FENMARL_SCREENSHOT_DIR));
    sheet.grab().save(QStringLiteral(FENMARL_SCREENSHOT_DIR "/https-trust-refused-by-the-database.png"));
}

} // namespace
} // namespace fenmarl::testing

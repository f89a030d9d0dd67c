/*
 * Drives the HTTPS setup sheet against a scripted facade and reads the result back from its
 * widgets by object name. A test scripts the answers first, then opens the sheet and waits for its
 * checks to finish before it looks at the step, the notices and the buttons. Calls left without an
 * answer hold the sheet in a busy state, which is how the tests observe disabled buttons and
 * cancellation. The fixture's seams stand in for the desktop and the confirmation question,
 * recording what was asked and replying from flags that a test can flip midway.
 */
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "FenmarlWorks/HTTPSSetupSheet/HTTPSSetupSheet.hpp"
#include "FenmarlWorks/HTTPSSetupSheet/HTTPSSteps.hpp"
#include "FenmarlWorks/Widgets/Notice.hpp"
#include "FenmarlWorks/Widgets/WorkspaceAppearance.hpp"
#include "Model/ModelFixture.hpp"
#include "Model/ModelKegs.hpp"

namespace fenmarl::testing {
namespace {

using Kind = BundledDaemonState::Kind;

// Keeps a picture of the sheet in the build tree for review.
void screenshot(QWidget& sheet, const char* name) {
    // QPixmap::save does not create folders, so the path is made first. Neither result is checked:
    // a picture that cannot be written does not fail the test.
    QDir().mkpath(QStringLiteral(FENMARL_SCREENSHOT_DIR));
    sheet.grab().save(QStringLiteral(FENMARL_SCREENSHOT_DIR "/") + QString::fromLatin1(name) + QStringLiteral(".png"));
}

// The https flag decides how far an inspection goes. With false the sheet reads the helper alone;
// with true it goes on to the trust and listener checks.
Project demoSite(bool https) {
    Project site = Project::make("Demo", "/srv/demo", "/srv/demo/public", "demo.test", 8080, "/opt/homebrew:php",
                                 "/opt/homebrew:nginx");
    site.https = https;
    return site;
}

// The scripted trust call throws this text and the sheet is expected to repeat it unchanged, so
// both sides share one constant.
const char* const trustFailed = "Prepare this site’s certificate before trusting it in your Keychain.";

class HTTPSSetupSheetTest : public ModelFixture {
protected:
    std::vector<std::string> openedURLs;
    std::vector<std::string> openedFiles;
    // Reply of both open seams. False plays a desktop that refuses, and the attempt is still
    // recorded.
    bool desktopAccepts = true;
    int removeTrustAsked = 0;
    // Answer to the removal question. False plays a user who backs out, after which no removal
    // call may reach the facade.
    bool confirmRemoval = true;

    // The lambdas capture the fixture, so a sheet holding them must be gone before the fixture is.
    // The tests keep their sheets as locals, which ensures that.
    HTTPSSheetSeams seams() {
        HTTPSSheetSeams seams{
            .openURL =
                [this](const std::string& address) {
                    openedURLs.push_back(address);
                    return desktopAccepts;
                },
            .openFile =
                [this](const std::string& path) {
                    openedFiles.push_back(path);
                    return desktopAccepts;
                },
            .confirmRemoveTrust =
                [this](QWidget*) {
                    ++removeTrustAsked;
                    return confirmRemoval;
                },
            .hostname = HostnameSheetSeams::live(),
        };
        // Replaces the live wait of the hostname sheet with one that returns true at once,
        // whatever duration it is given, so no test spends real time there.
        seams.hostname.wait = [](std::chrono::milliseconds, std::stop_token) { return true; };
        return seams;
    }

    // Every check answers at once with these results.
    void answerChecks(BundledDaemonState helper, bool trusted, bool backend, bool forwarded,
                      LocalHostnameStatus mapping) {
        facade->helperStateCalls.answer(helper);
        facade->isTrustedCalls.answer(trusted);
        // The listener check and the forwarding check go through the same facade call and differ
        // by port alone. Port 8443 gets the backend answer and another port, in practice 443, gets
        // the forwarded one. With backend true and forwarded false, Nginx answers directly but
        // port 443 does not reach it, which is row 8.
        facade->routesHTTPSCalls.answer(
            [backend, forwarded](const Project&, int port) { return port == 8443 ? backend : forwarded; });
        facade->hostnameStatusCalls.answer(mapping);
    }

    // Makes the model on the first call and reuses it afterwards, so a test can open several
    // sheets on one model. The checks have ended on return, which means their answers must be
    // scripted before the call; a test that wants to see a check in flight builds the sheet
    // itself.
    std::unique_ptr<HTTPSSetupSheet> open(Project site) {
        if (!hasModel) {
            makeModel();
            hasModel = true;
        }
        auto sheet = std::make_unique<HTTPSSetupSheet>(model(), std::move(site), seams());
        sheet->show();
        settle(*sheet);
        return sheet;
    }
    // Waits for the sheet's own work and not for an operation of the model, which waitUntilIdle
    // covers. The extra round of events lets queued updates reach the widgets before a test reads
    // them.
    void settle(const HTTPSSetupSheet& sheet) {
        waitFor([&] { return !sheet.working(); }, "the sheet's checks");
        QApplication::processEvents();
    }
    static QPushButton* button(QWidget& sheet, const char* name) {
        auto* found = sheet.findChild<QPushButton*>(QString::fromLatin1(name));
        // ASSERT_NE cannot be used in a function that returns a value, so a missing button is
        // recorded here by name before the caller gets the pointer.
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // A missing widget counts as hidden. isVisibleTo asks about the widget relative to the sheet,
    // so the answer does not depend on the sheet itself being on screen.
    static bool visible(QWidget& sheet, const char* name) {
        auto* widget = sheet.findChild<QWidget*>(QString::fromLatin1(name));
        return widget != nullptr && widget->isVisibleTo(&sheet);
    }
    // The primary step button's title, empty when none shows.
    static std::string stepButton(QWidget& sheet) {
        return visible(sheet, "StepButton") ? button(sheet, "StepButton")->text().toStdString() : std::string();
    }
    // Gives an empty string for a hidden label, so a leftover text in a label that is not shown
    // cannot satisfy an expectation.
    static std::string stepText(QWidget& sheet) {
        return visible(sheet, "StepText") ? sheet.findChild<QLabel*>(QStringLiteral("StepText"))->text().toStdString()
                                          : std::string();
    }
    // Reads the message from the notice row itself, and like the step texts it is empty while the
    // row is hidden.
    static std::string noticeText(QWidget& sheet, const char* name) {
        return visible(sheet, name) ? sheet.findChild<NoticeRow*>(QString::fromLatin1(name))->message().toStdString()
                                    : std::string();
    }

    // Tells open() that a model exists. A test that calls makeModel itself, to save preferences
    // first or to run as root, must set this, or open() would make another.
    bool hasModel = false;
};

// Walks the checklist in order of precedence: an earlier unmet condition hides the later ones. Row
// 1 has trust, listener, forwarding and mapping all in place, yet the unavailable helper alone
// decides what shows. Row 10 comes twice because an unmapped name and a conflicting one lead to
// the same button.
TEST_F(HTTPSSetupSheetTest, EachRowOfTheChecklistShowsItsTextsAndButtons) {
    const auto ready = BundledDaemonState::of(Kind::ready);
    const auto mapped = LocalHostnameStatus::mapped();
    const auto unmapped = LocalHostnameStatus::unmapped();
    // An empty text, notice or button means that the widget is hidden. The row number is a label
    // for the trace and the pictures; the sheet is judged by its widgets. In row 3 trusted is true
    // but trustedLabel is false, because a site without HTTPS never gets as far as the trust
    // check.
    const struct Case {
        int row;
        BundledDaemonState helper;
        bool https, trusted, backend, forwarded;
        LocalHostnameStatus mapping;
        std::string text, notice, button;
        bool trustedLabel, removeTrust, openHTTPS;
    } cases[] = {
        {1, BundledDaemonState::unavailable("Open the team-signed copy of Kestrow to enable this helper."), true, true,
         true, true, mapped, "", "Open the team-signed copy of Kestrow to enable this helper.", "", false, false,
         false},
        {3, ready, false, true, true, true, mapped,
         "Create a certificate for this site and configure an HTTPS listener in Nginx. The HTTP address stays "
         "available.",
         "", "Prepare HTTPS", false, false, false},
        {4, ready, true, false, true, true, mapped,
         "Approve this site\u2019s local certificate authority for SSL in your certificate database.", "",
         "Trust Certificate", false, false, false},
        {5, ready, true, true, false, true, mapped, "",
         "Nginx has yet to serve this site on its HTTPS listener. Start Nginx and PHP-FPM, then click Check HTTPS.", "",
         true, true, false},
        {6, BundledDaemonState::of(Kind::notDiscovered), true, true, true, true, mapped,
         "Allow Kestrow\u2019s helper to forward localhost port 443 to Nginx on port 8443.", "", "Enable Port 443", true,
         true, false},
        {7, BundledDaemonState::of(Kind::approvalRequired), true, true, true, true, mapped,
         "Allow Kestrow in Login Items, then return here and click Check HTTPS.", "", "Open Login Items", true, true,
         false},
        {8, ready, true, true, true, false, mapped, "",
         "Port 443 has yet to reach this site. Check that another service is not using port 443.", "", true, true,
         false},
        {9, ready, true, true, true, true, mapped, "", "The hostname, port 443, and certificate are verified.", "",
         true, true, true},
        {10, ready, true, true, true, true, unmapped, "", "", "Set Up Hostname", true, true, false},
        {10, ready, true, true, true, true, LocalHostnameStatus::conflict({"10.0.0.4"}), "", "", "Set Up Hostname",
         true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        // Scripted anew for each case and before the sheet opens, since these answers replace
        // those of the previous case on the shared facade.
        answerChecks(c.helper, c.trusted, c.backend, c.forwarded, c.mapping);
        auto sheet = open(demoSite(c.https));
        EXPECT_EQ(stepText(*sheet), c.text);
        EXPECT_EQ(noticeText(*sheet, "StepNotice"), c.notice);
        EXPECT_EQ(stepButton(*sheet), c.button);
        EXPECT_EQ(visible(*sheet, "TrustedLabel"), c.trustedLabel);
        EXPECT_EQ(visible(*sheet, "RemoveTrust"), c.removeTrust);
        EXPECT_EQ(visible(*sheet, "OpenHTTPS"), c.openHTTPS);
        // Check HTTPS follows the site's flag and not the row, so in this table it is missing in
        // row 3 alone.
        EXPECT_EQ(visible(*sheet, "CheckHTTPS"), c.https);
        EXPECT_FALSE(visible(*sheet, "HTTPSError"));
        // The address is expected even in row 3, where the site does not serve HTTPS yet.
        EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("HTTPSAddress"))->text(),
                  QStringLiteral("https://demo.test/"));
        if (c.row == 3 || c.row == 9) {
            screenshot(*sheet, c.row == 3 ? "https-row-3-prepare" : "https-row-9-verified");
        }
    }
}

// The second pair of checks never runs unless the first proved the listener and the trust.
TEST(HTTPSSteps, UnreadHelperAndUncheckedHostname) {
    // A default value has no helper state, which stands for a helper not read yet. That gives row
    // 2 with HTTPS on and a progress display with it off.
    HTTPSChecks checks;
    EXPECT_EQ(httpsStep(checks, true).row, 2);
    EXPECT_TRUE(httpsStep(checks, false).progress);
    // The mapping is left unset here. An unchecked hostname is treated like one still to be set
    // up, giving row 10, and must not count as ready although the other four results are good.
    checks = {.helper = BundledDaemonState::of(Kind::ready), .trusted = true, .backend = true, .forwarded = true};
    EXPECT_EQ(httpsStep(checks, true).row, 10);
    EXPECT_FALSE(httpsReady(checks));
}

// The helper call gets no scripted answer, so the sheet is held at the moment before its first
// result. Resolving the call by hand then releases it.
TEST_F(HTTPSSetupSheetTest, ASiteWithoutHTTPSReadsOnlyTheHelperAndAnUnreadHelperShowsProgressOnly) {
    makeModel();
    hasModel = true;
    HTTPSSetupSheet sheet(model(), demoSite(false), seams());
    sheet.show();
    EXPECT_TRUE(visible(sheet, "HelperProgress"));
    EXPECT_EQ(stepButton(sheet), "");
    facade->helperStateCalls.next()->resolve(BundledDaemonState::of(Kind::ready));
    settle(sheet);
    EXPECT_EQ(stepButton(sheet), "Prepare HTTPS");
    // A sum of zero proves that neither call was made, as counts cannot be negative.
    EXPECT_EQ(facade->isTrustedCalls.count() + facade->routesHTTPSCalls.count(), 0);
}

// Taking the trust and listener calls without answering them keeps the inspection open. The helper
// is already ready and trust still unproven, so row 4 is what shows, with its button disabled.
TEST_F(HTTPSSetupSheetTest, WhileChecksRunRowFourIsDisabledAndNothingDismissesOrChecksTwice) {
    makeModel();
    hasModel = true;
    facade->helperStateCalls.answer(BundledDaemonState::of(Kind::ready));
    HTTPSSetupSheet sheet(model(), demoSite(true), seams());
    sheet.show();
    auto trust = facade->isTrustedCalls.next();
    auto listener = facade->routesHTTPSCalls.next();
    QApplication::processEvents();
    EXPECT_EQ(stepButton(sheet), "Trust Certificate");
    EXPECT_FALSE(button(sheet, "StepButton")->isEnabled());
    EXPECT_FALSE(button(sheet, "Done")->isEnabled());
    EXPECT_TRUE(visible(sheet, "HTTPSProgress"));
    screenshot(sheet, "https-row-4-checking");
    // The dark palette is for one picture; the light one is put back before the behaviour is
    // tested further.
    sheet.setPalette(schemePalette(ColorScheme::dark));
    sheet.setAutoFillBackground(true);
    screenshot(sheet, "https-row-4-checking-dark");
    sheet.setPalette(schemePalette(ColorScheme::light));

    // Three things that would normally act are tried while busy: returning to the application,
    // clicking Check HTTPS and pressing Escape. The sheet stays open and the helper has been read
    // once, so no second inspection began.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    QTest::mouseClick(button(sheet, "CheckHTTPS"), Qt::LeftButton);
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(facade->helperStateCalls.count(), 1);

    // Row 4 remains because trust came back false, but its button is now enabled. The certificate
    // button stays hidden: an untrusted certificate is not a failed step.
    trust->resolve(false);
    listener->resolve(true);
    settle(sheet);
    EXPECT_TRUE(button(sheet, "StepButton")->isEnabled());
    EXPECT_FALSE(visible(sheet, "OpenCertificate"));
    // Still one call after settling, so the attempts made while busy were dropped and not queued
    // for later.
    EXPECT_EQ(facade->isTrustedCalls.count(), 1);
    screenshot(sheet, "https-row-4");
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet.isVisible());
}

// The first check of a pair to throw cancels the other one, which would otherwise run on to its own
// limit with the sheet busy: the inspection ends without its answer, which the test never gives.
TEST_F(HTTPSSetupSheetTest, AThrowingCheckCancelsTheOtherCheckOfItsPair) {
    makeModel();
    hasModel = true;
    facade->helperStateCalls.answer(BundledDaemonState::of(Kind::ready));
    {
        SCOPED_TRACE("the trust check throws while the listener check runs");
        // This call can also be scripted with a plain bool, and a lambda without captures converts
        // to bool through a function pointer. Naming the Answer type settles which is meant.
        facade->isTrustedCalls.answer(decltype(facade->isTrustedCalls)::Answer([](const Project&) -> bool {
            throw FenmarlError("The site’s certificate files are incomplete or have unsafe permissions.");
        }));
        HTTPSSetupSheet sheet(model(), demoSite(true), seams());
        sheet.show();
        // Taken but never resolved, so settle can return only because the failing trust check
        // cancelled it.
        auto listener = facade->routesHTTPSCalls.next();
        settle(sheet);
        EXPECT_TRUE(listener->cancelled());
        EXPECT_FALSE(sheet.checks().trusted);
        EXPECT_FALSE(sheet.checks().backend);
        EXPECT_EQ(sheet.error(), "The site’s certificate files are incomplete or have unsafe permissions.");
        EXPECT_EQ(noticeText(sheet, "HTTPSError"), *sheet.error());
        EXPECT_EQ(stepButton(sheet), "Trust Certificate");
        EXPECT_TRUE(visible(sheet, "OpenCertificate"));
        // The hostname check belongs to the second pair, which must not start after the first pair
        // has failed.
        EXPECT_EQ(facade->hostnameStatusCalls.count(), 0);
    }
    // Replaces the throwing answer, so the first pair now succeeds and the loop can reach the
    // second.
    facade->isTrustedCalls.answer(true);
    for (const bool forwardingThrows : {true, false}) {
        SCOPED_TRACE(forwardingThrows ? "the forwarding check throws" : "the hostname check throws");
        HTTPSSetupSheet sheet(model(), demoSite(true), seams());
        sheet.show();
        // The listener check must be answered first: the forwarding check uses the same call and
        // starts once the first pair has passed. The next call taken is therefore the forwarding
        // one, which the port 443 below confirms.
        facade->routesHTTPSCalls.next()->resolve(true); // the listener
        auto forwarding = facade->routesHTTPSCalls.next();
        auto hostname = facade->hostnameStatusCalls.next();
        EXPECT_EQ(forwarding->argument<1>(), 443);
        if (forwardingThrows) {
            forwarding->fail("Check the TLS route for demo.test failed.");
        } else {
            hostname->fail("Check system resolution for demo.test failed.");
        }
        settle(sheet);
        EXPECT_TRUE(forwardingThrows ? hostname->cancelled() : forwarding->cancelled());
        EXPECT_EQ(sheet.error(), forwardingThrows ? "Check the TLS route for demo.test failed."
                                                  : "Check system resolution for demo.test failed.");
        // The results of the first pair survive a failure in the second. Of the second pair
        // neither answer is kept, so forwarded is false and the mapping unset, and the sheet shows
        // the row 8 notice along with the error.
        EXPECT_TRUE(sheet.checks().trusted);
        EXPECT_FALSE(sheet.checks().forwarded);
        EXPECT_EQ(sheet.checks().mapping, std::nullopt);
        EXPECT_EQ(noticeText(sheet, "StepNotice"),
                  "Port 443 has yet to reach this site. Check that another service is not using port 443.");
    }
}

// A new check shows the earliest step at once, while the helper is still being read: not the row the
// last check ended at.
TEST_F(HTTPSSetupSheetTest, ACheckDropsTheLastResultsBeforeTheHelperIsRead) {
    answerChecks(BundledDaemonState::of(Kind::ready), true, false, false, LocalHostnameStatus::unmapped());
    auto sheet = open(demoSite(true));
    ASSERT_TRUE(visible(*sheet, "TrustedLabel")) << "row 5";

    // An empty Answer withdraws the scripted reply, so the next helper call stays pending until
    // the test resolves it and the state between two checks can be seen.
    facade->helperStateCalls.answer(decltype(facade->helperStateCalls)::Answer{});
    QTest::mouseClick(button(*sheet, "CheckHTTPS"), Qt::LeftButton);
    auto helper = facade->helperStateCalls.next();
    // Trust is forgotten at once while the helper's last state is kept. A ready helper without
    // proven trust gives row 4, disabled because the check is running, where row 5 stood before.
    EXPECT_FALSE(sheet->checks().trusted);
    EXPECT_EQ(sheet->checks().helper, BundledDaemonState::of(Kind::ready)) << "the helper as last read";
    EXPECT_FALSE(visible(*sheet, "TrustedLabel"));
    EXPECT_EQ(stepButton(*sheet), "Trust Certificate");
    EXPECT_FALSE(button(*sheet, "StepButton")->isEnabled());

    helper->resolve(BundledDaemonState::of(Kind::ready));
    settle(*sheet);
    EXPECT_TRUE(visible(*sheet, "TrustedLabel"));
}

// Follows one failure through its whole route: a trust call that throws, a certificate that cannot
// be opened, one that can, a trust call that succeeds without effect, and trust set by hand. The
// offer to open the certificate must last until a check finds the certificate trusted.
TEST_F(HTTPSSetupSheetTest, AFailedTrustOffersTheKeychainAndItsCaptionWhichStayAfterOpeningTheCertificate) {
    answerChecks(BundledDaemonState::of(Kind::ready), false, true, false, LocalHostnameStatus::unmapped());
    auto sheet = open(demoSite(true));
    facade->trustCertificateCalls.answer([](const Project&) -> Done { throw FenmarlError(trustFailed); });
    QTest::mouseClick(button(*sheet, "StepButton"), Qt::LeftButton);
    settle(*sheet);
    EXPECT_EQ(sheet->error(), trustFailed);
    EXPECT_TRUE(visible(*sheet, "OpenCertificate"));
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("KeychainCaption"))->text().toStdString(),
              "In Chromium\u2019s certificate settings, open Authorities and import this certificate. Check Trust this "
              "certificate for identifying websites.");
    EXPECT_TRUE(visible(*sheet, "KeychainCaption"));
    screenshot(*sheet, "https-row-4-keychain");

    // No certificate directory: the route reports it cannot open one.
    facade->certificateDirectoryCalls.answer(std::optional<std::string>());
    QTest::mouseClick(button(*sheet, "OpenCertificate"), Qt::LeftButton);
    // Waits for the error text itself, since it replaces the trust failure already shown and the
    // mere presence of an error would prove nothing.
    waitFor([&] { return sheet->error() == std::optional<std::string>("The local certificate could not be opened."); },
            "the open failure");
    EXPECT_TRUE(openedFiles.empty());

    // A directory: its authority opens and the notice, button and caption stay.
    facade->certificateDirectoryCalls.answer(std::optional<std::string>("/state/TLS/site"));
    sheet->openCertificate();
    waitFor([&] { return !openedFiles.empty(); }, "the certificate opened");
    QApplication::processEvents();
    EXPECT_EQ(openedFiles, std::vector<std::string>{"/state/TLS/site/authority.cer"});
    // Opening the certificate succeeds but does not clear the earlier error; trust is still
    // missing, so the user keeps the button and its caption.
    EXPECT_EQ(sheet->error(), "The local certificate could not be opened.");
    EXPECT_TRUE(visible(*sheet, "OpenCertificate"));

    // Trusted now, but the re-check still disagrees.
    facade->trustCertificateCalls.answer(Done{});
    // The trust call now succeeds while the trust check is still scripted to answer false. The
    // sheet believes the check and not the call, and reports the disagreement.
    sheet->trust();
    settle(*sheet);
    EXPECT_EQ(sheet->error(),
              "Trust in the certificate database could not be verified. Click Check HTTPS to try again.");

    // Set by hand meanwhile: checking again clears the route and moves on.
    facade->isTrustedCalls.answer(true);
    QTest::mouseClick(button(*sheet, "CheckHTTPS"), Qt::LeftButton);
    settle(*sheet);
    EXPECT_FALSE(sheet->error());
    EXPECT_TRUE(visible(*sheet, "TrustedLabel"));
    EXPECT_FALSE(visible(*sheet, "OpenCertificate"));
}

// Registration can succeed and still leave the user something to do. The state it returns moves
// the sheet from row 6 to row 7, and waiting for approval is not reported as an error.
TEST_F(HTTPSSetupSheetTest, EnablingThePortWhenApprovalIsRequiredEndsAtRowSevenWithoutAnError) {
    answerChecks(BundledDaemonState::of(Kind::unregistered), true, true, true, LocalHostnameStatus::mapped());
    auto sheet = open(demoSite(true));
    ASSERT_EQ(stepButton(*sheet), "Enable Port 443");
    facade->registerHelperCalls.answer(BundledDaemonState::of(Kind::approvalRequired));
    // Taken before the click, so that a repeated helper read caused by the registration would show
    // as a difference.
    const int helperReads = facade->helperStateCalls.count();
    QTest::mouseClick(button(*sheet, "StepButton"), Qt::LeftButton);
    settle(*sheet);
    EXPECT_EQ(facade->registerHelperCalls.count(), 1);
    // The returned state is used, not read again, and no forwarding check runs without a ready helper.
    EXPECT_EQ(facade->helperStateCalls.count(), helperReads);
    EXPECT_EQ(facade->hostnameStatusCalls.count(), 0);
    EXPECT_EQ(stepButton(*sheet), "Open Login Items");
    EXPECT_FALSE(sheet->error());
    QTest::mouseClick(button(*sheet, "StepButton"), Qt::LeftButton);
    EXPECT_EQ(loginItemsOpened, 1);
    EXPECT_FALSE(sheet->error());
    // Makes the fixture's opening of Login Items fail, which must give an error, whereas the
    // successful opening before it gave none.
    opensLoginItems = false;
    QTest::mouseClick(button(*sheet, "StepButton"), Qt::LeftButton);
    EXPECT_EQ(sheet->error(), std::optional<std::string>("Login Items could not be opened."));
    opensLoginItems = true;

    // Approved meanwhile: coming back to the application checks again.
    facade->helperStateCalls.answer(BundledDaemonState::of(Kind::ready));
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    settle(*sheet);
    // settle could return before the check has begun. The mapping was unset until now because the
    // helper was not ready, so its presence proves that an inspection ran through to the second
    // pair.
    waitFor([&] { return !sheet->working() && sheet->checks().mapping.has_value(); }, "the check on return");
    EXPECT_TRUE(visible(*sheet, "OpenHTTPS"));
}

TEST_F(HTTPSSetupSheetTest, ARefusedRegistrationShowsItsSentenceAfterTheRecheck) {
    answerChecks(BundledDaemonState::of(Kind::unregistered), true, true, true, LocalHostnameStatus::mapped());
    auto sheet = open(demoSite(true));
    facade->registerHelperCalls.answer([](BundledDaemon) -> BundledDaemonState {
        throw FenmarlError("macOS could not register the helper. Refused (launchd 5).");
    });
    // The recheck after the refusal reads this state. It leads to the same row as unregistered, so
    // the button stays and the step can be tried again.
    facade->helperStateCalls.answer(BundledDaemonState::of(Kind::notDiscovered));
    const int checks = facade->isTrustedCalls.count();
    sheet->enable();
    settle(*sheet);
    // One more trust call means one recheck. The refusal has to outlive it, since a check that
    // cleared the error would leave the user without a reason.
    EXPECT_EQ(facade->isTrustedCalls.count(), checks + 1);
    EXPECT_EQ(sheet->error(), "macOS could not register the helper. Refused (launchd 5).");
    EXPECT_EQ(stepButton(*sheet), "Enable Port 443");

    // Ignored once the listener no longer answers.
    facade->routesHTTPSCalls.answer(false);
    // Without a listener answer the sheet falls back to row 5. Calling enable() there starts no
    // work, and the registration count stays at the one earlier attempt.
    sheet->refresh();
    settle(*sheet);
    sheet->enable();
    EXPECT_FALSE(sheet->working());
    EXPECT_EQ(facade->registerHelperCalls.count(), 1);
}

TEST_F(HTTPSSetupSheetTest, PreparingHTTPSChecksAgainByItselfOnceTheRegistrationIsSaved) {
    const Project site = demoSite(false);
    Preferences preferences;
    preferences.projects = {site};
    // The site goes into the store before the model is made, and hasModel then keeps open() from
    // making a second model.
    store.save(preferences);
    WorkspaceModel& workspace = makeModel();
    hasModel = true;
    Installation nginx = nativeKeg(Component::nginx, "nginx", "1.27.0", "nginx");
    Service service = serviceIn(ServiceState::ready, StartupPolicy::manual);
    service.pid = 4242;
    nginx = withService(nginx, service);
    Snapshot snapshot;
    snapshot.installed = {nginx};
    snapshot.checkedAt = now;
    // Puts a ready Nginx service into the model directly, without running discovery. The failed
    // preparation further down shows what happens when no installation is there.
    WorkspaceModelTesting::replaceDiscovery(workspace, snapshot);
    facade->nginxContextCalls.answer(NginxContext{.binary = "/opt/homebrew/opt/nginx/bin/nginx",
                                                  .configuration = "/opt/homebrew/etc/nginx/nginx.conf"});
    facade->reloadNginxCalls.answer(Done{});
    facade->enableHTTPSCalls.answer([](const Project&, const NginxContext&, std::optional<int>,
                                       const FakeWorkspaceFacade::Reload&, const FakeWorkspaceFacade::Commit& save) {
        // Calls the commit step handed in by the model, as the real work would on success. The
        // reload step is passed over. The sheet is expected to see the site with HTTPS on
        // afterwards.
        save();
        return ConfigurationRecovery{};
    });
    answerChecks(BundledDaemonState::of(Kind::ready), false, false, false, LocalHostnameStatus::unmapped());

    auto sheet = open(site);
    ASSERT_EQ(stepButton(*sheet), "Prepare HTTPS");
    EXPECT_EQ(facade->isTrustedCalls.count(), 0);
    QTest::mouseClick(button(*sheet, "StepButton"), Qt::LeftButton);
    // Held unanswered so that the model's operation stays open while the sheet is examined;
    // resolving it below lets the preparation go on.
    auto inspection = facade->currentCalls.next();
    QApplication::processEvents();
    // The model's operation makes the sheet busy: no dismissal, the progress shows.
    EXPECT_TRUE(sheet->busy());
    EXPECT_FALSE(button(*sheet, "Done")->isEnabled());
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible());
    inspection->resolve(nginx);
    waitUntilIdle();
    // An idle model does not mean the sheet has finished, as its check starts after the save. The
    // count of one shows that it started without a click and ran once.
    waitFor([&] { return facade->isTrustedCalls.count() == 1 && !sheet->working(); }, "the check after preparing");
    QApplication::processEvents();
    EXPECT_TRUE(sheet->site().https);
    EXPECT_EQ(stepButton(*sheet), "Trust Certificate");
    EXPECT_TRUE(visible(*sheet, "CheckHTTPS"));
}

// The model has no Nginx here, so the preparation fails. The sheet passes on the model's sentence
// and stays at row 3, where the user can try again.
TEST_F(HTTPSSetupSheetTest, AFailedPreparationShowsTheModelsSentence) {
    makeModel();
    hasModel = true;
    answerChecks(BundledDaemonState::of(Kind::ready), false, false, false, LocalHostnameStatus::unmapped());
    auto sheet = open(demoSite(false));
    sheet->prepare();
    waitUntilIdle();
    QApplication::processEvents();
    EXPECT_EQ(noticeText(*sheet, "HTTPSError"),
              "The selected Nginx installation is unavailable. Refresh discovery or install Nginx.");
    EXPECT_EQ(stepButton(*sheet), "Prepare HTTPS");
}

TEST_F(HTTPSSetupSheetTest, RemovingTrustAsksFirstAndLeadsBackToRowFour) {
    answerChecks(BundledDaemonState::of(Kind::ready), true, true, false, LocalHostnameStatus::unmapped());
    auto sheet = open(demoSite(true));
    ASSERT_TRUE(visible(*sheet, "RemoveTrust"));
    facade->removeTrustCalls.answer(Done{});
    // Refused first: the question is asked once, the facade is not called and the sheet still
    // counts the certificate as trusted.
    confirmRemoval = false;
    QTest::mouseClick(button(*sheet, "RemoveTrust"), Qt::LeftButton);
    EXPECT_EQ(removeTrustAsked, 1);
    EXPECT_EQ(facade->removeTrustCalls.count(), 0);
    EXPECT_TRUE(sheet->checks().trusted);

    confirmRemoval = true;
    // Scripted before the click because the recheck after the removal reads it. The step shown
    // follows that check and not the removal call's success.
    facade->isTrustedCalls.answer(false);
    QTest::mouseClick(button(*sheet, "RemoveTrust"), Qt::LeftButton);
    settle(*sheet);
    EXPECT_EQ(facade->removeTrustCalls.count(), 1);
    EXPECT_EQ(stepButton(*sheet), "Trust Certificate");
    // Removing trust leaves the site's HTTPS setting on; the two are undone separately.
    EXPECT_TRUE(sheet->site().https);
}

TEST_F(HTTPSSetupSheetTest, TheHostnameSheetGetsTheHTTPSAddressAndClosingItChecksAgain) {
    answerChecks(BundledDaemonState::of(Kind::ready), true, true, true, LocalHostnameStatus::unmapped());
    auto sheet = open(demoSite(true));
    ASSERT_EQ(stepButton(*sheet), "Set Up Hostname");
    QTest::mouseClick(button(*sheet, "StepButton"), Qt::LeftButton);
    // The hostname sheet is found as a child right after the click, so it opens without blocking
    // the caller. Its own check must end before the test closes it.
    auto* hostname = sheet->findChild<HostnameSetupSheet*>();
    ASSERT_NE(hostname, nullptr);
    waitFor([&] { return !hostname->working(); }, "the hostname sheet's check");
    EXPECT_EQ(hostname->findChild<QLabel*>(QStringLiteral("SiteAddress"))->text(),
              QStringLiteral("https://demo.test/"));

    facade->hostnameStatusCalls.answer(LocalHostnameStatus::mapped());
    // Counting from here separates the check made on closing from the one made on opening. The new
    // mapping is scripted before reject(), as closing is what starts that check.
    const int checks = facade->isTrustedCalls.count();
    hostname->reject();
    waitFor([&] { return facade->isTrustedCalls.count() == checks + 1 && !sheet->working(); }, "the check on closing");
    QApplication::processEvents();
    EXPECT_TRUE(visible(*sheet, "OpenHTTPS"));
    screenshot(*sheet, "https-row-9");

    // A refusal keeps the sheet open with an error, while success closes it as accepted. Both
    // attempts appear in openedURLs because the seam records the address before it replies.
    desktopAccepts = false;
    QTest::mouseClick(button(*sheet, "OpenHTTPS"), Qt::LeftButton);
    EXPECT_EQ(sheet->error(), "The system could not open the HTTPS address.");
    EXPECT_TRUE(sheet->isVisible());
    desktopAccepts = true;
    QTest::mouseClick(button(*sheet, "OpenHTTPS"), Qt::LeftButton);
    EXPECT_EQ(openedURLs, (std::vector<std::string>{"https://demo.test/", "https://demo.test/"}));
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
}

// As root the model refuses changes, so the steps that make them are disabled; the hostname sheet
// still opens.
TEST_F(HTTPSSetupSheetTest, AsRootOnlyTheStepsThatChangeNothingStayEnabled) {
    // The argument 0 is root's user ID, and the model must be made here because open() would make
    // it with the default user.
    makeModel(0);
    hasModel = true;
    answerChecks(BundledDaemonState::of(Kind::ready), true, true, true, LocalHostnameStatus::unmapped());
    auto prepare = open(demoSite(false));
    EXPECT_EQ(stepButton(*prepare), "Prepare HTTPS");
    EXPECT_FALSE(button(*prepare, "StepButton")->isEnabled());
    auto hostname = open(demoSite(true));
    EXPECT_EQ(stepButton(*hostname), "Set Up Hostname");
    EXPECT_TRUE(button(*hostname, "StepButton")->isEnabled());
    EXPECT_FALSE(button(*hostname, "RemoveTrust")->isEnabled());
}

TEST_F(HTTPSSetupSheetTest, ANameThatCannotCarryHTTPSNeverOffersOpenHTTPS) {
    answerChecks(BundledDaemonState::of(Kind::ready), true, true, true, LocalHostnameStatus::mapped());
    Project site = demoSite(true);
    site.hostname = "demo.example";
    auto sheet = open(site);
    // The checks have passed in full, so what hides the address and the button is the hostname
    // itself. Readiness alone is not enough to offer the link.
    EXPECT_TRUE(httpsReady(sheet->checks()));
    EXPECT_FALSE(visible(*sheet, "HTTPSAddress"));
    EXPECT_FALSE(visible(*sheet, "OpenHTTPS"));
}

} // namespace
} // namespace fenmarl::testing

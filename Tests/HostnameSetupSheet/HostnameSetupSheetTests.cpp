/*
 * Drives the hostname setup sheet from its texts up to its dialogs, without a real resolver,
 * helper or browser. Two table tests check the pure text functions; the sheet tests then script
 * the facade's answers, open the sheet, press its buttons and read back its error, status and
 * visible parts. A parameterized suite repeats the three helper steps under different permission
 * gates, and a last fixture runs the administrator prompt alone, with a background task waiting
 * for it. Answers have to be scripted before the action that asks for them, and a test has to let
 * the sheet settle before it looks at the result.
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "FenmarlWorks/HostnameSetupSheet/HostnameSetupSheet.hpp"
#include "FenmarlWorks/HostnameSetupSheet/HostnameSheetTexts.hpp"
#include "FenmarlWorks/Widgets/BackgroundTasks.hpp"
#include "FenmarlWorks/Widgets/Notice.hpp"
#include "FenmarlWorks/Widgets/WorkspaceAppearance.hpp"
#include "Model/ChangeGateCases.hpp"
#include "Model/ModelFixture.hpp"

namespace fenmarl::testing {
namespace {

using Kind = BundledDaemonState::Kind;
using namespace std::chrono_literals;

// Keeps a picture of the sheet in the build tree for review.
void screenshot(QWidget& sheet, const char* name) {
    // QPixmap::save does not create missing folders, so the folder is made first. Neither result
    // is checked, which keeps a picture that could not be written from failing a test.
    QDir().mkpath(QStringLiteral(FENMARL_SCREENSHOT_DIR));
    sheet.grab().save(QStringLiteral(FENMARL_SCREENSHOT_DIR "/") + QString::fromLatin1(name) + QStringLiteral(".png"));
}

Project demoSite(int port = 8080) {
    return Project::make("Demo", "/srv/demo", "/srv/demo/public", "demo.test", port, "php", "nginx");
}

TEST(HostnameSheetTexts, ResolverRowByAnswer) {
    const Project site = demoSite();
    EXPECT_FALSE(resolverRow(std::nullopt, site));
    const struct {
        LocalHostnameStatus status;
        std::string text;
        ResolverRow::Kind kind;
    } cases[] = {
        {LocalHostnameStatus::mapped(), "Debian resolves demo.test to 127.0.0.1.", ResolverRow::Kind::verified},
        {LocalHostnameStatus::unmapped(), "Add a local mapping to use this hostname in your browser.",
         ResolverRow::Kind::information},
        {LocalHostnameStatus::conflict({"10.0.0.4", "127.0.0.1"}),
         "Debian currently resolves this name to 10.0.0.4, 127.0.0.1. Review its existing hosts or DNS entry, then "
         "check again.",
         ResolverRow::Kind::warning},
    };
    for (const auto& row : cases) {
        const auto shown = resolverRow(row.status, site);
        // The assertion stops the test here, because the next two lines dereference the optional.
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->text, row.text);
        EXPECT_EQ(shown->kind, row.kind);
    }
}

// The next step depends on the helper's state alone, as the site is the same in all rows. An
// unregistered and an undiscovered helper share one action and one label; checking and unavailable
// have an empty label, since neither offers a button.
TEST(HostnameSheetTexts, StepByHelperState) {
    const Project site = demoSite();
    using Action = HostnameStep::Action;
    const struct {
        BundledDaemonState helper;
        Action action;
        std::string button;
    } cases[] = {
        {BundledDaemonState::of(Kind::checking), Action::none, ""},
        {BundledDaemonState::of(Kind::unregistered), Action::enableHelper, "Enable Hostname Helper"},
        {BundledDaemonState::of(Kind::notDiscovered), Action::enableHelper, "Enable Hostname Helper"},
        {BundledDaemonState::of(Kind::approvalRequired), Action::openSystemSettings, "Open Login Items"},
        {BundledDaemonState::of(Kind::ready), Action::addHostname, "Add Hostname"},
        {BundledDaemonState::unavailable("No helper here."), Action::manual, ""},
    };
    for (const auto& row : cases) {
        const HostnameStep step = hostnameStep(row.helper, site);
        EXPECT_EQ(step.action, row.action);
        EXPECT_EQ(step.button, row.button);
    }
    EXPECT_EQ(hostnameStep(BundledDaemonState::of(Kind::ready), site).sentence,
              "Map demo.test to 127.0.0.1 for this computer. The system may ask for an administrator password.");
    // An unavailable helper carries its own reason, and that reason becomes the step's sentence
    // unchanged.
    EXPECT_EQ(hostnameStep(BundledDaemonState::unavailable("No helper here."), site).sentence, "No helper here.");
    // Address first, then the name, as the hosts file format demands; the manual steps copy this
    // same line.
    EXPECT_EQ(hostsLine(site), "127.0.0.1 demo.test");
}

// Opens the sheet over a scripted facade and records what it would do outside the process. The
// sheet's callbacks point back into this fixture, so a sheet has to be gone before the fixture is;
// the tests ensure it by holding the sheet in a local variable.
class HostnameSetupSheetTest : public ModelFixture {
protected:
    // The waits of the verify loop, taken on a clock that does not sleep.
    std::vector<std::chrono::milliseconds> waits;
    // Addresses handed to the browser seam, in order. An empty list shows that the sheet gave up
    // before it asked for a browser.
    std::vector<std::string> opened;
    // The browser seam's reply, read at the time of the call, so a change after the sheet was
    // opened still counts.
    bool openAccepted = true;

    // Builds the sheet's outside connections. With askAdministrator left empty the sheet puts up
    // its own administrator dialog, which a later test finds among the sheet's children.
    HostnameSheetSeams seams() {
        return {
            .wait = [this](std::chrono::milliseconds duration, std::stop_token) {
                // Noting the duration and returning at once lets the whole retry loop run without
                // delay while its timing can still be compared. True tells the loop to go on.
                waits.push_back(duration);
                return true;
            },
            .openURL = [this](const std::string& address) {
                opened.push_back(address);
                return openAccepted;
            },
            .askAdministrator = {},
        };
    }

    // Builds a model and a shown sheet, then returns after the first check has finished. The
    // caller has to script hostnameStatusCalls beforehand: without an answer the sheet stays
    // working and the wait in settle cannot succeed.
    std::unique_ptr<HostnameSetupSheet> open(BundledDaemonState helper, Project site = demoSite(),
                                             std::optional<std::string> browserURL = {}, uid_t user = ordinaryUser) {
        makeModel(user);
        // Scripted before the sheet is constructed, because the sheet reads the helper's state
        // while it opens.
        facade->helperStateCalls.answer(helper);
        auto sheet = std::make_unique<HostnameSetupSheet>(model(), std::move(site), std::move(browserURL), seams());
        sheet->show();
        settle(*sheet);
        return sheet;
    }
    // Waits for the end of the sheet's work, then runs the event loop once more so that events
    // still queued, such as widget updates, are handled before a test reads the widgets.
    void settle(const HostnameSetupSheet& sheet) {
        waitFor([&] { return !sheet.working(); }, "the sheet's check");
        QApplication::processEvents();
    }
    // Finds a button by object name. A missing one is reported with its name through EXPECT, since
    // ASSERT cannot be used in a function that returns a value; the null pointer is still handed
    // back.
    static QPushButton* button(QWidget& sheet, const char* name) {
        auto* found = sheet.findChild<QPushButton*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static QString resolverText(QWidget& sheet) {
        return sheet.findChild<NoticeRow*>(QStringLiteral("ResolverRow"))->message();
    }
    // Asks whether the widget would show if the sheet did, so the answer does not depend on the
    // window itself being on screen. A name that is not found counts as not visible, and a
    // negative check therefore also passes when the widget does not exist.
    static bool visible(QWidget& sheet, const char* name) {
        auto* widget = sheet.findChild<QWidget*>(QString::fromLatin1(name));
        return widget != nullptr && widget->isVisibleTo(&sheet);
    }
};

TEST_F(HostnameSetupSheetTest, AMappedNameOffersOpenSiteAndNoSteps) {
    facade->hostnameStatusCalls.answer(LocalHostnameStatus::mapped());
    // The helper is ready here, so the steps are absent because the name is mapped and not because
    // the helper has nothing to offer.
    auto sheet = open(BundledDaemonState::of(Kind::ready));
    EXPECT_EQ(resolverText(*sheet), QString::fromUtf8("Debian resolves demo.test to 127.0.0.1."));
    EXPECT_FALSE(visible(*sheet, "HostnameSteps"));
    ASSERT_TRUE(visible(*sheet, "OpenSite"));
    EXPECT_TRUE(button(*sheet, "OpenSite")->isDefault());
    screenshot(*sheet, "hostname-sheet-mapped");
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("SiteAddress"))->text(), QStringLiteral("http://demo.test:8080/"));

    // The click passes the shown address to the browser seam, which accepts it, and the sheet then
    // closes as accepted. The test for port 70000 below covers the path on which the sheet stays
    // open.
    QTest::mouseClick(button(*sheet, "OpenSite"), Qt::LeftButton);
    EXPECT_EQ(opened, std::vector<std::string>{"http://demo.test:8080/"});
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
}

TEST_F(HostnameSetupSheetTest, AConflictListsTheAddressesAndOffersNeitherStepsNorOpenSite) {
    facade->hostnameStatusCalls.answer(LocalHostnameStatus::conflict({"10.0.0.4", "192.168.1.9"}));
    auto sheet = open(BundledDaemonState::of(Kind::ready));
    EXPECT_TRUE(resolverText(*sheet).contains(QStringLiteral("10.0.0.4, 192.168.1.9")));
    EXPECT_FALSE(visible(*sheet, "HostnameSteps"));
    EXPECT_FALSE(visible(*sheet, "OpenSite"));
}

TEST_F(HostnameSetupSheetTest, AnUnusableHelperLeavesManualStepsWhoseButtonsCopyTheExactTexts) {
    facade->hostnameStatusCalls.answer(LocalHostnameStatus::unmapped());
    // The sentence given here has to reach the HelperMessage label word for word, as it is the
    // user's explanation for the manual route.
    auto sheet = open(BundledDaemonState::unavailable("Open the team-signed copy of Kestrow to enable this helper."));
    ASSERT_TRUE(visible(*sheet, "ManualSteps"));
    EXPECT_FALSE(visible(*sheet, "StepButton"));
    EXPECT_EQ(sheet->findChild<QLabel*>(QStringLiteral("HelperMessage"))->text(),
              QStringLiteral("Open the team-signed copy of Kestrow to enable this helper."));
    // The two copy buttons are pressed in turn and the clipboard is read after each, so the second
    // result has to replace the first.
    QTest::mouseClick(button(*sheet, "CopyEditCommand"), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(),
              QStringLiteral("SUDO_EDITOR=/usr/bin/nano /usr/bin/sudo -e /etc/hosts"));
    QTest::mouseClick(button(*sheet, "CopyHostsEntry"), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("127.0.0.1 demo.test"));
    // Plain buttons: only their labels on the command's panel.
    EXPECT_TRUE(button(*sheet, "CopyEditCommand")->isFlat());
    EXPECT_TRUE(button(*sheet, "CopyHostsEntry")->isFlat());
    screenshot(*sheet, "hostname-sheet-manual-steps");
    sheet->setPalette(schemePalette(ColorScheme::dark));
    // Without this the widget need not paint its background from the new palette, and the dark
    // picture could keep a light ground.
    sheet->setAutoFillBackground(true);
    screenshot(*sheet, "hostname-sheet-manual-steps-dark");
}

TEST_F(HostnameSetupSheetTest, AnAddThatNeverResolvesChecksFourTimesWithThreeWaits) {
    facade->hostnameStatusCalls.answer(LocalHostnameStatus::unmapped());
    facade->addHostnameCalls.answer(Done{});
    auto sheet = open(BundledDaemonState::of(Kind::ready));
    // Opening the sheet has already checked the name. Taking the count now lets the test measure
    // just the checks caused by the button.
    const int checksBefore = facade->hostnameStatusCalls.count();
    ASSERT_EQ(button(*sheet, "StepButton")->text(), QStringLiteral("Add Hostname"));
    QTest::mouseClick(button(*sheet, "StepButton"), Qt::LeftButton);
    // The working flag is up as soon as the click returns, before an answer has been handled, so
    // settle below cannot mistake the sheet for one that has finished.
    EXPECT_TRUE(sheet->working());
    settle(*sheet);

    EXPECT_EQ(facade->addHostnameCalls.count(), 1);
    // The check before the request, then four after it.
    EXPECT_EQ(facade->hostnameStatusCalls.count() - checksBefore, 1 + 4);
    // Waits lie between checks and not after the last one: four checks make three gaps of 350 ms,
    // or 1050 ms in all before the sheet reports that the name does not resolve yet.
    EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{350ms, 350ms, 350ms}));
    EXPECT_EQ(sheet->error(),
              std::optional<std::string>(
                  "The hosts entry was added. Debian has yet to resolve it. Select Check Hostname to try again."));
    // The request itself succeeded, yet the steps stay, because they follow what the resolver says
    // and not the helper's answer.
    EXPECT_TRUE(visible(*sheet, "HostnameSteps"));
    screenshot(*sheet, "hostname-sheet-not-yet-resolved");
}

TEST_F(HostnameSetupSheetTest, AnAddThatResolvesOnTheSecondCheckWaitsOnce) {
    // The opening check is answered as unmapped inside this lambda, before the counting answer
    // below is installed. That way the counter does not include it.
    auto sheet = [&] {
        facade->hostnameStatusCalls.answer(LocalHostnameStatus::unmapped());
        return open(BundledDaemonState::of(Kind::ready));
    }();
    // Counts from the add onwards. Check 1 precedes the request and check 2 follows it, both
    // unmapped; after one wait of 350 ms check 3 finds the name mapped and the loop ends.
    int checks = 0;
    facade->hostnameStatusCalls.answer([&](const Project&) {
        // Before the request, the first check after it, then mapped.
        return ++checks <= 2 ? LocalHostnameStatus::unmapped() : LocalHostnameStatus::mapped();
    });
    facade->addHostnameCalls.answer(Done{});
    sheet->addHostname();
    settle(*sheet);
    EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{350ms});
    EXPECT_FALSE(sheet->error());
    EXPECT_TRUE(visible(*sheet, "OpenSite"));
}

TEST_F(HostnameSetupSheetTest, ANameMappedMeanwhileSendsNoRequestAndARefusalKeepsTheSteps) {
    auto sheet = [&] {
        facade->hostnameStatusCalls.answer(LocalHostnameStatus::unmapped());
        return open(BundledDaemonState::of(Kind::ready));
    }();
    // The name becomes mapped between opening the sheet and adding. The check made before the
    // request sees it, so the helper is not asked and the sheet goes straight to its mapped state.
    facade->hostnameStatusCalls.answer(LocalHostnameStatus::mapped());
    sheet->addHostname();
    settle(*sheet);
    EXPECT_EQ(facade->addHostnameCalls.count(), 0);
    EXPECT_TRUE(visible(*sheet, "OpenSite"));

    // The same sheet now goes back from mapped to unmapped. The fresh check has to replace the
    // mapped status it still holds, or no request would be sent and the refusal could not appear.
    facade->hostnameStatusCalls.answer(LocalHostnameStatus::unmapped());
    facade->addHostnameCalls.answer([](const std::string&) -> Done {
        throw FenmarlError("Hostname authorization was canceled.");
    });
    sheet->addHostname();
    settle(*sheet);
    EXPECT_EQ(sheet->error(), std::optional<std::string>("Hostname authorization was canceled."));
    // The status comes from the check before the refused request and is kept beside the error,
    // which is why the steps remain on offer.
    EXPECT_EQ(sheet->status(), std::optional(LocalHostnameStatus::unmapped()));
    EXPECT_TRUE(visible(*sheet, "HostnameSteps"));

    // A second refusal with other words shows that the new sentence replaces the earlier one.
    facade->addHostnameCalls.answer([](const std::string&) -> Done {
        throw FenmarlError("macOS declined administrator authorization for the hostname.");
    });
    sheet->addHostname();
    settle(*sheet);
    EXPECT_EQ(sheet->error(),
              std::optional<std::string>("macOS declined administrator authorization for the hostname."));
    EXPECT_TRUE(visible(*sheet, "HostnameSteps"));
}

// The add asks in the window's own dialog; what the administrator answers there decides the
// sentence the sheet shows (the core's, passed through).
TEST_F(HostnameSetupSheetTest, TheAddAsksForAnAdministratorInTheDialogAndShowsTheSentenceOfItsAnswer) {
    facade->hostnameStatusCalls.answer(LocalHostnameStatus::unmapped());
    auto sheet = open(BundledDaemonState::of(Kind::ready));
    std::vector<std::string> accounts;
    // Plays the helper's part: it asks for confirmation while the add is under way and is held in
    // confirm until the dialog is answered. Cancel gives no credentials and throws; Allow records
    // the account and then throws the other sentence, so both rounds end in an error.
    facade->addHostnameCalls.answer([&](const std::string& hostname) -> Done {
        auto typed =
            facade->hostnameConfirmation.load()->confirm("Allow Kestrow to map " + hostname + " to 127.0.0.1.");
        if (!typed) {
            throw FenmarlError("Hostname authorization was canceled.");
        }
        accounts.push_back(typed->account);
        throw FenmarlError("macOS declined administrator authorization for the hostname.");
    });
    // Cancel goes first, then Allow, on the same sheet. The second round also proves that a
    // canceled prompt leaves the button able to ask again.
    const struct {
        bool allow;
        const char* error;
    } answers[] = {
        {false, "Hostname authorization was canceled."},
        {true, "macOS declined administrator authorization for the hostname."},
    };
    for (const auto& answer : answers) {
        QTest::mouseClick(button(*sheet, "StepButton"), Qt::LeftButton);
        AdministratorPromptDialog* dialog = nullptr;
        // The dialog appears some time after the click, so the event loop has to run until it
        // does. Requiring it to be visible keeps a closed dialog of the first round from being
        // taken for the new one.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            dialog = sheet->findChild<AdministratorPromptDialog*>();
            return dialog != nullptr && dialog->isVisible();
        }));
        EXPECT_EQ(dialog->findChild<QLabel*>(QStringLiteral("AdministratorPromptText"))->text(),
                  QStringLiteral("Allow Kestrow to map demo.test to 127.0.0.1."));
        // A password is typed in both rounds, so it is the button pressed, not an empty field,
        // that decides the outcome. The account field is left with the name it was filled with.
        QTest::keyClicks(dialog->findChild<QLineEdit*>(QStringLiteral("AdministratorPassword")),
                         QStringLiteral("wrong"));
        QTest::mouseClick(button(*dialog, answer.allow ? "AdministratorAllow" : "AdministratorCancel"), Qt::LeftButton);
        settle(*sheet);
        EXPECT_EQ(sheet->error(), std::optional<std::string>(answer.error));
        EXPECT_TRUE(visible(*sheet, "HostnameSteps"));
    }
    // One entry, not two: the canceled round threw before it could record an account, and the
    // allowed one used the prefilled name.
    EXPECT_EQ(accounts, std::vector{AdministratorPrompt::ownAccountName()});
    screenshot(*sheet, "hostname-sheet-declined");
}

// Follows one sheet through the whole route: register, be sent to the approval page, come back and
// find the add on offer.
TEST_F(HostnameSetupSheetTest, EnablingNeedsApprovalThenComingBackOffersTheAdd) {
    facade->hostnameStatusCalls.answer(LocalHostnameStatus::unmapped());
    auto sheet = open(BundledDaemonState::of(Kind::unregistered));
    ASSERT_EQ(button(*sheet, "StepButton")->text(), QStringLiteral("Enable Hostname Helper"));
    // The registration's own return value moves the sheet to the approval step; helperStateCalls
    // still answers with unregistered at this point.
    facade->registerHelperCalls.answer(BundledDaemonState::of(Kind::approvalRequired));
    QTest::mouseClick(button(*sheet, "StepButton"), Qt::LeftButton);
    settle(*sheet);
    EXPECT_EQ(button(*sheet, "StepButton")->text(), QString::fromUtf8("Open Login Items"));
    QTest::mouseClick(button(*sheet, "StepButton"), Qt::LeftButton);
    EXPECT_EQ(loginItemsOpened, 1);
    EXPECT_FALSE(sheet->error());
    // The seam now reports failure but still counts the attempt, so the counter reaches 2 while
    // the sheet shows an error.
    opensLoginItems = false;
    QTest::mouseClick(button(*sheet, "StepButton"), Qt::LeftButton);
    EXPECT_EQ(loginItemsOpened, 2);
    EXPECT_EQ(sheet->error(), std::optional<std::string>("Login Items could not be opened."));

    // Approved elsewhere; the application becomes active again and the sheet re-reads the helper only.
    const int checks = facade->hostnameStatusCalls.count();
    facade->helperStateCalls.answer(BundledDaemonState::of(Kind::ready));
    // The signal is emitted by hand, as a test cannot rely on the desktop to switch applications.
    // The wait that follows watches the helper's kind itself, the one value this signal is meant
    // to change.
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    waitFor([&] { return sheet->helper().kind == Kind::ready; }, "the helper's state read again");
    QApplication::processEvents();
    EXPECT_EQ(button(*sheet, "StepButton")->text(), QStringLiteral("Add Hostname"));
    EXPECT_EQ(facade->hostnameStatusCalls.count(), checks);
}

// Runs the sheet's fixture once for each gate, so open, seams and settle are shared with the tests
// above.
class HostnameSheetGateTest : public HostnameSetupSheetTest, public ::testing::WithParamInterface<ChangeGateCase> {};

// Enabling the helper and adding the hosts line change the system: with unreadable preferences or as
// root the step's button shows, disabled, and neither reaches the helper; System Settings still opens.
TEST_P(HostnameSheetGateTest, TheChangingStepsFollowTheChangingRule) {
    const ChangeGateCase gate = GetParam();
    // The store has to be prepared before open makes the model, so that the model meets the
    // unreadable preferences when it starts.
    preparePreferences(store, gate);
    facade->hostnameStatusCalls.answer(LocalHostnameStatus::unmapped());
    facade->registerHelperCalls.answer(BundledDaemonState::of(Kind::approvalRequired));
    facade->addHostnameCalls.answer(Done{});
    struct Step {
        Kind helper;
        const char* button;
        bool changes;
    };
    // Each round opens a new sheet and model, while the call counts go on across all three. The
    // totals after the loop therefore cover the whole set of steps.
    for (const Step& step : std::vector<Step>{{Kind::unregistered, "Enable Hostname Helper", true},
                                              {Kind::approvalRequired, "Open Login Items", false},
                                              {Kind::ready, "Add Hostname", true}}) {
        SCOPED_TRACE(step.button);
        auto sheet = open(BundledDaemonState::of(step.helper), demoSite(), {}, gate.user);
        // The helper's state is read beside the first check; it may land after it.
        waitFor([&] { return sheet->helper().kind == step.helper; }, "the helper's state");
        QApplication::processEvents();
        ASSERT_EQ(model().stateIssue().has_value(), gate.unreadablePreferences);
        QPushButton* stepButton = button(*sheet, "StepButton");
        ASSERT_TRUE(stepButton->isVisibleTo(sheet.get()));
        EXPECT_EQ(stepButton->text(), QString::fromUtf8(step.button));
        // A step that changes nothing is enabled under any gate; the others need permission. For a
        // gate without it, enabling gives !true || false, so disabled, while opening Login Items
        // gives !false, so enabled.
        EXPECT_EQ(stepButton->isEnabled(), !step.changes || gate.changesPermitted());
        if (step.helper == Kind::unregistered) {
            // Called directly because a click on a disabled button has no effect. This shows that
            // the method keeps the rule too, and not just the button's state.
            sheet->enableHelper();
        } else if (step.helper == Kind::ready) {
            sheet->addHostname();
            screenshot(*sheet, (std::string("hostname-sheet-add-") + gate.name).c_str());
        } else {
            QTest::mouseClick(stepButton, Qt::LeftButton);
        }
        settle(*sheet);
    }
    // Among the three rounds one registers and one adds, so a permitted gate gives a count of one
    // for each and a forbidden gate gives zero.
    EXPECT_EQ(facade->registerHelperCalls.count(), gate.changesPermitted() ? 1 : 0);
    EXPECT_EQ(facade->addHostnameCalls.count(), gate.changesPermitted() ? 1 : 0);
    EXPECT_EQ(loginItemsOpened, 1);
}

// Each gate becomes a test of its own, named by changeGateName, so a failure names the gate that
// broke.
INSTANTIATE_TEST_SUITE_P(Gates, HostnameSheetGateTest, ::testing::ValuesIn(changeGateCases()), changeGateName);

TEST_F(HostnameSetupSheetTest, ARefusedRegistrationShowsItsSentenceAndTheStateReadAfterwards) {
    facade->hostnameStatusCalls.answer(LocalHostnameStatus::unmapped());
    auto sheet = open(BundledDaemonState::of(Kind::unregistered));
    facade->registerHelperCalls.answer([](BundledDaemon) -> BundledDaemonState {
        throw FenmarlError("macOS could not register the helper. Refused (launchd 5).");
    });
    // A different kind from the one the sheet opened with. Ending on notDiscovered proves that the
    // state was read again after the refusal and not merely kept.
    facade->helperStateCalls.answer(BundledDaemonState::of(Kind::notDiscovered));
    sheet->enableHelper();
    settle(*sheet);
    EXPECT_EQ(sheet->error(), std::optional<std::string>("macOS could not register the helper. Refused (launchd 5)."));
    EXPECT_EQ(sheet->helper().kind, Kind::notDiscovered);
}

TEST_F(HostnameSetupSheetTest, WhileWorkingTheSheetCannotBeDismissedAndAFailedCheckHidesTheRows) {
    makeModel();
    facade->helperStateCalls.answer(BundledDaemonState::of(Kind::ready));
    // Built here rather than through open, which would wait for the first check. No answer is
    // scripted for that check, so the sheet stays in its working state until the test supplies
    // one.
    HostnameSetupSheet sheet(model(), demoSite(), {}, seams());
    sheet.show();
    ASSERT_TRUE(sheet.working());
    // Escape normally rejects a QDialog. While the check runs the sheet has to swallow it; after
    // the failed check the same key closes the sheet.
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_FALSE(button(sheet, "CheckHostname")->isEnabled());
    // Takes the check that is waiting and ends it with an error. With no status left there is
    // nothing for the resolver row to say, so it is hidden.
    facade->hostnameStatusCalls.next()->fail("Check system resolution for demo.test timed out.");
    settle(sheet);
    EXPECT_EQ(sheet.error(), std::optional<std::string>("Check system resolution for demo.test timed out."));
    EXPECT_FALSE(sheet.status());
    EXPECT_FALSE(visible(sheet, "ResolverRow"));
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet.isVisible());
}

TEST_F(HostnameSetupSheetTest, ASiteWithoutAnAddressCannotBeOpened) {
    facade->hostnameStatusCalls.answer(LocalHostnameStatus::mapped());
    auto sheet = open(BundledDaemonState::of(Kind::ready), demoSite(70000));
    EXPECT_FALSE(visible(*sheet, "SiteAddress"));
    // The method is called directly with a port that gives no address. It reports the error
    // without touching the browser seam and leaves the sheet open.
    sheet->openSite();
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(sheet->error(), std::optional<std::string>("The system could not open the site URL."));
    EXPECT_TRUE(sheet->isVisible());
}

TEST_F(HostnameSetupSheetTest, AClosedSheetOutlivesNoCheckAndReceivesNoLateAnswer) {
    makeModel();
    facade->helperStateCalls.answer(BundledDaemonState::of(Kind::ready));
    // Held by a pointer so that the test can choose the moment of destruction while the check is
    // still unanswered.
    auto sheet = std::make_unique<HostnameSetupSheet>(model(), demoSite(), std::nullopt, seams());
    sheet->show();
    auto pending = facade->hostnameStatusCalls.next();
    // The check still runs when the sheet goes: the sheet waits for its task rather than leave it
    // running, and the answer that task then posts reaches nothing.
    std::atomic<bool> answered = false;
    // The answer has to come from another thread, since this one is about to block in the sheet's
    // destructor. The 50 ms delay gives the destructor time to start first.
    std::thread answer([pending, &answered] {
        std::this_thread::sleep_for(50ms);
        pending->resolve(LocalHostnameStatus::mapped());
        answered = true;
    });
    sheet.reset();
    // Already answered when reset returns, which proves that the destructor waited for the task.
    EXPECT_TRUE(pending->answered());
    // Joined before the flag is read: the sheet may be released by resolve just before the thread
    // sets answered to true.
    answer.join();
    EXPECT_TRUE(answered);
    // Delivers whatever the finished task posted. An answer still tied to the destroyed sheet
    // would be handled here.
    QApplication::processEvents();
}

// The administrator prompt a task waits for: what was typed in its dialog, or none for Cancel and
// for a dialog that goes unanswered with its sheet.
class AdministratorPromptTest : public ::testing::Test {
protected:
    const std::string prompt = "Allow Kestrow to map demo.test to 127.0.0.1.";
    // Declared first and so destroyed last; the tasks and the prompt below both use it as their
    // parent.
    QWidget window;
    std::unique_ptr<BackgroundTasks> tasks = std::make_unique<BackgroundTasks>(&window);
    // Holds a reference to the tasks, so it has to be destroyed before them. Reverse member order
    // does that at the end of a test, and a test that resets them by hand has to keep the same
    // order.
    std::unique_ptr<AdministratorPrompt> administrator = std::make_unique<AdministratorPrompt>(*tasks, &window);
    // Has layers that mean different things: empty while no outcome has been delivered, then the
    // outcome's value, and inside that either credentials or none for a canceled dialog.
    std::optional<TaskOutcome<std::optional<AdministratorCredentials>>> answered;

    // Starts a task that blocks in confirm and runs the event loop until its dialog is visible.
    // The task cannot finish before the dialog is answered, so the caller gets it while it is
    // still open.
    AdministratorPromptDialog* ask() {
        tasks->run<std::optional<AdministratorCredentials>>(
            [this](std::stop_token) { return administrator->confirm(prompt); },
            [this](TaskOutcome<std::optional<AdministratorCredentials>> outcome) { answered = std::move(outcome); });
        AdministratorPromptDialog* dialog = nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] {
            dialog = window.findChild<AdministratorPromptDialog*>(QStringLiteral("AdministratorPrompt"));
            return dialog != nullptr && dialog->isVisible();
        }));
        return dialog;
    }
    // Runs the event loop until the task's outcome is delivered; blocking without it would keep
    // the outcome from arriving.
    void waitForAnswer() { ASSERT_TRUE(QTest::qWaitFor([&] { return answered.has_value(); })); }
    template <typename T> static T* part(QWidget& dialog, const char* name) {
        auto* found = dialog.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
};

TEST_F(AdministratorPromptTest, ATaskReceivesTheNameAndPasswordTypedUnderThePromptAndTheFieldIsCleared) {
    window.resize(600, 400);
    window.show();
    AdministratorPromptDialog* dialog = ask();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    EXPECT_EQ(part<QLabel>(*dialog, "AdministratorPromptText")->text(), QString::fromStdString(prompt));
    auto* account = part<QLineEdit>(*dialog, "AdministratorAccount");
    // A guarded pointer, because closing the dialog may delete the field. It turns null in that
    // case, and the check after the click accepts either a deleted or an emptied field.
    QPointer<QLineEdit> password = part<QLineEdit>(*dialog, "AdministratorPassword");
    ASSERT_FALSE(AdministratorPrompt::ownAccountName().empty());
    EXPECT_EQ(account->text().toStdString(), AdministratorPrompt::ownAccountName());
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(part<QPushButton>(*dialog, "AdministratorAllow")->text(), QStringLiteral("Allow"));
    EXPECT_TRUE(part<QPushButton>(*dialog, "AdministratorAllow")->isDefault());
    EXPECT_EQ(part<QPushButton>(*dialog, "AdministratorCancel")->text(), QStringLiteral("Cancel"));

    // An administrator's account, not the user's own; no name, no Allow.
    account->clear();
    // An empty account disables Allow, so credentials without a name cannot be sent this way.
    // Typing a name below enables it again.
    EXPECT_FALSE(part<QPushButton>(*dialog, "AdministratorAllow")->isEnabled());
    QTest::keyClicks(account, QStringLiteral("root-admin"));
    QTest::keyClicks(password, QStringLiteral("s3cret pass"));
    // displayText gives what is drawn, which is masked, while text would return the password
    // itself.
    EXPECT_EQ(password->displayText().contains(QStringLiteral("s3cret")), false);
    screenshot(*dialog, "administrator-prompt");
    QTest::mouseClick(part<QPushButton>(*dialog, "AdministratorAllow"), Qt::LeftButton);
    // Checked before waiting for the answer: the typed password has left the dialog by the time
    // the click returns.
    EXPECT_TRUE(password == nullptr || password->text().isEmpty());
    waitForAnswer();
    ASSERT_TRUE(answered->value);
    ASSERT_TRUE(*answered->value);
    EXPECT_EQ((*answered->value)->account, "root-admin");
    EXPECT_EQ((*answered->value)->password, "s3cret pass");
}

TEST_F(AdministratorPromptTest, CancelAndADialogThatGoesWithItsSheetGiveNone) {
    {
        AdministratorPromptDialog* dialog = ask();
        ASSERT_NE(dialog, nullptr);
        QPointer<QLineEdit> password = part<QLineEdit>(*dialog, "AdministratorPassword");
        QTest::keyClicks(password, QStringLiteral("typed"));
        QTest::mouseClick(part<QPushButton>(*dialog, "AdministratorCancel"), Qt::LeftButton);
        EXPECT_TRUE(password == nullptr || password->text().isEmpty());
        waitForAnswer();
        ASSERT_TRUE(answered->value);
        EXPECT_FALSE(*answered->value);
    }
    // Clears the outcome of the canceled round, so that an empty value at the end can mean just
    // one thing: the second task delivered nothing.
    answered.reset();
    ASSERT_NE(ask(), nullptr);
    // The sheet goes with the dialog still open: the task is released with no credentials.
    administrator.reset();
    // Goes after the prompt, which has released the waiting task by then. In the other order the
    // prompt would be left with a reference to destroyed tasks.
    tasks.reset();
    // The released task's outcome is not passed on once its owner has gone, so the callback does
    // not run.
    EXPECT_FALSE(answered);
    EXPECT_EQ(window.findChild<AdministratorPromptDialog*>(), nullptr);
}

} // namespace
} // namespace fenmarl::testing

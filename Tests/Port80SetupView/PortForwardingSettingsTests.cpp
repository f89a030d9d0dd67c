// The forwarding panels of the Settings page over the scripted facade: when a panel shows, its
// buttons, the confirmation before disabling a helper and what a refused unregistration leaves.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "FenmarlWorks/Port80SetupView/DisableConfirmation.hpp"
#include "FenmarlWorks/Port80SetupView/PortForwardingSettings.hpp"
#include "FenmarlWorks/Widgets/ButtonRole.hpp"
#include "FenmarlWorks/Widgets/Notice.hpp"
#include "Model/ChangeGateCases.hpp"
#include "Model/ModelFixture.hpp"

namespace fenmarl::testing {
namespace {

using Kind = BundledDaemonState::Kind;

// One request for confirmation as the panel made it. Nothing goes ahead until a test calls answer,
// with true to disable the helper or false to cancel.
struct Question {
    QString title;
    QString action;
    DisableConfirmation::Answer answer;
};

// Tests script the helper states on the facade, build both panels with showPanels, click, then
// answer the recorded questions and settle again. The host belongs to this derived class, so the
// panels are destroyed before the base fixture's members.
class PortForwardingSettingsTest : public ModelFixture {
protected:
    // Filled in the order asked, so questions[1] belongs to the second click.
    std::vector<Question> questions;

    // The seam replaces the real dialog: it records the question and returns at once, which lets a
    // test look at the panel while the answer is still pending. The lambda captures this, so the
    // fixture has to outlive the panels.
    ForwardingSeams seams() {
        return {
            .confirm = [this](QWidget*, const QString& title, const QString& action,
                              DisableConfirmation::Answer answer) {
                questions.push_back({title, action, std::move(answer)});
            },
        };
    }

    // A Settings-like host holding the panels of both helpers, shown.
    void showPanels() {
        // Assigning a new host deletes the previous one together with its panels.
        host = std::make_unique<QWidget>();
        host->resize(560, 400);
        auto* layout = new QVBoxLayout(host.get());
        http = new PortForwardingSettings(model(), BundledDaemon::http, 80, 8080, seams());
        https = new PortForwardingSettings(model(), BundledDaemon::https, 443, 8443, seams());
        // Adding a panel to the layout makes it a child of the host, which then owns it.
        layout->addWidget(http);
        layout->addWidget(https);
        // The stretch takes the spare height, so the panels keep to the top.
        layout->addStretch(1);
        host->show();
        settle();
    }
    // Waits until neither panel is reading or working. Both pointers are dereferenced, so call it
    // only between showPanels and the host's destruction.
    void settle() {
        waitFor([this] { return !http->reading() && !http->working() && !https->reading() && !https->working(); },
                "the panels' reads");
        // Runs the events still queued when the flags drop, so visibility and layout are current
        // for the checks.
        QApplication::processEvents();
    }
    void answerStates(BundledDaemonState forHTTP, BundledDaemonState forHTTPS) {
        // The states are captured by copy because the facade keeps the lambda after this function
        // returns.
        facade->helperStateCalls.answer([=](BundledDaemon daemon) {
            return daemon == BundledDaemon::https ? forHTTPS : forHTTP;
        });
    }
    // Returns the button texts from left to right. isVisibleTo ignores whether the panel itself is
    // on screen and asks only whether the button would show with it.
    static std::vector<QString> visibleButtons(QWidget& panel) {
        std::vector<QString> texts;
        std::vector<QPushButton*> buttons;
        for (QPushButton* each : panel.findChildren<QPushButton*>()) {
            if (each->isVisibleTo(&panel)) {
                buttons.push_back(each);
            }
        }
        // findChildren follows the object tree and not the layout, so the buttons are sorted by x,
        // mapped to the panel because they may sit in nested widgets.
        std::sort(buttons.begin(), buttons.end(),
                  [&](QPushButton* a, QPushButton* b) { return a->mapTo(&panel, QPoint()).x() < b->mapTo(&panel, QPoint()).x(); });
        for (QPushButton* each : buttons) {
            texts.push_back(each->text());
        }
        return texts;
    }
    void screenshot(const char* name) {
        // Pending layout requests are delivered first, otherwise the grab could show old geometry.
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QApplication::processEvents();
        QDir().mkpath(FENMARL_SCREENSHOT_DIR);
        host->grab().save(QStringLiteral(FENMARL_SCREENSHOT_DIR "/") + QString::fromLatin1(name));
    }

    // Owns both panels; the raw pointers below dangle after host.reset() until showPanels sets
    // them again.
    std::unique_ptr<QWidget> host;
    PortForwardingSettings* http = nullptr;
    PortForwardingSettings* https = nullptr;
};

TEST_F(PortForwardingSettingsTest, APanelShowsOnlyWhileItsHelperIsReadyOrAwaitsApproval) {
    struct Case {
        BundledDaemonState state;
        std::vector<QString> buttons; // empty: no panel at all
    };
    const std::vector<Case> cases{
        {BundledDaemonState::of(Kind::ready), {"Disable Port 80\u2026"}},
        {BundledDaemonState::of(Kind::approvalRequired),
         {QString::fromUtf8("Open Login Items"), "Disable Port 80\u2026"}},
        {BundledDaemonState::of(Kind::unregistered), {}},
        {BundledDaemonState::of(Kind::notDiscovered), {}},
        {BundledDaemonState::unavailable("Open the team-signed copy of Kestrow to enable this helper."), {}},
    };
    // One model serves all rows; each row scripts a new state and builds new panels that read it.
    makeModel();
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.state.kind));
        answerStates(c.state, BundledDaemonState::of(Kind::unregistered));
        showPanels();
        EXPECT_EQ(http->state(), c.state);
        EXPECT_EQ(http->isVisibleTo(host.get()), !c.buttons.empty());
        EXPECT_FALSE(https->isVisibleTo(host.get())) << "an unregistered helper leaves no empty card";
        if (!c.buttons.empty()) {
            EXPECT_EQ(visibleButtons(*http), c.buttons);
            EXPECT_EQ(http->findChild<QLabel*>("ForwardingTitle")->text(), "Port 80 Forwarding");
            EXPECT_EQ(http->findChild<QLabel*>("ForwardingExplanation")->text(),
                      "Loopback port 80 forwards to Nginx on port 8080 when the helper is enabled.");
        }
        // The login items counter is not reset between rows; 1 is right because a single row has
        // this kind and the count is checked before the second click.
        if (c.state.kind == Kind::approvalRequired) {
            http->findChild<QPushButton*>("OpenSystemSettings")->click();
            EXPECT_EQ(loginItemsOpened, 1);
            EXPECT_FALSE(http->error());
            screenshot("forwarding-approval.png");
            // Makes the next opening fail, which must leave a sentence on the panel; the flag is
            // restored below for the later rows.
            opensLoginItems = false;
            http->findChild<QPushButton*>("OpenSystemSettings")->click();
            EXPECT_EQ(http->error(), std::optional<std::string>("Login Items could not be opened."));
            opensLoginItems = true;
        }
        // No panel of this row is left alive when the next row's state is scripted.
        host.reset();
    }
}

TEST_F(PortForwardingSettingsTest, ThePlaceholderReadsWhenThePageComesOnScreenAndThePanelWhenTheAppIsActive) {
    makeModel();
    answerStates(BundledDaemonState::of(Kind::unregistered), BundledDaemonState::of(Kind::unregistered));
    showPanels();
    // Taken after showPanels has settled, so the initial reads are included and any increase comes
    // from the activation.
    const int reads = facade->helperStateCalls.count();
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    settle();
    // The scripted state has not changed, so only the call count can reveal an extra read.
    EXPECT_EQ(facade->helperStateCalls.count(), reads) << "the placeholder waits for the page to show again";

    answerStates(BundledDaemonState::of(Kind::ready), BundledDaemonState::of(Kind::unregistered));
    // Hiding and showing the host gives its children a new show event, the trigger a placeholder
    // reacts to.
    host->hide();
    host->show();
    settle();
    EXPECT_TRUE(http->showsPanel());
    EXPECT_TRUE(http->isVisibleTo(host.get()));

    // The host stays on screen this time, so the new state has to arrive through the activation
    // signal.
    answerStates(BundledDaemonState::of(Kind::approvalRequired), BundledDaemonState::of(Kind::unregistered));
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    settle();
    EXPECT_EQ(http->state(), BundledDaemonState::of(Kind::approvalRequired));
}

TEST_F(PortForwardingSettingsTest, DisablingAsksFirstAndTheUnregisteredPanelGoes) {
    makeModel();
    bool registered = true;
    // Both helpers share this one flag. Once https is unregistered, a new read for http would also
    // say unregistered, so http still being ready at the end shows that it was not read again.
    facade->helperStateCalls.answer([&](BundledDaemon) {
        return BundledDaemonState::of(registered ? Kind::ready : Kind::unregistered);
    });
    std::vector<BundledDaemon> unregistered;
    facade->unregisterHelperCalls.answer([&](BundledDaemon daemon) {
        unregistered.push_back(daemon);
        registered = false;
        return Done{};
    });
    showPanels();
    screenshot("forwarding-ready.png");
    https->findChild<QPushButton*>("DisableForwarding")->click();
    ASSERT_EQ(questions.size(), 1U);
    EXPECT_EQ(questions[0].title, "Disable Port 443 for All Sites?");
    EXPECT_EQ(questions[0].action, "Disable Port 443");
    // Settling after a refusal gives any wrongly started work time to show up before the checks.
    questions[0].answer(false);
    settle();
    EXPECT_TRUE(unregistered.empty()) << "cancelling changes nothing";
    EXPECT_TRUE(https->showsPanel());

    https->findChild<QPushButton*>("DisableForwarding")->click();
    ASSERT_EQ(questions.size(), 2U);
    questions[1].answer(true);
    settle();
    // The list proves one call for the right helper; the panel then hides because its state is now
    // unregistered.
    EXPECT_EQ(unregistered, std::vector<BundledDaemon>{BundledDaemon::https});
    EXPECT_FALSE(https->isVisibleTo(host.get()));
    EXPECT_TRUE(http->isVisibleTo(host.get())) << "the other helper's panel is its own";
    EXPECT_EQ(http->state(), BundledDaemonState::of(Kind::ready));
}

TEST_F(PortForwardingSettingsTest, ARefusedUnregistrationKeepsThePanelWithItsSentence) {
    makeModel();
    answerStates(BundledDaemonState::of(Kind::ready), BundledDaemonState::of(Kind::unregistered));
    // The exception's text is expected word for word in the panel's notice.
    facade->unregisterHelperCalls.answer([](BundledDaemon) -> Done {
        throw FenmarlError("The operation couldn't be completed. Operation not permitted");
    });
    showPanels();
    http->confirmDisable();
    ASSERT_EQ(questions.size(), 1U);
    questions[0].answer(true);
    settle();
    EXPECT_TRUE(http->isVisibleTo(host.get()));
    auto* error = http->findChild<NoticeRow*>("ForwardingError");
    EXPECT_TRUE(error->isVisibleTo(http));
    EXPECT_EQ(error->message(), "The operation couldn't be completed. Operation not permitted");
    // The button is usable again after the failure, so the user can retry.
    EXPECT_TRUE(http->findChild<QPushButton*>("DisableForwarding")->isEnabled());
    screenshot("forwarding-refused.png");
}

// Uses the real dialog instead of the seam. ask returns while the box is open, so the test can
// find it by object name and click its buttons.
TEST(DisableConfirmationBox, ShowsTheTitleADestructiveActionAndCancel) {
    QWidget parent;
    parent.show();
    DisableConfirmation confirmation;
    std::vector<bool> answers;
    confirmation.ask(&parent, "Disable Port 80 for All Sites?", "Disable Port 80",
                     [&](bool confirmed) { answers.push_back(confirmed); });
    auto* box = parent.findChild<QMessageBox*>("DisableConfirmation");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), "Disable Port 80 for All Sites?");
    QAbstractButton* disable = nullptr;
    for (QAbstractButton* each : box->buttons()) {
        // The destructive button is found by its role, as it is not looked up as a standard button
        // like Cancel.
        if (box->buttonRole(each) == QMessageBox::DestructiveRole) {
            disable = each;
        }
    }
    ASSERT_NE(disable, nullptr);
    EXPECT_EQ(disable->text(), "Disable Port 80");
    // This free function reads the widget library's own role, separate from the QMessageBox role
    // checked above.
    EXPECT_EQ(buttonRole(*disable), ButtonRole::destructive);
    ASSERT_NE(box->button(QMessageBox::Cancel), nullptr);
    box->button(QMessageBox::Cancel)->click();
    QApplication::processEvents();
    EXPECT_EQ(answers, std::vector<bool>{false});

    confirmation.ask(&parent, "Disable Port 80 for All Sites?", "Disable Port 80",
                     [&](bool confirmed) { answers.push_back(confirmed); });
    QApplication::processEvents();
    // The first box may still be a child of the parent after closing, so only a visible one is
    // clicked.
    for (QMessageBox* each : parent.findChildren<QMessageBox*>("DisableConfirmation")) {
        for (QAbstractButton* button : each->buttons()) {
            if (each->buttonRole(button) == QMessageBox::DestructiveRole && each->isVisible()) {
                button->click();
            }
        }
    }
    QApplication::processEvents();
    EXPECT_EQ(answers, (std::vector<bool>{false, true}));
}

} // namespace
} // namespace fenmarl::testing

namespace fenmarl::testing {
namespace {

// Reuses the fixture under a new suite name; the tests of the base fixture are not repeated per
// gate.
class PortForwardingGateTest : public PortForwardingSettingsTest,
                               public ::testing::WithParamInterface<ChangeGateCase> {};

// Disabling a forwarder changes the system: with unreadable preferences or as root the button shows,
// disabled, and no confirmation is asked; opening System Settings stays available.
TEST_P(PortForwardingGateTest, DisablePortFollowsTheChangingRule) {
    const ChangeGateCase gate = GetParam();
    // The preferences are prepared before the model is made, and the assertion below confirms that
    // it noticed unreadable ones.
    preparePreferences(store, gate);
    makeModel(gate.user);
    ASSERT_EQ(model().stateIssue().has_value(), gate.unreadablePreferences);
    // Both states show a panel, but only the one awaiting approval has the button that opens
    // System Settings.
    answerStates(BundledDaemonState::of(Kind::approvalRequired), BundledDaemonState::of(Kind::ready));
    showPanels();
    for (PortForwardingSettings* panel : {http, https}) {
        ASSERT_TRUE(panel->showsPanel());
        EXPECT_EQ(panel->findChild<QPushButton*>("DisableForwarding")->isEnabled(), gate.changesPermitted());
        // Called directly because a disabled button ignores clicks; the method itself must refuse
        // when changes are not permitted.
        panel->confirmDisable();
    }
    EXPECT_TRUE(http->findChild<QPushButton*>("OpenSystemSettings")->isEnabled());
    // One question per panel makes 2 when permitted. None is answered, so nothing may be
    // unregistered.
    EXPECT_EQ(questions.size(), gate.changesPermitted() ? 2U : 0U);
    EXPECT_EQ(facade->unregisterHelperCalls.count(), 0);
    screenshot(QStringLiteral("forwarding-%1.png").arg(QString::fromLatin1(gate.name)).toLatin1().constData());
}

INSTANTIATE_TEST_SUITE_P(Gates, PortForwardingGateTest, ::testing::ValuesIn(changeGateCases()), changeGateName);

} // namespace
} // namespace fenmarl::testing

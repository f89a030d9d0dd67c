// The status bar: the indicator by the first rule that holds, where a click on the status line
// leads, the Refresh button's enabling and tooltip, the cut status line and the version label.
#include <QCoreApplication>
#include <QLabel>
#include <QLocale>
#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

#include "FenmarlWorks/Workspace/Frame/StatusIndicator.hpp"
#include "FenmarlWorks/Workspace/Frame/WorkspaceStatusBar.hpp"
#include "FrameFixture.hpp"

namespace fenmarl::testing {
namespace {

class WorkspaceStatusBarTests : public FrameFixture {
protected:
    // The width decides how much room the status line gets: 900 by default, 420 to force a cut.
    // The height comes from the bar's own hint. The fixture keeps the bar, so a new call replaces
    // the one returned before.
    WorkspaceStatusBar& makeBar(int width = 900) {
        bar_ = std::make_unique<WorkspaceStatusBar>(model());
        bar_->resize(width, bar_->sizeHint().height());
        bar_->show();
        return *bar_;
    }
    // The application version is global to the process, so it is cleared here to keep one test's
    // version out of the next test's bar.
    void TearDown() override {
        bar_.reset();
        QCoreApplication::setApplicationVersion(QString());
    }

    // Publishes a discovery with `issues` notices.
    void discover(int issues) {
        Snapshot snapshot;
        snapshot.checkedAt = now;
        for (int index = 0; index < issues; ++index) {
            snapshot.issues.push_back("Notice " + std::to_string(index));
        }
        WorkspaceModelTesting::replaceDiscovery(model(), snapshot);
    }
    // Runs an operation that fails, so `operationFailed` holds.
    void fail() {
        // The lambda spells out its return type because a body that only throws would otherwise be
        // deduced as returning void. The ASSERT at the end leaves this helper only; the calling
        // test carries on.
        WorkspaceModelTesting::begin(
            model(), "Checking login shell", false, false, {}, {},
            [](const OperationContext&) -> std::string { throw FenmarlError("The login shell did not answer."); });
        waitUntilIdle();
        ASSERT_TRUE(model().operationFailed());
    }
    // Starts an operation that runs until `endOperation`.
    void beginOperation() {
        WorkspaceModelTesting::begin(model(), "Checking login shell", false, false, {}, {},
                                     [facade = facade](const OperationContext&) {
                                         // This call stays unresolved until endOperation() answers
                                         // it, which is what keeps the operation running while a
                                         // test looks at the bar. The lambda captures its own copy
                                         // of the facade pointer.
                                         return facade->diagnoseCLI(std::nullopt, std::nullopt).report();
                                     });
    }
    // Takes the next pending diagnoseCLI call, so each use must be paired with an earlier
    // beginOperation(). It returns once the model is idle, so the caller can check the settled
    // state at once.
    void endOperation() {
        facade->diagnoseCLICalls.next()->resolve(CLIDiagnostic("php: /opt/homebrew/bin/php", true));
        waitUntilIdle();
    }

    std::unique_ptr<WorkspaceStatusBar> bar_;
};

TEST_F(WorkspaceStatusBarTests, TheIndicatorShowsTheFirstRuleThatHolds) {
    makeModel();
    finishLaunch();
    WorkspaceStatusBar& bar = makeBar();
    EXPECT_EQ(bar.indicator()->indication(), StatusIndication::clear);

    // These two notices stay in the model through the following steps. That is why the indicator
    // falls back to notices, and not to clear, once the failure is gone.
    discover(2);
    EXPECT_EQ(bar.indicator()->indication(), StatusIndication::notices);
    fail();
    EXPECT_EQ(bar.indicator()->indication(), StatusIndication::failed) << "a failure outranks the notices";

    // An operation outranks the failure and the notices, and disables Refresh without a scan.
    beginOperation();
    EXPECT_EQ(bar.indicator()->indication(), StatusIndication::working);
    // With no scan running, the disabled Refresh button can only be put down to the operation.
    EXPECT_FALSE(model().scanning());
    EXPECT_FALSE(bar.refreshButton()->isEnabled());
    endOperation();
    EXPECT_EQ(bar.indicator()->indication(), StatusIndication::notices) << "the next operation cleared the failure";
    EXPECT_TRUE(bar.refreshButton()->isEnabled());

    // Refresh starts a full discovery: the spinner until it ends, which clears a failure.
    fail();
    QTest::mouseClick(bar.refreshButton(), Qt::LeftButton);
    EXPECT_TRUE(model().scanning());
    EXPECT_EQ(bar.indicator()->indication(), StatusIndication::working);
    EXPECT_FALSE(bar.refreshButton()->isEnabled());
    // This snapshot has no issues. After it arrives there is neither an operation, a failure nor a
    // notice, so the indicator ends at clear.
    Snapshot clean;
    clean.checkedAt = now;
    facade->discoverCalls.next()->resolve(clean);
    waitFor([this] { return !model().scanning(); }, "the refresh");
    EXPECT_EQ(bar.indicator()->indication(), StatusIndication::clear);
    EXPECT_TRUE(bar.refreshButton()->isEnabled());
}

TEST_F(WorkspaceStatusBarTests, TheStatusLineClearsTheSearchAndOpensThePageThatTellsWhy) {
    makeModel();
    finishLaunch();
    WorkspaceStatusBar& bar = makeBar();
    struct Case {
        int issues;
        bool failed;
        Section expected;
    };
    // One notice alone leads to Settings, while three notices with a failure lead to Logs, because
    // the failure is considered first. The two cases without a failure come first, so no earlier
    // fail() can affect them.
    for (const Case& c : {Case{0, false, Section::logs}, Case{1, false, Section::settings},
                          Case{3, true, Section::logs}, Case{0, true, Section::logs}}) {
        discover(c.issues);
        if (c.failed) {
            fail();
        }
        // Both values are set again for each case because the previous click changed them; without
        // this a click that did nothing could pass.
        model().setSection(Section::overview);
        model().setSearch("nginx");
        QTest::mouseClick(bar.statusLine(), Qt::LeftButton);
        EXPECT_EQ(model().section(), c.expected) << c.issues << " notices, failed " << c.failed;
        EXPECT_EQ(model().search(), "");
    }
}

TEST_F(WorkspaceStatusBarTests, RefreshTellsTheTimeOfTheLastDiscoveryWithSeconds) {
    makeModel();
    WorkspaceStatusBar& bar = makeBar();
    EXPECT_EQ(bar.refreshButton()->text(), "Refresh");
    EXPECT_EQ(bar.refreshButton()->toolTip(), "Refresh live discovery");

    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Snapshot snapshot;
    // The pattern expects the seconds to read 07, which relies on `now` falling on a whole minute.
    // Hour and minute digits are left open, so the check doesn't depend on the time zone, and the
    // AM or PM suffix is optional.
    snapshot.checkedAt = now + std::chrono::seconds(7);
    WorkspaceModelTesting::replaceDiscovery(model(), snapshot);
    const QString tooltip = bar.refreshButton()->toolTip();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^Last discovery at \\d{1,2}:\\d\\d:07( [AP]M)?$")).match(tooltip).hasMatch())
        << tooltip.toStdString();
    // TearDown restores only the version, so the locale is put back here. The checks above are all
    // EXPECTs, which don't leave the test, so this line is reached.
    QLocale::setDefault(QLocale::c());
}

TEST_F(WorkspaceStatusBarTests, ALongStatusIsCutToOneLineAndTheTooltipHoldsItWhole) {
    makeModel();
    WorkspaceStatusBar& bar = makeBar(420);
    const std::string sentence = "Discovery completed with 3 notices, and this sentence goes on well past the width "
                                 "that a narrow window leaves for the status line of the bar";
    // The string an operation returns becomes the model's status, which makes this a way to set a
    // status of a chosen length.
    WorkspaceModelTesting::begin(model(), "Checking login shell", false, false, {}, {},
                                 [sentence](const OperationContext&) { return sentence; });
    waitUntilIdle();
    ASSERT_EQ(model().status(), sentence);
    FittedTextButton* line = bar.statusLine();
    EXPECT_EQ(line->toolTip().toStdString(), sentence);
    // U+2026 is the single ellipsis character, not three dots.
    EXPECT_TRUE(line->text().endsWith(QChar(0x2026))) << line->text().toStdString();
    EXPECT_LT(line->width(), 420);
    EXPECT_EQ(line->height(), line->sizeHint().height()) << "one line";

    bar.resize(1600, bar.height());
    // Lets the pending layout work after the resize run, so that the line has its new width before
    // its text is read.
    QApplication::processEvents();
    EXPECT_EQ(line->text().toStdString(), sentence) << "whole when it fits";
}

// A failure that quotes a program's usage keeps its line breaks in the status; the bar stays one
// line tall, and the tooltip and Logs keep the whole text.
TEST_F(WorkspaceStatusBarTests, AFailureOfManyLinesKeepsTheStatusLineOnOneLine) {
    makeModel();
    WorkspaceStatusBar& bar = makeBar(900);
    // Measured before the failure, while the status is short, to serve as the reference height for
    // the check after it.
    const int oneLineHeight = bar.sizeHint().height();
    std::string usage = "Install Laravel with Composer exited with status 1. Usage:";
    for (int line = 0; line < 40; ++line) {
        usage +=
            "\n  create-project [options] [--] [<package> [<directory> [<version>]]]  option " + std::to_string(line);
    }
    WorkspaceModelTesting::begin(model(), "Creating site", false, false, {}, {},
                                 [usage](const OperationContext&) -> std::string { throw FenmarlError(usage); });
    waitUntilIdle();
    ASSERT_TRUE(model().operationFailed());
    // Only containment is required, so the status may put words of its own around the usage text.
    ASSERT_NE(model().status().find(usage), std::string::npos);
    QApplication::processEvents();
    FittedTextButton* line = bar.statusLine();
    EXPECT_FALSE(line->text().contains(QLatin1Char('\n'))) << line->text().toStdString();
    EXPECT_EQ(bar.sizeHint().height(), oneLineHeight);
    EXPECT_LE(line->sizeHint().height(), oneLineHeight);
    EXPECT_EQ(line->toolTip().toStdString(), model().status());
    bool logged = false;
    for (const Activity& entry : model().activity()) {
        // The whole usage, line breaks included, must be found inside a single entry; text split
        // across several entries would not count.
        logged = logged || entry.line.find(usage) != std::string::npos;
    }
    EXPECT_TRUE(logged) << "Logs hold the whole failure";
}

TEST_F(WorkspaceStatusBarTests, TheVersionShowsOnlyWhenTheApplicationHasOne) {
    makeModel();
    // Set before the bar is built. The second half of the test likewise clears the version first
    // and then builds a new bar, so no bar here sees the version change during its life.
    QCoreApplication::setApplicationVersion(QStringLiteral("0.9.2"));
    WorkspaceStatusBar& bar = makeBar();
    auto* version = bar.findChild<QLabel*>("StatusVersion");
    ASSERT_NE(version, nullptr);
    EXPECT_TRUE(version->isVisible());
    EXPECT_EQ(version->text(), "Version 0.9.2");
    EXPECT_LT(version->geometry().right(), bar.indicator()->geometry().left()) << "the version comes first";

    bar_.reset();
    QCoreApplication::setApplicationVersion(QString());
    WorkspaceStatusBar& bare = makeBar();
    // The label is found by object name and used without a null check: a bar without a version
    // still has the label and merely hides it.
    EXPECT_FALSE(bare.findChild<QLabel*>("StatusVersion")->isVisible());
}

} // namespace
} // namespace fenmarl::testing

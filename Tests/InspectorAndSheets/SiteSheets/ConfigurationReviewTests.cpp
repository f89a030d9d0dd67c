// The configuration review over the model on the scripted facade: the waiting panel against the
// editor, the editor's generated and previous texts, and what "Validate & Apply" hands the model.

#include <optional>
#include <string>

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

#include "FenmarlWorks/InspectorAndSheets/SiteSheets/ConfigurationReview.hpp"
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/ConfigurationSheet.hpp"
#include "FenmarlWorks/Widgets/Notice.hpp"
#include "InspectorAndSheets/SiteSheets/SiteSheetFixture.hpp"

namespace fenmarl::testing {
namespace {

constexpr const char* generatedBlock = "server {\n    listen 127.0.0.1:18080;\n    server_name shop.test;\n"
                                       "    root /Users/me/Sites/shop/public;\n}\n";
// Differs from generatedBlock in one line, a hand-written comment where root stood, so a
// comparison tells which of the two texts the editor holds.
constexpr const char* liveBlock = "server {\n    listen 127.0.0.1:18080;\n    server_name shop.test;\n"
                                  "    # edited by hand\n}\n";

// Most tests follow one order: build the model, read a draft into it, then construct the sheet. A
// call taken from the facade with next() keeps its operation running until the test resolves or
// fails it, and waitUntilIdle() then lets the model finish. answer() prepares a reply in advance
// for a call the test does not step through.
class ConfigurationReviewTests : public SiteSheetFixture {
protected:
    ConfigurationReviewTests() { answerServices(); }

    // The previous argument decides how the editor opens. With std::nullopt the summary says
    // "Create", the editor starts from generatedBlock and there is no previous-version toggle;
    // with a text the summary says "Replace" and the editor starts from that text.
    static ConfigurationDraft draftOf(const Project& project, std::optional<std::string> previous) {
        ConfigurationDraft draft{.project = project, .previous = std::move(previous), .generated = generatedBlock};
        // Built from the id of the project passed in, so the path belongs to that project and not
        // to its hostname.
        draft.files.destination = "/opt/homebrew/etc/nginx/servers/kestrow-" + project.id.lowercaseText() + ".conf";
        return draft;
    }

    // A pending site, registered, with its draft read by the model.
    Project pendingSite() {
        // The flag matters to the waiting panel: a failed read shows the pending reminder only
        // while it is set, which the first test proves by clearing it on a copy.
        Project project = site();
        project.configurationPending = true;
        return project;
    }
    // Needs modelWith() first, because it talks to the model at once. When it returns the model
    // holds the draft, so a sheet built afterwards for the same project opens directly in the
    // editor.
    void readDraft(const Project& project, std::optional<std::string> previous) {
        model().reviewConfiguration(project);
        facade->draftCalls.next()->resolve(draftOf(project, std::move(previous)));
        waitUntilIdle();
    }

    static QPlainTextEdit* editor(QWidget& sheet) { return find<QPlainTextEdit>(sheet, "CandidateEditor"); }
    static QCheckBox* previousToggle(QWidget& sheet) { return find<QCheckBox>(sheet, "ShowPreviousVersion"); }
    // Gives an empty string while the waiting panel has no editor, so a comparison fails with a
    // readable difference instead of dereferencing null.
    static std::string candidate(ConfigurationReview& sheet) {
        return sheet.editor() != nullptr ? sheet.editor()->candidate().toStdString() : std::string();
    }
    // textCursor() returns a copy, so the moved cursor has to be set back; otherwise the keys
    // would go in wherever the caret stood. Key clicks reach the widget as user input does, which
    // setPlainText() would not.
    static void typeAtEnd(QPlainTextEdit& edit, const QString& text) {
        QTextCursor cursor = edit.textCursor();
        cursor.movePosition(QTextCursor::End);
        edit.setTextCursor(cursor);
        QTest::keyClicks(&edit, text);
    }
};

TEST_F(ConfigurationReviewTests, TheWaitingPanelShowsUntilTheModelHoldsThisSitesDraft) {
    modelWith({nginx(), php()});
    const Project project = pendingSite();
    Project other = site("other.test", 18081);
    // Leaves the model holding a finished draft whose project is not the one the sheet below is
    // built for.
    readDraft(other, std::nullopt);

    // Another site's draft is ignored: the idle panel offers "Retry".
    ConfigurationReview sheet(model(), project);
    sheet.show();
    EXPECT_EQ(sheet.editor(), nullptr);
    EXPECT_TRUE(shown(sheet, "WaitingPanel"));
    EXPECT_FALSE(shown(sheet, "ReadingConfiguration"));
    EXPECT_FALSE(shown(sheet, "ReadError"));
    EXPECT_TRUE(shown(sheet, "Retry"));
    EXPECT_EQ(sheet.width(), ConfigurationReview::waitingWidth);

    // Reading: the progress row, no "Retry", "Close" and Escape refused.
    button(sheet, "Retry")->click();
    // Retry asks for the sheet's own project, so the model's current review moves from the other
    // site to this one.
    EXPECT_EQ(model().configurationProject()->id, project.id);
    // The draft call has not been answered yet, which keeps the read running through all the
    // checks up to the screenshot.
    EXPECT_TRUE(shown(sheet, "ReadingConfiguration"));
    EXPECT_FALSE(shown(sheet, "Retry"));
    EXPECT_FALSE(button(sheet, "Close")->isEnabled());
    // A QDialog closes on Escape by default, so the sheet staying visible shows that it refuses
    // the key during the read.
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_TRUE(sheet.isVisible());
    screenshot(sheet, "configuration-review-reading.png");

    // A failed read: the pending reminder over the model's sentence, for a pending site only.
    facade->draftCalls.next()->fail("The selected PHP-FPM configuration does not yield one usable local endpoint.");
    waitUntilIdle();
    EXPECT_TRUE(shown(sheet, "PendingReminder"));
    EXPECT_EQ(find<NoticeRow>(sheet, "ReadError")->message(),
              "The selected PHP-FPM configuration does not yield one usable local endpoint.");
    EXPECT_TRUE(shown(sheet, "Retry"));
    screenshot(sheet, "configuration-review-read-failed.png");
    // The copy keeps the project's id and changes only the flag, so the model's error still
    // concerns it and the missing reminder can only come from the flag.
    Project applied = project;
    applied.configurationPending = false;
    ConfigurationReview appliedSheet(model(), applied);
    // appliedSheet is never opened, yet ReadError counts as shown: shown() does not require the
    // sheet to be on screen.
    EXPECT_FALSE(shown(appliedSheet, "PendingReminder"));
    EXPECT_TRUE(shown(appliedSheet, "ReadError"));

    // Retry reads again; this site's draft opens the editor with the generated block.
    button(sheet, "Retry")->click();
    // The sheet already on screen has to swap its panel for the editor; it is not rebuilt for the
    // new draft.
    facade->draftCalls.next()->resolve(draftOf(project, std::nullopt));
    waitUntilIdle();
    // An assertion, because the lines below use the editor's widgets and would be meaningless
    // without it.
    ASSERT_NE(sheet.editor(), nullptr);
    EXPECT_FALSE(shown(sheet, "WaitingPanel"));
    EXPECT_EQ(find<QLabel>(sheet, "DraftSummary")->text(), "shop.test · Create a project-owned server block.");
    EXPECT_EQ(find<QLabel>(sheet, "DraftPath")->text().toStdString(), model().draft()->path());
    EXPECT_FALSE(shown(sheet, "ShowPreviousVersion"));
    EXPECT_EQ(candidate(sheet), generatedBlock);
    EXPECT_EQ(editor(sheet)->accessibleName(), "Candidate Nginx server block");
    EXPECT_EQ(button(sheet, "ValidateAndApply")->accessibleName(), "Step 2, Validate and Apply");
    EXPECT_EQ(sheet.size(), QSize(ConfigurationReview::editorWidth, ConfigurationReview::editorHeight));
    screenshot(sheet, "configuration-editor-new-site.png");
}

TEST_F(ConfigurationReviewTests, UseGeneratedConfigurationReplacesTheEditedTextAndTurnsThePreviousVersionOff) {
    modelWith({nginx(), php()});
    const Project project = pendingSite();
    readDraft(project, std::string(liveBlock));
    ConfigurationReview sheet(model(), project);
    sheet.show();
    ASSERT_NE(sheet.editor(), nullptr);
    EXPECT_EQ(find<QLabel>(sheet, "DraftSummary")->text(), "shop.test · Replace the project-owned server block.");
    // A site with a live file starts from that file and not from generatedBlock, so hand edits
    // survive unless the user asks for the generated text.
    EXPECT_EQ(candidate(sheet), liveBlock);
    EXPECT_TRUE(shown(sheet, "ShowPreviousVersion"));

    // Showing the live file hides the editor but keeps its edits.
    typeAtEnd(*editor(sheet), "# mine");
    // liveBlock ends in a newline, so the addition forms a last line without one. It is the text
    // expected after the toggle goes on and off again.
    const std::string edited = std::string(liveBlock) + "# mine";
    previousToggle(sheet)->click();
    EXPECT_TRUE(shown(sheet, "PreviousVersion"));
    EXPECT_FALSE(shown(sheet, "CandidateEditor"));
    EXPECT_EQ(find<QPlainTextEdit>(sheet, "PreviousVersion")->toPlainText(), liveBlock);
    EXPECT_TRUE(find<QPlainTextEdit>(sheet, "PreviousVersion")->isReadOnly());
    screenshot(sheet, "configuration-editor-previous-version.png");
    previousToggle(sheet)->click();
    EXPECT_EQ(candidate(sheet), edited);

    // Turned on once more so that the button has two things to do: replace the text and uncheck
    // the toggle to bring the editor back.
    previousToggle(sheet)->click();
    button(sheet, "UseGeneratedConfiguration")->click();
    EXPECT_EQ(candidate(sheet), generatedBlock);
    EXPECT_FALSE(previousToggle(sheet)->isChecked());
    EXPECT_TRUE(shown(sheet, "CandidateEditor"));
    screenshot(sheet, "configuration-editor-replace.png");
}

TEST_F(ConfigurationReviewTests, ValidateAndApplyHandsTheEditorsTextEvenWhileThePreviousVersionIsShown) {
    modelWith({nginx(), php()});
    const Project project = pendingSite();
    readDraft(project, std::string(liveBlock));
    ConfigurationReview sheet(model(), project);
    sheet.show();
    typeAtEnd(*editor(sheet), "# mine");
    previousToggle(sheet)->click();

    // Prepared before the click so that a draft read on the way to the apply call gets its reply
    // without the test stepping in. It carries the same live text as the draft under review.
    facade->draftCalls.answer(draftOf(project, std::string(liveBlock)));
    button(sheet, "ValidateAndApply")->click();
    auto apply = facade->applyCalls.next();
    // The visible widget holds only liveBlock at this moment. Taking the text from it instead of
    // the hidden editor would lose "# mine".
    EXPECT_EQ(apply->argument<0>(), std::string(liveBlock) + "# mine");
    EXPECT_EQ(apply->argument<1>().project.id, project.id);

    // While it runs the editing block and both buttons are disabled and the status line shows.
    EXPECT_FALSE(find(sheet, "UseGeneratedConfiguration")->isEnabled());
    EXPECT_FALSE(button(sheet, "Cancel")->isEnabled());
    EXPECT_FALSE(button(sheet, "ValidateAndApply")->isEnabled());
    EXPECT_EQ(find<QLabel>(sheet, "OperationStatus")->text(), "Applying project configuration…");
    EXPECT_TRUE(sheet.dismissalBlocked());
    screenshot(sheet, "configuration-editor-applying.png");

    apply->resolve(ConfigurationRecovery{.state = "Configuration applied and Nginx reloaded"});
    waitUntilIdle();
    // Success clears both the reviewed project and its draft, so the model no longer has anything
    // for this sheet to edit.
    EXPECT_EQ(model().configurationProject(), std::nullopt);
    EXPECT_EQ(model().draft(), std::nullopt);
}

TEST_F(ConfigurationReviewTests, TheFailureNoticeAppearsOnlyAfterTheFirstApply) {
    modelWith({nginx(), php()});
    const Project project = pendingSite();
    readDraft(project, std::nullopt);
    ConfigurationReview sheet(model(), project);
    sheet.show();

    // A failure of an earlier operation is not the editor's.
    model().verify(project);
    facade->probeCalls.next()->fail("A valid HTTP response could not be verified.");
    waitUntilIdle();
    // Guards the next check: without a recorded failure in the model, a hidden ApplyError would
    // prove nothing.
    ASSERT_TRUE(model().operationFailed());
    EXPECT_FALSE(shown(sheet, "ApplyError"));

    typeAtEnd(*editor(sheet), "lisen 80;");
    facade->draftCalls.answer(draftOf(project, std::nullopt));
    button(sheet, "ValidateAndApply")->click();
    facade->applyCalls.next()->fail("nginx: [emerg] unknown directive \"lisen\" in kestrow-shop.conf:6");
    waitUntilIdle();
    EXPECT_TRUE(shown(sheet, "ApplyError"));
    EXPECT_EQ(find<NoticeRow>(sheet, "ApplyError")->message(),
              "nginx: [emerg] unknown directive \"lisen\" in kestrow-shop.conf:6");
    // A refused apply leaves the typed text alone and the button enabled, so the user can correct
    // the line and try again.
    EXPECT_EQ(candidate(sheet), std::string(generatedBlock) + "lisen 80;");
    EXPECT_TRUE(button(sheet, "ValidateAndApply")->isEnabled());
    screenshot(sheet, "configuration-editor-apply-failed.png");
    paintAsWindow(sheet, ColorScheme::dark);
    screenshot(sheet, "configuration-editor-apply-failed-dark.png");
}

// A long refusal is held to a few lines in the fixed-size sheet: the editor keeps most of its room
// and the buttons stay inside the sheet.
TEST_F(ConfigurationReviewTests, ALongRefusalLeavesTheEditorItsRoom) {
    modelWith({nginx(), php()});
    const Project project = pendingSite();
    readDraft(project, std::nullopt);
    ConfigurationReview sheet(model(), project);
    sheet.show();
    // Layout changes arrive as posted events. They are delivered before measuring, since the
    // height could otherwise be one from before the layout settled.
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QApplication::processEvents();
    const int roomy = editor(sheet)->height();

    // Forty numbered lines and a closing one make 41, far more than the notice may show in full.
    std::string refusal;
    for (int line = 1; line <= 40; ++line) {
        refusal += "nginx: [emerg] unknown directive \"lisen\" in /opt/homebrew/etc/nginx/servers/kestrow-shop.conf:" +
                   std::to_string(line) + "\n";
    }
    refusal += "nginx: configuration file /opt/homebrew/etc/nginx/nginx.conf test failed";
    facade->draftCalls.answer(draftOf(project, std::nullopt));
    button(sheet, "ValidateAndApply")->click();
    facade->applyCalls.next()->fail(refusal);
    waitUntilIdle();
    // The notice has just appeared, so the layout has to settle again before the second
    // measurement can be compared with the first.
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QApplication::processEvents();
    ASSERT_TRUE(shown(sheet, "ApplyError"));
    EXPECT_EQ(sheet.size(), QSize(ConfigurationReview::editorWidth, ConfigurationReview::editorHeight));
    // Integer arithmetic: a former height of 300 requires at least 210, so the notice may take up
    // to three tenths of the editor.
    EXPECT_GE(editor(sheet)->height(), roomy * 7 / 10) << "was " << roomy;
    QPushButton* apply = button(sheet, "ValidateAndApply");
    // The button's own geometry is relative to its parent widget, so its corner is mapped into the
    // sheet's coordinates before the containment check.
    const QRect applyInSheet(apply->mapTo(&sheet, QPoint()), apply->size());
    EXPECT_TRUE(sheet.rect().contains(applyInSheet)) << "the buttons stay in the sheet";
    screenshot(sheet, "configuration-editor-long-refusal.png");
    paintAsWindow(sheet, ColorScheme::dark);
    screenshot(sheet, "configuration-editor-long-refusal-dark.png");
}

TEST_F(ConfigurationReviewTests, ValidateAndApplyStaysDisabledForRootAndUnreadablePreferences) {
    // Root comes first because the second pass leaves a damaged preferences file behind, which
    // would otherwise be a second reason for the disabled button.
    for (const bool root : {true, false}) {
        SCOPED_TRACE(root ? "root" : "unreadable preferences");
        if (!root) {
            writeFile(store.preferencesPath(), "[]");
        }
        // Runs after the file is written, so the new model meets the "[]" content. The sheet of
        // the previous pass is already destroyed when its model is replaced.
        modelWith({nginx(), php()}, root ? 0 : ordinaryUser);
        const Project project = pendingSite();
        readDraft(project, std::string(liveBlock));
        ConfigurationReview sheet(model(), project);
        ASSERT_NE(sheet.editor(), nullptr);
        // Only applying is withheld. Reading the draft, comparing versions and resetting the text
        // still work, since none of them changes the live file.
        EXPECT_FALSE(button(sheet, "ValidateAndApply")->isEnabled());
        EXPECT_TRUE(button(sheet, "UseGeneratedConfiguration")->isEnabled());
        EXPECT_TRUE(button(sheet, "Cancel")->isEnabled());
        EXPECT_TRUE(previousToggle(sheet)->isEnabled());
    }
}

} // namespace
} // namespace fenmarl::testing

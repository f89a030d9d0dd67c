/*
 * Operates the category picker and the port field with clicks, key presses and menu triggers, then
 * reads back the selection, the port text, the change signals and the painted pixels. Segments and
 * menu entries are addressed by position, so these tests depend on the order that the text
 * comparisons establish. The pixel tests paint a window in each scheme and measure how far a pixel
 * has moved from the field's base colour towards its text colour, where 0 is bare background and 1
 * is full text.
 */
#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "FenmarlWorks/Widgets/HTTPPortField.hpp"
#include "FenmarlWorks/Widgets/HoverFeedback.hpp"
#include "FenmarlWorks/Widgets/ToolCategoryPicker.hpp"
#include "Widgets/WidgetTestSupport.hpp"

namespace fenmarl {
namespace {

// Keeps the order of the buttons, so comparing the result with a list checks the sequence of the
// segments as well as their labels.
std::vector<QString> segmentTexts(const ToolCategoryPicker& picker) {
    std::vector<QString> texts;
    for (const QAbstractButton* button : picker.segmentButtons()) {
        texts.push_back(button->text());
    }
    return texts;
}

TEST(ToolCategoryPickerUITests, VariantsWithTheirSegmentsAndLabels) {
    struct Case {
        bool services;
        bool runtimes;
        std::vector<QString> texts;
        QString label;
    };
    // The two flags give three variants, not four: when both are set, the runtime variant wins,
    // and the last two rows expect the same segments and label.
    for (const Case& c : {
             Case{false, false, {"All", "Web Servers", "PHP", "Databases", "Developer Tools"}, "Tool category"},
             Case{true, false, {"All", "Web Servers", "PHP-FPM", "Databases"}, "Service category"},
             Case{false, true, {"All", "PHP", "Developer Tools", "Databases"}, "Runtime category"},
             Case{true, true, {"All", "PHP", "Developer Tools", "Databases"}, "Runtime category"},
         }) {
        ToolCategoryPicker picker(ToolCategory::all, c.services, c.runtimes);
        EXPECT_EQ(segmentTexts(picker), c.texts);
        EXPECT_EQ(picker.accessibleName(), c.label);
        // PHP is the php category whatever its label.
        for (const ToolCategorySegment& segment : ToolCategoryPicker::segments(picker.variant())) {
            // The prefix matches both "PHP" and the service variant's "PHP-FPM".
            if (segment.title.startsWith("PHP")) {
                EXPECT_EQ(segment.category, ToolCategory::php);
            }
        }
    }
}

// A click writes the category; a selection the variant lacks stays, with no segment lit.
TEST(ToolCategoryPickerUITests, ClickWritesTheSelectionAndAnUnofferedOneStays) {
    // The runtime variant has no web server segment, so this starting selection is one the picker
    // cannot show.
    ToolCategoryPicker picker(ToolCategory::webServers, false, true);
    picker.show();
    // Connected after construction, so only changes made by the clicks are counted.
    QSignalSpy changes(&picker, &ToolCategoryPicker::selectionChanged);
    EXPECT_EQ(picker.selection(), ToolCategory::webServers);
    for (const QAbstractButton* button : picker.segmentButtons()) {
        EXPECT_FALSE(button->isChecked()) << button->text().toStdString();
    }
    // In the runtime variant the order is All, PHP, Developer Tools, Databases, so index 2 is
    // Developer Tools.
    QAbstractButton* developer = picker.segmentButtons()[2];
    QTest::mouseClick(developer, Qt::LeftButton);
    EXPECT_EQ(picker.selection(), ToolCategory::developerTools);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_TRUE(developer->isChecked());
    // Clicking the lit segment again keeps it lit and changes nothing.
    QTest::mouseClick(developer, Qt::LeftButton);
    EXPECT_TRUE(developer->isChecked());
    EXPECT_EQ(changes.count(), 1);
    EXPECT_FALSE(picker.segmentButtons()[0]->isChecked());
}

std::vector<QString> menuTexts(const HTTPPortField& field) {
    std::vector<QString> texts;
    for (const QAction* action : field.menu()->actions()) {
        texts.push_back(action->text());
    }
    return texts;
}

TEST(HTTPPortFieldUITests, MenuMarksTheDefaultAndSetsTheField) {
    HTTPPortField field("", 8080, "HTTP port");
    // The mark goes to the entry equal to the field's default port, here 8080.
    EXPECT_EQ(menuTexts(field), (std::vector<QString>{"80", "8080 (Default)", "18080"}));
    EXPECT_EQ(field.menuButton()->text(), "Common Ports");
    EXPECT_EQ(field.textField()->placeholderText(), "8080");
    EXPECT_EQ(field.textField()->accessibleName(), "HTTP port");
    EXPECT_EQ(field.textField()->width(), HTTPPortField::fieldWidth);
    // Stops the test before the next line would use a null pointer.
    ASSERT_NE(field.menuButton()->findChild<HoverFeedback*>(), nullptr);
    EXPECT_EQ(field.menuButton()->findChild<HoverFeedback*>()->outline(), HoverOutline::roundedRectangle(7));

    QSignalSpy changes(&field, &HTTPPortField::portChanged);
    // Types one character at a time into the empty field. The letter stays in the port text, so
    // the field does not filter what is entered.
    QTest::keyClicks(field.textField(), "80a");
    EXPECT_EQ(field.port(), "80a") << "any text is taken";
    // Entry 1 reads "8080 (Default)", yet the port becomes plain "8080": the mark belongs to the
    // label only.
    field.menu()->actions()[1]->trigger();
    EXPECT_EQ(field.port(), "8080");
    field.menu()->actions()[2]->trigger();
    EXPECT_EQ(field.port(), "18080");
    // Typing may emit changes as well, so only a lower bound is set for the two menu choices. The
    // last signal must carry the port chosen last.
    ASSERT_GE(changes.count(), 2);
    EXPECT_EQ(changes.last().first().toString(), "18080");

    // A default outside the common ports is not added to the menu and marks no entry; it shows
    // only as the placeholder.
    HTTPPortField other("", 9000, "Port");
    EXPECT_EQ(menuTexts(other), (std::vector<QString>{"80", "8080", "18080"}));
    EXPECT_EQ(other.textField()->placeholderText(), "9000");
}

TEST(HTTPPortFieldUITests, AFocusedEmptyFieldDrawsTheProposedPortInThePlaceholderColour) {
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        // As a window shows it: the field built on its own, then placed, taking the focus on showing.
        QWidget window;
        testing::paintAsWindow(window, scheme);
        auto* layout = new QVBoxLayout(&window);
        auto* field = new HTTPPortField("", 8080, "HTTP port");
        layout->addWidget(field);
        window.show();
        // A widget has focus only while its window is the active one, so the window is activated
        // before hasFocus() is asserted.
        window.activateWindow();
        QApplication::processEvents();
        ASSERT_TRUE(field->textField()->hasFocus());

        const QColor placeholder = window.palette().color(QPalette::PlaceholderText);
        const QColor text = window.palette().color(QPalette::Text);
        const QColor base = window.palette().color(QPalette::Base);
        const QImage whole = window.grab().toImage();
        // Cuts the field out of the window's grab, so it is measured as drawn in place. Widget
        // coordinates serve as image pixels here, which holds at a device pixel ratio of 1.
        const QImage drawn = whole.copy(QRect(field->textField()->mapTo(&window, QPoint(0, 0)), field->textField()->size()));
        // The most ink any pixel of the digits carries, right of where the cursor blinks.
        double most = 0;
        for (int y = 3; y < drawn.height() - 3; ++y) {
            // Starting at x 9 skips the cursor, which is drawn in the full text colour and would
            // otherwise be the strongest pixel. The 3 pixels left out on the other sides keep the
            // frame out.
            for (int x = 9; x < drawn.width() - 3; ++x) {
                most = std::max(most, testing::coverage(testing::rgb(drawn, x, y), base.rgb(), text));
            }
        }
        // The placeholder colour on the same scale as the pixels. If it came to 0.5, the digits
        // could reach 0.58 at most, while ordinary text would come close to 1.
        const double placeholderInk = testing::coverage(placeholder.rgb(), base.rgb(), text);
        EXPECT_GT(most, 0.2) << "the proposed port is drawn";
        EXPECT_LE(most, placeholderInk + 0.08) << "no darker than the placeholder colour, scheme "
                                               << static_cast<int>(scheme);
    }
}

// The digits sit inset from the field's left edge, clear of its frame, in either scheme.
TEST(HTTPPortFieldUITests, TheDigitsAreInsetFromTheLeftEdge) {
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        SCOPED_TRACE(static_cast<int>(scheme));
        QWidget window;
        testing::paintAsWindow(window, scheme);
        auto* layout = new QVBoxLayout(&window);
        auto* field = new HTTPPortField("18080", 8080, "HTTP port");
        layout->addWidget(field);
        window.show();
        QApplication::processEvents();
        QLineEdit& edit = *field->textField();
        const QImage drawn = edit.grab().toImage();
        const QColor text = edit.palette().color(QPalette::Text);
        const QRgb base = edit.palette().color(QPalette::Base).rgb();
        // The bounds start crossed over, left at the full width and right at 0. If no pixel counts
        // as ink they stay that way, and the assertion after the loop fails.
        int left = drawn.width();
        int right = 0;
        for (int y = 4; y < drawn.height() - 4; ++y) {
            for (int x = 3; x < drawn.width() - 3; ++x) {
                // Only pixels more than halfway to the text colour count, so faint glyph edges do
                // not widen the measured span.
                if (testing::coverage(testing::rgb(drawn, x, y), base, text) > 0.5) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        ASSERT_LT(left, right) << "the digits are drawn";
        EXPECT_GE(left, 8) << "the first digit keeps clear of the left edge";
        // In a field 80 pixels wide, for example, the last inked column may be 74 at most.
        EXPECT_LE(right, drawn.width() - 6) << "and the last one of the right";
        QDir().mkpath(QStringLiteral(FENMARL_SCREENSHOT_DIR));
        window.grab().save(QStringLiteral(FENMARL_SCREENSHOT_DIR "/http-port-field-") +
                           (scheme == ColorScheme::light ? "light" : "dark") + ".png");
    }
}

} // namespace
} // namespace fenmarl

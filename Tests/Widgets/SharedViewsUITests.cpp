/*
 * Lays out the shared widgets and checks them by their resulting sizes, by their properties,
 * signals and accessibility interface, and by pixels sampled from a grab. A pixel test paints the
 * window in one colour scheme and compares the sample with an AppColors value resolved for that
 * same scheme, so the two must agree. Layout work arrives as posted events, so many tests run
 * processEvents before they read a size or visibility. The PNG files some tests save are for
 * looking at; no expectation depends on them.
 */
#include <algorithm>
#include <filesystem>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QProgressBar>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "FenmarlWorks/Widgets/AccessibleHeading.hpp"
#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/SheetControls.hpp"
#include "FenmarlWorks/Widgets/WorkspaceAppearance.hpp"
#include "FenmarlWorks/Widgets/EmptyPanel.hpp"
#include "FenmarlWorks/Widgets/Headings.hpp"
#include "FenmarlWorks/Widgets/LastChecked.hpp"
#include "FenmarlWorks/Widgets/Notice.hpp"
#include "FenmarlWorks/Widgets/Panel.hpp"
#include "FenmarlWorks/Widgets/StatusPill.hpp"
#include "FenmarlWorks/Widgets/WorkspaceMark.hpp"
#include "Widgets/WidgetTestSupport.hpp"

namespace fenmarl {
namespace {

using namespace fenmarl::testing;

// The surface fills the card, the rule colour runs along its edge, in either scheme.
TEST(PanelUITests, SurfaceAndRuleSampledFromTheGrab) {
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        QWidget window;
        paintAsWindow(window, scheme);
        auto* layout = new QVBoxLayout(&window);
        // With no margins the card fills the window, so window coordinates are card coordinates:
        // at 120 by 80, x 0 is the card's left edge and y 79 its bottom edge.
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(panel(new QWidget));
        window.resize(120, 80);
        window.show();
        const QImage image = window.grab().toImage();
        // QColor::rgb() sets the top byte to 0xFF, so the mask leaves plain 0xRRGGBB to compare
        // with the sample. The point (60, 40) is the middle of the card, clear of the border and
        // the corners.
        EXPECT_EQ(rgb(image, 60, 40), AppColors::surface().resolve(scheme).rgb() & 0xFFFFFF);
        EXPECT_EQ(rgb(image, 0, 40), AppColors::rule().resolve(scheme).rgb() & 0xFFFFFF);
        EXPECT_EQ(rgb(image, 60, 79), AppColors::rule().resolve(scheme).rgb() & 0xFFFFFF);
        // Outside the rounded corner the window shows through.
        EXPECT_EQ(rgb(image, 0, 0), AppColors::canvas().resolve(scheme).rgb() & 0xFFFFFF);
    }
}

// A control right under the border line still takes the click, and the border stays drawn over it.
TEST(PanelUITests, ControlUnderTheBorderTakesTheClick) {
    QWidget window;
    paintAsWindow(window, ColorScheme::light);
    auto* content = new QPushButton("Edge");
    // A flat button leaves out its raised frame while it is not pressed, so the edge colour
    // sampled at the end can be compared with the plain rule colour.
    content->setFlat(true);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(panel(content));
    window.resize(120, 60);
    window.show();
    QSignalSpy clicks(content, &QPushButton::clicked);
    // The click goes to the native window, which show() creates. Waiting for exposure makes sure
    // that window is ready before the event is sent.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Through the window, so the click is routed to whatever lies under the point.
    EXPECT_EQ(window.childAt(QPoint(0, 30)), content);
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, QPoint(0, 30));
    EXPECT_EQ(clicks.count(), 1);
    // Grabbed after the click, so the border is also checked once the button beneath it has been
    // pressed and released.
    EXPECT_EQ(rgb(window.grab().toImage(), 0, 30), AppColors::rule().resolve(ColorScheme::light).rgb() & 0xFFFFFF);
}

// Squeezed into a parent narrower than its text, the pill keeps its natural width (the parent
// widens instead); without a symbol it is the text and the margins, at least 21 high.
TEST(StatusPillUITests, NeverCompressedAndSizedFromItsParts) {
    QWidget parent;
    auto* layout = new QHBoxLayout(&parent);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* pill = new StatusPill("Running on port 8080 since this morning", AppColors::positive());
    layout->addWidget(pill);
    // A layout sets the minimum size of its top-level widget from the contents, so this request
    // for 40 pixels is raised to the width the pill insists on. A pill that let itself be
    // compressed would leave the parent narrower than the size hint.
    parent.resize(40, 30);
    parent.show();
    QApplication::processEvents();
    EXPECT_EQ(pill->width(), pill->sizeHint().width());
    EXPECT_GE(parent.width(), pill->sizeHint().width());

    // Passing nullopt leaves the symbol out, while omitting the argument gives the default dot, so
    // these two calls produce different pills.
    StatusPill bare("Stopped", Tint::secondary(), std::nullopt);
    StatusPill dot("Stopped", Tint::secondary());
    StatusPill pin("Stopped", Tint::secondary(), SymbolName("pin"));
    EXPECT_EQ(dot.symbol(), StatusPill::defaultSymbol);
    EXPECT_EQ(StatusPill::symbolSize(*dot.symbol()), 6.0);
    EXPECT_EQ(StatusPill::symbolSize(*pin.symbol()), 10.0);
    EXPECT_EQ(bare.sizeHint().height(), StatusPill::minimumHeight);
    // The three pills share one text, so the text and margin widths cancel in the subtraction.
    // What remains is the symbol and one gap: 6 plus the gap for the dot, 10 plus the gap for the
    // pin.
    EXPECT_EQ(dot.sizeHint().width() - bare.sizeHint().width(), 6 + StatusPill::gap);
    EXPECT_EQ(pin.sizeHint().width() - bare.sizeHint().width(), 10 + StatusPill::gap);
    EXPECT_EQ(bare.accessibleName(), "Stopped");
}

// The tint draws the text and the dot, and the capsule behind them at 0.12.
TEST(StatusPillUITests, CapsuleAndDotInTheTint) {
    QWidget window;
    paintAsWindow(window, ColorScheme::light);
    auto* pill = new StatusPill("Running", AppColors::danger(), StatusPill::defaultSymbol, &window);
    pill->resize(pill->sizeHint());
    // The window is exactly as large as the pill at its origin, so positions in the grab can be
    // given in the pill's own metrics. grab() renders the window although it was never shown.
    window.resize(pill->size());
    const QImage image = window.grab().toImage();
    const QColor danger = AppColors::danger().resolve(ColorScheme::light);
    const QRgb canvas = AppColors::canvas().resolve(ColorScheme::light).rgb() & 0xFFFFFF;
    // Two pixels before the content begins there is only the capsule, so the sample should lie 12
    // percent of the way from the canvas to the tint.
    EXPECT_NEAR(coverage(rgb(image, StatusPill::horizontalMargin - 2, image.height() / 2), canvas, danger), 0.12, 0.01);
    // The dot is 6 wide and starts at the margin, so 3 pixels further in is its middle. The bound
    // of 0.8 leaves room for softened edges, yet the capsule alone, at 0.12, cannot reach it.
    EXPECT_GT(coverage(rgb(image, StatusPill::horizontalMargin + 3, image.height() / 2), canvas, danger), 0.8);
    EXPECT_EQ(rgb(image, 0, 0), canvas) << "rounded ends";
}

// Both measures are fixed fractions of the side, 0.43 for the symbol and 0.27 for the corner. A
// side of 34 gives 14.62 and 9.18, and a side of 42 gives 18.06 and 11.34.
TEST(WorkspaceMarkUITests, SymbolAndCornerFollowTheSide) {
    EXPECT_NEAR(WorkspaceMark::symbolSize(34), 14.62, 1e-9);
    EXPECT_NEAR(WorkspaceMark::cornerRadius(34), 9.18, 1e-9);
    EXPECT_NEAR(WorkspaceMark::symbolSize(42), 18.06, 1e-9);
    EXPECT_NEAR(WorkspaceMark::cornerRadius(42), 11.34, 1e-9);
    WorkspaceMark mark("gearshape", 42);
    EXPECT_EQ(mark.size(), QSize(42, 42));
}

TEST(HeadingsUITests, PageHeadingGivesTheTitleWhatTheActionsLeave) {
    auto* actions = new QPushButton("Install a very long package name");
    WorkspaceHeading heading("Services", "", "server.rack", actions);
    heading.resize(600, 40);
    // isVisible() is true only when the ancestors are shown as well, so the label counts below
    // need the heading itself on screen first.
    heading.show();
    QApplication::processEvents();
    EXPECT_GE(heading.height(), WorkspaceHeading::minimumHeight);
    EXPECT_EQ(actions->width(), actions->sizeHint().width());
    // Has to equal the side of the mark the heading draws, because the expected title width is
    // worked out from it.
    const int tile = 42;
    // The title column gets the remainder: 600 less the 42 of the tile, one gap after the tile,
    // two gaps before the actions, and the actions at their natural width.
    EXPECT_EQ(heading.titleColumn()->width(),
              600 - tile - WorkspaceHeading::gap - 2 * WorkspaceHeading::gap - actions->width());
    // The list is taken once and counted twice. The second count can reach 2 only if the detail
    // label exists from the start and setDetail shows it, rather than creating a new one.
    const auto labels = heading.titleColumn()->findChildren<QLabel*>();
    int visible = 0;
    for (QLabel* label : labels) {
        visible += label->isVisible() ? 1 : 0;
    }
    EXPECT_EQ(visible, 1) << "an empty detail shows no line";
    heading.setDetail("Start and stop the installed services");
    QApplication::processEvents();
    visible = 0;
    for (QLabel* label : labels) {
        visible += label->isVisible() ? 1 : 0;
    }
    EXPECT_EQ(visible, 2);
}

// The three headings are announced as headings, each by its text.
TEST(HeadingsUITests, HeadingsAreAnnouncedAsHeadings) {
    SheetHeading sheet("Add Site", "plus");
    WorkspaceHeading page("Sites", "", "network");
    // This title has no parent to delete it, so the unique_ptr owns it. The other two headings
    // belong to the sheet and the page, and the vector only borrows all three.
    std::unique_ptr<HeadingLabel> block(blockTitle("Databases"));
    std::vector<HeadingLabel*> headings{block.get()};
    // The casts give the braced list a single element type; a range-for cannot deduce one from two
    // different pointer types.
    for (QWidget* owner : {static_cast<QWidget*>(&sheet), static_cast<QWidget*>(&page)}) {
        const auto found = owner->findChildren<HeadingLabel*>();
        // Exactly one heading label is expected in each owner. The assertion stops the test before
        // front() could be called on an empty list.
        ASSERT_EQ(found.size(), 1);
        headings.push_back(found.front());
    }
    for (HeadingLabel* heading : headings) {
        // QAccessible keeps ownership of the interface it returns, so it must not be deleted here.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(heading);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->role(), QAccessible::Heading);
        EXPECT_EQ(accessible->text(QAccessible::Name), heading->text());
    }
}

// A long detail wraps and the card grows; the actions keep their natural width.
TEST(EmptyPanelUITests, LongDetailWrapsAndTheCardGrows) {
    auto* action = new QPushButton("Add Site");
    EmptyPanel shortPanel("network", "No sites", "Add a folder.");
    EmptyPanel longPanel("network", "No sites",
                         "Add a project folder and Kestrow will serve it on its own loopback port under a .test "
                         "hostname, with a server block it writes, checks and backs up for you.",
                         action);
    for (EmptyPanel* panel : {&shortPanel, &longPanel}) {
        // heightForWidth returns -1 for a widget whose height does not depend on its width. The
        // size hint's height is used in that case, so resize never gets a negative height.
        panel->resize(360, panel->heightForWidth(360) > 0 ? panel->heightForWidth(360) : panel->sizeHint().height());
        panel->show();
    }
    QApplication::processEvents();
    // Compares the heights the panels ask for, not the ones set by the resize above.
    EXPECT_GT(longPanel.sizeHint().height(), shortPanel.sizeHint().height());
    EXPECT_EQ(action->width(), action->sizeHint().width());
    // Covers each QLabel found anywhere below the panel. The action is a push button, so the
    // wrapping rule does not apply to it.
    for (QLabel* label : longPanel.findChildren<QLabel*>()) {
        EXPECT_TRUE(label->wordWrap());
    }
}

TEST(NoticeUITests, OneWordSpansTheFullWidth) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    NoticeRow* row = notice("Ready", "checkmark.circle", AppColors::positive());
    layout->addWidget(row);
    // The stretch takes the spare height, so the row is not pulled tall and only its width follows
    // the window.
    layout->addStretch();
    window.resize(400, 100);
    window.show();
    QApplication::processEvents();
    EXPECT_EQ(row->width(), 400);
    // findChild returns the first QLabel it meets, so this relies on the message being that label.
    // Another QLabel found earlier would be checked in its place.
    const QLabel* message = row->findChild<QLabel*>();
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(message->text(), "Ready");
}

// A short message sets the notice's height; one of many lines stops at the notice's bound and
// scrolls inside it, from its start.
TEST(NoticeUITests, ALongMessageScrollsInsideABoundedNotice) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    NoticeRow* row = wrappingNotice("exclamationmark.circle", AppColors::warning(), QStringLiteral("SheetError"));
    layout->addWidget(row);
    layout->addStretch();
    // Tall enough not to hold the row back, so the height limit measured further down is the
    // notice's own and not the window's.
    window.resize(500, 1200);
    window.show();
    // Handling one layout request can resize a widget and post another. Several rounds let the
    // row's height and the scroll range come to rest before they are read.
    const auto settle = [] {
        for (int round = 0; round < 3; ++round) {
            QApplication::processEvents();
        }
    };
    row->setMessage(QStringLiteral("Composer could not be reached."));
    settle();
    const QLabel* message = row->findChild<QLabel*>();
    ASSERT_NE(message, nullptr);
    const int lineSpacing = message->fontMetrics().lineSpacing();
    // Less than two lines plus both margins, with 4 pixels to spare, means the message took a
    // single line. A scroll maximum of 0 then means that nothing is cut off.
    EXPECT_LT(row->height(), 2 * lineSpacing + 2 * NoticeRow::margin + 4);
    EXPECT_EQ(row->messageArea()->verticalScrollBar()->maximum(), 0);
    // The row's tint shows through the message's frame, beside its text as in its margin.
    const QImage drawn = row->grab().toImage();
    // geometry() is in the parent's coordinates, so this point fits the row's grab as long as the
    // message area is a direct child of the row. It lies 4 pixels in from the right end, which the
    // short message does not reach.
    const QPoint besideText = row->messageArea()->geometry().topLeft() + QPoint(row->messageArea()->width() - 4, 2);
    EXPECT_EQ(drawn.pixelColor(besideText), drawn.pixelColor(QPoint(NoticeRow::margin / 2, row->height() / 2)));

    // With the 60 lines added below, the text has at least 61 lines, before any wrapping.
    QString usage = QStringLiteral("Install Laravel with Composer exited with status 1. Usage:");
    for (int line = 0; line < 60; ++line) {
        usage += QStringLiteral("\n  create-project [options] [--] [<package> [<directory> [<version>]]] %1").arg(line);
    }
    row->setMessage(usage);
    settle();
    EXPECT_LE(row->height(), NoticeRow::maximumLines * lineSpacing + 2 * NoticeRow::margin);
    // The lower bound shows that the notice really grew up to its limit. Without it, a row stuck
    // at one line would pass the check above.
    EXPECT_GT(row->height(), (NoticeRow::maximumLines - 1) * lineSpacing);
    QScrollBar* scroll = row->messageArea()->verticalScrollBar();
    EXPECT_GT(scroll->maximum(), 0) << "the rest of the message scrolls";
    EXPECT_EQ(scroll->value(), 0);
    EXPECT_EQ(row->message(), usage);
    const std::filesystem::path folder = std::filesystem::path(FENMARL_BUILD_DIR) / "ui-screenshots";
    std::filesystem::create_directories(folder);
    window.grab().save(QString::fromStdString((folder / "notice-long-message.png").string()));
}

// The time is the user's locale's own: its day periods and its digits, never English ones.
TEST(LastChecked, WritesTheTimeInTheUsersLocale) {
    // A default-constructed QLocale copies the current default. setDefault changes it for the
    // whole process, so it is put back at the end to keep other tests from running in the last
    // case's locale.
    const QLocale before;
    // Without a time zone the QDateTime is in local time, so converting it to an instant and back
    // yields 15:07 on a machine in any zone.
    const QDateTime afternoon(QDate(2024, 3, 1), QTime(15, 7, 42));
    const auto checkedAt = std::chrono::system_clock::time_point(
        std::chrono::milliseconds(afternoon.toMSecsSinceEpoch()));
    struct Case {
        QLocale locale;
        QString contains;  // the locale's own day period or digits
    };
    // Both cases write 15:07 on a 12-hour clock. Korean puts its own afternoon word before 3:07,
    // and the Egyptian locale uses Arabic-Indic digits for the same figures.
    for (const Case& c : std::vector<Case>{
             {QLocale(QLocale::Korean, QLocale::SouthKorea), QStringLiteral("\uC624\uD6C4 3:07")},
             {QLocale(QLocale::Arabic, QLocale::Egypt), QStringLiteral("\u0663:\u0660\u0667")},
         }) {
        SCOPED_TRACE(c.locale.name().toStdString());
        // lastChecked is given no locale and reads the default one, so this has to come before the
        // call.
        QLocale::setDefault(c.locale);
        const QString shown = fenmarl::lastChecked(checkedAt);
        // The instant has 42 seconds but the expected time has none, so the match also proves that
        // the seconds are dropped.
        EXPECT_EQ(shown, QStringLiteral("Last checked ") + c.locale.toString(QTime(15, 7), QLocale::ShortFormat));
        EXPECT_TRUE(shown.contains(c.contains)) << shown.toStdString();
        EXPECT_FALSE(shown.contains(QStringLiteral("PM"))) << shown.toStdString();
    }
    QLocale::setDefault(before);
}

// The most saturated colour of `image`: the bar's fill rather than its frame or the background.
QColor mostSaturated(const QImage& image) {
    // The search starts from the first pixel, so the image must not be empty. On equal saturation
    // the pixel found first is kept.
    QColor most = image.pixelColor(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.hsvSaturationF() > most.hsvSaturationF()) {
                most = pixel;
            }
        }
    }
    return most;
}

// The busy bar sits in the very row a busy sheet disables; it keeps the link colour there, in
// either scheme, as it has in an enabled row.
TEST(BusyIndicatorUITests, DrawsTheLinkColourInAnEnabledAndADisabledRow) {
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        SCOPED_TRACE(scheme == ColorScheme::light ? "light" : "dark");
        QWidget window;
        paintAsWindow(window, scheme);
        auto* layout = new QVBoxLayout(&window);
        // Index 0 is the bar in the enabled row and index 1 the one in the disabled row.
        QProgressBar* bars[2] = {};
        for (const bool enabled : {true, false}) {
            auto* row = new QWidget;
            auto* rowLayout = new QHBoxLayout(row);
            bars[enabled ? 0 : 1] = busyIndicator({.objectName = QStringLiteral("Busy")}, row);
            rowLayout->addWidget(bars[enabled ? 0 : 1]);
            rowLayout->addWidget(new QLabel(enabled ? QStringLiteral("Enabled row") : QStringLiteral("Disabled row")));
            // Disabling the row disables its children too, so the bar is reached through its
            // parent just as in a busy sheet.
            row->setEnabled(enabled);
            layout->addWidget(row);
        }
        window.show();
        QApplication::processEvents();
        const QColor link = AppColors::link().resolve(scheme);
        for (QProgressBar* bar : bars) {
            SCOPED_TRACE(bar->isEnabled() ? "enabled" : "disabled");
            const QColor fill = mostSaturated(bar->grab().toImage());
            // Hue means little for a near-grey pixel, so the saturation is checked before the hue.
            // Comparing hue alone leaves the style free to shade the fill lighter or darker.
            EXPECT_GT(fill.hsvSaturationF(), 0.3) << "a colour, not grey";
            EXPECT_NEAR(fill.hsvHue(), link.hsvHue(), 20) << "the link colour's hue";
        }
        // QImage equality compares dimensions as well as pixels, so the bars must also be equally
        // large although the labels beside them differ in length.
        EXPECT_EQ(bars[0]->grab().toImage(), bars[1]->grab().toImage()) << "the same in either row";
        // QImage and QPixmap saves do not create folders. mkpath makes the missing ones and also
        // succeeds when the folder is already there.
        QDir().mkpath(QStringLiteral(FENMARL_SCREENSHOT_DIR));
        window.grab().save(QStringLiteral(FENMARL_SCREENSHOT_DIR "/busy-indicator-") +
                           (scheme == ColorScheme::light ? "light" : "dark") + ".png");
    }
}

// A secondary caption dims with its section, as primary text does: the same caption reads fainter
// in a disabled section than in an enabled one, in either scheme.
TEST(SecondaryTextUITests, ACaptionInADisabledSectionIsFainterThanInAnEnabledOne) {
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        SCOPED_TRACE(scheme == ColorScheme::light ? "light" : "dark");
        const QPalette palette = schemePalette(scheme);
        // Checks the palette before any painting, so a failure here points to the colours and not
        // to the label.
        EXPECT_NE(palette.color(QPalette::Disabled, QPalette::PlaceholderText),
                  palette.color(QPalette::Active, QPalette::PlaceholderText));
        QWidget window;
        paintAsWindow(window, scheme);
        auto* layout = new QHBoxLayout(&window);
        QLabel* captions[2] = {};
        for (const bool enabled : {true, false}) {
            auto* section = new QWidget;
            auto* column = new QVBoxLayout(section);
            column->addWidget(new QLabel(enabled ? QStringLiteral("Enabled section") : QStringLiteral("Disabled section")));
            auto* caption = new QLabel(QStringLiteral("A secondary caption"));
            // The role makes the label take its colour from the palette group of its current
            // state. A fixed colour would stay the same when the section is disabled.
            caption->setForegroundRole(QPalette::PlaceholderText);
            column->addWidget(caption);
            section->setEnabled(enabled);
            layout->addWidget(section);
            captions[enabled ? 0 : 1] = caption;
        }
        window.show();
        QApplication::processEvents();
        // Finds the pixel closest to the full text colour, since softened glyph edges are always
        // weaker than the strokes. Both captions are measured against the enabled secondary
        // colour, which puts them on one scale where 1 is that colour.
        const auto strongestInk = [&](QLabel* caption) {
            const QImage image = caption->grab().toImage();
            const QRgb background = palette.color(QPalette::Window).rgb();
            const QColor secondary = palette.color(QPalette::Active, QPalette::PlaceholderText);
            double most = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    most = std::max(most, coverage(rgb(image, x, y), background, secondary));
                }
            }
            return most;
        };
        const double enabledInk = strongestInk(captions[0]);
        const double disabledInk = strongestInk(captions[1]);
        // Makes sure the enabled caption is drawn near full strength before it serves as the
        // reference. At 0.9, for example, the disabled caption has to stay below 0.63.
        EXPECT_GT(enabledInk, 0.8);
        EXPECT_LT(disabledInk, enabledInk * 0.7) << "the disabled caption is fainter";
        QDir().mkpath(QStringLiteral(FENMARL_SCREENSHOT_DIR));
        window.grab().save(QStringLiteral(FENMARL_SCREENSHOT_DIR "/secondary-captions-") +
                           (scheme == ColorScheme::light ? "light" : "dark") + ".png");
    }
}

} // namespace
} // namespace fenmarl

namespace {

TEST(LastChecked, WaitsBeforeTheFirstCheckThenShowsOnlyTheTime) {
    EXPECT_EQ(fenmarl::lastChecked(std::nullopt), QStringLiteral("Waiting for local discovery"));
    // The 42 seconds and the year 2024 cannot turn up in a time of 9:05, so finding either in the
    // text would mean that seconds or a date were written.
    const QDateTime earlierDay(QDate(2024, 3, 1), QTime(9, 5, 42));
    const auto checkedAt = std::chrono::system_clock::time_point(
        std::chrono::milliseconds(earlierDay.toMSecsSinceEpoch()));
    const QString shown = fenmarl::lastChecked(checkedAt);
    // The expected text is built with the default locale's own short format, so the test does not
    // depend on the language of the machine.
    EXPECT_EQ(shown, QStringLiteral("Last checked ") + QLocale().toString(QTime(9, 5), fenmarl::shortTimeFormat(QLocale())));
    EXPECT_FALSE(shown.contains(QStringLiteral("42"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(QStringLiteral("2024"))) << shown.toStdString();
    // Formats that carry seconds lose them, and only them.
    EXPECT_EQ(fenmarl::shortTimeFormat(QLocale(QLocale::C)), QStringLiteral("HH:mm"));
    // In Qt's time formats the letter s stands for seconds, so its absence shows that no seconds
    // field is left.
    EXPECT_EQ(fenmarl::shortTimeFormat(QLocale(QLocale::English, QLocale::UnitedStates)).contains(QLatin1Char('s')), false);
}

} // namespace

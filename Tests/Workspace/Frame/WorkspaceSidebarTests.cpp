// The sidebar: its rows in page order with the divider before Settings, its selection bound both
// ways to the model's `section`, the Updates badge and the hover highlight that follows the pointer.
#include <QListWidget>
#include <QLocale>
#include <QMouseEvent>
#include <QTest>

#include <gtest/gtest.h>

#include "FenmarlWorks/Widgets/HoverFeedback.hpp"
#include "FenmarlWorks/Widgets/ViewEnvironment.hpp"
#include "FenmarlWorks/Workspace/Frame/SidebarRow.hpp"
#include "FenmarlWorks/Workspace/Frame/WorkspaceSidebar.hpp"
#include "FrameFixture.hpp"

namespace fenmarl::testing {
namespace {

class WorkspaceSidebarTests : public FrameFixture {
protected:
    // The fixture owns the sidebar. A second call destroys the earlier one, so a returned
    // reference holds only until the next call or TearDown.
    WorkspaceSidebar& makeSidebar() {
        sidebar_ = std::make_unique<WorkspaceSidebar>(model());
        sidebar_->resize(WorkspaceSidebar::idealColumnWidth, 520);
        sidebar_->show();
        return *sidebar_;
    }
    // QLocale's default belongs to the whole process. Restoring it here rather than in the test
    // body means it is also put back when an ASSERT leaves the body early.
    void TearDown() override {
        sidebar_.reset();
        QLocale::setDefault(QLocale::c());
    }

    // Gives each update its own installationID by numbering it, so a count of 2 yields
    // homebrew:php@0 and homebrew:php@1, and the length of the list is the number the badge should
    // show.
    static Snapshot withUpdates(int count) {
        Snapshot snapshot;
        for (int index = 0; index < count; ++index) {
            snapshot.updates.push_back(Update{.installationID = "homebrew:php@" + std::to_string(index),
                                              .before = {"8.3.1"},
                                              .available = "8.3.4",
                                              .pinned = false});
        }
        return snapshot;
    }
    static HoverFeedback* highlight(QWidget* row) { return row->findChild<HoverFeedback*>(); }
    // Hands the event straight to the viewport, so the result doesn't depend on where the real
    // cursor is. The point is in viewport coordinates, the same ones visualItemRect returns, and
    // no button is held, which makes the move a hover and not a drag.
    static void moveTo(WorkspaceSidebar& sidebar, QPoint point) {
        QWidget* viewport = sidebar.list()->viewport();
        QMouseEvent move(QEvent::MouseMove, point, viewport->mapToGlobal(point), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(viewport, &move);
    }

    std::unique_ptr<WorkspaceSidebar> sidebar_;
};

TEST_F(WorkspaceSidebarTests, RowsComeInPageOrderWithAnUnselectableDividerBeforeSettings) {
    makeModel();
    WorkspaceSidebar& sidebar = makeSidebar();
    QStringList titles;
    for (int index = 0; index < sidebar.list()->count(); ++index) {
        titles << sidebar.list()->item(index)->text();
    }
    EXPECT_EQ(titles, QStringList({"Overview", "Services", "Runtimes", "Sites", "Updates", "Logs", "", "Settings"}));
    // Index 6 is the empty title in the list above. Settings therefore sits at index 7, the index
    // the selection test clicks.
    QListWidgetItem* divider = sidebar.list()->item(6);
    EXPECT_EQ(divider->flags(), Qt::NoItemFlags) << "the divider can be neither selected nor read";
    // A click on the divider leaves the selection where it was.
    model().setSection(Section::logs);
    QTest::mouseClick(sidebar.list()->viewport(), Qt::LeftButton, {}, sidebar.list()->visualItemRect(divider).center());
    EXPECT_EQ(model().section(), Section::logs);
    EXPECT_EQ(sidebar.row(Section::settings)->accessibleName(), "Settings");
}

TEST_F(WorkspaceSidebarTests, TheSelectionIsTheModelsSectionBothWays) {
    makeModel();
    WorkspaceSidebar& sidebar = makeSidebar();
    ASSERT_EQ(model().section(), Section::overview);
    // An ASSERT, because front() on an empty list would be undefined behaviour.
    ASSERT_EQ(sidebar.list()->selectedItems().size(), 1);
    EXPECT_EQ(sidebar.list()->selectedItems().front()->text(), "Overview");

    // Another writer of the section moves the highlight.
    model().setSection(Section::updates);
    ASSERT_EQ(sidebar.list()->selectedItems().size(), 1);
    EXPECT_EQ(sidebar.list()->selectedItems().front()->text(), "Updates");

    // A click in the empty space right of a title selects the row, and leaves the search alone.
    model().setSearch("nginx");
    const QRect services = sidebar.list()->visualItemRect(sidebar.list()->item(1));
    // Twelve pixels inside the right edge is still within the row's rectangle but well past its
    // short title, so the click shows that the whole row reacts and not just the text.
    QTest::mouseClick(sidebar.list()->viewport(), Qt::LeftButton, {},
                      QPoint(services.right() - 12, services.center().y()));
    EXPECT_EQ(model().section(), Section::services);
    EXPECT_EQ(model().search(), "nginx");
    const QRect settings = sidebar.list()->visualItemRect(sidebar.list()->item(7));
    QTest::mouseClick(sidebar.list()->viewport(), Qt::LeftButton, {}, settings.center());
    EXPECT_EQ(model().section(), Section::settings);

    model().setSection(std::nullopt);
    EXPECT_TRUE(sidebar.list()->selectedItems().isEmpty()) << "no section, no highlighted row";
}

TEST_F(WorkspaceSidebarTests, OnlyTheUpdatesRowShowsTheCountAndOnlyWhenThereAreUpdates) {
    makeModel();
    WorkspaceSidebar& sidebar = makeSidebar();
    // The pointer is fetched once and read after every later discovery, so the row has to keep the
    // same badge widget and only show, hide or relabel it.
    SidebarBadge* badge = sidebar.row(Section::updates)->badge();
    ASSERT_NE(badge, nullptr);
    EXPECT_FALSE(badge->isVisible()) << "before any discovery";
    for (const Section section : allSections()) {
        if (section != Section::updates) {
            EXPECT_EQ(sidebar.row(section)->badge(), nullptr) << rawValue(section);
        }
    }

    // The comma in the 1234 case comes from this locale, which groups thousands as "1,234". It
    // must be set before the discoveries that make the badge format its number.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    struct Case {
        int updates;
        bool shown;
        QString text;
    };
    // The order carries meaning: 1 shows the badge, 0 has to hide one that was visible, and 12 has
    // to bring it back. The text is compared only while the badge is shown, so a hidden badge may
    // keep an old number.
    for (const Case& c : {Case{1, true, "1"}, Case{0, false, ""}, Case{12, true, "12"}, Case{1234, true, "1,234"}}) {
        WorkspaceModelTesting::replaceDiscovery(model(), withUpdates(c.updates));
        EXPECT_EQ(badge->isVisible(), c.shown) << c.updates;
        if (c.shown) {
            EXPECT_EQ(badge->text(), c.text);
            EXPECT_EQ(sidebar.row(Section::updates)->accessibleName(), "Updates, " + c.text)
                << "the count is read with the title";
        } else {
            EXPECT_EQ(sidebar.row(Section::updates)->accessibleName(), "Updates");
        }
    }
}

TEST_F(WorkspaceSidebarTests, TheHoverHighlightFollowsThePointerFromRowToRowAndLeavesWithIt) {
    makeModel();
    WorkspaceSidebar& sidebar = makeSidebar();
    // The checks below read isShown() right after each event without waiting, so the rows are
    // asked to do without motion.
    setViewEnvironment(sidebar, ViewEnvironment{.reduceMotion = true});
    SidebarRow* services = sidebar.row(Section::services);
    SidebarRow* runtimes = sidebar.row(Section::runtimes);
    ASSERT_NE(highlight(services), nullptr);

    // Items 1 and 2 are Services and Runtimes. The second move has to switch off the first row as
    // well as switch on the second, since no leave event comes between them.
    moveTo(sidebar, sidebar.list()->visualItemRect(sidebar.list()->item(1)).center());
    EXPECT_TRUE(highlight(services)->isShown());
    EXPECT_FALSE(highlight(runtimes)->isShown());
    moveTo(sidebar, sidebar.list()->visualItemRect(sidebar.list()->item(2)).center());
    EXPECT_FALSE(highlight(services)->isShown());
    EXPECT_TRUE(highlight(runtimes)->isShown());

    // No real pointer entered the viewport, so the leave event has to be sent by hand. All rows
    // are then checked, not just the last one hovered.
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(sidebar.list()->viewport(), &leave);
    for (const Section section : allSections()) {
        EXPECT_FALSE(highlight(sidebar.row(section))->isShown()) << rawValue(section);
    }
}

} // namespace
} // namespace fenmarl::testing

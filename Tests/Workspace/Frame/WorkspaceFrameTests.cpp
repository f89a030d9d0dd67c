// The window frame over the model on its scripted facade: which of page and search results the
// page area shows, the toolbar's labels and actions, and the window held back while the launch
// discovery runs.
#include <algorithm>

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSplitter>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "FenmarlWorks/Widgets/Headings.hpp"
#include "FenmarlWorks/Widgets/ViewEnvironment.hpp"
#include "FenmarlWorks/Widgets/WorkspaceViewState.hpp"
#include "FenmarlWorks/Workspace/Frame/PageArea.hpp"
#include "FenmarlWorks/Workspace/Frame/SheetPresenter.hpp"
#include "FenmarlWorks/Workspace/Frame/WorkspaceSidebar.hpp"
#include "FenmarlWorks/Workspace/Frame/WorkspaceStatusBar.hpp"
#include "FenmarlWorks/Workspace/Frame/WorkspaceToolbar.hpp"
#include "FrameFixture.hpp"

namespace fenmarl::testing {
namespace {

// Drives a Workspace window through its model and through simulated clicks and keys, then checks
// what the window shows. The model holds the state both sides share: a test sets the section, the
// search or the inspector on it and looks at the page area and toolbar, or clicks in the window
// and reads the model back. The model has to exist before the window is made. finishLaunch() comes
// before the window where the launch is not the subject, and after it where the change from held
// back to usable is what is tested.
class WorkspaceFrameTests : public FrameFixture {};

// Names a page by its "section" property, so that tests need not know the page's widget type. With
// no current page, or a page without the property, the result is an empty string, which makes a
// comparison fail instead of crash.
QString shownSection(const PageArea& area) {
    return area.current() ? area.current()->property("section").toString() : QString();
}

TEST_F(WorkspaceFrameTests, OnlyASearchWithTextBesideSpacesShowsTheResults) {
    makeModel();
    finishLaunch();
    Workspace& window = makeWorkspace();
    // A section other than the Overview that shows when none is chosen, so that "Services" proves
    // the chosen page came back and not a default.
    model().setSection(Section::services);

    struct Case {
        std::string search;
        bool results;
    };
    // The cases share one window, so each starts from the search the one before left. The three
    // blank ones come first; the way back from results to a page is checked in
    // ChoosingAPageInTheSidebarKeepsTheSearchUntilItIsCleared.
    for (const Case& c :
         {Case{"", false}, Case{"   ", false}, Case{" \n\t\r\n ", false}, Case{"  nginx", true}, Case{"php\n", true}}) {
        model().setSearch(c.search);
        const PageArea& area = window.pageArea();
        if (c.results) {
            EXPECT_EQ(area.current(), area.searchResults()) << c.search;
            // The heading's detail keeps the text as typed.
            QStringList texts;
            // Collects the text of each label below the heading, so that the check does not depend
            // on which label holds the title and which the detail.
            for (const QLabel* label : area.searchHeading()->findChildren<QLabel*>()) {
                texts << label->text();
            }
            EXPECT_TRUE(texts.contains("Search Results")) << texts.join('|').toStdString();
            // The list compares whole entries, so "  nginx" must be there with both leading spaces
            // and "php\n" with its newline; a trimmed copy would not match.
            EXPECT_TRUE(texts.contains(QString::fromStdString(c.search))) << texts.join('|').toStdString();
        } else {
            EXPECT_EQ(shownSection(area), "Services") << "search '" << c.search << "'";
        }
    }
}

TEST_F(WorkspaceFrameTests, EachSectionHasItsPageAndNoneShowsTheOverview) {
    makeModel();
    finishLaunch();
    Workspace& window = makeWorkspace();
    for (const Section section : allSections()) {
        model().setSection(section);
        EXPECT_EQ(shownSection(window.pageArea()), QString::fromStdString(rawValue(section)));
        // isVisibleTo() asks whether the page would show if the window did. This test does not
        // call show(), so isVisible() could not answer that.
        EXPECT_TRUE(window.pageArea().current()->isVisibleTo(&window));
    }
    // The loop leaves the last section's page showing. The pointer comparison at the end of the
    // test therefore relies on allSections() ending with Section::settings.
    QWidget* settings = window.pageArea().current();
    model().setSection(std::nullopt);
    EXPECT_EQ(shownSection(window.pageArea()), "Overview");
    EXPECT_FALSE(settings->isVisibleTo(&window)) << "only one page shows at a time";
    model().setSection(Section::settings);
    EXPECT_EQ(window.pageArea().current(), settings) << "a page is built once and kept";
}

TEST_F(WorkspaceFrameTests, ChoosingAPageInTheSidebarKeepsTheSearchUntilItIsCleared) {
    makeModel();
    finishLaunch();
    Workspace& window = makeWorkspace();
    window.show();
    model().setSearch("nginx");
    // The section changes underneath while the results stay in front. The model keeps it, which is
    // why clearing the search below leads to Logs.
    model().setSection(Section::logs);
    EXPECT_EQ(model().search(), "nginx") << "the sidebar does not touch the search";
    EXPECT_EQ(window.pageArea().current(), window.pageArea().searchResults());
    model().setSearch("");
    EXPECT_EQ(shownSection(window.pageArea()), "Logs");
}

TEST_F(WorkspaceFrameTests, TheToolbarsLabelsTooltipsAndActions) {
    makeModel();
    finishLaunch();
    // Install Tool presents the sheet and leaves the requested category alone (a toolbar without
    // the frame, so no install sheet opens and takes the category).
    {
        // The block's end destroys this toolbar, so that the window built afterwards has the only
        // one acting on the model.
        WorkspaceToolbar alone(model(), new QLineEdit);
        model().setRequestedInstallCategory(ToolCategory::php);
        QTest::mouseClick(alone.installTool(), Qt::LeftButton);
        EXPECT_TRUE(model().installSheet());
        EXPECT_EQ(model().requestedInstallCategory(), ToolCategory::php);
        // Back to false, so that the click in the full window below has to set the property
        // itself.
        model().setInstallSheet(false);
    }
    Workspace& window = makeWorkspace();
    window.show();
    WorkspaceToolbar& toolbar = window.toolbar();
    EXPECT_EQ(toolbar.searchField()->objectName(), "WorkspaceSearch");
    EXPECT_EQ(toolbar.searchField()->width(), 215);
    EXPECT_EQ(toolbar.installTool()->text(), "Install Tool");
    EXPECT_EQ(toolbar.installTool()->toolTip(), "Browse the Homebrew package catalog");
    EXPECT_EQ(toolbar.installTool()->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    EXPECT_EQ(toolbar.inspectorToggle()->toolButtonStyle(), Qt::ToolButtonIconOnly);

    QTest::mouseClick(toolbar.installTool(), Qt::LeftButton);
    EXPECT_TRUE(model().installSheet());
    // The lone toolbar above only set the property; with the frame around it the same click must
    // also produce the sheet.
    EXPECT_NE(window.sheets().sheet(SheetKind::install), nullptr);
    model().setInstallSheet(false);

    // The toggle follows `inspector` at once, and its tooltip writes the word in lower case.
    ASSERT_TRUE(model().inspector());
    EXPECT_EQ(toolbar.inspectorToggle()->text(), "Hide Inspector");
    EXPECT_EQ(toolbar.inspectorToggle()->toolTip(), "Hide inspector");
    EXPECT_TRUE(window.inspectorColumn().isVisible());
    // The first of two clicks, taking the inspector from shown to hidden and back. The assertion
    // that it starts shown guards the whole sequence, as the expected words would otherwise be
    // swapped.
    QTest::mouseClick(toolbar.inspectorToggle(), Qt::LeftButton);
    EXPECT_FALSE(model().inspector());
    // Loads the preferences from the store again instead of asking the model, so it shows that the
    // click also reached what is saved.
    EXPECT_FALSE(store.load().showInspector) << "the choice is saved";
    EXPECT_EQ(toolbar.inspectorToggle()->text(), "Show Inspector");
    EXPECT_EQ(toolbar.inspectorToggle()->toolTip(), "Show inspector");
    EXPECT_FALSE(window.inspectorColumn().isVisible());
    QTest::mouseClick(toolbar.inspectorToggle(), Qt::LeftButton);
    EXPECT_TRUE(model().inspector());
    EXPECT_EQ(toolbar.inspectorToggle()->text(), "Hide Inspector");
    // Asserted rather than expected, because the width of a hidden column would say nothing about
    // how it opens.
    ASSERT_TRUE(window.inspectorColumn().isVisible());
    EXPECT_EQ(window.inspectorColumn().width(), Workspace::idealInspectorWidth) << "it opens at its ideal width";
}

TEST_F(WorkspaceFrameTests, TheSearchFieldWritesTheSearchAndTakesTheFocusOnRequest) {
    makeModel();
    finishLaunch();
    Workspace& window = makeWorkspace();
    window.show();
    // hasFocus() is true only for a widget in the active window, so the focus check at the end
    // needs this.
    QApplication::setActiveWindow(&window);
    QLineEdit* field = window.toolbar().searchField();
    QTest::keyClicks(field, "php");
    EXPECT_EQ(model().search(), "php");
    // The other direction: a search changed in the model must also rewrite the field, not only
    // typing the model.
    model().setSearch("");
    EXPECT_EQ(field->text(), "");
    // Moves the focus elsewhere first; if the field already had it, the request below would prove
    // nothing.
    window.statusBar().setFocus();
    // The request is a value and not a flag: a new random id differs from the one before, so it
    // counts as a change without being reset.
    model().setSearchFocusRequest(Uuid::random());
    EXPECT_TRUE(field->hasFocus());
}

TEST_F(WorkspaceFrameTests, EverythingIsHeldBackWhileTheLaunchDiscoveryRuns) {
    makeModel();
    Workspace& window = makeWorkspace();
    window.show();
    // Has to be set before finishLaunch(), so that the overlay disappears without a fade and the
    // last check needs no waiting.
    setViewEnvironment(window, ViewEnvironment{.reduceMotion = true});

    ASSERT_TRUE(model().isDiscoveringAtLaunch());
    WorkspaceToolbar& toolbar = window.toolbar();
    // The casts give the braced list one element type, as a line edit and a tool button share only
    // a base class.
    for (QWidget* item : {static_cast<QWidget*>(toolbar.searchField()), static_cast<QWidget*>(toolbar.installTool()),
                          static_cast<QWidget*>(toolbar.inspectorToggle())}) {
        EXPECT_FALSE(item->isEnabled()) << item->objectName().toStdString();
    }
    EXPECT_FALSE(window.content().isEnabled());
    EXPECT_FALSE(window.sidebar().isEnabled());
    EXPECT_FALSE(window.statusBar().refreshButton()->isEnabled());
    EXPECT_FALSE(window.statusBar().statusLine()->isEnabled());
    QWidget& overlay = window.launchOverlay();
    EXPECT_TRUE(overlay.isVisible());
    EXPECT_FALSE(overlay.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(overlay.geometry(), window.rect()) << "the layer covers the window";
    // A click on a sidebar row does not reach the list.
    model().setSection(Section::overview);
    // QTest delivers the click straight to the list's viewport, past the overlay, so it is the
    // disabled sidebar that must ignore it. visualItemRect() is in viewport coordinates, which is
    // why the viewport is the target.
    QTest::mouseClick(window.sidebar().list()->viewport(), Qt::LeftButton, {},
                      window.sidebar().list()->visualItemRect(window.sidebar().list()->item(3)).center());
    EXPECT_EQ(model().section(), Section::overview);

    // While it runs a sheet whose property is set still opens.
    model().setInstallSheet(true);
    EXPECT_NE(window.sheets().sheet(SheetKind::install), nullptr);
    model().setInstallSheet(false);

    finishLaunch();
    for (QWidget* item : {static_cast<QWidget*>(toolbar.searchField()), static_cast<QWidget*>(toolbar.installTool()),
                          static_cast<QWidget*>(toolbar.inspectorToggle())}) {
        EXPECT_TRUE(item->isEnabled()) << item->objectName().toStdString();
    }
    EXPECT_TRUE(window.content().isEnabled());
    EXPECT_TRUE(overlay.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_FALSE(overlay.isVisible()) << "under Reduce Motion the overlay goes at once";
}

// Every object assistive technology reaches from `root` down through the children it reports.
std::vector<QObject*> accessibleTree(QObject* root) {
    std::vector<QObject*> reached;
    // A stack in place of recursion. The last child is visited first, which is no matter to the
    // caller, since it only asks whether an object was reached. Qt owns the interfaces, so none is
    // deleted here.
    std::vector<QAccessibleInterface*> pending{QAccessible::queryAccessibleInterface(root)};
    while (!pending.empty()) {
        QAccessibleInterface* each = pending.back();
        pending.pop_back();
        // Qt answers null for an object without an accessible interface, and child() may do so
        // too; such an entry ends its branch.
        if (each == nullptr) {
            continue;
        }
        // object() is null for an interface that stands for no QObject, so the result may contain
        // nulls. The children of such an interface are still walked.
        reached.push_back(each->object());
        for (int index = 0; index < each->childCount(); ++index) {
            pending.push_back(each->child(index));
        }
    }
    return reached;
}

// Behind the launch checklist the window is not read out: its content reports itself invisible and
// childless, so the sidebar and the pages cannot be reached, while the checklist can.
TEST_F(WorkspaceFrameTests, TheContentIsHiddenFromAccessibilityWhileTheLaunchDiscoveryRuns) {
    makeModel();
    Workspace& window = makeWorkspace();
    window.show();
    setViewEnvironment(window, ViewEnvironment{.reduceMotion = true});
    ASSERT_TRUE(model().isDiscoveringAtLaunch());
    // Walks the tree afresh at each call, so the same question can be asked before and after the
    // launch finishes.
    const auto reachable = [&window](QObject* object) {
        const std::vector<QObject*> tree = accessibleTree(&window);
        return std::find(tree.begin(), tree.end(), object) != tree.end();
    };
    // The same interface is read again after finishLaunch(), so it must report the content's
    // present state and not that of the moment it was fetched.
    QAccessibleInterface* content = QAccessible::queryAccessibleInterface(&window.content());
    ASSERT_NE(content, nullptr);

    EXPECT_FALSE(window.content().isEnabled());
    EXPECT_TRUE(content->state().invisible);
    // This is what cuts off the walk: accessibleTree() goes down only through reported children,
    // so nothing is reached by way of the content while it reports none.
    EXPECT_EQ(content->childCount(), 0);
    EXPECT_FALSE(reachable(&window.sidebar()));
    EXPECT_FALSE(reachable(&window.pageArea()));
    EXPECT_TRUE(reachable(&window.launchOverlay()));

    finishLaunch();
    EXPECT_TRUE(window.content().isEnabled());
    EXPECT_FALSE(content->state().invisible);
    EXPECT_GT(content->childCount(), 0);
    EXPECT_TRUE(reachable(&window.sidebar()));
    EXPECT_TRUE(reachable(&window.pageArea()));
}

TEST_F(WorkspaceFrameTests, TheOverlayFadesOutButLetsClicksThroughAtOnce) {
    makeModel();
    Workspace& window = makeWorkspace();
    window.show();
    // No reduced motion is set in this test, so the fade really runs. The checks follow directly,
    // before the fade has had time to end.
    finishLaunch();
    QWidget& overlay = window.launchOverlay();
    EXPECT_TRUE(overlay.testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(overlay.isVisible()) << "still fading";
    waitFor([&overlay] { return !overlay.isVisible(); }, "the fade to end");
}

TEST_F(WorkspaceFrameTests, TheViewStatesStartAsTheyShouldAndSurvivePageSwitches) {
    makeModel();
    finishLaunch();
    Workspace& window = makeWorkspace();
    EXPECT_FALSE(window.sitesExpanded());
    EXPECT_EQ(window.serviceCategory(), ToolCategory::all);
    EXPECT_EQ(window.runtimeCategory(), ToolCategory::all);
    // A value other than the `all` it starts with, so that a category reset by leaving and
    // reopening the page would be noticed.
    window.viewState().setServiceCategory(ToolCategory::php);
    model().setSection(Section::runtimes);
    model().setSection(Section::services);
    EXPECT_EQ(window.serviceCategory(), ToolCategory::php);
}

} // namespace
} // namespace fenmarl::testing

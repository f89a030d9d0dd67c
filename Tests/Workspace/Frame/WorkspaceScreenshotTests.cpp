// The whole window at its first size in the light and the dark appearance, written into the build
// tree for review: after the launch discovery, with a search shown, and during the discovery.
#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include "FenmarlWorks/SiteCard/CompactSiteRow.hpp"
#include "FenmarlWorks/SiteCard/SiteTextLine.hpp"
#include "FenmarlWorks/Widgets/ViewEnvironment.hpp"
#include "FenmarlWorks/Widgets/WorkspaceViewState.hpp"
#include "FenmarlWorks/Widgets/WorkspaceAppearance.hpp"
#include "FenmarlWorks/Workspace/Frame/SidebarRow.hpp"
#include "FenmarlWorks/Workspace/Frame/PageArea.hpp"
#include "FenmarlWorks/Workspace/Frame/WorkspaceSidebar.hpp"
#include "FenmarlWorks/Workspace/Sites/OverviewPage.hpp"
#include "FrameFixture.hpp"
#include "Model/ModelKegs.hpp"

namespace fenmarl::testing {
namespace {

// Takes pictures of the window in both colour schemes and, on the way, checks the layout at its
// first size of 1300 by 834 and its smallest of 1030 by 650. Each scheme gets a model and window
// of its own, which the loop takes down by hand before the next pass. Within a pass the launch
// ends with the same fixed snapshot of two services and one update. Events are processed after a
// change and before measuring or drawing, because Qt lays out widgets only then.
class WorkspaceScreenshotTests : public FrameFixture {
protected:
    static Snapshot services() {
        Snapshot snapshot;
        // A fixed time, 480000 hours or exactly 20000 days after the clock's epoch, so that
        // nothing drawn from it differs between runs.
        snapshot.checkedAt = std::chrono::system_clock::time_point(std::chrono::hours(480000));
        snapshot.installed = {withService(nativeKeg(Component::nginx, "nginx", "1.27.1", "nginx"),
                                          serviceIn(ServiceState::ready, StartupPolicy::manual)),
                              withService(nativeKeg(Component::php, "php", "8.3.4", "php"),
                                          serviceIn(ServiceState::running, StartupPolicy::login))};
        // Must follow the filling of `installed`, as the id is read from its second entry, php,
        // which goes from 8.3.4 to 8.3.6.
        snapshot.updates = {Update{
            .installationID = snapshot.installed[1].id(), .before = {"8.3.4"}, .available = "8.3.6", .pinned = false}};
        return snapshot;
    }
};

TEST_F(WorkspaceScreenshotTests, TheWindowInLightAndDark) {
    // Application-wide state, so it outlives the window; the test empties it again at its end.
    QCoreApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        const std::string suffix = scheme == ColorScheme::light ? "light" : "dark";
        makeModel();
        Workspace& window = makeWorkspace();
        window.setPalette(schemePalette(scheme));
        window.setAutoFillBackground(true);
        window.show();
        setViewEnvironment(window, ViewEnvironment{.reduceMotion = true});
        QApplication::processEvents();
        // Has to come before finishLaunch(), after which the overlay is gone.
        writeScreenshot(window, "workspace-launching-" + suffix);

        finishLaunch(services());
        waitFor([&window] { return !window.launchOverlay().isVisible(); }, "the overlay to go");
        writeScreenshot(window, "workspace-overview-" + suffix);
        model().setSection(Section::services);
        QApplication::processEvents();
        // Nothing in this test has resized the window yet, so this is the size it chose itself.
        EXPECT_EQ(window.size(), QSize(1300, 834));
        writeScreenshot(window, "workspace-" + suffix);

        // The window's smallest size.
        window.resize(1030, 650);
        QApplication::processEvents();
        // Qt does not make a window narrower than its minimum, so contents needing more than 1030
        // would leave it wider and fail here.
        EXPECT_EQ(window.width(), 1030) << "the frame fits the window's smallest width";
        const QRect badge = window.sidebar().row(Section::updates)->badge()->geometry();
        // right() is the last pixel column, left + width - 1: a badge 20 wide at 180 ends at 199
        // and fits a row of 200.
        EXPECT_LE(badge.right(), window.sidebar().row(Section::updates)->width()) << "the badge is not cut";
        writeScreenshot(window, "workspace-smallest-" + suffix);
        window.resize(1300, 834);

        model().setSearch("php");
        QApplication::processEvents();
        writeScreenshot(window, "workspace-search-" + suffix);
        // GoogleTest calls TearDown() once more after the test body, so it has to bear repeated
        // calls.
        TearDown();
        destroyModel();
    }
    QCoreApplication::setApplicationVersion(QString());
}

// At the window's smallest size, with the inspector open and the sites listed, a 70-character site
// name gives way (the framework title first, then the name elides), so the page needs no sideways
// scrolling, its setup button keeps its title and every Open Site button stays on screen.
TEST_F(WorkspaceScreenshotTests, ALongSiteNameFitsTheOverviewAtTheSmallestWindow) {
    const std::string name = "customer-portal-with-a-very-long-descriptive-name-for-the-staging-shop";
    ASSERT_EQ(name.size(), 70U);
    Project site = Project::make(name, "/srv/portal", "/srv/portal/public", "portal.test", 8080, "php", "nginx");
    // Gives the long row a framework title, which is what must shrink before the name does.
    site.phpFramework = SiteStarter::codeIgniter;
    Project shop = Project::make("shop", "/srv/shop", "/srv/shop/public", "shop.test", 80, "php", "nginx");
    Preferences preferences;
    preferences.projects = {site, shop};
    // Saved before either model is made, so that both passes start with these two sites.
    store.save(preferences);
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        SCOPED_TRACE(scheme == ColorScheme::light ? "light" : "dark");
        makeModel();
        Workspace& window = makeWorkspace();
        window.setPalette(schemePalette(scheme));
        window.setAutoFillBackground(true);
        window.viewState().setOverviewSitesExpanded(true);
        window.show();
        setViewEnvironment(window, ViewEnvironment{.reduceMotion = true});
        finishLaunch(services());
        waitFor([&window] { return !window.launchOverlay().isVisible(); }, "the overlay to go");
        window.resize(1030, 650);
        // One layout pass can post another, for instance when a row's new width changes its texts,
        // so a single round may measure too early.
        for (int round = 0; round < 3; ++round) {
            QApplication::processEvents();
        }
        // The open inspector takes width from the page; without it the test would not cover the
        // tightest case.
        ASSERT_TRUE(model().inspector());
        ASSERT_TRUE(window.inspectorColumn().isVisible());

        QScrollArea& scroll = *window.pageArea().scrollArea();
        EXPECT_FALSE(scroll.horizontalScrollBar()->isVisible());
        const auto* page = qobject_cast<OverviewPage*>(window.pageArea().current());
        ASSERT_NE(page, nullptr);
        QPushButton* setup = page->setupButton();
        EXPECT_GE(setup->width(), setup->sizeHint().width()) << "the setup button keeps its title";
        const QList<CompactSiteRow*> rows = page->findChildren<CompactSiteRow*>();
        ASSERT_EQ(rows.size(), 2);
        for (CompactSiteRow* row : rows) {
            auto* open = row->findChild<QPushButton*>(QStringLiteral("OpenSite"));
            ASSERT_NE(open, nullptr);
            // Maps the button into the viewport's coordinates, so that contains() fails for a
            // button cut off at any edge, not only sideways.
            const QRect onScreen(open->mapTo(scroll.viewport(), QPoint()), open->size());
            EXPECT_TRUE(scroll.viewport()->rect().contains(onScreen)) << "Open Site stays on screen";
        }
        // Picks the row by its project's name, so that the order in which the sites are listed
        // does not matter.
        CompactSiteRow* longRow = rows[0]->project().name == name ? rows[0] : rows[1];
        auto* shownName = longRow->findChild<SiteTextLine*>(QStringLiteral("SiteName"));
        EXPECT_NE(shownName->shownText(), shownName->text()) << "the name elides";
        // Together with the elided name this shows the order: the title is down to no width at all
        // while the name still shows in part.
        EXPECT_EQ(longRow->findChild<QWidget*>(QStringLiteral("SiteFramework"))->width(), 0)
            << "the framework title gave way first";
        writeScreenshot(window, scheme == ColorScheme::light ? "workspace-smallest-long-site-name-light"
                                                             : "workspace-smallest-long-site-name-dark");
        TearDown();
        destroyModel();
    }
}

} // namespace
} // namespace fenmarl::testing

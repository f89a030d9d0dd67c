/*
 * Shows the overview page as a real widget, changes the model beneath it and checks that the
 * metrics, the runtimes and the list of sites follow. Clicks are synthetic mouse events, and their
 * effect is read where it lands: the section and the setup sheet in the model, the expanded list
 * in the shared view state. The model must be made before the page, while discoveries and projects
 * may be replaced before or after. The pure choice of runtimes is also tested directly, without a
 * page.
 */
#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include "FenmarlWorks/SiteCard/CompactSiteRow.hpp"
#include "FenmarlWorks/Widgets/BrandArtwork.hpp"
#include "FenmarlWorks/Widgets/EmptyPanel.hpp"
#include "FenmarlWorks/Widgets/Notice.hpp"
#include "FenmarlWorks/Widgets/ViewEnvironment.hpp"
#include "FenmarlWorks/Widgets/WorkspaceViewState.hpp"
#include "FenmarlWorks/Workspace/Installations/RuntimeList.hpp"
#include "FenmarlWorks/Workspace/Installations/RuntimeRow.hpp"
#include "FenmarlWorks/Workspace/Installations/ServiceTable.hpp"
#include "FenmarlWorks/Workspace/Sites/OverviewButton.hpp"
#include "FenmarlWorks/Workspace/Sites/OverviewPage.hpp"
#include "FenmarlWorks/Workspace/Sites/OverviewRuntimes.hpp"
#include "FenmarlWorks/Workspace/Sites/OverviewSites.hpp"
#include "FenmarlWorks/Workspace/Sites/OverviewSummary.hpp"
#include "SiteCard/SiteCardTestSupport.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Widgets/WidgetTestSupport.hpp"

namespace fenmarl {
namespace {

using namespace fenmarl::testing;

// Only the state matters to the callers. The version is a filler, the startup policy is fixed to
// manual, and the formula is used for the last argument of nativeKeg as well.
Installation serviced(Component component, const std::string& formula, ServiceState state) {
    return withService(nativeKeg(component, formula, "1.0", formula), serviceIn(state, StartupPolicy::manual));
}

// Reads the value through Qt's accessibility layer, as a screen reader would, and not through the
// widget's own getters. A widget without an interface gives an empty string, which fails the
// comparisons instead of crashing. Qt keeps the interface, so it is not deleted here.
QString accessibleValue(QWidget* widget) {
    QAccessibleInterface* interface = QAccessible::queryAccessibleInterface(widget);
    return interface != nullptr ? interface->text(QAccessible::Value) : QString();
}

// The page works on state_ itself, since a click on the page is seen there. state_ is declared
// first and so is destroyed after the page that uses it.
class OverviewPageUITests : public SiteViewFixture {
protected:
    // The page is shown and its events are processed before it is returned. Only then do
    // isVisible(), the positions of rows and the points of mouse clicks mean anything.
    OverviewPage& showPage() {
        page_ = std::make_unique<OverviewPage>(model(), state_);
        page_->resize(900, 1200);
        page_->show();
        QApplication::processEvents();
        return *page_;
    }
    // updatesKnown tells an empty list of updates apart from a check that never ran: the first
    // shows "0", the second "Unknown".
    void publish(std::vector<Installation> installed, std::vector<Update> updates, bool updatesKnown) {
        Snapshot snapshot;
        snapshot.installed = std::move(installed);
        snapshot.updates = std::move(updates);
        snapshot.updatesKnown = updatesKnown;
        snapshot.checkedAt = now;
        WorkspaceModelTesting::replaceDiscovery(model(), snapshot);
    }

    WorkspaceViewState state_;
    std::unique_ptr<OverviewPage> page_;
};

// The three metrics: a dash without services, "<ready> of <count>" with only ready services counted,
// the number of sites, and "Unknown" until the check for updates ran; each opens its page.
TEST_F(OverviewPageUITests, MetricsAndTheirPages) {
    makeModel();
    OverviewPage& page = showPage();
    OverviewSummary& summary = *page.summary();
    EXPECT_EQ(summary.readyServices()->value(), "—");
    EXPECT_EQ(summary.sites()->value(), "0");
    EXPECT_EQ(summary.updates()->value(), "Unknown");
    EXPECT_EQ(accessibleValue(summary.readyServices()), "—");

    struct Case {
        const char* name;
        std::vector<Installation> installed;
        std::vector<Update> updates;
        bool updatesKnown;
        const char* ready;
        const char* updatesShown;
    };
    // The id joins the prefix and the formula, as in the kegs built by serviced().
    const Update update{.installationID = "/opt/homebrew:nginx", .before = {"1.25"}, .available = "1.27"};
    // The cases run on one page, so each also tests the change from the values before it. Running
    // and unhealthy both fall short of ready, hence "0 of 2". In the second case nginx is ready,
    // PHP is starting and phpInstalled() brings no service, hence "1 of 2". In the last only that
    // plain PHP is left, so there is nothing to count and the dash returns.
    for (const Case& c : std::vector<Case>{
             {"none ready", {serviced(Component::nginx, "nginx", ServiceState::running),
                             serviced(Component::mysql, "mysql", ServiceState::unhealthy)}, {}, false, "0 of 2", "Unknown"},
             {"one ready", {serviced(Component::nginx, "nginx", ServiceState::ready),
                            serviced(Component::php, "php", ServiceState::starting), phpInstalled()}, {update}, true,
              "1 of 2", "1"},
             {"checked, none", {phpInstalled()}, {}, true, "—", "0"},
         }) {
        SCOPED_TRACE(c.name);
        publish(c.installed, c.updates, c.updatesKnown);
        EXPECT_EQ(summary.readyServices()->value(), c.ready);
        EXPECT_EQ(summary.updates()->value(), c.updatesShown);
    }
    WorkspaceModelTesting::setProjects(model(), {siteOn("a", "a.test", 80, false), siteOn("b", "b.test", 80, false)});
    EXPECT_EQ(summary.sites()->value(), "2");
    EXPECT_EQ(accessibleValue(summary.sites()), "2");
    EXPECT_EQ(summary.sites()->accessibleName(), "Sites");

    for (const auto& [metric, section] : {std::pair{summary.readyServices(), Section::services},
                                          std::pair{summary.sites(), Section::sites},
                                          std::pair{summary.updates(), Section::updates}}) {
        // Going back to the overview first keeps a section left by the previous round from passing
        // the check.
        model().setSection(Section::overview);
        // The click lands four pixels from the right edge, away from the text, so the whole width
        // of the metric has to respond.
        QTest::mouseClick(metric, Qt::LeftButton, {}, QPoint(metric->width() - 4, metric->height() / 2));
        EXPECT_EQ(model().section(), section);
    }
}

// Of seven runtimes the first PHP, Python and Perl lead, then the others in order, five in all;
// databases and Composer never appear. The page lists those with View All; without any runtime it
// shows the empty panel and no View All.
TEST_F(OverviewPageUITests, AtMostFiveRuntimesFirstOfEachKindFirst) {
    const Installation php81 = nativeKeg(Component::php, "php@8.1", "8.1.2", "php");
    const Installation php83 = nativeKeg(Component::php, "php@8.3", "8.3.4", "php");
    const Installation php84 = nativeKeg(Component::php, "php@8.4", "8.4.1", "php");
    const Installation python = nativeKeg(Component::python, "python@3.12", "3.12.1", "python3");
    const Installation python13 = nativeKeg(Component::python, "python@3.13", "3.13.0", "python3");
    const Installation perl = nativeKeg(Component::perl, "perl", "5.38.2", "perl");
    const Installation mysql = nativeKeg(Component::mysql, "mysql", "8.4.0", "mysqld");
    const Installation composer = nativeKeg(Component::composer, "composer", "2.7.1", "composer");
    const Installation perl2 = nativeKeg(Component::perl, "perl@5.36", "5.36.0", "perl");
    const std::vector<Installation> installed{mysql, php81, php83, composer, python, php84, python13, perl, perl2};
    const std::vector<Installation> expected{php81, python, perl, php83, php84};
    EXPECT_EQ(overviewRuntimes(installed), expected);
    // Perl stands before PHP in this input and PHP still leads, so the order of the kinds is fixed
    // and not taken from the discovery. With only two runtimes the list is simply shorter.
    EXPECT_EQ(overviewRuntimes({composer, perl, php83}), (std::vector<Installation>{php83, perl}));

    makeModel();
    OverviewPage& page = showPage();
    publish(installed, {}, true);
    ASSERT_EQ(page.runtimes()->rows().size(), 5u);
    EXPECT_EQ(page.runtimes()->installations(), expected);
    EXPECT_TRUE(page.runtimes()->viewAllButton()->isVisible());
    QTest::mouseClick(page.runtimes()->viewAllButton(), Qt::LeftButton);
    EXPECT_EQ(model().section(), Section::runtimes);

    // The same page loses its rows here, which tests that widgets from the earlier discovery are
    // taken away.
    publish({mysql, composer}, {}, true);
    EXPECT_TRUE(page.runtimes()->rows().empty());
    EXPECT_TRUE(page.runtimes()->emptyPanel()->isVisible());
    EXPECT_FALSE(page.runtimes()->viewAllButton()->isVisible());
}

// Collapsed at first: only the header with its count, no rows built; its value tells the count and
// the state. Expanded, every site in stored order, each after a divider; collapsed again, no rows at all.
TEST_F(OverviewPageUITests, RegisteredSitesCollapseAndExpand) {
    makeModel();
    const Project older = siteOn("older", "older.test", 80, false);
    const Project newer = siteOn("newer", "newer.test", 8080, true);
    WorkspaceModelTesting::setProjects(model(), {older, newer});
    OverviewPage& page = showPage();
    // With reduced motion the list opens at once, so rows and texts can be checked right after the
    // click.
    setEnvironment(page, ColorSchemeContrast::standard, true);
    OverviewSites& sites = *page.sites();
    EXPECT_EQ(accessibleValue(sites.header()), "2 sites, Collapsed");
    EXPECT_EQ(QAccessible::queryAccessibleInterface(sites.header())->text(QAccessible::Name), "Registered Sites");
    EXPECT_EQ(control<QLabel>(sites, "RegisteredSitesCount")->text(), "2");
    EXPECT_FALSE(sites.body()->isVisible());
    EXPECT_TRUE(sites.rows().empty()) << "a collapsed list builds no rows";

    QTest::mouseClick(sites.header(), Qt::LeftButton);
    // The page keeps the expansion in the shared state and not in a widget, which is how it can
    // outlast a page.
    EXPECT_TRUE(state_.overviewSitesExpanded());
    EXPECT_FALSE(sites.animating()); // Reduce Motion
    EXPECT_EQ(accessibleValue(sites.header()), "2 sites, Expanded");
    const std::vector<CompactSiteRow*> rows = sites.rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]->project().name, "older");
    EXPECT_EQ(rows[1]->project().name, "newer");
    for (CompactSiteRow* row : rows) {
        EXPECT_TRUE(row->isVisible());
        // A row at position 0 would have nothing above it, so this also holds the first row to its
        // divider.
        EXPECT_GT(row->y(), 0); // a divider above each
    }
    EXPECT_FALSE(sites.emptyText()->isVisible());

    // The list is emptied while it is open: the header must count again and the empty text must
    // appear without another click. The row pointers copied above are not used after this.
    WorkspaceModelTesting::setProjects(model(), {});
    EXPECT_TRUE(sites.emptyText()->isVisible());
    EXPECT_EQ(accessibleValue(sites.header()), "0 sites, Expanded");

    QTest::mouseClick(sites.header(), Qt::LeftButton);
    EXPECT_FALSE(state_.overviewSitesExpanded());
    EXPECT_FALSE(sites.body()->isVisible());
}

// With motion the list opens over its animation and ends fully shown.
TEST_F(OverviewPageUITests, ExpandingAnimatesWithMotion) {
    makeModel();
    WorkspaceModelTesting::setProjects(model(), {siteOn("a", "a.test", 80, false)});
    OverviewPage& page = showPage();
    OverviewSites& sites = *page.sites();
    QTest::mouseClick(sites.header(), Qt::LeftButton);
    // Checked before events are processed, while the animation started by the click cannot have
    // finished.
    EXPECT_TRUE(sites.animating());
    waitFor([&sites] { return !sites.animating(); }, "the animation");
    EXPECT_TRUE(sites.body()->isVisible());
    // The animation works on the maximum height. It must be lifted again at the end, since a
    // leftover limit would clip the list once more sites are added.
    EXPECT_EQ(sites.body()->maximumHeight(), QWIDGETSIZE_MAX);
}

// The setup button is disabled only while busy (not by a state issue, which shows its notice, nor
// as root) and opens the setup sheet.
TEST_F(OverviewPageUITests, SetupButtonAndStateIssueNotice) {
    // A JSON array where preferences are expected gives the model a state issue. It has to be in
    // place before makeModel(), and user id 0 adds the root case to the same test.
    writeFile(store.preferencesPath(), "[]");
    makeModel(0);
    OverviewPage& page = showPage();
    // Asserted because the issue is dereferenced two lines further down.
    ASSERT_TRUE(model().stateIssue().has_value());
    EXPECT_TRUE(page.stateIssueNotice()->isVisible());
    EXPECT_EQ(page.stateIssueNotice()->message().toStdString(), *model().stateIssue());
    EXPECT_TRUE(page.setupButton()->isEnabled());
    QTest::mouseClick(page.setupButton(), Qt::LeftButton);
    EXPECT_TRUE(model().setupSheet());

    // The sheet opened by the click is closed again, so that only the held operation is left to
    // act on the button.
    model().setSetupSheet(false);
    holdOperation();
    EXPECT_FALSE(page.setupButton()->isEnabled());
    EXPECT_TRUE(page.setupButton()->isVisible());
}

// The page as the window shows it: services, an expanded list of sites and the runtimes.
TEST_F(OverviewPageUITests, Screenshot) {
    makeModel();
    Project shop = siteOn("shop", "shop.test", 8080, false);
    shop.phpFramework = SiteStarter::laravel;
    shop.databaseLink = SiteDatabase{DatabaseEngine::mysql, "shop", "127.0.0.1:3306", "shop_app"};
    const Project fresh = siteOn("fresh", "fresh.test", 18080, true);
    WorkspaceModelTesting::setProjects(model(), {shop, fresh});
    // Two of the three services are ready, and since updatesKnown is false the updates metric
    // reads "Unknown". Python joins PHP among the runtimes, while Composer is left out of them.
    publish({serviced(Component::nginx, "nginx", ServiceState::ready),
             withService(phpInstalled(), serviceIn(ServiceState::ready, StartupPolicy::manual)),
             serviced(Component::mysql, "mysql", ServiceState::stopped),
             nativeKeg(Component::python, "python@3.12", "3.12.1", "python3"),
             nativeKeg(Component::composer, "composer", "2.7.1", "composer")},
            {}, false);
    // Set before the pages are built, so both open with the list already expanded and no click is
    // needed.
    state_.setOverviewSitesExpanded(true);

    for (const auto& [scheme, file] : {std::pair{ColorScheme::light, "overview-page.png"},
                                       std::pair{ColorScheme::dark, "overview-page-dark.png"}}) {
        QScrollArea area;
        paintAsWindow(area, scheme);
        setViewEnvironment(area, {.reduceMotion = true,
                                  .brandArtwork = std::make_shared<const BrandArtwork>(
                                      BrandArtwork::load(QStringLiteral(FENMARL_BRAND_ICONS_DIR)))});
        area.setWidgetResizable(true);
        // The scroll area takes over the page in setWidget and deletes it at the end of the round,
        // so each colour scheme gets a page of its own.
        auto* page = new OverviewPage(model(), state_);
        page->setContentsMargins(20, 20, 20, 20);
        area.setWidget(page);
        area.resize(960, 1100);
        area.show();
        // Laying out one level of widgets can post new layout events for the next, so a single
        // round might grab a page that is still moving.
        for (int round = 0; round < 3; ++round) {
            QApplication::processEvents();
        }
        EXPECT_EQ(page->sites()->rows().size(), 2u);
        page->grab().save(QString::fromLatin1(FENMARL_SCREENSHOT_DIR "/") + QString::fromLatin1(file));
    }
}

} // namespace
} // namespace fenmarl

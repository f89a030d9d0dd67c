/*
 * Checks the services page against a real model: the category filter and its empty panel, the
 * ready pill, when the refresh button is available, and the list of installations that have no
 * service. Most tests start from threeServices(), whose single ready service makes the expected
 * counts easy to follow. Filters are set either by clicking a segment through choose() or directly
 * on the shared view state, and the page has to follow both. Scans and operations are held open in
 * the facade to look at the page while the model is busy. The last test only writes images.
 */
#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/EmptyPanel.hpp"
#include "FenmarlWorks/Widgets/StatusPill.hpp"
#include "FenmarlWorks/Widgets/ToolCategoryPicker.hpp"
#include "FenmarlWorks/Workspace/Installations/RuntimeList.hpp"
#include "FenmarlWorks/Workspace/Installations/RuntimeRow.hpp"
#include "FenmarlWorks/Workspace/Installations/ServiceActionsMenu.hpp"
#include "FenmarlWorks/Workspace/Installations/ServiceRow.hpp"
#include "FenmarlWorks/Workspace/Installations/ServiceTable.hpp"
#include "FenmarlWorks/Workspace/Installations/ServicesPage.hpp"
#include "Workspace/Installations/InstallationsFixture.hpp"

namespace fenmarl::testing {
namespace {

class ServicesPageTests : public InstallationsFixture {
protected:
    static QStringList labels(const QWidget& widget) {
        QStringList texts;
        // findChildren() searches all levels below the widget and includes hidden labels, so a
        // text found here is present but not necessarily visible.
        for (const QLabel* label : widget.findChildren<QLabel*>()) {
            texts << label->text();
        }
        return texts;
    }

    static std::vector<std::string> formulas(const std::vector<Installation>& installations) {
        std::vector<std::string> names;
        for (const Installation& installation : installations) {
            names.push_back(installation.formula);
        }
        return names;
    }

    // Clicks the real segment rather than setting the state, so the way from the picker to the
    // view state is tested too. A text that matches no segment fails the test instead of passing
    // silently.
    void choose(ServicesPage& page, const QString& segment) {
        for (QAbstractButton* button : page.categoryPicker()->segmentButtons()) {
            if (button->text() == segment) {
                button->click();
                return;
            }
        }
        ADD_FAILURE() << "no segment " << segment.toStdString();
    }

    std::vector<Installation> threeServices() {
        // Only nginx is `ready`. The stopped mysql and the running postgres are both managed but
        // do not count as ready, which gives "1 of 3".
        Installation nginx = keg(Component::nginx, "nginx", "1.27.4", ServiceState::ready);
        nginx.endpoint = "127.0.0.1:8080";
        Installation mysql = keg(Component::mysql, "mysql", "9.1.0", ServiceState::stopped);
        mysql.endpoint = "/tmp/mysql.sock";
        Installation postgres = keg(Component::postgresql, "postgresql@16", "16.6", ServiceState::running);
        // keg() gives a service the login policy, so this one is changed to have both policies in
        // the list. The access is valid because a state was passed.
        postgres.service->policy = StartupPolicy::manual;
        return {nginx, mysql, postgres};
    }
};

TEST_F(ServicesPageTests, APHPFilterWithoutPHPServicesOffersInstallToolOnPHP) {
    makeModelWith(threeServices());
    ServicesPage page(model(), state);
    choose(page, "PHP-FPM");
    EXPECT_EQ(state.serviceCategory(), ToolCategory::php);
    ServiceTable* table = page.serviceTable();
    EXPECT_TRUE(table->rows().empty());
    // The panel names the chosen category, using the segment's wording "PHP-FPM".
    EXPECT_TRUE(labels(*table->emptyPanel()).contains("No PHP-FPM services"));

    table->installToolButton()->click();
    // The sheet opens on the filter that was active, so the user lands on the tools that were
    // missing.
    EXPECT_EQ(model().requestedInstallCategory(), ToolCategory::php);
    EXPECT_TRUE(model().installSheet());

    choose(page, "Web Servers");
    // An assertion that stops the test, because the next line reads the first row.
    ASSERT_EQ(table->rows().size(), 1U);
    EXPECT_EQ(table->rows()[0]->installation().formula, "nginx");
}

TEST_F(ServicesPageTests, TheReadyPillCountsEveryManagedServiceWhateverTheFilter) {
    makeModelWith(threeServices());
    // Set before the page exists, so the page must also take its filter from the state when it is
    // built.
    state.setServiceCategory(ToolCategory::php);
    ServicesPage page(model(), state);
    EXPECT_FALSE(page.readyPill()->isHidden());
    // The filter hides all three rows, as the empty table below shows, yet the pill still counts
    // them.
    EXPECT_EQ(page.readyPill()->text(), "1 of 3 ready");
    EXPECT_TRUE(page.serviceTable()->rows().empty());
    // Grabbed before the services change, since the same pill is redrawn for the second image.
    const QImage lit = page.readyPill()->grab().toImage();

    std::vector<Installation> none = threeServices();
    // Running is not enough to be ready, so moving nginx from `ready` to `running` drops the count
    // to 0 of 3.
    none[0].service->state = ServiceState::running;
    publish(none);
    EXPECT_EQ(page.readyPill()->text(), "0 of 3 ready");
    const QImage dim = page.readyPill()->grab().toImage();
    // The positive tint gives way to the secondary colour: compare the dot's colour at the left.
    const QColor positive = AppColors::positive().resolve(page);
    auto nearest = [&](const QImage& image) {
        // Starts above the largest possible distance, 3 times 255 or 765, so the first pixel
        // always replaces it.
        int best = 1000;
        // Scans the row at half height, where the dot lies, and keeps the smallest sum of the red,
        // green and blue differences. Searching for the nearest pixel avoids fixing the dot's
        // exact position.
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, image.height() / 2);
            best = std::min(best, std::abs(pixel.red() - positive.red()) + std::abs(pixel.green() - positive.green()) +
                                      std::abs(pixel.blue() - positive.blue()));
        }
        return best;
    };
    // The limit leaves room for smoothing at the edges: a pixel off by 10 in each channel sums to
    // 30 and still matches.
    EXPECT_LT(nearest(lit), 40);
    EXPECT_GT(nearest(dim), 40);

    publish({});
    EXPECT_TRUE(page.readyPill()->isHidden()) << "no managed services, no pill";
    EXPECT_TRUE(page.actionsMenu()->isHidden());
    // The filter is still on PHP from the start of the test, which is why the panel uses that
    // wording.
    EXPECT_TRUE(labels(*page.serviceTable()->emptyPanel()).contains("No PHP-FPM services"));
}

TEST_F(ServicesPageTests, RefreshStatusWaitsOnlyForOperationsAndScansAndTheEmptyPanelFollowsTheScan) {
    makeModelWith({});
    ServicesPage page(model(), state);
    EXPECT_TRUE(page.refreshButton()->isEnabled());
    // Starts a real status refresh that stays pending in the facade, so the checks up to
    // finishScan() see the page in the middle of a scan.
    page.refreshButton()->click();
    EXPECT_TRUE(model().scanning());
    EXPECT_FALSE(page.refreshButton()->isEnabled());
    EXPECT_TRUE(labels(*page.serviceTable()->emptyPanel()).contains("Homebrew discovery is in progress."));
    EXPECT_FALSE(page.serviceTable()->installToolButton()->isEnabled());
    finishScan();
    EXPECT_TRUE(page.refreshButton()->isEnabled());
    EXPECT_TRUE(page.serviceTable()->installToolButton()->isEnabled());
    // makeModelWith() fills the model without a discovery, so the one call counted here comes from
    // the click.
    EXPECT_EQ(facade->discoverCalls.count(), 1U);

    holdOperation();
    EXPECT_FALSE(page.refreshButton()->isEnabled());
    releaseOperation();

    // A state issue or root only hold back the service controls, not the refresh.
    facade->close();
    destroyModel();
    facade = std::make_shared<FakeWorkspaceFacade>();
    // User id 0 is root.
    makeModelWith(threeServices(), 0);
    ServicesPage rootPage(model(), state);
    EXPECT_TRUE(rootPage.refreshButton()->isEnabled());
    // keg() allows control by default, so it is the root user and not the service that disables
    // this button.
    EXPECT_FALSE(rootPage.serviceTable()->rows()[0]->startStopButton()->isEnabled());
}

TEST_F(ServicesPageTests, OtherLocalInstallationsListServerPackagesWithoutAServiceByCategory) {
    // The first four have no service and `served` has one, so mariadb must stay out of the list
    // even under databases.
    const Installation php = keg(Component::php, "php", "8.4.1", std::nullopt);
    const Installation nginx = keg(Component::nginx, "nginx", "1.27.4", std::nullopt);
    const Installation mysql = keg(Component::mysql, "mysql", "9.1.0", std::nullopt);
    const Installation composer = keg(Component::composer, "composer", "2.8.4", std::nullopt);
    const Installation served = keg(Component::mariadb, "mariadb", "11.6.2", ServiceState::running);
    const std::vector<Installation> installed{php, nginx, mysql, composer, served};
    struct Case {
        ToolCategory category;
        std::vector<std::string> listed;
    };
    // PHP is listed under its own category but not under `all`. Composer appears nowhere, not even
    // under developer tools, because it is not a server package.
    for (const Case& c : std::vector<Case>{{ToolCategory::all, {"nginx", "mysql"}},
                                           {ToolCategory::webServers, {"nginx"}},
                                           {ToolCategory::php, {"php"}},
                                           {ToolCategory::databases, {"mysql"}},
                                           {ToolCategory::developerTools, {}}}) {
        SCOPED_TRACE(title(c.category));
        // The selection rule is checked on its own first, without a page; the part below checks
        // that the page uses it.
        EXPECT_EQ(formulas(ServicesPage::otherLocalInstallations(installed, c.category)), c.listed);
    }

    makeModelWith(installed);
    ServicesPage page(model(), state);
    EXPECT_FALSE(page.otherInstallations()->isHidden());
    EXPECT_EQ(formulas(page.otherInstallations()->installations()), (std::vector<std::string>{"nginx", "mysql"}));
    // A row in this list selects and opens the inspector just as a row among the runtimes does.
    QTest::mouseClick(page.otherInstallations()->row(mysql.id()), Qt::LeftButton);
    EXPECT_EQ(model().selected(), mysql.id());
    EXPECT_TRUE(model().inspector());

    state.setServiceCategory(ToolCategory::developerTools);
    EXPECT_TRUE(page.otherInstallations()->isHidden()) << "absent when nothing qualifies";
}

TEST_F(ServicesPageTests, ScreenshotsOfSeveralServicesInLightAndDark) {
    std::vector<Installation> installed = threeServices();
    Installation php = keg(Component::php, "php", "8.4.1", ServiceState::unhealthy);
    // Long enough to show how a row copes with an endpoint that does not fit.
    php.endpoint = "/opt/homebrew/var/run/php-fpm/a-rather-long-socket-name-for-the-pool-www.sock";
    // Goes in second place, between nginx and mysql.
    installed.insert(installed.begin() + 1, php);
    // The last argument takes away control, so the images include a failed service that cannot be
    // started or stopped from here.
    Installation failed = keg(Component::mariadb, "mariadb", "11.6.2", ServiceState::failed, false);
    installed.push_back(failed);
    // Has no service, so it fills the list of other installations below the table.
    installed.push_back(keg(Component::apache, "httpd", "2.4.62", std::nullopt));
    makeModelWith(installed);
    model().setSelected(php.id());
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        QWidget window;
        dress(window, scheme);
        auto* page = new ServicesPage(model(), state, &window);
        // The width is set first with no height, and the height is then taken from the size hint.
        page->setGeometry(24, 24, 820, 0);
        window.resize(868, 48 + page->sizeHint().height());
        page->resize(820, page->sizeHint().height());
        window.show();
        QTest::qWait(20);
        saveScreenshot(window, scheme == ColorScheme::light ? "services-page-light" : "services-page-dark");
    }
    {
        QWidget narrow;
        dress(narrow, ColorScheme::light);
        auto* page = new ServicesPage(model(), state, &narrow);
        // A narrower page with a margin of 16: 16 + 560 + 16 gives 592.
        page->setGeometry(16, 16, 560, page->sizeHint().height());
        narrow.resize(592, 32 + page->sizeHint().height());
        narrow.show();
        QTest::qWait(20);
        saveScreenshot(narrow, "services-page-narrow");
    }
    QWidget window;
    dress(window, ColorScheme::light);
    state.setServiceCategory(ToolCategory::php);
    // Empties the model that the earlier images used, so with the PHP filter this one shows the
    // empty panel.
    publish({});
    auto* page = new ServicesPage(model(), state, &window);
    page->setGeometry(24, 24, 820, page->sizeHint().height());
    window.resize(868, 48 + page->sizeHint().height());
    window.show();
    saveScreenshot(window, "services-page-empty-php");
}

} // namespace
} // namespace fenmarl::testing

/*
 * Drives the updates page against a faked model and checks which rows, pills, buttons and
 * explanations it shows. A test first makes a model, then puts a snapshot or projects into it, and
 * finally reads the page's widgets or clicks them. The page is built on first use and then kept,
 * so a later change to the model tests how an existing page updates itself. Clicks are judged by
 * what they leave behind: a review in the model, a call on the fake facade, or an opened path or
 * address. Several tests end by saving an image of the page.
 */
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "FenmarlWorks/Widgets/BrandArtwork.hpp"
#include "FenmarlWorks/Widgets/EmptyPanel.hpp"
#include "FenmarlWorks/Widgets/StatusPill.hpp"
#include "FenmarlWorks/Widgets/ViewEnvironment.hpp"
#include "FenmarlWorks/Widgets/WorkspaceAppearance.hpp"
#include "FenmarlWorks/Workspace/Installations/RowDivider.hpp"
#include "FenmarlWorks/Workspace/Updates/SiteUpdateRow.hpp"
#include "FenmarlWorks/Workspace/Updates/UpdateRow.hpp"
#include "FenmarlWorks/Workspace/Updates/UpdatesPage.hpp"
#include "Model/ModelFixture.hpp"
#include "Model/ModelKegs.hpp"

namespace fenmarl::testing {
namespace {

// The two differ in prefix and architecture; the metadata refresh test relies on this, as only the
// arm64 one may enable that button.
const Brew nativeBrew{.path = "/opt/homebrew/bin/brew", .prefix = "/opt/homebrew", .architecture = "arm64"};
const Brew intelBrew{.path = "/usr/local/bin/brew", .prefix = "/usr/local", .architecture = "x86_64"};

class UpdatesPageTests : public ModelFixture {
protected:
    // The page was built on a reference to the current model, so it has to go before the base
    // fixture makes another. Row pointers taken from the old page dangle after this call.
    WorkspaceModel& makeModel(uid_t user = ordinaryUser) {
        page_.reset();
        return ModelFixture::makeModel(user);
    }

    // Puts a finished discovery straight into the model, with no facade call to answer. Each call
    // replaces the whole snapshot, so installations and updates from an earlier publish do not
    // carry over.
    void publish(std::vector<Installation> installed, std::vector<Update> updates, bool updatesKnown = true,
                 std::vector<Brew> brews = {nativeBrew}) {
        Snapshot snapshot;
        snapshot.brews = std::move(brews);
        snapshot.installed = std::move(installed);
        snapshot.updates = std::move(updates);
        snapshot.updatesKnown = updatesKnown;
        snapshot.checkedAt = now;
        WorkspaceModelTesting::replaceDiscovery(model(), std::move(snapshot));
    }

    UpdatesPage& page() {
        // Building late lets a test choose its model first. It also means the first publish is
        // usually read at construction, while later ones must reach a page that already exists.
        if (!page_) {
            page_ = std::make_unique<UpdatesPage>(model());
            // The artwork is loaded once per process and shared by every page the tests build.
            static const auto artwork =
                std::make_shared<const BrandArtwork>(BrandArtwork::load(QStringLiteral(FENMARL_BRAND_ICONS_DIR)));
            ViewEnvironment environment;
            environment.brandArtwork = artwork;
            setViewEnvironment(*page_, environment);
            // The fixed palette, filled background and size keep saved images from depending on
            // the desktop's colour scheme or a default window size.
            page_->setPalette(schemePalette(ColorScheme::light));
            page_->setAutoFillBackground(true);
            page_->resize(760, 640);
        }
        return *page_;
    }

    std::vector<UpdateRow*> updateRows() { return visibleRows<UpdateRow>(); }
    std::vector<SiteUpdateRow*> siteRows() { return visibleRows<SiteUpdateRow>(); }

    void saveScreenshot(const QString& name) {
        page().show();
        // Layout requests travel up one parent per pass of the event loop.
        for (int pass = 0; pass < 8; ++pass) {
            QApplication::processEvents();
        }
        // Saving an image does not create missing folders, so the directory has to exist first.
        QDir().mkpath(QStringLiteral(FENMARL_SCREENSHOT_DIR));
        page().grab().save(QStringLiteral(FENMARL_SCREENSHOT_DIR "/") + name + QStringLiteral(".png"));
    }

    // Holds an operation until `releaseOperation`.
    void holdOperation() {
        // The operation's body asks the facade for a diagnosis and needs its report to finish, so
        // the model stays busy while that call is unanswered. The lambda copies `facade` instead
        // of capturing the fixture.
        WorkspaceModelTesting::begin(model(), "Checking login shell", false, false, {}, {},
                                     [facade = facade](const OperationContext&) {
                                         return facade->diagnoseCLI(std::nullopt, std::nullopt).report();
                                     });
    }
    void releaseOperation() {
        // The answer has to come before the wait, since the held operation cannot end without it.
        // Once the model is idle, callers can check the buttons directly.
        facade->diagnoseCLICalls.next()->resolve(CLIDiagnostic("php: /opt/homebrew/bin/php", true));
        waitUntilIdle();
    }

    // Runs while the base fixture still exists, so the page never outlives what it refers to.
    ~UpdatesPageTests() override { page_.reset(); }

private:
    // The rows in layout order, leaving out those on their way out.
    template <typename Row> std::vector<Row*> visibleRows() {
        std::vector<Row*> rows;
        for (Row* row : page().findChildren<Row*>()) {
            // `isHidden` reports an explicit hide, so it works on a page that has not been shown.
            // `isVisible` would be false for every row until then.
            if (!row->isHidden()) {
                rows.push_back(row);
            }
        }
        // Child order is not necessarily layout order once rows are kept and new ones added, so
        // the vertical position decides.
        std::sort(rows.begin(), rows.end(), [](Row* a, Row* b) { return a->y() < b->y(); });
        return rows;
    }

    // Null until `page()` is first called, and again after `makeModel`.
    std::unique_ptr<UpdatesPage> page_;
};

Installation keg(Component component, const std::string& formula, const std::string& version) {
    return nativeKeg(component, formula, version, formula);
}

TEST_F(UpdatesPageTests, ThePinnedPillComesBeforeTheManualUpgradeOfMySQLAndOnlyMySQLCarriesTheDatabaseNote) {
    makeModel();
    const Installation mysqlPinned = keg(Component::mysql, "mysql", "8.4.2");
    const Installation mysql = keg(Component::mysql, "mysql@8.0", "8.0.39");
    const Installation mariadb = keg(Component::mariadb, "mariadb", "11.4.2");
    const Installation phpPinned = keg(Component::php, "php@8.3", "8.3.9");
    // The order matters: row N is compared with entry N of `expected`, and the review check below
    // picks `updates[2]` for the MariaDB row.
    const std::vector<Update> updates{
        {.installationID = mysqlPinned.id(), .before = {"8.4.2"}, .available = "9.0.1", .pinned = true},
        {.installationID = mysql.id(), .before = {"8.0.39"}, .available = "8.0.40"},
        {.installationID = mariadb.id(), .before = {"11.4.2"}, .available = "11.4.3"},
        {.installationID = phpPinned.id(), .before = {"8.3.9"}, .available = "8.3.10", .pinned = true},
    };
    publish({mysqlPinned, mysql, mariadb, phpPinned}, updates);
    // Exactly one of the first three is true in each row, as they compete for the same place. The
    // note is independent of them and follows MySQL alone.
    struct Expected {
        bool pinned;
        bool manual;
        bool review;
        bool note;
    };
    // The pinned MySQL shows its pin rather than the manual pill but keeps the note; the unpinned
    // one shows manual and note; MariaDB can be reviewed; the pinned PHP has a pin without a note.
    const std::vector<Expected> expected{
        {true, false, false, true}, {false, true, false, true}, {false, false, true, false}, {true, false, false, false}};
    const std::vector<UpdateRow*> rows = updateRows();
    // Stops the test here on a mismatch, because the checks below index both lists.
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t index = 0; index < rows.size(); ++index) {
        EXPECT_EQ(!rows[index]->pinnedPill()->isHidden(), expected[index].pinned) << index;
        EXPECT_EQ(!rows[index]->manualPill()->isHidden(), expected[index].manual) << index;
        EXPECT_EQ(!rows[index]->reviewButton()->isHidden(), expected[index].review) << index;
        EXPECT_EQ(!rows[index]->noteLabel()->isHidden(), expected[index].note) << index;
    }
    EXPECT_EQ(rows[0]->pinnedPill()->text(), "Pinned");
    EXPECT_EQ(rows[0]->pinnedPill()->symbol()->name(), "pin");
    EXPECT_EQ(rows[1]->manualPill()->text(), "Manual upgrade");
    EXPECT_FALSE(rows[1]->manualPill()->symbol().has_value());
    EXPECT_EQ(rows[0]->noteLabel()->text(), "Requires a database backup and compatibility review.");

    QTest::mouseClick(rows[2]->reviewButton(), Qt::LeftButton);
    ASSERT_TRUE(model().review().has_value());
    // The review must carry the update together with the installation it belongs to.
    EXPECT_EQ(model().review()->action, (Review::Action{Review::Upgrade{updates[2], mariadb}}));
    saveScreenshot("updates-page");
}

TEST_F(UpdatesPageTests, TheVersionLineJoinsTheInstalledVersionsAndPointsWithATwoSpacedArrow) {
    makeModel();
    const Installation php = keg(Component::php, "php", "8.3.10");
    // The installation itself has version 8.3.10, so seeing 8.3.9 as well proves that the left
    // side comes from the update's `before` list.
    publish({php}, {{.installationID = php.id(), .before = {"8.3.9", "8.3.10"}, .available = "8.3.11"}});
    ASSERT_EQ(updateRows().size(), 1u);
    EXPECT_EQ(updateRows()[0]->versionLabel()->text(), QString::fromUtf8("8.3.9, 8.3.10  \u2192  8.3.11"));
}

TEST_F(UpdatesPageTests, RefreshingHomebrewMetadataNeedsANativeHomebrewAndAChangeableModel) {
    struct Case {
        std::vector<Brew> brews;
        uid_t user;
        bool refreshEnabled;
        bool reviewEnabled;
    };
    const Installation nginx = keg(Component::nginx, "nginx", "1.27.0");
    // The native Homebrew may stand anywhere in the list, as the fourth case puts it second.
    // Without one, only the refresh button is disabled; user 0 loses the review button too.
    for (const Case& c : std::vector<Case>{{{nativeBrew}, ordinaryUser, true, true},
                                           {{}, ordinaryUser, false, true},
                                           {{intelBrew}, ordinaryUser, false, true},
                                           {{intelBrew, nativeBrew}, ordinaryUser, true, true},
                                           {{nativeBrew}, 0, false, false}}) {
        makeModel(c.user);
        publish({nginx}, {{.installationID = nginx.id(), .before = {"1.27.0"}, .available = "1.27.1"}}, true, c.brews);
        EXPECT_EQ(page().refreshMetadataButton()->isEnabled(), c.refreshEnabled) << c.brews.size() << " as " << c.user;
        EXPECT_EQ(updateRows()[0]->reviewButton()->isEnabled(), c.reviewEnabled) << "as " << c.user;
        EXPECT_TRUE(page().checkAvailabilityButton()->isEnabled()) << "the availability check changes nothing";
    }

    // The last case left a model for user 0, whose refresh button is disabled, so the click needs
    // a new one for an ordinary user.
    makeModel();
    publish({nginx}, {{.installationID = nginx.id(), .available = "1.27.1"}});
    QTest::mouseClick(page().refreshMetadataButton(), Qt::LeftButton);
    EXPECT_EQ(model().review(), Review{Review::RefreshMetadata{}});
    holdOperation();
    // A running operation blocks more than user 0 does: the availability check is disabled as
    // well.
    EXPECT_FALSE(page().refreshMetadataButton()->isEnabled());
    EXPECT_FALSE(page().checkAvailabilityButton()->isEnabled());
    EXPECT_FALSE(updateRows()[0]->reviewButton()->isEnabled());
    releaseOperation();
    EXPECT_TRUE(page().checkAvailabilityButton()->isEnabled());

    // The answers are in place before the click starts the scan that asks for them.
    facade->discoverCalls.answer(Snapshot{});
    facade->environmentCalls.answer(std::vector<RuntimeEnvironment>{});
    facade->siteStarterCalls.answer(std::map<Uuid, SiteStarter>{});
    QTest::mouseClick(page().checkAvailabilityButton(), Qt::LeftButton);
    waitFor([this] { return !model().scanning(); }, "the availability check");
    // The count also shows that the publish above did not go through the facade.
    EXPECT_EQ(facade->discoverCalls.count(), 1) << "Check Availability runs a full discovery";
}

TEST_F(UpdatesPageTests, AnUpdateWithoutItsInstallationIsSkippedAndTheLastListedUpdateDrawsNoRule) {
    makeModel();
    const Installation nginx = keg(Component::nginx, "nginx", "1.27.0");
    const Installation php = keg(Component::php, "php", "8.4.1");
    const Update nginxUpdate{.installationID = nginx.id(), .before = {"1.27.0"}, .available = "1.27.1"};
    const Update gone{.installationID = "/opt/homebrew:php@8.2", .before = {"8.2.20"}, .available = "8.2.21"};
    publish({nginx, php}, {nginxUpdate, gone});
    ASSERT_EQ(updateRows().size(), 1u);
    // The rule depends on the place in the published list, not among visible rows: nginx is first
    // of two, so it keeps its rule although it is the only row.
    EXPECT_FALSE(updateRows()[0]->divider()->isHidden()) << "the skipped update was the last one";
    UpdateRow* kept = updateRows()[0];

    const Update phpUpdate{.installationID = php.id(), .before = {"8.4.1"}, .available = "8.4.2"};
    // The same installation now offers 1.27.2 instead of 1.27.1, so the existing row has to change
    // its text rather than be replaced.
    publish({nginx, php}, {{nginxUpdate.installationID, {"1.27.0"}, "1.27.2"}, phpUpdate});
    ASSERT_EQ(updateRows().size(), 2u);
    EXPECT_EQ(updateRows()[0], kept) << "a row is kept by its installation";
    EXPECT_EQ(kept->versionLabel()->text(), QString::fromUtf8("1.27.0  \u2192  1.27.2"));
    EXPECT_FALSE(updateRows()[0]->divider()->isHidden());
    EXPECT_TRUE(updateRows()[1]->divider()->isHidden());
}

TEST_F(UpdatesPageTests, TheEmptyPanelSaysWhetherAvailabilityIsKnownAndGivesWayToAnyListedUpdate) {
    makeModel();
    const Installation nginx = keg(Component::nginx, "nginx", "1.27.0");
    struct Case {
        std::vector<Update> updates;
        bool known;
        bool emptyShown;
        std::string title;
    };
    // All cases run on one page, so each also tests the change from the one before. The third
    // shows that a listed update wins even when availability is unknown; its title is never
    // compared.
    for (const Case& c : std::vector<Case>{
             {{}, false, true, "Update availability unknown"},
             {{}, true, true, "No supported updates available"},
             {{{.installationID = nginx.id(), .available = "1.27.1"}}, false, false, ""},
         }) {
        publish({nginx}, c.updates, c.known);
        EXPECT_EQ(!page().emptyPanel()->isHidden(), c.emptyShown) << c.title;
        EXPECT_EQ(!page().updateList()->isHidden(), !c.emptyShown);
        if (c.emptyShown) {
            QStringList texts;
            for (QLabel* label : page().emptyPanel()->findChildren<QLabel*>()) {
                texts << label->text();
            }
            EXPECT_TRUE(texts.contains(QString::fromStdString(c.title))) << texts.join("|").toStdString();
        }
    }
    // The last case left the list showing, so the empty state is published again for the image.
    publish({nginx}, {}, false);
    saveScreenshot("updates-page-empty");
}

TEST_F(UpdatesPageTests, SiteSoftwareListsRecordedOrDetectedFrameworksAndOpensThemTheirOwnWay) {
    Project wordpress = Project::make("Blog", "/Users/me/Sites/blog", "/Users/me/Sites/blog", "blog.test", 18080,
                                      "/opt/homebrew:php", "/opt/homebrew:nginx");
    // The three sites cover each source: this one has its framework recorded, the shop gets one
    // only from the detection answer, and the plain site has neither and must get no row.
    wordpress.phpFramework = SiteStarter::wordPress;
    wordpress.configurationPending = true;
    Project shop = Project::make("Shop", "/Users/me/Sites/shop", "/Users/me/Sites/shop/public", "shop.test", 18081,
                                 "/opt/homebrew:php", "/opt/homebrew:nginx");
    Project plain = Project::make("Plain", "/Users/me/Sites/plain", "/Users/me/Sites/plain", "plain.test", 18082,
                                  "/opt/homebrew:php", "/opt/homebrew:nginx");
    makeModel();
    publish({}, {});
    EXPECT_FALSE(page().siteExplanation()->isHidden()) << "no site lists framework software";
    EXPECT_TRUE(page().siteList()->isHidden());

    WorkspaceModelTesting::setProjects(model(), {wordpress, shop, plain});
    facade->discoverCalls.answer(Snapshot{.brews = {nativeBrew}, .updatesKnown = true});
    facade->environmentCalls.answer(std::vector<RuntimeEnvironment>{});
    // Only the shop is in the map, so the WordPress row has to come from the project's own record.
    facade->siteStarterCalls.answer(std::map<Uuid, SiteStarter>{{shop.id, SiteStarter::laravel}});
    model().refresh();
    waitFor([this] { return !model().scanning(); }, "the discovery");

    const std::vector<SiteUpdateRow*> rows = siteRows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(page().siteExplanation()->isHidden());
    EXPECT_EQ(rows[0]->detailLabel()->text(), "WordPress · WordPress dashboard");
    EXPECT_EQ(rows[0]->openButton()->text(), "Open WordPress Updates");
    EXPECT_FALSE(rows[0]->openButton()->isEnabled()) << "its configuration still waits for review";
    EXPECT_EQ(rows[1]->detailLabel()->text(), "Laravel · Composer project");
    EXPECT_EQ(rows[1]->openButton()->text(), "Open Project Folder");
    EXPECT_FALSE(rows[0]->divider()->isHidden());
    EXPECT_TRUE(rows[1]->divider()->isHidden());

    holdOperation();
    EXPECT_TRUE(rows[1]->openButton()->isEnabled()) << "opening a folder is never disabled";
    QTest::mouseClick(rows[1]->openButton(), Qt::LeftButton);
    // The project folder is opened, not its `public` subfolder, which is the shop's third
    // argument.
    EXPECT_EQ(openedPaths, std::vector<std::string>{"/Users/me/Sites/shop"});
    releaseOperation();

    wordpress.configurationPending = false;
    // The changed copy keeps its id, which is how the page can match it to the existing row and
    // enable that row's button.
    WorkspaceModelTesting::setProjects(model(), {wordpress, shop, plain});
    EXPECT_EQ(siteRows()[0], rows[0]) << "a row is kept by its site";
    EXPECT_TRUE(rows[0]->openButton()->isEnabled());
    facade->helperStateCalls.answer(BundledDaemonState{.kind = BundledDaemonState::Kind::unregistered});
    facade->browserURLCalls.answer(std::string("http://blog.test:18080/"));
    QTest::mouseClick(rows[0]->openButton(), Qt::LeftButton);
    // Opening the site runs as an operation, so the address can be checked only once the model is
    // idle.
    waitUntilIdle();
    ASSERT_EQ(opened.size(), 1u) << model().status();
    // `rfind` with position 0 tests for a prefix. Together with the next check, it requires
    // something after the site's base address.
    EXPECT_EQ(opened[0].rfind("http://blog.test:18080/", 0), 0u) << opened[0];
    EXPECT_NE(opened[0], "http://blog.test:18080/") << "the WordPress update page, not the site";
    saveScreenshot("updates-page-sites");
}

} // namespace
} // namespace fenmarl::testing

#include <filesystem>

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "FenmarlWorks/SiteCard/FittingStack.hpp"
#include "FenmarlWorks/SiteCard/SiteTextLine.hpp"
#include "FenmarlWorks/SiteCard/SiteCard.hpp"
#include "FenmarlWorks/SiteCard/SiteDatabaseIdentity.hpp"
#include "FenmarlWorks/SiteCard/SiteOptionsMenu.hpp"
#include "FenmarlWorks/SiteCard/SiteSymbolLabel.hpp"
#include "FenmarlWorks/Widgets/StatusPill.hpp"
#include "FenmarlCore/Configuration/SiteProbes.hpp"
#include "SiteCard/SiteCardTestSupport.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace fenmarl {
namespace {

using namespace fenmarl::testing;

class SiteCardUITests : public SiteViewFixture {
protected:
    // The card alone in a window of `width`, shown and laid out.
    SiteCard& showCard(const Project& project, int width = 760) {
        window_ = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window_.get());
        card_ = new SiteCard(model(), project);
        layout->addWidget(card_);
        layout->addStretch();
        window_->resize(width, 400);
        window_->show();
        settle();
        return *card_;
    }
    void settle() {
        for (int round = 0; round < 3; ++round) {
            QApplication::processEvents();
        }
    }
    // The widget's picture for review, in the build's screenshot folder, made here when a fresh build
    // has none yet; a picture that cannot be written fails the test rather than vanishing.
    static void screenshot(QWidget& widget, const QString& name) {
        const QString folder = QStringLiteral(FENMARL_SCREENSHOT_DIR);
        ASSERT_TRUE(QDir().mkpath(folder)) << "cannot make " << folder.toStdString();
        const QString file = folder + QStringLiteral("/") + name;
        EXPECT_TRUE(widget.grab().save(file)) << "cannot write " << file.toStdString();
    }
    QPushButton* button(const char* name) { return control<QPushButton>(*card_, name); }
    SiteOptionsMenu* options() { return control<SiteOptionsMenu>(*card_, "SiteOptions"); }

    std::unique_ptr<QWidget> window_;
    SiteCard* card_ = nullptr;
};

// A pending site offers the prominent review and the warning pill, and no Open Site; once applied
// the header holds Open Site and the actions row both review and verify.
TEST_F(SiteCardUITests, PendingSiteOffersReviewUntilApplied) {
    makeModel();
    discoverPHP();
    Project project = siteOn("shop", "shop.test", 8080, true);
    SiteCard& card = showCard(project);

    EXPECT_TRUE(shown(button("HeaderReviewConfiguration")));
    EXPECT_EQ(button("HeaderReviewConfiguration")->text(), "Review Configuration");
    EXPECT_TRUE(shown(control<StatusPill>(card, "ConfigurationRequired")));
    EXPECT_EQ(control<StatusPill>(card, "ConfigurationRequired")->text(), "Configuration required");
    EXPECT_FALSE(shown(button("OpenSite")));
    EXPECT_FALSE(shown(button("ReviewConfiguration")));
    EXPECT_TRUE(shown(button("VerifySite")));
    EXPECT_FALSE(button("VerifySite")->isEnabled());
    EXPECT_EQ(control<SiteSymbolLabel>(card, "SitePHP")->text(), "PHP 8.3.4");
    screenshot(card, QStringLiteral("site-card-pending.png"));

    project.configurationPending = false;
    card.setProject(project);
    settle();
    EXPECT_FALSE(shown(button("HeaderReviewConfiguration")));
    EXPECT_FALSE(shown(control<StatusPill>(card, "ConfigurationRequired")));
    EXPECT_TRUE(shown(button("OpenSite")));
    EXPECT_TRUE(button("OpenSite")->isEnabled());
    EXPECT_EQ(button("OpenSite")->toolTip(), "Open this site in your browser.");
    EXPECT_TRUE(shown(button("ReviewConfiguration")));
    EXPECT_TRUE(button("ReviewConfiguration")->isEnabled());
    EXPECT_TRUE(button("VerifySite")->isEnabled());

    // The review asks the model, which presents the sheet for this site at once.
    QTest::mouseClick(button("ReviewConfiguration"), Qt::LeftButton);
    ASSERT_TRUE(model().configurationProject().has_value());
    EXPECT_EQ(model().configurationProject()->id, project.id);
    screenshot(card, QStringLiteral("site-card-applied.png"));
}

// The card shows the address with its port, 80 included; Copy Site URL puts the plain address on
// the clipboard, with the port only when it is not 80; a port out of range has no address, so the
// item and its divider go and only the divider before Remove Site… stays.
TEST_F(SiteCardUITests, AddressAndCopySiteURL) {
    makeModel();
    struct Case {
        int port;
        const char* shownAddress;
        const char* copied; // none: no item
    };
    for (const Case& c : std::vector<Case>{{80, "site.test:80", "http://site.test/"},
                                           {8080, "site.test:8080", "http://site.test:8080/"},
                                           {443, "site.test:443", "http://site.test:443/"},
                                           {70000, "site.test:70000", nullptr}}) {
        SCOPED_TRACE(c.port);
        showCard(siteOn("site", "site.test", c.port, false));
        EXPECT_EQ(control<SiteTextLine>(*card_, "SiteAddress")->text(), c.shownAddress);
        QMenu* menu = options()->menu();
        int dividers = 0;
        for (QAction* action : menu->actions()) {
            dividers += action->isSeparator() && action->isVisible() ? 1 : 0;
        }
        if (c.copied == nullptr) {
            EXPECT_FALSE(options()->copyURL()->isVisible());
            EXPECT_EQ(dividers, 1);
            continue;
        }
        EXPECT_EQ(dividers, 2);
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        ASSERT_TRUE(options()->copyURL()->isVisible());
        ASSERT_TRUE(options()->copyURL()->isEnabled());
        options()->copyURL()->trigger();
        EXPECT_EQ(QGuiApplication::clipboard()->text(), c.copied);
    }
}

// What each control allows: idle, with unreadable preferences, as root and while an operation runs.
TEST_F(SiteCardUITests, ControlsFollowBusyStateIssueAndRoot) {
    struct Case {
        const char* name;
        bool unreadablePreferences;
        uid_t user;
        bool busy;
        bool changesAllowed; // database, Change Port…, HTTPS, Remove Site…
        bool othersAllowed;  // Open Site, review, verify, hostname, copy, the menu itself
    };
    for (const Case& c : std::vector<Case>{{"idle", false, ordinaryUser, false, true, true},
                                           {"state issue", true, ordinaryUser, false, false, true},
                                           {"root", false, 0, false, false, true},
                                           {"busy", false, ordinaryUser, true, false, false}}) {
        SCOPED_TRACE(c.name);
        window_.reset();
        if (c.unreadablePreferences) {
            writeFile(store.preferencesPath(), "[]");
        } else {
            std::filesystem::remove(store.preferencesPath());
        }
        facade->close();
        facade = std::make_shared<FakeWorkspaceFacade>();
        makeModel(c.user);
        ASSERT_EQ(model().stateIssue().has_value(), c.unreadablePreferences);
        Project project = siteOn("site", "site.test", 80, false);
        project.https = c.user == 0;
        showCard(project);
        if (c.busy) {
            holdOperation();
            settle();
        }
        EXPECT_EQ(button("DatabaseAction")->isEnabled(), c.changesAllowed);
        EXPECT_EQ(options()->changePort()->isEnabled(), c.changesAllowed);
        EXPECT_EQ(options()->https()->isEnabled(), c.changesAllowed);
        EXPECT_EQ(options()->removeSite()->isEnabled(), c.changesAllowed);
        EXPECT_EQ(button("OpenSite")->isEnabled(), c.othersAllowed);
        EXPECT_EQ(button("ReviewConfiguration")->isEnabled(), c.othersAllowed);
        EXPECT_EQ(button("VerifySite")->isEnabled(), c.othersAllowed);
        EXPECT_EQ(options()->isEnabled(), c.othersAllowed);
        EXPECT_EQ(options()->hostname()->isEnabled(), c.othersAllowed);
        EXPECT_EQ(options()->copyURL()->isEnabled(), c.othersAllowed);
        EXPECT_EQ(options()->https()->text(), project.https ? "Manage HTTPS…" : "Set Up HTTPS…");
        // Disabled, never hidden.
        EXPECT_TRUE(shown(button("DatabaseAction")));
        EXPECT_TRUE(shown(options()));
        if (c.busy) {
            facade->diagnoseCLICalls.next()->resolve(CLIDiagnostic("php: /opt/homebrew/bin/php", true));
            waitUntilIdle();
            EXPECT_TRUE(button("OpenSite")->isEnabled());
            EXPECT_TRUE(button("DatabaseAction")->isEnabled());
        }
    }
}

// The menu's items reach the model's sheet properties for this site; removal only opens its sheet.
TEST_F(SiteCardUITests, MenuItemsPresentTheSheetsForTheSite) {
    makeModel();
    const Project project = siteOn("site", "site.test", 80, false);
    showCard(project);
    options()->hostname()->trigger();
    ASSERT_TRUE(model().hostnameProject().has_value());
    EXPECT_EQ(model().hostnameProject()->id, project.id);
    options()->changePort()->trigger();
    EXPECT_EQ(model().changingProjectPort(), project);
    options()->https()->trigger();
    EXPECT_EQ(model().httpsProject(), project);
    options()->removeSite()->trigger();
    EXPECT_EQ(model().removingProject(), project);
    EXPECT_EQ(model().preferences().projects.size(), 0u);
    QTest::mouseClick(button("DatabaseAction"), Qt::LeftButton);
    EXPECT_EQ(model().databaseProject(), project);
    // Open Site starts the model's opening of this site.
    QTest::mouseClick(button("OpenSite"), Qt::LeftButton);
    EXPECT_EQ(model().operation(), "Opening site.test");
}

// The menu's style draws each icon from the pixmap it asks for at its small icon size, at that
// pixmap's own size: one drawn larger runs into the item's text.
TEST_F(SiteCardUITests, MenuIconsAreDrawnAtTheMenusOwnIconSize) {
    makeModel();
    showCard(siteOn("site", "site.test", 8080, false));
    QMenu* menu = options()->menu();
    const int small = menu->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, menu);
    int icons = 0;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator() || action->icon().isNull()) {
            continue;
        }
        ++icons;
        for (const qreal ratio : {1.0, 2.0}) {
            const QPixmap drawn = action->icon().pixmap(QSize(small, small), ratio);
            EXPECT_EQ(drawn.deviceIndependentSize(), QSizeF(small, small))
                << action->text().toStdString() << " at " << ratio;
        }
    }
    EXPECT_EQ(icons, 5);
    menu->popup(QPoint(0, 0));
    settle();
    screenshot(*menu, QStringLiteral("site-options-menu.png"));
    menu->hide();
}

// The database line of each kind of link, and the button's label that follows it.
TEST_F(SiteCardUITests, DatabaseTitleDetailAndButton) {
    makeModel();
    struct Case {
        const char* name;
        std::optional<SiteDatabase> link;
        std::optional<std::string> legacy;
        const char* title;
        const char* detail;
        const char* button;
    };
    const SiteDatabase mysql{DatabaseEngine::mysql, "shop", "127.0.0.1:3306", "shop_app"};
    const SiteDatabase anonymous{DatabaseEngine::mysql, "shop", "127.0.0.1:3306", std::nullopt};
    const SiteDatabase sqlite{DatabaseEngine::sqlite, std::nullopt, "/Users/dev/Sites/shop/db.sqlite", std::nullopt};
    for (const Case& c : std::vector<Case>{
             {"mysql", mysql, {}, "MySQL · shop", "127.0.0.1:3306 · User shop_app", "Edit Database Link…"},
             {"no user", anonymous, {}, "MySQL · shop", "127.0.0.1:3306", "Edit Database Link…"},
             {"sqlite", sqlite, {}, "SQLite", "/Users/dev/Sites/shop/db.sqlite", "Edit Database Link…"},
             {"older endpoint", {}, "localhost:3307", "Database endpoint", "localhost:3307", "Edit Database Link…"},
             {"older endpoint broken", {}, "mysql://root@x", "Database link needs review", "", "Edit Database Link…"},
             {"none", {}, {}, "No database linked", "", "Link Database…"},
         }) {
        SCOPED_TRACE(c.name);
        Project project = siteOn("shop", "shop.test", 80, false);
        project.databaseLink = c.link;
        project.databaseEndpoint = c.legacy;
        showCard(project);
        EXPECT_EQ(control<SiteDatabaseIdentity>(*card_, "")->title(), c.title);
        auto* detail = control<SiteTextLine>(*card_, "DatabaseDetail");
        EXPECT_EQ(detail->text(), c.detail);
        EXPECT_EQ(shown(detail), std::string(c.detail) != "");
        EXPECT_EQ(button("DatabaseAction")->text(), c.button);
    }
}

// Without the site's PHP among the discovered tools the runtime reads "PHP unavailable"; a
// framework found by discovery shows once it is published, and a recorded one wins over it.
TEST_F(SiteCardUITests, RuntimeLineFollowsDiscovery) {
    makeModel();
    Project project = siteOn("blog", "blog.test", 80, false);
    SiteCard& card = showCard(project);
    EXPECT_EQ(control<SiteSymbolLabel>(card, "SitePHP")->text(), "PHP unavailable");
    EXPECT_FALSE(shown(control<QLabel>(card, "SiteFramework")));

    WorkspaceModelTesting::setProjects(model(), {project});
    Snapshot snapshot;
    snapshot.installed = {phpInstalled()};
    facade->discoverCalls.answer(snapshot);
    facade->environmentCalls.answer(std::vector<RuntimeEnvironment>{});
    facade->siteStarterCalls.answer(std::map<Uuid, SiteStarter>{{project.id, SiteStarter::wordPress}});
    model().refresh();
    waitFor([this] { return !model().scanning(); }, "the discovery");
    settle();
    EXPECT_EQ(control<SiteSymbolLabel>(card, "SitePHP")->text(), "PHP 8.3.4");
    EXPECT_EQ(control<QLabel>(card, "SiteFramework")->text(), "WordPress");

    project.phpFramework = SiteStarter::laravel;
    card.setProject(project);
    EXPECT_EQ(control<QLabel>(card, "SiteFramework")->text(), "Laravel");
    EXPECT_EQ(control<SiteSymbolLabel>(card, "SiteProtocol")->text(), "HTTP");
}

// Verify Site asks for the site; its sentence shows, selectable, on that site's card alone.
TEST_F(SiteCardUITests, VerificationSentenceOnItsOwnCard) {
    makeModel();
    const Project checked = siteOn("shop", "shop.test", 8080, false);
    const Project other = siteOn("blog", "blog.test", 80, false);
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* card = new SiteCard(model(), checked);
    auto* otherCard = new SiteCard(model(), other);
    layout->addWidget(card);
    layout->addWidget(otherCard);
    window.resize(760, 500);
    window.show();
    facade->probeCalls.answer(SiteProbe{.status = 200});
    QTest::mouseClick(control<QPushButton>(*card, "VerifySite"), Qt::LeftButton);
    waitUntilIdle();
    auto* result = control<QLabel>(*card, "SiteResult");
    EXPECT_TRUE(shown(result));
    EXPECT_EQ(result->text(), "Loopback override returned HTTP 200.");
    EXPECT_TRUE(result->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
    EXPECT_FALSE(shown(control<QLabel>(*otherCard, "SiteResult")));
}

// Narrow, the runtime sits above the database and the database button and the menu move to a
// second line; wide, each row is one line.
TEST_F(SiteCardUITests, StacksWhenNarrowAndStaysOnOneLineWhenWide) {
    makeModel();
    discoverPHP();
    Project project = siteOn("shop", "shop.test", 8080, false);
    project.databaseLink = SiteDatabase{DatabaseEngine::mysql, "shop", "127.0.0.1:3306", "shop_app"};
    SiteCard& card = showCard(project, 330);
    auto* runtime = control<QWidget>(card, "SitePHP");
    auto* database = control<QWidget>(card, "DatabaseTitle");
    auto* verify = button("VerifySite");
    auto* menu = options();
    const auto top = [&card](QWidget* widget) { return widget->mapTo(&card, QPoint(0, 0)).y(); };
    EXPECT_FALSE(card.details()->isWide());
    EXPECT_FALSE(card.actions()->isWide());
    EXPECT_GT(top(database), top(runtime) + runtime->height());
    EXPECT_GT(top(menu), top(verify) + verify->height() - 1);
    EXPECT_LE(card.width(), 330);
    screenshot(card, QStringLiteral("site-card-narrow.png"));

    window_->resize(900, 400);
    settle();
    EXPECT_TRUE(card.details()->isWide());
    EXPECT_TRUE(card.actions()->isWide());
    EXPECT_LT(top(database), top(runtime) + runtime->height());
    EXPECT_GT(database->mapTo(&card, QPoint(0, 0)).x(), runtime->mapTo(&card, QPoint(0, 0)).x() + 220);
    EXPECT_EQ(menu->geometry().center().y() + menu->parentWidget()->mapTo(&card, QPoint(0, 0)).y(),
              verify->mapTo(&card, verify->rect().center()).y());
    screenshot(card, QStringLiteral("site-card-wide.png"));
}

} // namespace
} // namespace fenmarl

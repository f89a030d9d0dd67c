/*
 * Checks the page of site cards against the model: the order of the cards, which widgets survive a
 * change of the projects, and when a site may be added. Projects are put straight into the model,
 * and the page must rearrange its cards by itself. Two tests show the page, while the one about
 * the cards leaves it hidden and so asks for visibility relative to the page.
 */
#include <filesystem>

#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include "FenmarlWorks/SiteCard/SiteCard.hpp"
#include "FenmarlWorks/Widgets/BrandArtwork.hpp"
#include "FenmarlWorks/Widgets/ViewEnvironment.hpp"
#include "FenmarlWorks/Widgets/EmptyPanel.hpp"
#include "FenmarlWorks/Widgets/WorkspaceAppearance.hpp"
#include "FenmarlWorks/Workspace/Sites/SitesPage.hpp"
#include "SiteCard/SiteCardTestSupport.hpp"
#include "Support/TemporaryDirectory.hpp"
#include "Widgets/WidgetTestSupport.hpp"

namespace fenmarl {
namespace {

using namespace fenmarl::testing;

using SitesPageUITests = SiteViewFixture;

// Names in the order in which the page reports its cards, so that one comparison covers both the
// order and the number of cards.
std::vector<std::string> cardNames(const SitesPage& page) {
    std::vector<std::string> names;
    for (const SiteCard* card : page.cards()) {
        names.push_back(card->project().name);
    }
    return names;
}

// Newest registration first; a new site goes on top and the other cards are the same widgets;
// a removed site takes its card along.
TEST_F(SitesPageUITests, CardsNewestFirstAndKeptBySite) {
    makeModel();
    SitesPage page(model());
    EXPECT_TRUE(page.emptyPanel()->isVisibleTo(&page));
    EXPECT_TRUE(page.cards().empty());

    const Project a = siteOn("a", "a.test", 80, false);
    const Project b = siteOn("b", "b.test", 80, false);
    const Project c = siteOn("c", "c.test", 80, true);
    WorkspaceModelTesting::setProjects(model(), {a, b, c});
    EXPECT_EQ(cardNames(page), (std::vector<std::string>{"c", "b", "a"}));
    EXPECT_FALSE(page.emptyPanel()->isVisibleTo(&page));
    // Kept to recognise the widget later, when a newer site has pushed it down by one place.
    SiteCard* cardOfC = page.cards().front();

    // The same site with one field changed. The card must be matched by the site's identity,
    // because comparing whole projects would take this for a new site and build another card.
    Project changedC = c;
    changedC.configurationPending = false;
    const Project d = siteOn("d", "d.test", 80, true);
    WorkspaceModelTesting::setProjects(model(), {a, b, changedC, d});
    EXPECT_EQ(cardNames(page), (std::vector<std::string>{"d", "c", "b", "a"}));
    EXPECT_EQ(page.cards()[1], cardOfC);
    // The reused card must also have taken over the changed project; a kept widget with old
    // contents would fail here.
    EXPECT_EQ(cardOfC->project(), changedC);

    // The site removed stands between two others, so the rest must close up without changing their
    // order.
    WorkspaceModelTesting::setProjects(model(), {a, changedC, d});
    EXPECT_EQ(cardNames(page), (std::vector<std::string>{"d", "c", "a"}));
    WorkspaceModelTesting::setProjects(model(), {});
    EXPECT_TRUE(page.cards().empty());
    EXPECT_TRUE(page.emptyPanel()->isVisibleTo(&page));
}

// "Add Site" opens the add-site sheet; it is disabled while busy, under a state issue (the page then
// shows the empty panel) and as root.
TEST_F(SitesPageUITests, AddSiteOpensTheSheetUnlessBlocked) {
    // The fields up to busy are the conditions, and enabled is what the button must then be. One
    // blocking condition at a time is set, so a failure points at its cause.
    struct Case {
        const char* name;
        bool unreadablePreferences;
        uid_t user;
        bool busy;
        bool enabled;
    };
    for (const Case& c : std::vector<Case>{{"idle", false, ordinaryUser, false, true},
                                           {"state issue", true, ordinaryUser, false, false},
                                           {"root", false, 0, false, false},
                                           {"busy", false, ordinaryUser, true, false}}) {
        SCOPED_TRACE(c.name);
        if (c.unreadablePreferences) {
            writeFile(store.preferencesPath(), "[]");
        } else {
            // The store is shared by the rounds, so the unreadable file from the "state issue"
            // case would otherwise spoil the two after it.
            std::filesystem::remove(store.preferencesPath());
        }
        // Each round closes the old facade and gives the new model a fresh one, so no call from
        // the round before is left over. This happens before makeModel(), which is to work with
        // the new facade.
        facade->close();
        facade = std::make_shared<FakeWorkspaceFacade>();
        makeModel(c.user);
        SitesPage page(model());
        page.show();
        if (c.busy) {
            // Held only after the page is shown, so the button has to react to the change and not
            // just start out disabled.
            holdOperation();
        }
        EXPECT_EQ(page.addSiteButton()->isEnabled(), c.enabled);
        EXPECT_TRUE(page.addSiteButton()->isVisible());
        if (c.unreadablePreferences) {
            EXPECT_TRUE(page.emptyPanel()->isVisible());
        }
        if (c.enabled) {
            QTest::mouseClick(page.addSiteButton(), Qt::LeftButton);
            EXPECT_TRUE(model().projectSheet());
        }
    }
}

// Three sites of different kinds, as the page area shows them, wide and narrow.
TEST_F(SitesPageUITests, Screenshots) {
    makeModel();
    discoverPHP();
    Project shop = siteOn("shop", "shop.test", 8080, false);
    shop.phpFramework = SiteStarter::laravel;
    shop.https = true;
    shop.databaseLink = SiteDatabase{DatabaseEngine::mysql, "shop", "127.0.0.1:3306", "shop_app"};
    Project blog = siteOn("blog", "blog.test", 80, false);
    blog.phpFramework = SiteStarter::wordPress;
    blog.databaseEndpoint = "localhost:3307";
    const Project fresh = siteOn("fresh-project-with-a-long-name", "fresh.test", 18080, true);
    WorkspaceModelTesting::setProjects(model(), {shop, blog, fresh});

    // The narrow width of 420 together with the long project name puts the most strain on the card
    // layout.
    struct Shot {
        int width;
        ColorScheme scheme;
        const char* file;
    };
    for (const Shot& shot : {Shot{1000, ColorScheme::light, "sites-page-wide.png"},
                             Shot{420, ColorScheme::light, "sites-page-narrow.png"},
                             Shot{1000, ColorScheme::dark, "sites-page-wide-dark.png"}}) {
        const int width = shot.width;
        const char* file = shot.file;
        QScrollArea area;
        paintAsWindow(area, shot.scheme);
        setViewEnvironment(area, {.brandArtwork = std::make_shared<const BrandArtwork>(
                                      BrandArtwork::load(QStringLiteral(FENMARL_BRAND_ICONS_DIR)))});
        area.setWidgetResizable(true);
        auto* page = new SitesPage(model());
        page->setContentsMargins(20, 20, 20, 20);
        area.setWidget(page);
        area.resize(width, 900);
        area.show();
        for (int round = 0; round < 3; ++round) {
            QApplication::processEvents();
        }
        for (SiteCard* card : page->cards()) {
            // Checked in every picture, so a card that does not shrink with the page fails the
            // test and is not merely visible in the image.
            EXPECT_LE(card->geometry().right(), page->width());
        }
        page->grab().save(QString::fromLatin1(FENMARL_SCREENSHOT_DIR "/") + QString::fromLatin1(file));
    }
}

} // namespace
} // namespace fenmarl

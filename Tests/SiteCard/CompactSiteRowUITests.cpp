#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include "FenmarlWorks/SiteCard/CompactSiteRow.hpp"
#include "FenmarlWorks/SiteCard/SiteTextLine.hpp"
#include "FenmarlWorks/SiteCard/SiteDatabaseIdentity.hpp"
#include "FenmarlWorks/SiteCard/SiteSymbolLabel.hpp"
#include "SiteCard/SiteCardTestSupport.hpp"

namespace fenmarl {
namespace {

using namespace fenmarl::testing;

using CompactSiteRowUITests = SiteViewFixture;

// The third line: the database title, then the pending notice in place of the endpoint, else the
// endpoint alone (no user name); Open Site is always there, disabled while pending.
TEST_F(CompactSiteRowUITests, DatabaseLineAndOpenSite) {
    makeModel();
    discoverPHP();
    struct Case {
        const char* name;
        bool pending;
        std::optional<SiteDatabase> link;
        std::optional<std::string> legacy;
        const char* title;
        const char* endpoint; // none: not shown
    };
    const SiteDatabase mysql{DatabaseEngine::mysql, "shop", "127.0.0.1:3306", "shop_app"};
    for (const Case& c : std::vector<Case>{
             {"pending", true, mysql, {}, "MySQL · shop", nullptr},
             {"linked", false, mysql, {}, "MySQL · shop", "127.0.0.1:3306"},
             {"nothing", false, {}, {}, "No database linked", nullptr},
             {"broken older endpoint", false, {}, "mysql://root@x", "Database link needs review", nullptr},
         }) {
        SCOPED_TRACE(c.name);
        Project project = siteOn("shop", "shop.test", 80, c.pending);
        project.databaseLink = c.link;
        project.databaseEndpoint = c.legacy;
        CompactSiteRow row(model(), project);
        row.resize(520, row.sizeHint().height());
        row.show();
        EXPECT_EQ(control<SiteTextLine>(row, "SiteAddress")->text(), "shop.test:80");
        EXPECT_EQ(control<SiteDatabaseIdentity>(row, "")->title(), c.title);
        EXPECT_EQ(shown(control<SiteSymbolLabel>(row, "ConfigurationRequired")), c.pending);
        auto* endpoint = control<SiteTextLine>(row, "DatabaseEndpoint");
        EXPECT_EQ(shown(endpoint), c.endpoint != nullptr);
        if (c.endpoint != nullptr) {
            EXPECT_EQ(endpoint->text(), c.endpoint);
            EXPECT_EQ(endpoint->toolTip(), c.endpoint);
        }
        auto* open = control<QPushButton>(row, "OpenSite");
        EXPECT_TRUE(shown(open));
        EXPECT_EQ(open->isEnabled(), !c.pending);
        if (c.pending) {
            EXPECT_EQ(open->toolTip(), "Apply the site configuration before opening.");
        }
    }
}

// Squeezed, the framework title gives way first; once it has nothing left the name elides, so a
// long name never holds the row wider than the space it is given.
TEST_F(CompactSiteRowUITests, LongNameKeepsItsWidthBeforeTheFramework) {
    makeModel();
    Project project = siteOn("a-rather-long-site-name-for-the-shop-and-its-customers-staging-copy-01", "shop.test",
                             80, false);
    ASSERT_EQ(project.name.size(), 70U);
    project.phpFramework = SiteStarter::codeIgniter;
    CompactSiteRow row(model(), project);
    row.show();
    auto* name = control<SiteTextLine>(row, "SiteName");
    auto* framework = control<QLabel>(row, "SiteFramework");
    const int roomy = row.sizeHint().width() + framework->sizeHint().width() + 40;
    // The other lines set the row's least width now, far below the whole name's.
    const int least = row.minimumSizeHint().width();
    EXPECT_LT(least, name->sizeHint().width());
    bool frameworkCutWithNameWhole = false;
    for (int width = roomy; width >= least; width -= 5) {
        row.resize(width, row.sizeHint().height());
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        SCOPED_TRACE(width);
        ASSERT_EQ(row.width(), width) << "the row takes the width it is given";
        const bool nameWhole = name->shownText() == name->text();
        EXPECT_TRUE(nameWhole || framework->width() == 0) << "the name elides only after the framework";
        if (nameWhole && framework->width() > 0 && framework->width() < framework->sizeHint().width()) {
            frameworkCutWithNameWhole = true;
        }
    }
    EXPECT_TRUE(frameworkCutWithNameWhole);
    EXPECT_NE(name->shownText(), name->text());
    EXPECT_TRUE(name->shownText().endsWith(QStringLiteral("…")));
}

} // namespace
} // namespace fenmarl

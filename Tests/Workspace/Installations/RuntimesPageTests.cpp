/*
 * Checks the runtimes page against a real model: which groups it lists per category, what its
 * install button asks for, how a row click selects, and how project environments appear. The tests
 * change the model or the shared view state and then read the same page again, so they also cover
 * its updating in place. Installations alone go in through publish(), while environments need
 * discover(), which answers the facade's calls. The last test writes images for looking at and
 * compares nothing.
 */
#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "FenmarlWorks/InspectorAndSheets/Inspector/PathRow.hpp"
#include "FenmarlWorks/Widgets/EmptyPanel.hpp"
#include "FenmarlWorks/Widgets/SymbolView.hpp"
#include "FenmarlWorks/Widgets/ToolCategoryPicker.hpp"
#include "FenmarlWorks/Workspace/Installations/EnvironmentCard.hpp"
#include "FenmarlWorks/Workspace/Installations/RuntimeList.hpp"
#include "FenmarlWorks/Workspace/Installations/RuntimeRow.hpp"
#include "FenmarlWorks/Workspace/Installations/RuntimesPage.hpp"
#include "Workspace/Installations/InstallationsFixture.hpp"

namespace fenmarl::testing {
namespace {

class RuntimesPageTests : public InstallationsFixture {
protected:
    static std::vector<QString> shownGroups(const RuntimesPage& page) {
        std::vector<QString> titles;
        // groups() also returns the lists that are hidden, so they are filtered here. isHidden()
        // reads the widget's own flag, which works although these pages are never shown;
        // isVisible() would be false for each of them.
        for (const RuntimeList* list : page.groups()) {
            if (!list->isHidden()) {
                titles.push_back(list->title());
            }
        }
        return titles;
    }

    // A full discovery that finds `installed` and the sites' `environments`.
    void discover(std::vector<Installation> installed, std::vector<RuntimeEnvironment> environments) {
        // Environments and site starters get their answers before refresh() starts, which leaves
        // the discovery call as the one to resolve by hand. Environments travel in their own call
        // and not in the snapshot, so publish() could not deliver them.
        facade->environmentCalls.answer(std::move(environments));
        facade->siteStarterCalls.answer(std::map<Uuid, SiteStarter>{});
        model().refresh();
        Snapshot snapshot;
        snapshot.installed = std::move(installed);
        snapshot.checkedAt = now;
        facade->discoverCalls.next()->resolve(std::move(snapshot));
        // The results count as applied only when the scan has ended, so callers can read the page
        // right after this.
        waitFor([this] { return !model().scanning(); }, "the discovery to end");
    }

    // Web servers are here to be left out of the runtimes page: nginx has a service and apache has
    // none, so neither case slips through.
    const Installation nginx = keg(Component::nginx, "nginx", "1.27.4", ServiceState::running);
    const Installation apache = keg(Component::apache, "httpd", "2.4.62", std::nullopt);
    const Installation php = keg(Component::php, "php", "8.4.1", ServiceState::running);
    const Installation composer = keg(Component::composer, "composer", "2.8.4", std::nullopt);
    const Installation postgres = keg(Component::postgresql, "postgresql@16", "16.6", ServiceState::running);
};

TEST_F(RuntimesPageTests, GroupsComeInOrderWithoutWebServersAndFollowTheCategory) {
    // The order is shuffled on purpose: postgres comes first here, yet "Databases" is expected
    // last.
    makeModelWith({postgres, nginx, composer, php, apache});
    RuntimesPage page(model(), state);
    EXPECT_EQ(shownGroups(page), (std::vector<QString>{"PHP", "Developer Tools", "Databases"}));
    for (RuntimeList* list : page.groups()) {
        // Five installations minus the two web servers leave three, one per group, and a group
        // with a single row needs no divider.
        EXPECT_EQ(list->rows().size(), 1U) << list->title().toStdString();
        EXPECT_TRUE(list->dividers().empty());
    }
    EXPECT_TRUE(page.noMatches()->isHidden());

    struct Case {
        ToolCategory category;
        std::vector<QString> groups;
    };
    for (const Case& c : std::vector<Case>{{ToolCategory::php, {"PHP"}},
                                           {ToolCategory::developerTools, {"Developer Tools"}},
                                           {ToolCategory::databases, {"Databases"}}}) {
        // The page was built with the state's initial category, so each change here must reach it
        // while it is alive.
        state.setRuntimeCategory(c.category);
        EXPECT_EQ(shownGroups(page), c.groups);
        EXPECT_TRUE(page.noMatches()->isHidden());
    }

    // Only web servers: every category reads "No matching installations".
    publish({nginx, apache});
    // The page stays the same object as above; only the model's installations have been replaced.
    for (const ToolCategory category : {ToolCategory::all, ToolCategory::php, ToolCategory::databases}) {
        state.setRuntimeCategory(category);
        EXPECT_TRUE(shownGroups(page).empty());
        EXPECT_FALSE(page.noMatches()->isHidden());
    }
}

TEST_F(RuntimesPageTests, InstallRuntimeOpensTheSheetOnTheCategoryAndOnPHPForAll) {
    makeModelWith({php});
    RuntimesPage page(model(), state);
    // Each pair is the page's category and the one the sheet should open on. They differ only for
    // `all`, which becomes `php`.
    for (const auto& [category, requested] :
         std::vector<std::pair<ToolCategory, ToolCategory>>{{ToolCategory::all, ToolCategory::php},
                                                            {ToolCategory::developerTools, ToolCategory::developerTools},
                                                            {ToolCategory::databases, ToolCategory::databases}}) {
        SCOPED_TRACE(title(category));
        state.setRuntimeCategory(category);
        // Closes the sheet left open by the previous round, so the check below proves that this
        // click opened it.
        model().setInstallSheet(false);
        page.installButton()->click();
        EXPECT_EQ(model().requestedInstallCategory(), requested);
        EXPECT_TRUE(model().installSheet());
    }
    // The button follows the model's busy state in both directions: off while the operation waits,
    // on again once it has ended.
    holdOperation();
    EXPECT_FALSE(page.installButton()->isEnabled());
    releaseOperation();
    EXPECT_TRUE(page.installButton()->isEnabled());
}

TEST_F(RuntimesPageTests, ClickingARowSelectsItWithTheAccentChevronAndShowsTheInspector) {
    makeModelWith({php, composer});
    // Starts with the inspector closed, so that the click is what opens it.
    model().setInspector(false);
    RuntimesPage page(model(), state);
    // Index 1 is "Developer Tools", after "PHP", and it is the group that holds composer.
    RuntimeRow* row = page.groups()[1]->row(composer.id());
    ASSERT_NE(row, nullptr);
    QTest::mouseClick(row, Qt::LeftButton);
    EXPECT_EQ(model().selected(), composer.id());
    EXPECT_TRUE(model().inspector());
    EXPECT_TRUE(row->isChecked());
}

TEST_F(RuntimesPageTests, ProjectEnvironmentsShowTheirCardsOrTheEmptyPanel) {
    makeModelWith({php});
    RuntimesPage page(model(), state);
    // No discovery has reported environments yet, so the page starts with the empty panel.
    EXPECT_FALSE(page.noEnvironments()->isHidden());
    EXPECT_TRUE(page.environmentCards().empty());

    const Uuid site = Uuid::random();
    const RuntimeEnvironment venv{site, "Shop", Component::python, "/Users/me/shop/.venv",
                                  "/Users/me/shop/.venv/bin/python3"};
    // Same site as the Python environment but without an interpreter, so the two cards differ in
    // title, path and the interpreter line.
    const RuntimeEnvironment perl{site, "Shop", Component::perl, "/Users/me/shop/local", std::nullopt};
    discover({php}, {venv, perl});
    // Fetched again after the discovery, because the list read before it was empty.
    const auto cards = page.environmentCards();
    ASSERT_EQ(cards.size(), 2U);
    EXPECT_TRUE(page.noEnvironments()->isHidden());
    EXPECT_EQ(cards[0]->titleLabel()->text(), "Shop \u00b7 Python");
    EXPECT_EQ(cards[0]->pathRow()->path(), "/Users/me/shop/.venv");
    EXPECT_EQ(cards[0]->pathRow()->openAction(), nullptr) << "no Open Configuration for a folder";
    ASSERT_NE(cards[0]->interpreterLabel(), nullptr);
    EXPECT_EQ(cards[0]->interpreterLabel()->text(), "Interpreter \u00b7 /Users/me/shop/.venv/bin/python3");
    EXPECT_EQ(cards[1]->titleLabel()->text(), "Shop \u00b7 Perl");
    // Without an interpreter the card has no such label at all, rather than an empty one, so
    // callers must check for null.
    EXPECT_EQ(cards[1]->interpreterLabel(), nullptr);
}

TEST_F(RuntimesPageTests, ScreenshotsInLightAndDark) {
    Installation php83 = keg(Component::php, "php@8.3", "8.3.14", ServiceState::running);
    // Built by hand because keg() would give it a Homebrew provider and a `brew`; this one stands
    // for a tool of the system.
    Installation python{.component = Component::python, .formula = "python", .providerID = "/usr/bin/python3",
                        .providerName = "System", .version = "3.11.2"};
    // The default PHP is stored before makeModel(), so the preference already exists when the
    // model is created.
    store.prepare();
    store.save(Preferences{.phpDefault = php.id()});
    makeModel();
    const Uuid site = Uuid::random();
    discover({nginx, php, php83, composer, python, postgres},
             {{site, "Shop", Component::python, "/Users/me/shop/.venv", "/Users/me/shop/.venv/bin/python3"}});
    model().setSelected(php83.id());
    for (const ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        QWidget window;
        dress(window, scheme);
        // The window owns the page, so both go at the end of each round while the model and its
        // selection stay for the next scheme.
        auto* page = new RuntimesPage(model(), state, &window);
        page->setGeometry(24, 24, 820, page->sizeHint().height());
        // Leaves a margin of 24 on each side: 24 + 820 + 24 gives 868, and the height gets twice
        // 24, or 48.
        window.resize(868, 48 + page->sizeHint().height());
        window.show();
        // Runs the event loop briefly so that pending layout and paint events are handled before
        // the grab.
        QTest::qWait(20);
        saveScreenshot(window, scheme == ColorScheme::light ? "runtimes-page-light" : "runtimes-page-dark");
    }
}

} // namespace
} // namespace fenmarl::testing

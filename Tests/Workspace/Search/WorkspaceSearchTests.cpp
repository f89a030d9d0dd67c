// The workspace search over a real model: what a query finds, the results page with its rows,
// cards and page buttons, and the field's binding, Escape and focus requests.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "FenmarlWorks/SiteCard/SiteCard.hpp"
#include "FenmarlWorks/Widgets/EmptyPanel.hpp"
#include "FenmarlWorks/Workspace/Installations/RuntimeRow.hpp"
#include "FenmarlWorks/Workspace/Search/SearchMatching.hpp"
#include "FenmarlWorks/Workspace/Search/SearchResults.hpp"
#include "FenmarlWorks/Workspace/Search/WorkspaceSearchField.hpp"
#include "Model/ModelFixture.hpp"
#include "Widgets/WidgetTestSupport.hpp"

namespace fenmarl::testing {
namespace {

// Checks the search in three settings: matchWorkspace called on fixed lists, the field and results
// page together in a shown window, and sixty matches in a small scroll area. Typed text goes from
// the field into the model, the results page builds from the model, and the tests wait for
// building() to turn false before they read rows, cards or page buttons. The fixed lists feed both
// the direct matching cases and the first window fixture, and expectations refer to entries by
// position, so their order matters. The scrolling fixture generates its own tools, since its rows
// must outnumber what fits in view.
Installation tool(Component component, std::string formula, std::string version, std::string providerName = "Homebrew",
                  std::optional<std::string> executable = std::nullopt) {
    return {.component = component,
            .formula = std::move(formula),
            .providerID = "/opt/homebrew",
            .providerName = std::move(providerName),
            .version = std::move(version),
            .executable = std::move(executable)};
}

// The id is fresh on each call, so two sites with equal names would still be distinct projects.
// Expectations therefore identify a site by its host name.
Project site(std::string name, std::string hostname) {
    Project project;
    project.id = Uuid::random();
    project.name = std::move(name);
    project.hostname = std::move(hostname);
    project.httpPort = 8080;
    return project;
}

// Order and wording are part of the expectations. The inspector test takes tools[1] to be the PHP
// tool, and the query "s" must find mysql alone, so an "s" added to a text of the other two would
// break it. The MAMP provider sets mysql apart and also gives it the letter "p", which makes "p"
// match three tools.
const std::vector<Installation> tools{
    tool(Component::nginx, "nginx", "1.27.4", "Homebrew", "/opt/homebrew/opt/nginx/bin/nginx"),
    tool(Component::php, "php@8.4", "8.4.12", "Homebrew", "/opt/homebrew/opt/php@8.4/bin/php"),
    tool(Component::mysql, "mysql", "8.0.36", "MAMP"),
};
// Shop's name and host name differ on purpose: "sho" can match only through the name and "store"
// only through the host name, so the two cases show that both are searched.
const std::vector<Project> sites{site("Blog", "blog.test"), site("Shop", "store.test")};

// Flattens a result into one list: tools first, then sites, then pages, so a single comparison
// covers both content and order. The matches hold indexes, which are looked up in the lists above;
// matches made over other lists would give wrong names or run out of range.
std::vector<std::string> formulae(const SearchMatches& matches) {
    std::vector<std::string> found;
    for (const std::size_t index : matches.tools) {
        found.push_back(tools[index].formula);
    }
    for (const std::size_t index : matches.sites) {
        found.push_back(sites[index].hostname);
    }
    for (const Section page : matches.pages) {
        found.push_back(rawValue(page));
    }
    return found;
}

TEST(SearchMatchingTests, AQueryIsTrimmedAndFoundAsOneRunIgnoringCaseButNotAccents) {
    struct Case {
        std::string search;
        std::vector<std::string> found;
    };
    // Several cases cross from one text of a tool to the next, which pins the order in which they
    // are joined: "nginx 1.27" runs from formula to version and matches, while "1.27 nginx" has
    // the same words reversed and finds nothing. Likewise "8.0.36 MAMP" runs from version to
    // provider name. The last case is blank once trimmed and must find nothing, not the whole
    // workspace.
    for (const Case& c : std::vector<Case>{
             {"php", {"php@8.4"}},
             {"  php\n", {"php@8.4"}},
             {"PHP PHP@8", {"php@8.4"}},
             {"nginx 1.27", {"nginx"}},
             {"1.27 nginx", {}},
             {"phé", {}},
             {"8.0.36 MAMP", {"mysql"}},
             {"opt/nginx/bin", {"nginx"}},
             {"store", {"store.test"}},
             {"blog blog.test", {"blog.test"}},
             {"ogs", {"Logs"}},
             {"s",
              {"mysql", "blog.test", "store.test", "Services", "Runtimes", "Sites", "Updates", "Logs", "Settings"}},
             {"   ", {}},
         }) {
        EXPECT_EQ(formulae(matchWorkspace(searchQuery(c.search), tools, sites)), c.found) << "\"" << c.search << "\"";
    }
}

// The raw pointers are children of the window, which deletes them with itself, so they must not be
// deleted separately.
class WorkspaceSearchTests : public ModelFixture {
protected:
    // The model gets its tools and sites before the widgets are built on it. The window has to be
    // active because hasFocus() is true only inside the active window; if activation times out,
    // the fatal assertion keeps the test body from running against it.
    void SetUp() override {
        makeModel();
        WorkspaceModelTesting::replaceDiscovery(model(), Snapshot{.installed = tools});
        WorkspaceModelTesting::setProjects(model(), sites);
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        field = new WorkspaceSearchField(model(), window.get());
        other = new QPushButton("Elsewhere", window.get());
        results = new SearchResults(model(), window.get());
        layout->addWidget(field);
        layout->addWidget(other);
        layout->addWidget(results);
        window->resize(900, 700);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    // Adds to what the field already holds, as a user's typing does: "s" followed by "ho" searches
    // for "sho". Clear the field first to start a new query. It returns once the results have
    // stopped building, so rows can be read right after it.
    void type(const QString& text) {
        QTest::keyClicks(field, text);
        waitFor([this] { return !results->building(); }, "the results");
    }
    // Keeps the order of the buttons, so comparing the list also checks the order of the pages.
    QStringList pageTitles() {
        QStringList titles;
        for (QPushButton* button : results->pageButtons()) {
            titles << button->text();
        }
        return titles;
    }

    std::unique_ptr<QWidget> window;
    WorkspaceSearchField* field = nullptr;
    QPushButton* other = nullptr;
    SearchResults* results = nullptr;
};

TEST_F(WorkspaceSearchTests, TypingShowsTheToolsSitesAndPagesThatHoldTheQuery) {
    EXPECT_EQ(field->placeholderText(), "Search tools and sites");
    type("s");
    EXPECT_EQ(model().search(), "s");
    ASSERT_EQ(results->toolRows().size(), 1u);
    EXPECT_EQ(results->toolRows()[0]->installation().formula, "mysql");
    EXPECT_EQ(results->siteCards().size(), 2u);
    EXPECT_EQ(pageTitles(), (QStringList{"Services", "Runtimes", "Sites", "Updates", "Logs", "Settings"}));
    // isVisibleTo asks whether the panel would show if the results page did, so the answer does
    // not depend on the state of the window around it.
    EXPECT_FALSE(results->noMatches()->isVisibleTo(results));
    std::filesystem::create_directories(FENMARL_SCREENSHOT_DIR);
    EXPECT_TRUE(window->grab().save(FENMARL_SCREENSHOT_DIR "/search-results.png"));
    paintAsWindow(*window, ColorScheme::dark);
    EXPECT_TRUE(window->grab().save(FENMARL_SCREENSHOT_DIR "/search-results-dark.png"));
    // Back to the light scheme, so the steps after the screenshots run with the colours they
    // started with.
    paintAsWindow(*window, ColorScheme::light);

    type("ho");
    EXPECT_EQ(model().search(), "sho");
    EXPECT_TRUE(results->toolRows().empty());
    EXPECT_FALSE(results->toolsBlock()->isVisibleTo(results));
    ASSERT_EQ(results->siteCards().size(), 1u);
    EXPECT_EQ(results->siteCards()[0]->project().hostname, "store.test");

    // A longer query keeps the rows it still shows.
    field->clear();
    type("p");
    ASSERT_EQ(results->toolRows().size(), 3u);
    // The row's pointer is kept to compare widgets, not formulae: after the longer query the
    // single row must be this same object, which a rebuilt row for the same tool would fail.
    RuntimeRow* php = results->toolRows()[1];
    type("hp@8.4 8");
    EXPECT_EQ(results->toolRows(), std::vector<RuntimeRow*>{php});
    EXPECT_TRUE(results->siteCards().empty());
    EXPECT_TRUE(pageTitles().isEmpty());

    // A tool row opens the inspector on it and leaves the results up.
    results->toolRows()[0]->click();
    EXPECT_EQ(model().selected(), tools[1].id());
    EXPECT_TRUE(model().inspector());
    EXPECT_EQ(model().search(), "php@8.4 8");
}

TEST_F(WorkspaceSearchTests, AQueryThatFindsNothingShowsOnlyNoMatches) {
    type("zzz");
    EXPECT_TRUE(results->noMatches()->isVisibleTo(results));
    EXPECT_TRUE(results->toolRows().empty());
    EXPECT_TRUE(results->siteCards().empty());
    EXPECT_TRUE(results->pageButtons().empty());
    EXPECT_FALSE(results->toolsBlock()->isVisibleTo(results));
}

TEST_F(WorkspaceSearchTests, ChoosingAPageEmptiesTheSearchAndShowsThePage) {
    // The Blog site holds "lo" too, so the results are not just a page button. Only the page
    // titles are checked here.
    type("lo");
    ASSERT_EQ(pageTitles(), QStringList{"Logs"});
    results->pageButtons()[0]->click();
    EXPECT_EQ(model().search(), "");
    EXPECT_EQ(model().section(), Section::logs);
    EXPECT_EQ(field->text(), "");
}

TEST_F(WorkspaceSearchTests, EscapeEmptiesTheFieldAndGivesUpTheFocusWhileReturnChangesNothing) {
    field->setFocus();
    type("nginx");
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(model().search(), "nginx");
    EXPECT_TRUE(field->hasFocus());
    // Return came first to show that it keeps both query and focus, so the changes checked from
    // here on are due to Escape alone.
    QTest::keyClick(field, Qt::Key_Escape);
    EXPECT_EQ(model().search(), "");
    EXPECT_EQ(field->text(), "");
    EXPECT_FALSE(field->hasFocus());
    // The focus is dropped, not passed on: the Elsewhere button could take it, yet no widget may
    // have it afterwards.
    EXPECT_EQ(QApplication::focusWidget(), nullptr);

    // A text cleared elsewhere empties the field too.
    type("php");
    // Goes the other way round the binding, from model to field, and must take effect within the
    // call, as no events are run before the check.
    model().setSearch("");
    EXPECT_EQ(field->text(), "");
}

// A request is an id held by the model, and what counts is that the id changes. Setting the
// current id again is therefore no request. The focus starts on the other button, so the field can
// gain it only by acting on a new id.
TEST_F(WorkspaceSearchTests, EachNewFocusRequestFocusesTheFieldOnce) {
    other->setFocus();
    EXPECT_FALSE(field->hasFocus()) << "the request current when the field was made is not acted on";
    model().setSearchFocusRequest(model().searchFocusRequest());
    EXPECT_FALSE(field->hasFocus());

    model().setSearchFocusRequest(Uuid::random());
    EXPECT_TRUE(field->hasFocus());
    // Moves the focus away again; otherwise the field would still have it from the previous
    // request and the next two checks would prove nothing.
    other->setFocus();
    model().setSearchFocusRequest(model().searchFocusRequest());
    EXPECT_FALSE(field->hasFocus()) << "the same request again";
    model().setSearchFocusRequest(Uuid::random());
    EXPECT_TRUE(field->hasFocus()) << "a fresh one, after the user clicked elsewhere";
}

// More matches than the visible area holds: the rows below it are made as scrolling or the keyboard
// reaches them, and the results read the same as if all had been made at once.
class LongSearchTests : public ModelFixture {
protected:
    // Must stay well above the number of rows a window 400 high can show, or the tests that expect
    // some rows to be missing at first would fail.
    static constexpr int count = 60;

    // Makes php@0 to php@59 with versions 8.0 to 8.59, so a row's number gives its place in the
    // list. The one site does not hold "php", which leaves the tool rows as the only matches for
    // that query.
    void SetUp() override {
        makeModel();
        Snapshot snapshot;
        for (int index = 0; index < count; ++index) {
            snapshot.installed.push_back(
                tool(Component::php, "php@" + std::to_string(index), "8." + std::to_string(index)));
        }
        WorkspaceModelTesting::replaceDiscovery(model(), snapshot);
        WorkspaceModelTesting::setProjects(model(), {site("Blog", "blog.test")});
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        field = new WorkspaceSearchField(model(), window.get());
        scroll = new QScrollArea(window.get());
        scroll->setWidgetResizable(true);
        results = new SearchResults(model(), scroll);
        scroll->setWidget(results);
        layout->addWidget(field);
        layout->addWidget(scroll, 1);
        window->resize(700, 400);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    // Running the pending events can deliver layout or scroll changes that start another round of
    // building, hence the second wait. Reading rows after a single wait could catch the list
    // halfway.
    void settle() {
        waitFor([this] { return !results->building(); }, "the results");
        QApplication::processEvents();
        waitFor([this] { return !results->building(); }, "the results");
    }
    std::vector<std::string> shownFormulae() {
        std::vector<std::string> shown;
        for (RuntimeRow* row : results->toolRows()) {
            shown.push_back(row->installation().formula);
        }
        return shown;
    }
    // The formulae of the first n tools in model order. Comparing with it shows that the rows made
    // so far form an unbroken run from the top, with none skipped or doubled.
    static std::vector<std::string> firstFormulae(std::size_t n) {
        std::vector<std::string> first;
        for (std::size_t index = 0; index < n; ++index) {
            first.push_back("php@" + std::to_string(index));
        }
        return first;
    }

    std::unique_ptr<QWidget> window;
    WorkspaceSearchField* field = nullptr;
    QScrollArea* scroll = nullptr;
    SearchResults* results = nullptr;
};

TEST_F(LongSearchTests, RowsBelowTheVisibleAreaAreShownInOrderAsTheyAreScrolledTo) {
    model().setSearch("php");
    settle();
    const std::size_t first = results->toolRows().size();
    ASSERT_GT(first, 0u);
    EXPECT_LT(first, static_cast<std::size_t>(count)) << "only the rows in view and a little past it";
    EXPECT_EQ(shownFormulae(), firstFormulae(first));
    // The place of the rest is held, so the scroll range is near the whole list's.
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), count * RuntimeRow::minimumRowHeight - 2 * scroll->height());

    // Each jump to the end brings more rows into being, so it may take several. The limit of 120
    // turns ends the loop if rows stop appearing, and the comparison after it then fails instead
    // of the test hanging.
    for (int turn = 0; turn < 2 * count && results->toolRows().size() < static_cast<std::size_t>(count); ++turn) {
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        settle();
    }
    EXPECT_EQ(shownFormulae(), firstFormulae(count));
    ASSERT_EQ(results->siteCards().size(), 0u) << "no site holds \"php\"";

    // A narrower query shows the rows it keeps, in order, from the top again.
    model().setSearch("php@1");
    settle();
    std::vector<std::string> ones;
    // Collects php@1 and php@10 to php@19, eleven rows that lie apart in the full list, so both
    // the filtering and the order are tested.
    for (int index = 0; index < count; ++index) {
        if (std::to_string(index).starts_with("1")) {
            ones.push_back("php@" + std::to_string(index));
        }
    }
    EXPECT_EQ(shownFormulae(), ones);
}

// The spacer stands for exactly the rows not made yet, so making them as they come into view never
// changes the length of the results (which would lay out and repaint the whole area each turn).
TEST_F(LongSearchTests, TheScrollRangeStaysPutWhileRowsAreMadeAndScrolledTo) {
    QScrollBar& bar = *scroll->verticalScrollBar();
    // Long, short, then long again: the range must be right for each query and must not carry over
    // from the one before. The eleven matches of "php@1" still have to overflow the area, as the
    // assertion on the range requires.
    for (const std::string& search : {std::string("php"), std::string("php@1"), std::string("php")}) {
        model().setSearch(search);
        settle();
        const int range = bar.maximum();
        ASSERT_GT(range, 0) << search;
        for (int turn = 0; turn < 2 * count && bar.value() < bar.maximum(); ++turn) {
            // Steps of half the visible height bring each part of the list into view on the way
            // down, where a jump to the end could pass over rows. The range is checked after each
            // step, so a failure names the position where it moved.
            bar.setValue(bar.value() + scroll->viewport()->height() / 2);
            settle();
            ASSERT_EQ(bar.maximum(), range) << search << ", scrolled to " << bar.value();
        }
        bar.setValue(0);
    }
    EXPECT_EQ(shownFormulae(), firstFormulae(count));
}

// A narrower query is laid out at once, from the rows up: the turn that follows it (one round of
// layout requests, then a paint) does not stretch its rows over the long list's height.
TEST_F(LongSearchTests, ANarrowerQueryKeepsItsRowsAtTheirHeightFromTheFirstTurn) {
    model().setSearch("php");
    settle();
    model().setSearch("php@1");
    // Delivers the waiting layout requests and nothing else. Calling settle() here would let later
    // rounds put the heights right and hide a wrong first one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    ASSERT_FALSE(results->toolRows().empty());
    for (RuntimeRow* row : results->toolRows()) {
        EXPECT_EQ(row->height(), std::max(row->sizeHint().height(), row->minimumHeight()))
            << row->installation().formula;
    }
}

TEST_F(LongSearchTests, TabFromTheLastRowShownReachesTheNextMatch) {
    model().setSearch("php");
    settle();
    const std::size_t first = results->toolRows().size();
    ASSERT_LT(first, static_cast<std::size_t>(count));
    RuntimeRow* last = results->toolRows().back();
    last->setFocus(Qt::TabFocusReason);
    // The key goes to whichever widget holds the focus, since giving it to the row may have placed
    // it on something inside the row.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    auto* focused = qobject_cast<RuntimeRow*>(QApplication::focusWidget());
    ASSERT_NE(focused, nullptr);
    // Rows count from zero, so the number shown before is also the number of the next match: with
    // 12 rows, php@0 to php@11 exist and Tab must land on php@12, whose row was not there yet.
    EXPECT_EQ(focused->installation().formula, "php@" + std::to_string(first));
    settle();
    const std::vector<std::string> shown = shownFormulae();
    EXPECT_EQ(shown, firstFormulae(shown.size()));
    EXPECT_GT(shown.size(), first);
}

} // namespace
} // namespace fenmarl::testing

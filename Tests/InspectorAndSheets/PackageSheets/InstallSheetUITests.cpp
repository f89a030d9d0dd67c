// The install sheet over the model on the scripted facade: its grouped and flat lists, the
// category the pages ask for, the preselection for a missing package, the installed state, the
// details' conditional lines, the empty catalog's way out, and both install paths (the sheet that
// closes at once, and the prerequisite sheet that stays until the install succeeded).

#include <QApplication>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "FenmarlWorks/InspectorAndSheets/PackageSheets/CatalogList.hpp"
#include "FenmarlWorks/InspectorAndSheets/PackageSheets/InstallSheet.hpp"
#include "FenmarlWorks/Widgets/EmptyPanel.hpp"
#include "FenmarlWorks/Widgets/Headings.hpp"
#include "FenmarlWorks/Widgets/Notice.hpp"
#include "FenmarlWorks/Widgets/ToolCategoryPicker.hpp"
#include "InspectorAndSheets/PackageSheets/PackageSheetsFixture.hpp"
#include "Widgets/WidgetTestSupport.hpp"

namespace fenmarl::testing {
namespace {

// Sets just these four fields. The keg-only flag, data directory and dependencies keep their
// defaults, so a test that needs them assigns them afterwards, as the details test does for
// postgresql@17.
CatalogEntry entry(Component component, const std::string& formula, const std::string& version,
                   bool deprecated = false) {
    return CatalogEntry{.component = component, .formula = formula, .version = version, .deprecated = deprecated};
}

// The helpers read the list widget's rows and send real mouse clicks instead of calling setters on
// the sheet, so a test covers the path from the click to the sheet's selection. They look children
// up by object name, which makes those names part of what the tests rely on.
class InstallSheetUITests : public PackageSheetsFixture {
protected:
    // The prefix turns up again in the expected "Prefix · /opt/homebrew" lines, so the two must
    // change together.
    const Brew native{.path = "/opt/homebrew/bin/brew", .prefix = "/opt/homebrew", .architecture = "arm64"};
    // Stands for a Homebrew of the other architecture: an installation or snapshot that has just
    // this one must be treated as lacking a native Homebrew.
    const Brew intel{.path = "/usr/local/bin/brew", .prefix = "/usr/local", .architecture = "x86_64"};

    // The snapshot lists the native Homebrew alone. A test for another setup overwrites the brews
    // of the returned snapshot before it hands it to the model.
    Snapshot catalogOf(std::vector<CatalogEntry> catalog, std::vector<Installation> installed = {}) const {
        Snapshot snapshot;
        snapshot.brews = {native};
        snapshot.catalog = std::move(catalog);
        snapshot.installed = std::move(installed);
        snapshot.checkedAt = now;
        return snapshot;
    }

    // The categories are interleaved on purpose of the grouping checks: mysql comes first here but
    // belongs to the third group, and httpd is separated from nginx by three entries. Reordering
    // this list changes the rows expected below, because entries keep their catalog order within a
    // group.
    std::vector<CatalogEntry> mixedCatalog() const {
        return {entry(Component::mysql, "mysql", "9.1.0"),       entry(Component::nginx, "nginx", "1.27.3"),
                entry(Component::composer, "composer", "2.8.4"), entry(Component::php, "php@8.3", "8.3.14"),
                entry(Component::apache, "httpd", "2.4.62"),     entry(Component::php, "php", "8.4.1")};
    }

    // The list's group titles and formulas, top to bottom, a title written as "[title]".
    static std::vector<std::string> listed(const InstallSheet& sheet) {
        std::vector<std::string> rows;
        // The pointer is used without a null check, so call this when the sheet has built its
        // list.
        const auto* list = sheet.findChild<CatalogList*>("CatalogList");
        for (int index = 0; index < list->count(); ++index) {
            QWidget* row = list->itemWidget(list->item(index));
            // Group titles and packages share one list and are told apart by widget type: a title
            // row is itself a QLabel, while a package row is another widget that holds a label
            // named CatalogFormula. A package row that became a QLabel would be reported as a
            // title.
            if (auto* header = qobject_cast<QLabel*>(row)) {
                rows.push_back("[" + header->text().toStdString() + "]");
            } else {
                rows.push_back(row->findChild<QLabel*>("CatalogFormula")->text().toStdString());
            }
        }
        return rows;
    }

    // ASSERT_NE needs a function that returns void and leaves this helper alone, so after a
    // missing row the calling test still runs on.
    void chooseRow(InstallSheet& sheet, const std::string& formula) {
        auto* list = sheet.findChild<CatalogList*>("CatalogList");
        QListWidgetItem* row = list->rowOf(formula);
        ASSERT_NE(row, nullptr) << formula;
        // visualItemRect gives viewport coordinates, which is why the click goes to the viewport
        // and not to the list. The row has to be laid out and scrolled into view for its centre to
        // be hit.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(row).center());
    }

    // Finds the segment by its visible text, so the titles passed in must match the picker's
    // labels exactly. A title without a segment records a failure and clicks nothing.
    void chooseCategory(InstallSheet& sheet, const QString& title) {
        for (QAbstractButton* segment : child<ToolCategoryPicker>(sheet, "ToolCategoryPicker").segmentButtons()) {
            if (segment->text() == title) {
                QTest::mouseClick(segment, Qt::LeftButton);
                return;
            }
        }
        ADD_FAILURE() << "no segment " << title.toStdString();
    }
};

TEST_F(InstallSheetUITests, AllCategoriesGroupTheCatalogInCategoryOrderAndOtherCategoriesListItFlat) {
    WorkspaceModel& model = modelShowing(catalogOf(mixedCatalog()));
    InstallSheet sheet(model);
    sheet.resize(InstallSheet::sheetWidth, 560);
    sheet.show();
    EXPECT_EQ(sheet.findChild<SheetHeading*>()->title(), "Install Tool");
    EXPECT_EQ(listed(sheet), (std::vector<std::string>{"[Web Servers]", "nginx", "httpd", "[PHP]", "php@8.3", "php",
                                                       "[Databases]", "mysql", "[Developer Tools]", "composer"}));
    EXPECT_EQ(sheet.selected(), std::nullopt) << "nothing is chosen for the user without a required component";
    EXPECT_TRUE(shows(sheet, "ChoosePackage"));
    EXPECT_FALSE(shows(sheet, "InstallFormula"));

    chooseRow(sheet, "php@8.3");
    EXPECT_EQ(sheet.selected(), "php@8.3");
    EXPECT_EQ(child<QPushButton>(sheet, "InstallFormula").text(), "Install php@8.3");
    screenshot(sheet, "install-sheet-all-categories");
    paintAsWindow(sheet, ColorScheme::dark);
    screenshot(sheet, "install-sheet-all-categories-dark");
    // Goes back to the light scheme, so that the empty category's screenshot further down is not
    // taken in dark.
    paintAsWindow(sheet, ColorScheme::light);

    // The PHP category keeps the choice and lists its entries flat.
    chooseCategory(sheet, "PHP");
    EXPECT_EQ(listed(sheet), (std::vector<std::string>{"php@8.3", "php"}));
    EXPECT_EQ(sheet.selected(), "php@8.3");
    // A category without it clears the choice.
    chooseCategory(sheet, "Databases");
    EXPECT_EQ(listed(sheet), std::vector<std::string>{"mysql"});
    EXPECT_EQ(sheet.selected(), std::nullopt);
    EXPECT_TRUE(shows(sheet, "ChoosePackage"));
    EXPECT_FALSE(shows(sheet, "InstallFormula"));

    // Without any Developer Tools in the catalog, that category is empty and all has no such group.
    WorkspaceModelTesting::replaceDiscovery(model, catalogOf({entry(Component::nginx, "nginx", "1.27.3")}));
    chooseCategory(sheet, "Developer Tools");
    EXPECT_TRUE(shows(sheet, "NoPackages"));
    EXPECT_FALSE(shows(sheet, "CatalogList"));
    EXPECT_FALSE(shows(sheet, "ChoosePackage"));
    screenshot(sheet, "install-sheet-empty-category");
    // The same one-entry catalog now has to give a single group: a category without entries gets
    // no title row.
    chooseCategory(sheet, "All");
    EXPECT_EQ(listed(sheet), (std::vector<std::string>{"[Web Servers]", "nginx"}));
}

// The request lives in the model and the first sheet uses it up. The second sheet on the same
// model shows this, since it would open on PHP too if the request were still there.
TEST_F(InstallSheetUITests, TheCategoryAPageAskedForIsTakenOnceAndCleared) {
    WorkspaceModel& model = modelShowing(catalogOf(mixedCatalog()));
    model.setRequestedInstallCategory(ToolCategory::php);
    InstallSheet sheet(model);
    sheet.show();
    EXPECT_EQ(sheet.category(), ToolCategory::php);
    // The picker is checked beside the sheet's own category, because the two could disagree if the
    // request reached just one of them.
    EXPECT_EQ(child<ToolCategoryPicker>(sheet, "ToolCategoryPicker").selection(), ToolCategory::php);
    EXPECT_EQ(listed(sheet), (std::vector<std::string>{"php@8.3", "php"}));
    EXPECT_EQ(model.requestedInstallCategory(), std::nullopt);

    InstallSheet next(model);
    next.show();
    EXPECT_EQ(next.category(), ToolCategory::all);
}

// The cases set out the order of preference: an exact name that is not deprecated wins, then the
// highest version among the formulas that are not deprecated, then the earlier entry on a tie. If
// all are deprecated, the first entry is taken.
TEST_F(InstallSheetUITests, AMissingPackageGetsAFormulaChosen) {
    struct Case {
        std::string name;
        Component component;
        std::vector<CatalogEntry> catalog;
        // Empty means that nothing can be chosen, and then the loop also expects the empty panel
        // with its advice.
        std::optional<std::string> chosen;
    };
    const std::vector<Case> cases{
        {"the exact name before a newer versioned formula",
         Component::php,
         {entry(Component::php, "php@8.5", "8.5.0"), entry(Component::php, "php", "8.4.1")},
         "php"},
        {"8.10 above 8.9",
         Component::php,
         {entry(Component::php, "php@8.9", "8.9.3"), entry(Component::php, "php@8.10", "8.10.0"),
          entry(Component::php, "php@8.2", "8.2.20")},
         "php@8.10"},
        {"the earliest of equal versions",
         Component::percona,
         {entry(Component::percona, "percona-server@8.0", "8.0.39"),
          entry(Component::percona, "percona-server", "8.0.39")},
         "percona-server@8.0"},
        {"a deprecated exact name is passed over",
         Component::mysql,
         {entry(Component::mysql, "mysql", "9.1.0", true), entry(Component::mysql, "mysql@8.0", "8.0.40")},
         "mysql@8.0"},
        {"the first when all are deprecated",
         Component::postgresql,
         {entry(Component::postgresql, "postgresql@13", "13.18", true),
          entry(Component::postgresql, "postgresql@14", "14.15", true)},
         "postgresql@13"},
        {"nothing in an empty list", Component::composer, {entry(Component::php, "php", "8.4.1")}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WorkspaceModel& model = modelShowing(catalogOf(c.catalog));
        InstallSheet sheet(model, c.component);
        sheet.show();
        EXPECT_EQ(sheet.selected(), c.chosen);
        EXPECT_EQ(shows(sheet, "InstallFormula"), c.chosen.has_value());
        // With a required component the sheet is bound to it, so no category can be picked.
        EXPECT_FALSE(shows(sheet, "ToolCategoryPicker"));
        EXPECT_EQ(sheet.findChild<SheetHeading*>()->title().toStdString(), "Install " + title(c.component));
        if (!c.chosen) {
            // Takes the last label found in the panel as the advice, so a label added after it
            // would break this check.
            EXPECT_EQ(child<EmptyPanel>(sheet, "NoPackages").findChildren<QLabel*>().back()->text(),
                      "Refresh Homebrew metadata from Updates and try again.");
        }
    }

    // A catalog that arrives later chooses again, but leaves a valid choice alone.
    WorkspaceModel& model = modelShowing(catalogOf({}));
    InstallSheet sheet(model, Component::nginx);
    sheet.show();
    EXPECT_EQ(sheet.selected(), std::nullopt);
    WorkspaceModelTesting::replaceDiscovery(model, catalogOf({entry(Component::nginx, "nginx@1.26", "1.26.2"),
                                                              entry(Component::nginx, "nginx", "1.27.3")}));
    EXPECT_EQ(sheet.selected(), "nginx");
    // Replaces the automatic choice by hand with a formula that the next catalog still lists, so
    // that choice stays valid.
    chooseRow(sheet, "nginx@1.26");
    WorkspaceModelTesting::replaceDiscovery(model, catalogOf({entry(Component::nginx, "nginx@1.26", "1.26.2")}));
    EXPECT_EQ(sheet.selected(), "nginx@1.26");
}

// Being installed counts per Homebrew: the same formula under the other prefix leaves the install
// open. Root is a separate bar, which disables the button even though nothing is installed.
TEST_F(InstallSheetUITests, AFormulaInstalledInTheNativeHomebrewCannotBeInstalledAgain) {
    Installation nativeNginx = nativeKeg(Component::nginx, "nginx", "1.27.3", "nginx");
    // A copy that differs in its Homebrew and provider alone, so formula and version cannot
    // explain a different outcome.
    Installation intelNginx = nativeNginx;
    intelNginx.brew = intel;
    intelNginx.providerID = intel.prefix;
    struct Case {
        std::string name;
        std::vector<Installation> installed;
        uid_t user;
        // The underscore keeps this expectation apart from the list of installations above. It
        // says whether the sheet must report the formula as already installed.
        bool installed_;
        bool installEnabled;
    };
    for (const Case& c : std::vector<Case>{{"native", {nativeNginx}, ordinaryUser, true, false},
                                           {"other architecture", {intelNginx}, ordinaryUser, false, true},
                                           {"not installed, as root", {}, 0, false, false}}) {
        SCOPED_TRACE(c.name);
        WorkspaceModel& model = modelShowing(catalogOf(mixedCatalog(), c.installed), c.user);
        InstallSheet sheet(model, Component::nginx);
        sheet.show();
        const std::vector<std::string> details = shownTexts(sheet, "PackageDetail");
        // Counts the sentence instead of looking for it, so a line shown twice fails as well.
        EXPECT_EQ(std::ranges::count(details, "Already installed. View Updates for available changes."),
                  c.installed_ ? 1 : 0);
        // The preview depends on the installed state and not on the user: as root it is still
        // shown, beside a disabled install button.
        EXPECT_EQ(shows(sheet, "PreviewPackageChanges"), !c.installed_);
        EXPECT_EQ(child<QPushButton>(sheet, "InstallFormula").isEnabled(), c.installEnabled);
        if (c.installed_) {
            screenshot(sheet, "install-sheet-already-installed");
        }
    }
}

// Each case compares the complete list of lines, so a missing, additional or misplaced line fails.
// A new detail line has to be added to every case it applies to.
TEST_F(InstallSheetUITests, TheDetailsShowTheLinesThatFitTheFormula) {
    CatalogEntry postgresql = entry(Component::postgresql, "postgresql@17", "17.2");
    postgresql.kegOnly = true;
    postgresql.dataDirectory = "/opt/homebrew/var/postgresql@17";
    postgresql.dependencies = {"icu4c@76", "krb5", "openssl@3"};
    CatalogEntry oldPHP = entry(Component::php, "php@8.1", "8.1.31", true);
    struct Case {
        CatalogEntry entry;
        // Whether the sheet is given a callback for the finished install. For PostgreSQL this adds
        // the line about starting it on demand, between the data warning and the keg-only line.
        bool continues;
        std::vector<std::string> lines;
    };
    const std::string homebrew = "Homebrew can install or upgrade dependencies and run formula post-install steps.";
    const std::string dataWarning =
        "Homebrew may initialize a new data directory. Existing data blocks this operation.";
    const std::vector<Case> cases{
        {entry(Component::nginx, "nginx", "1.27.3"),
         false,
         {"Nginx 1.27.3", "homebrew/core/nginx", "Prefix · /opt/homebrew", homebrew,
          "Fresh Nginx configuration uses 127.0.0.1:8080."}},
        {entry(Component::nginx, "nginx@1.26", "1.26.2"),
         false,
         {"Nginx 1.26.2", "homebrew/core/nginx@1.26", "Prefix · /opt/homebrew", homebrew}},
        {entry(Component::composer, "composer", "2.8.4"),
         false,
         {"Composer 2.8.4", "homebrew/core/composer", "Prefix · /opt/homebrew", homebrew,
          "Homebrew Composer depends on the default Homebrew PHP. Framework setup uses the PHP selected for the "
          "site."}},
        {postgresql,
         false,
         {"PostgreSQL 17.2", "homebrew/core/postgresql@17", "Prefix · /opt/homebrew",
          "Data directory · /opt/homebrew/var/postgresql@17", homebrew, dataWarning,
          "Keg-only · Use its opt path or select a CLI default.", "Reported dependencies · icu4c@76, krb5, openssl@3"}},
        {postgresql,
         true,
         {"PostgreSQL 17.2", "homebrew/core/postgresql@17", "Prefix · /opt/homebrew",
          "Data directory · /opt/homebrew/var/postgresql@17", homebrew, dataWarning,
          "Kestrow will check and start PostgreSQL on demand for local database creation.",
          "Keg-only · Use its opt path or select a CLI default.", "Reported dependencies · icu4c@76, krb5, openssl@3"}},
        {oldPHP,
         false,
         {"PHP 8.1.31", "homebrew/core/php@8.1", "Prefix · /opt/homebrew", homebrew,
          "Homebrew identifies this formula as deprecated."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry.formula + (c.continues ? " with a callback" : ""));
        WorkspaceModel& model = modelShowing(catalogOf({c.entry}));
        InstallSheet::InstalledHandler handler;
        if (c.continues) {
            // The body is empty because no case here installs anything; it is the presence of a
            // handler that changes the lines.
            handler = [](const CatalogEntry&) {};
        }
        InstallSheet sheet(model, c.entry.component, handler);
        sheet.show();
        EXPECT_EQ(shownTexts(sheet, "PackageDetail"), c.lines);
        if (c.continues) {
            screenshot(sheet, "install-sheet-postgresql-details");
        }
    }

    // Without a native Homebrew there is no prefix line.
    Snapshot intelOnly = catalogOf({entry(Component::nginx, "nginx", "1.27.3")});
    intelOnly.brews = {intel};
    WorkspaceModel& model = modelShowing(intelOnly);
    InstallSheet sheet(model, Component::nginx);
    sheet.show();
    // Index 2 is where the prefix line stands otherwise. Without it the general Homebrew sentence
    // moves up from index 3 to 2.
    EXPECT_EQ(shownTexts(sheet, "PackageDetail")[2], homebrew);
}

TEST_F(InstallSheetUITests, AnEmptyCatalogOffersTheWayOutThatFits) {
    struct Case {
        std::string name;
        // Empty stands for a sheet opened from the window, with no component demanded.
        std::optional<Component> required;
        bool nativeBrew;
        // The object name of the one button that this case must offer; the other two must stay
        // hidden. It also selects the branch at the end of the loop.
        std::string action;
    };
    // The reload case comes first: once a case answers discoveries, every later one is answered.
    for (const Case& c :
         std::vector<Case>{{"prerequisite with a native Homebrew", Component::php, true, "ReloadCatalog"},
                           {"from the window", std::nullopt, true, "OpenSettings"},
                           {"prerequisite without one", Component::php, false, "HomebrewSetup"}}) {
        SCOPED_TRACE(c.name);
        Snapshot empty = catalogOf({});
        if (!c.nativeBrew) {
            empty.brews = {intel};
        }
        // The reload's discovery waits for the test.
        WorkspaceModel& model = modelShowing(empty, ordinaryUser, c.action != "ReloadCatalog");
        InstallSheet sheet(model, c.required);
        std::vector<QUrl> opened;
        // Records the address in place of opening it, so the test can compare it without starting
        // a browser.
        sheet.setURLOpener([&](const QUrl& address) {
            opened.push_back(address);
            return true;
        });
        sheet.show();
        EXPECT_TRUE(shows(sheet, "CatalogUnavailable"));
        EXPECT_FALSE(shows(sheet, "CatalogList"));
        for (const char* action : {"OpenSettings", "ReloadCatalog", "HomebrewSetup"}) {
            // The left side of the inner comparison is a std::string, so the names are compared by
            // content and not by pointer.
            EXPECT_EQ(shows(sheet, action), c.action == action) << action;
        }
        const std::vector<std::string> texts = shownTexts(child<EmptyPanel>(sheet, "CatalogUnavailable"), QString());
        // Searches for the sentence, since the panel's other texts are no concern of this check.
        EXPECT_NE(
            std::ranges::find(texts, "Check Homebrew installation, connectivity, and catalog notices in Settings."),
            texts.end());
        if (c.action == "OpenSettings") {
            screenshot(sheet, "install-sheet-catalog-unavailable");
            click(sheet, "OpenSettings");
            EXPECT_EQ(model.section(), Section::settings);
            EXPECT_EQ(sheet.result(), QDialog::Rejected);
            EXPECT_FALSE(sheet.isVisible());
        } else if (c.action == "HomebrewSetup") {
            click(sheet, "HomebrewSetup");
            EXPECT_EQ(opened, std::vector<QUrl>{InstallSheet::homebrewSetupAddress()});
        } else {
            // Reloading waits for the discovery, which disables the button and says so.
            click(sheet, "ReloadCatalog");
            // The discovery was left unanswered for this case, so the model stays in its scanning
            // state until the test resolves the call below. The waiting state has to be checked
            // before that.
            EXPECT_TRUE(model.scanning());
            EXPECT_FALSE(child<QPushButton>(sheet, "ReloadCatalog").isEnabled());
            const std::vector<std::string> waiting =
                shownTexts(child<EmptyPanel>(sheet, "CatalogUnavailable"), QString());
            EXPECT_NE(std::ranges::find(waiting, "Waiting for Homebrew discovery."), waiting.end());
            facade->discoverCalls.next()->resolve(catalogOf(mixedCatalog()));
            // The answer reaches the model through the event loop, so the selection can be checked
            // only after scanning has ended.
            waitFor([&] { return !model.scanning(); }, "the discovery");
            EXPECT_EQ(sheet.selected(), "php") << "the catalog that arrived chooses the formula";
        }
    }
}

TEST_F(InstallSheetUITests, FromTheWindowTheSheetClosesAndThenTheInstallRuns) {
    WorkspaceModel& model = modelShowing(catalogOf(mixedCatalog()));
    InstallSheet sheet(model);
    sheet.show();
    chooseRow(sheet, "nginx");
    // The value -1 means that the sheet never reported being finished. Reading 0 afterwards
    // therefore proves two things: the handler ran, and no install had been called by then.
    int callsWhenClosed = -1;
    QObject::connect(&sheet, &QDialog::finished, &sheet, [&] { callsWhenClosed = facade->installCalls.count(); });
    click(sheet, "InstallFormula");
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(callsWhenClosed, 0);
    // The model already names the operation before the test has taken up the call.
    EXPECT_EQ(model.operation(), "Install nginx");
    const auto call = facade->installCalls.next();
    EXPECT_EQ(call->argument<0>().formula, "nginx");
    call->resolve(nativeKeg(Component::nginx, "nginx", "1.27.3", "nginx"));
    // Lets the model finish the resolved install before the sheet goes out of scope.
    waitUntilIdle();
}

TEST_F(InstallSheetUITests, APrerequisiteInstallKeepsTheSheetOpenUntilItSucceeds) {
    WorkspaceModel& model = modelShowing(catalogOf(mixedCatalog()));
    std::vector<std::string> installed;
    // Collects the formulas instead of setting a flag, so the last check also catches a callback
    // that runs twice or with another entry.
    InstallSheet sheet(model, Component::php, [&](const CatalogEntry& done) { installed.push_back(done.formula); });
    sheet.show();
    // The rest of the test answers an install of php, so it stops here if something else was
    // chosen.
    ASSERT_EQ(sheet.selected(), "php");

    click(sheet, "InstallFormula");
    auto call = facade->installCalls.next();
    // The second argument of the install call takes output lines. Calling it plays the part of
    // Homebrew reporting progress while the install is still pending.
    call->argument<1>()("==> Pouring php--8.4.1.arm64_sequoia.bottle.tar.gz");
    // The line arrives in the model's activity by way of the event loop. Without this wait the
    // checks on the latest line could run too early.
    runEventsUntil([&] { return !model.activity().empty() && model.activity().back().line.starts_with("==> Pour"); });
    EXPECT_TRUE(sheet.installing());
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_TRUE(shows(sheet, "InstallProgress"));
    EXPECT_EQ(shownTexts(sheet, "InstallProgressText"), std::vector<std::string>{"Installing with Homebrew…"});
    EXPECT_EQ(shownTexts(sheet, "InstallLatestLine"),
              std::vector<std::string>{"==> Pouring php--8.4.1.arm64_sequoia.bottle.tar.gz"});
    // Closing, choosing another row and installing again are all locked while the call is pending.
    EXPECT_FALSE(child<QPushButton>(sheet, "CloseInstallSheet").isEnabled());
    EXPECT_FALSE(child<CatalogList>(sheet, "CatalogList").isEnabled());
    EXPECT_FALSE(child<QPushButton>(sheet, "InstallFormula").isEnabled());
    screenshot(sheet, "install-sheet-prerequisite-installing");
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_TRUE(sheet.isVisible()) << "Escape does not close the sheet while it installs";
    // Asks the dialog directly, without a key press, so the refusal has to hold for reject itself
    // and not just for the Escape key.
    sheet.reject();
    EXPECT_TRUE(sheet.isVisible());

    // Success is what closes the sheet: it ends as accepted and the callback receives the catalog
    // entry, not the installation resolved here.
    call->resolve(nativeKeg(Component::php, "php", "8.4.1", "php"));
    waitUntilIdle();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(installed, std::vector<std::string>{"php"});
}

TEST_F(InstallSheetUITests, AFailedPrerequisiteInstallShowsTheModelsSentenceAndClosesAgain) {
    WorkspaceModel& model = modelShowing(catalogOf(mixedCatalog()));
    // Counts calls, and must stay at 0 because a failed install may not be reported as done.
    int calledBack = 0;
    InstallSheet sheet(model, Component::php, [&](const CatalogEntry&) { ++calledBack; });
    sheet.show();
    click(sheet, "InstallFormula");
    // The text passed here is expected unchanged as the model's status and as the notice in the
    // sheet.
    facade->installCalls.next()->fail("Homebrew could not pour php: the bottle checksum did not match.");
    waitUntilIdle();

    EXPECT_TRUE(sheet.isVisible());
    EXPECT_FALSE(shows(sheet, "InstallProgress"));
    // Stops the test if the notice is missing, since the next line reads its message.
    ASSERT_TRUE(shows(sheet, "InstallFailure"));
    EXPECT_EQ(child<NoticeRow>(sheet, "InstallFailure").message().toStdString(), model.status());
    EXPECT_EQ(model.status(), "Homebrew could not pour php: the bottle checksum did not match.");
    EXPECT_TRUE(child<QPushButton>(sheet, "CloseInstallSheet").isEnabled());
    EXPECT_EQ(calledBack, 0);
    screenshot(sheet, "install-sheet-prerequisite-failed");

    // The same key that is refused during an install works again once it has failed, and the sheet
    // ends as rejected.
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), QDialog::Rejected);
}

} // namespace
} // namespace fenmarl::testing

namespace fenmarl::testing {
namespace {

// A catalog longer than the list scrolls, and the scroll bar takes its width from the rows: every
// version stays whole inside the visible part of the list.
TEST_F(InstallSheetUITests, ALongCatalogKeepsEveryVersionClearOfTheScrollBar) {
    std::vector<CatalogEntry> catalog;
    for (int minor = 0; minor < 20; ++minor) {
        catalog.push_back(entry(Component::php, "php@8." + std::to_string(minor), "8." + std::to_string(minor) + ".31"));
    }
    WorkspaceModel& model = modelShowing(catalogOf(catalog));
    InstallSheet sheet(model);
    sheet.resize(InstallSheet::sheetWidth, 560);
    sheet.show();
    // Lets pending layout and show events run, so that the geometry read below is settled.
    QApplication::processEvents();
    auto* list = sheet.findChild<CatalogList*>("CatalogList");
    // Without a visible scroll bar the measurements below would prove nothing, so the test stops
    // here.
    ASSERT_TRUE(list->verticalScrollBar()->isVisible());
    const int visibleRight = list->viewport()->width();
    for (QLabel* version : list->findChildren<QLabel*>("CatalogVersion")) {
        // Maps each label into viewport coordinates so that it can be compared with the viewport's
        // width. Labels in rows scrolled out of sight are measured too, as only the horizontal
        // position matters.
        const QRect shown(version->mapTo(list->viewport(), QPoint(0, 0)), version->size());
        // QRect::right is the last pixel inside the rectangle, left + width - 1: a label 40 wide
        // at 300 ends at 339.
        EXPECT_LE(shown.right(), visibleRight) << version->text().toStdString();
        // Fitting inside the viewport is not enough, since a squeezed label would fit and still
        // cut its text. It must be at least as wide as its size hint.
        EXPECT_GE(version->width(), version->sizeHint().width()) << version->text().toStdString();
    }
    screenshot(sheet, "install-sheet-long-catalog");
}

} // namespace
} // namespace fenmarl::testing

// The Settings page over the model on its scripted facade: the appearance picker and the inspector
// switch, the Homebrew rows, their pills and the discovery notices, the Terminal rows with their
// menus and the login-shell check, the stand-ins for the forwarding panels, and what stays
// enabled when the model is busy or the process runs as root.
#include <filesystem>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>

#include <gtest/gtest.h>

#include "FenmarlWorks/InspectorAndSheets/Inspector/PathRow.hpp"
#include "FenmarlWorks/Widgets/Notice.hpp"
#include "FenmarlWorks/Widgets/StatusPill.hpp"
#include "FenmarlWorks/Widgets/WorkspaceAppearance.hpp"
#include "FenmarlWorks/Workspace/Settings/AppearancePicker.hpp"
#include "FenmarlWorks/Workspace/Settings/HomebrewBlock.hpp"
#include "FenmarlWorks/Workspace/Settings/SettingsPage.hpp"
#include "FenmarlWorks/Workspace/Settings/SwitchControl.hpp"
#include "FenmarlWorks/Workspace/Settings/TerminalDefaultRow.hpp"
#include "Model/ModelFixture.hpp"
#include "Model/ModelKegs.hpp"
#include "Support/MachineArchitecture.hpp"

namespace fenmarl::testing {
namespace {

// Drives a real settings page through its widgets and checks the page, the model and the
// preferences store against each other. A test makes a model, builds the page inside a scroll area
// and, where discovery matters, puts a hand-made snapshot into the model; the living page must
// follow without being rebuilt. Saved defaults go into the store before the model is made, and the
// page must exist before the helpers that go through page_ are called. Operations run against the
// scripted facade, so they end only when a test has answered or resolved the matching call.
const Installation php84 = nativeKeg(Component::php, "php", "8.4.2", "php");
const Installation php83 = nativeKeg(Component::php, "php@8.3", "8.3.15", "php");
const Installation mysql = nativeKeg(Component::mysql, "mysql", "9.1.0", "mysql");
const Installation mariadb = nativeKeg(Component::mariadb, "mariadb", "11.6.2", "mariadb");

// The lists are taken by value and moved into the snapshot. Leaving out the issues gives an empty
// list, which suits the tests that look at rows and menus but not at notices.
Snapshot snapshotOf(std::vector<Brew> brews, std::vector<Installation> installed, std::vector<std::string> issues = {}) {
    Snapshot snapshot;
    snapshot.brews = std::move(brews);
    snapshot.installed = std::move(installed);
    snapshot.issues = std::move(issues);
    // A fixed time, 480000 hours or 20000 days after the clock's epoch, keeps the snapshot
    // independent of when the tests run.
    snapshot.checkedAt = std::chrono::system_clock::time_point(std::chrono::hours(480000));
    return snapshot;
}

// The architecture is written as arm64 whatever machine runs the tests. The native row's pill is
// therefore compared with machineArchitecture() further down and not with this field.
const Brew native{.path = "/opt/homebrew/bin/brew", .prefix = "/opt/homebrew", .architecture = "arm64"};
const Brew intel{.path = "/usr/local/bin/brew", .prefix = "/usr/local", .architecture = "x86_64"};

// The texts of a menu's entries, "-" for a separator, "[x]" before a checked and disabled one.
std::vector<std::string> entries(QMenu& menu) {
    // Emitting the signal by hand lets a menu that fills itself on opening do so without popping
    // up, which would need a user to close it. The entries are read only after that.
    emit menu.aboutToShow();
    std::vector<std::string> texts;
    for (const QAction* action : menu.actions()) {
        if (action->isSeparator()) {
            texts.push_back("-");
        } else {
            // The mark is recognised by the action's icon, not by its checked state, so an item
            // with an icon counts as marked.
            const bool marked = !action->icon().isNull();
            // For an unmarked item both sides are false and the check passes whether or not it is
            // enabled. For a marked one the right side is true only when the item is disabled, so
            // an enabled marked item fails here.
            EXPECT_EQ(marked, marked && !action->isEnabled()) << "a marked item is disabled";
            texts.push_back((marked ? "[x] " : "") + action->text().toStdString());
        }
    }
    return texts;
}

// Finds an action by its exact text, after the same refresh as entries(), and returns the first
// match. The action still belongs to the menu. Without a match it records a failure, which does
// not by itself end the test, and returns null.
QAction* entry(QMenu& menu, const QString& text) {
    emit menu.aboutToShow();
    for (QAction* action : menu.actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    ADD_FAILURE() << "no menu entry " << text.toStdString();
    return nullptr;
}

// The scroll area owns the page, and page_ only points at it, so page_ is valid until host_ is
// replaced or reset. Being a member of the derived class, host_ is destroyed before the members of
// ModelFixture.
class SettingsPageTests : public ModelFixture {
protected:
    SettingsPage& makePage() {
        // Assigning a new scroll area deletes the former one together with the page it owned. From
        // here until page_ is set again below, page_ must not be used.
        host_ = std::make_unique<QScrollArea>();
        host_->setWidgetResizable(true);
        // The palette is set on the host and reaches the page by Qt's inheritance from parent to
        // child, so a later change on the host restyles the page too.
        host_->setPalette(schemePalette(ColorScheme::light));
        // The forwarding panels read their helpers' states as the page shows.
        facade->helperStateCalls.answer(BundledDaemonState::of(BundledDaemonState::Kind::unregistered));
        page_ = new SettingsPage(model());
        // setWidget hands the page over to the scroll area, which is why nothing here deletes
        // page_.
        host_->setWidget(page_);
        host_->resize(820, 1500);
        return *page_;
    }
    void saveDefaults(std::optional<std::string> php, std::optional<std::string> mysqlDefault) {
        Preferences preferences;
        preferences.phpDefault = std::move(php);
        preferences.mysqlDefault = std::move(mysqlDefault);
        store.save(preferences);
    }
    void publish(Snapshot snapshot) { WorkspaceModelTesting::replaceDiscovery(model(), std::move(snapshot)); }
    QMenu& menu(bool forMySQL) { return *page_->terminalRow(forMySQL).menu(); }
    // Starts a login-shell check that stays unfinished until the test resolves the facade's
    // diagnoseCLI call, which holds the model busy for as long as the test needs. The closure
    // keeps its own copy of the facade pointer.
    void beginOperation() {
        WorkspaceModelTesting::begin(model(), "Checking login shell", false, false, {}, {},
                                     [facade = facade](const OperationContext&) {
                                         return facade->diagnoseCLI(std::nullopt, std::nullopt).report();
                                     });
    }
    void screenshot(const std::string& name) {
        host_->show();
        // The pending events carry out the layout and the first paint; without them the grab could
        // show a page that is not yet arranged.
        runPendingEvents();
        const std::filesystem::path folder(FENMARL_SCREENSHOT_DIR);
        std::filesystem::create_directories(folder);
        page_->grab().save(QString::fromStdString((folder / ("settings-page-" + name + ".png")).string()));
    }

    std::unique_ptr<QScrollArea> host_;
    SettingsPage* page_ = nullptr;
};

TEST_F(SettingsPageTests, HomebrewRowsTheirPillsAndTheNoticesInDiscoveryOrder) {
    makeModel();
    makePage();
    HomebrewBlock& homebrew = page_->homebrew();
    // The host has not been shown yet, so isVisible() would be false for every child.
    // isVisibleTo() asks whether the widget would be visible if the page were, which holds before
    // and after a screenshot.
    EXPECT_TRUE(page_->findChild<QWidget*>("HomebrewUnavailable")->isVisibleTo(page_)) << "before any Homebrew";
    page_->findChild<QPushButton*>("HomebrewSetup")->click();
    EXPECT_EQ(opened, std::vector<std::string>({HomebrewBlock::setupAddress}));

    // Intel is listed before native on purpose of the check: the rows must keep that order and not
    // put the native one first.
    publish(snapshotOf({intel, native}, {php84}, {"Homebrew's catalog is stale.", "The PHP socket is missing."}));
    EXPECT_FALSE(page_->findChild<QWidget*>("HomebrewUnavailable")->isVisibleTo(page_));
    // This is a copy of the row pointers. After the next publish rows[1] serves to recognise the
    // surviving widget, while rows[0] belongs to the dropped Homebrew and must no longer be read.
    const std::vector<QWidget*> rows = homebrew.rows();
    ASSERT_EQ(rows.size(), 2u);
    const auto texts = [](QWidget* row) {
        return row->findChild<QLabel*>("HomebrewKind")->text().toStdString() + " | " +
               row->findChild<QLabel*>("HomebrewPrefix")->text().toStdString() + " | " +
               row->findChild<StatusPill*>("HomebrewPill")->text().toStdString();
    };
    EXPECT_EQ(texts(rows[0]), "Intel / Rosetta Homebrew | /usr/local | x86_64 \u00b7 Inventory");
    // The native Homebrew runs as this machine's own architecture: x86_64 on an x86-64 computer.
    EXPECT_EQ(texts(rows[1]), "Native Homebrew | /opt/homebrew | " + testing::machineArchitecture());
    EXPECT_FALSE(rows[1]->findChild<StatusPill*>("HomebrewPill")->symbol().has_value()) << "a pill without symbol";
    ASSERT_EQ(homebrew.notices().size(), 2u);
    EXPECT_EQ(homebrew.notices()[1]->message(), "The PHP socket is missing.");
    screenshot("homebrew");

    // The next discovery keeps the native row and drops the Intel one and a notice.
    publish(snapshotOf({native}, {php84}, {"The PHP socket is missing."}));
    ASSERT_EQ(homebrew.rows().size(), 1u);
    // The native row moved from index 1 to index 0 but is still the same widget, so rows are
    // matched by their Homebrew and not by position.
    EXPECT_EQ(homebrew.rows()[0], rows[1]);
    ASSERT_EQ(homebrew.notices().size(), 1u);
    EXPECT_EQ(homebrew.notices()[0]->message(), "The PHP socket is missing.");
}

TEST_F(SettingsPageTests, TerminalMenusByWhatIsSavedAndWhatIsInstalled) {
    // php and mysql are the installation ids saved before the model is made; the other fields are
    // what the page must then show.
    struct Case {
        const char* name;
        std::optional<std::string> php;
        std::optional<std::string> mysql;
        std::string phpLine;
        std::vector<std::string> phpMenu;
        std::vector<std::string> mysqlMenu;
    };
    const std::vector<Case> cases = {
        {"nothing saved", std::nullopt, std::nullopt, "Use Terminal PATH",
         {"php \u00b7 8.4.2", "php@8.3 \u00b7 8.3.15"}, {"mysql \u00b7 9.1.0"}},
        {"PHP saved", php83.id(), std::nullopt, "php@8.3",
         {"Use Terminal PATH", "-", "php \u00b7 8.4.2", "[x] php@8.3 \u00b7 8.3.15"}, {"mysql \u00b7 9.1.0"}},
        {"a saved version that is gone", "/opt/homebrew:php@8.1", std::nullopt, "Saved version unavailable",
         {"Use Terminal PATH", "-", "php \u00b7 8.4.2", "php@8.3 \u00b7 8.3.15"}, {"mysql \u00b7 9.1.0"}},
        {"both saved", php84.id(), mysql.id(), "php",
         {"Use Terminal PATH", "Use Terminal PATH for Both", "-", "[x] php \u00b7 8.4.2", "php@8.3 \u00b7 8.3.15"},
         {"Use Terminal PATH", "Use Terminal PATH for Both", "-", "[x] mysql \u00b7 9.1.0"}},
    };
    for (const Case& row : cases) {
        saveDefaults(row.php, row.mysql);
        makeModel();
        makePage();
        publish(snapshotOf({native}, {php84, php83, mysql, mariadb}));
        EXPECT_EQ(page_->terminalRow(false).choiceLine().toStdString(), row.phpLine) << row.name;
        EXPECT_EQ(entries(menu(false)), row.phpMenu) << row.name;
        EXPECT_EQ(entries(menu(true)), row.mysqlMenu) << row.name << ": MariaDB is no MySQL choice";
        EXPECT_EQ(page_->terminalRow(false).menuButton()->text(), "Choose PHP Version");
    }
    screenshot("terminal");

    // With both saved: without native versions of a tool its menu says so after the PATH items.
    publish(snapshotOf({native}, {php84}));
    EXPECT_EQ(entries(menu(true)), std::vector<std::string>({"Use Terminal PATH", "Use Terminal PATH for Both", "-",
                                                              "No native Homebrew versions installed"}));
    // The saved MySQL id outlives the installation: when the snapshot no longer holds it, the row
    // reports it as unavailable and does not fall back to the PATH text.
    EXPECT_EQ(page_->terminalRow(true).choiceLine(), "Saved version unavailable");
}

// Triggering an item leaves a Review in the model, and each further one replaces the review before
// it, so the three checks can share one page.
TEST_F(SettingsPageTests, MenuItemsStoreTheirReviewForTheReviewSheet) {
    saveDefaults(php84.id(), mysql.id());
    makeModel();
    makePage();
    publish(snapshotOf({native}, {php84, php83, mysql}));
    entry(menu(false), "php@8.3 \u00b7 8.3.15")->trigger();
    EXPECT_EQ(model().review(), Review{Review::TerminalChoice{php83}});
    entry(menu(true), "Use Terminal PATH")->trigger();
    EXPECT_EQ(model().review(), Review{Review::UseTerminalPATH{Component::mysql}});
    entry(menu(false), "Use Terminal PATH for Both")->trigger();
    // An empty component stands for both tools, whereas the single item names its own tool.
    EXPECT_EQ(model().review(), Review{Review::UseTerminalPATH{std::nullopt}});
}

TEST_F(SettingsPageTests, TheShellCheckAddsEachRowsLastPathAndItsDetailsStartCollapsed) {
    makeModel();
    makePage();
    publish(snapshotOf({native}, {php84, mysql}));
    EXPECT_TRUE(page_->terminalRow(false).lastCheckLine().isEmpty());
    EXPECT_FALSE(page_->shellCheckDetails().isVisibleTo(page_)) << "no details before a check";

    // The answer is queued before the click, so the operation can finish on its own. The report
    // text mentions mysql but the list of resolved commands holds only php; the MySQL row must
    // stay empty, which shows that the rows read the list and not the text.
    facade->diagnoseCLICalls.answer(CLIDiagnostic("php: /opt/homebrew/opt/php/bin/php\nmysql: not found", false,
                                                  {{"php", "/opt/homebrew/opt/php/bin/php"}}));
    page_->checkTerminalCommands().click();
    // The click only starts the operation; the rows and the details are filled once it has ended.
    waitUntilIdle();
    EXPECT_EQ(page_->terminalRow(false).lastCheckLine(), "Last shell check \u00b7 /opt/homebrew/opt/php/bin/php");
    EXPECT_TRUE(page_->terminalRow(true).lastCheckLine().isEmpty()) << "a command the check did not resolve";
    EXPECT_TRUE(page_->shellCheckDetails().isVisibleTo(page_));
    EXPECT_FALSE(page_->shellCheckReport().isVisibleTo(page_)) << "collapsed at first";
    page_->shellCheckDetails().click();
    EXPECT_TRUE(page_->shellCheckReport().isVisibleTo(page_));
    EXPECT_EQ(page_->shellCheckReport().text(), "php: /opt/homebrew/opt/php/bin/php\nmysql: not found");
    screenshot("shell-check");
}

TEST_F(SettingsPageTests, AppearanceAndInspectorWriteTheModelAndTheStandInsHoldTheForwardingPlaces) {
    makeModel();
    makePage();
    AppearancePicker& picker = page_->appearancePicker();
    std::vector<QString> titles;
    for (QAbstractButton* segment : picker.segmentButtons()) {
        titles.push_back(segment->text());
    }
    EXPECT_EQ(titles, (std::vector<QString>{"System", "Light", "Dark"}));
    EXPECT_EQ(picker.width(), AppearancePicker::pickerWidth);
    EXPECT_TRUE(picker.segmentButtons()[0]->isChecked()) << "nothing saved reads as System";
    picker.segmentButtons()[2]->click();
    EXPECT_EQ(model().preferences().appearance, AppearancePreference::dark);
    EXPECT_TRUE(picker.segmentButtons()[2]->isChecked());
    // Loading from the store again shows that the choice was written out and not just kept in the
    // model's memory.
    EXPECT_EQ(store.load().appearance, AppearancePreference::dark);

    // The starting value is read and not assumed, so the check is about the switch flipping it,
    // whatever the default is.
    const bool shown = model().inspector();
    page_->inspectorSwitch().click();
    EXPECT_EQ(model().inspector(), !shown);
    EXPECT_EQ(page_->inspectorSwitch().accessibleName(), "Show inspector");

    EXPECT_NE(page_->findChild<QWidget*>("Forwarding80"), nullptr);
    EXPECT_NE(page_->findChild<QWidget*>("Forwarding443"), nullptr);
    // An assertion and not an expectation, because the next line dereferences the row.
    ASSERT_NE(page_->findChild<PathRow*>("WorkspaceData"), nullptr);
    EXPECT_EQ(page_->findChild<PathRow*>("WorkspaceData")->path(), state.path()) << "the model's state folder";
    screenshot("application");
    // The same page changes its colours here, so the dark picture also shows how living widgets
    // take a new palette.
    host_->setPalette(schemePalette(ColorScheme::dark));
    screenshot("dark");
}

TEST_F(SettingsPageTests, BusyDisablesThePickerTheMenusAndTheCheckWhileRootDisablesOnlyTheMenus) {
    makeModel();
    makePage();
    publish(snapshotOf({native}, {php84}));
    beginOperation();
    EXPECT_FALSE(page_->appearancePicker().isEnabled());
    EXPECT_FALSE(page_->terminalRow(false).menuButton()->isEnabled());
    EXPECT_FALSE(page_->checkTerminalCommands().isEnabled());
    EXPECT_TRUE(page_->inspectorSwitch().isEnabled());
    // next() takes the call that beginOperation() left waiting; resolving it lets the operation
    // end, after which the controls must come back without a new page.
    facade->diagnoseCLICalls.next()->resolve(CLIDiagnostic("", true));
    waitUntilIdle();
    EXPECT_TRUE(page_->appearancePicker().isEnabled());
    EXPECT_TRUE(page_->terminalRow(false).menuButton()->isEnabled());

    // The page was built on this model, so it is destroyed first and the model after it.
    host_.reset();
    destroyModel();
    // User id 0 makes the model act as root.
    makeModel(0);
    makePage();
    EXPECT_FALSE(page_->terminalRow(false).menuButton()->isEnabled()) << "as root";
    EXPECT_FALSE(page_->terminalRow(true).menuButton()->isEnabled());
    EXPECT_TRUE(page_->appearancePicker().isEnabled());
    EXPECT_TRUE(page_->inspectorSwitch().isEnabled());
    EXPECT_TRUE(page_->checkTerminalCommands().isEnabled());
}

} // namespace
} // namespace fenmarl::testing

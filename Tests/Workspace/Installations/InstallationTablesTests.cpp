/*
 * Exercises the service table with its rows and bulk menu, and the runtime list with its rows, on
 * a model filled with made-up installations. Tables and lists receive their installations through
 * setInstallations(), while projects, selection and the busy state reach them through the model.
 * Pressing a service control stores a review in the model, and the tests read that review to learn
 * which action was asked for and on which installations. A model therefore has to be built before
 * any widget, and a review left from an earlier step has to be cleared or replaced before the next
 * one is judged.
 */
#include <cstdlib>

#include <QAction>
#include <QDir>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "FenmarlWorks/Widgets/CardActionStyle.hpp"
#include "FenmarlWorks/Widgets/EmptyPanel.hpp"
#include "FenmarlWorks/Widgets/StatusPill.hpp"
#include "FenmarlWorks/Widgets/SymbolView.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"
#include "FenmarlWorks/Workspace/Installations/RuntimeList.hpp"
#include "FenmarlWorks/Workspace/Installations/RuntimeRow.hpp"
#include "FenmarlWorks/Workspace/Installations/ServiceActionsMenu.hpp"
#include "FenmarlWorks/Workspace/Installations/ServiceRow.hpp"
#include "FenmarlWorks/Workspace/Installations/ServiceTable.hpp"
#include "Workspace/Installations/InstallationsFixture.hpp"

namespace fenmarl::testing {
namespace {

class InstallationTablesTests : public InstallationsFixture {
protected:
    // Returns null when model_ is unset, when no review is held, or when the review is of another
    // kind, so callers assert on the result before reading it. It points into the review itself
    // and must not be kept once that review changes.
    const Review::ServiceChange* serviceReview() const {
        return model_ && model_->review() ? std::get_if<Review::ServiceChange>(&model_->review()->action) : nullptr;
    }
    // Stays null unless a test stores the result of makeModelWith() here, and serviceReview() then
    // returns null whatever the model holds.
    WorkspaceModel* model_ = nullptr;
};

TEST_F(InstallationTablesTests, StartOrStopFollowsTheStateAndRestartOnlyAnActiveService) {
    struct Case {
        ServiceState state;
        const char* label;
        bool restart;
    };
    const std::vector<Case> cases{{ServiceState::stopped, "Start", false},  {ServiceState::failed, "Start", false},
                                  {ServiceState::unknown, "Start", false},  {ServiceState::starting, "Stop", true},
                                  {ServiceState::running, "Stop", true},    {ServiceState::ready, "Stop", true},
                                  {ServiceState::unhealthy, "Stop", true}};
    model_ = &makeModelWith({});
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.state));
        // Drops the previous state's review, so the ASSERT after the click can pass only on a
        // review made by this row.
        model().setReview(std::nullopt);
        ServiceRow row(model(), keg(Component::nginx, "nginx", "1.27.4", c.state), true);
        EXPECT_EQ(row.startStopButton()->text(), c.label);
        EXPECT_TRUE(row.startStopButton()->isEnabled());
        EXPECT_EQ(row.restartButton()->isEnabled(), c.restart);
        EXPECT_EQ(row.statusPill()->text(), QString::fromStdString(rawValue(c.state)));

        row.startStopButton()->click();
        ASSERT_NE(serviceReview(), nullptr);
        // The label is checked against the table and the action against active(), so the two have
        // to agree. For unhealthy, the button must read "Stop" and the review must ask for a stop;
        // for failed, they are "Start" and a start.
        EXPECT_EQ(serviceReview()->action, active(c.state) ? ServiceAction::stop : ServiceAction::start);
        EXPECT_EQ(serviceReview()->installation.formula, "nginx");
    }
}

TEST_F(InstallationTablesTests, RestartIsAnIconButtonNamedAfterTheFormulaAndStoresARestartReview) {
    model_ = &makeModelWith({});
    ServiceRow row(model(), keg(Component::php, "php@8.3", "8.3.14", ServiceState::running), true);
    QPushButton* restart = row.restartButton();
    EXPECT_TRUE(restart->text().isEmpty());
    EXPECT_FALSE(restart->icon().isNull());
    // The button has no text, so the accessible name and the tooltip are what tell it apart from
    // other rows. Both carry the full formula, including the version suffix.
    EXPECT_EQ(restart->accessibleName(), "Restart php@8.3");
    EXPECT_EQ(restart->toolTip(), "Restart php@8.3");

    restart->click();
    ASSERT_NE(serviceReview(), nullptr);
    EXPECT_EQ(serviceReview()->action, ServiceAction::restart);
    // The escape is a middle dot between the action and the formula.
    EXPECT_EQ(model().review()->title(), "Restart \u00b7 php@8.3");
}

TEST_F(InstallationTablesTests, ARowShowsItsCellsAndAServiceWithoutControlAnEmptyControlsCell) {
    model_ = &makeModelWith({});
    // The last argument makes this a service that cannot be controlled, although its state is
    // known and it is active.
    Installation php = keg(Component::php, "php", "8.4.1", ServiceState::ready, false);
    php.endpoint = "/opt/homebrew/var/run/php-fpm.sock";
    ServiceRow row(model(), php, true);
    EXPECT_EQ(row.findChild<QLabel*>("InstallationVersion")->text(), "8.4.1");
    EXPECT_EQ(row.statusPill()->text(), "Ready");
    EXPECT_EQ(row.findChild<QLabel*>("StartupPolicy")->text(), "At login");
    EXPECT_EQ(row.rowButton()->toolTip(), "Inspect php");
    // The row is never shown in this test, so isVisible() would be false for all of its children.
    // isHidden() instead tells whether a widget was hidden explicitly, which is what matters here.
    EXPECT_FALSE(row.controlsCell()->isHidden()) << "the cell keeps the columns aligned";
    EXPECT_TRUE(row.startStopButton()->isHidden());
    EXPECT_TRUE(row.restartButton()->isHidden());

    // Without a state there is nothing to report, so both the pill and the startup policy read
    // "Unknown".
    Installation bare = keg(Component::mysql, "mysql", "9.1.0", std::nullopt);
    // The last argument says whether the table has a controls column. With false the entire cell
    // is hidden; with true, as for the row above, the cell stays and only its buttons are hidden.
    ServiceRow other(model(), bare, false);
    EXPECT_EQ(other.statusPill()->text(), "Unknown");
    EXPECT_EQ(other.findChild<QLabel*>("StartupPolicy")->text(), "Unknown");
    EXPECT_TRUE(other.controlsCell()->isHidden());
}

TEST_F(InstallationTablesTests, BusyStateIssueAndRootDisableEveryServiceControlAndTheBulkMenu) {
    struct Case {
        std::string name;
        uid_t user;
        bool unreadablePreferences;
        bool operation;
        bool scan;
    };
    // Operation and scan begin after the table is built, so they test that existing widgets react.
    // The unreadable preferences and the root user are in place before the model is made, so they
    // test the initial state.
    const std::vector<Case> cases{{"operation", ordinaryUser, false, true, false},
                                  {"scan", ordinaryUser, false, false, true},
                                  {"state issue", ordinaryUser, true, false, false},
                                  {"root", 0, false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.unreadablePreferences) {
            // Has to be written before makeModelWith() so that the new model meets it.
            writeFile(store.preferencesPath(), "[]");
        }
        const Installation nginx = keg(Component::nginx, "nginx", "1.27.4", ServiceState::running);
        const Installation php = keg(Component::php, "php", "8.4.1", ServiceState::stopped);
        makeModelWith({nginx, php}, c.user);
        ServiceTable table(model(), true);
        table.setInstallations(model().services(), ToolCategory::all);
        ASSERT_EQ(table.rows().size(), 2U);
        // A starting point for the operation and scan cases: the menu must be enabled now, or
        // finding it disabled later would prove nothing. For the other two cases the condition is
        // true in advance and checks nothing.
        EXPECT_TRUE(table.actionsMenu()->isEnabled() || c.user == 0 || c.unreadablePreferences);
        if (c.operation) {
            holdOperation();
        }
        if (c.scan) {
            holdScan();
        }
        for (ServiceRow* row : table.rows()) {
            EXPECT_FALSE(row->startStopButton()->isEnabled());
            EXPECT_FALSE(row->restartButton()->isEnabled());
            EXPECT_FALSE(row->restartButton()->isHidden()) << "disabled, never hidden";
            EXPECT_TRUE(row->rowButton()->isEnabled()) << "inspecting stays possible";
        }
        EXPECT_FALSE(table.actionsMenu()->isEnabled());
        EXPECT_FALSE(table.actionsMenu()->isHidden());
        if (c.operation) {
            releaseOperation();
            EXPECT_TRUE(table.rows()[0]->startStopButton()->isEnabled()) << "enabled again once idle";
        }
        if (c.scan) {
            finishScan();
        }
        facade->close();
        destroyModel();
        // The next case gets a new fake, so calls and answers left over from this one cannot reach
        // its model.
        facade = std::make_shared<FakeWorkspaceFacade>();
        // Takes away the unreadable file, so that the root case after it is disabled by the user
        // alone. Removing a file that doesn't exist is not an error, which covers the cases that
        // wrote none.
        std::filesystem::remove(store.preferencesPath());
    }
}

TEST_F(InstallationTablesTests, TheStopSetLeavesOutServicesASiteDependsOn) {
    const Installation nginx = keg(Component::nginx, "nginx", "1.27.4", ServiceState::running);
    const Installation php = keg(Component::php, "php", "8.4.1", ServiceState::ready);
    const Installation mysql = keg(Component::mysql, "mysql", "9.1.0", ServiceState::failed);
    const Installation postgres = keg(Component::postgresql, "postgresql@16", "16.6", ServiceState::running, false);
    makeModelWith({nginx, php, mysql, postgres});
    // The site names php by its real identity, but its nginxID matches no installation here. That
    // leaves nginx free to be stopped even though the site runs on some nginx.
    Project site{.id = Uuid::random(), .name = "Shop", .directory = "/Users/me/shop", .hostname = "shop.test",
                 .httpPort = 8080, .phpID = php.id(), .nginxID = "/elsewhere:nginx"};
    WorkspaceModelTesting::setProjects(model(), {site});

    // One menu serves the whole test, so after the second setProjects() it must work out its sets
    // again by itself.
    ServiceActionsMenu menu(model());
    ASSERT_EQ(menu.stopSet().size(), 1U);
    EXPECT_EQ(menu.stopSet()[0].formula, "nginx") << "php serves a site; postgresql is not controllable";
    ASSERT_EQ(menu.startSet().size(), 1U);
    EXPECT_EQ(menu.startSet()[0].formula, "mysql") << "a failed service is started again";

    menu.stopAllAction()->trigger();
    ASSERT_TRUE(model().review().has_value());
    EXPECT_EQ(model().review()->title(), "Stop All");
    const auto* group = std::get_if<Review::Group>(&model().review()->action);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->action, ServiceAction::stop);
    // The review carries the installations themselves, so it lists exactly what the stop set held
    // when the action was triggered.
    EXPECT_EQ(group->installations, std::vector<Installation>{nginx});

    // With the only active service a dependency, nothing is left to stop.
    site.nginxID = nginx.id();
    WorkspaceModelTesting::setProjects(model(), {site});
    // Now nginx and php both serve the site, mysql has failed and postgresql cannot be controlled,
    // so no candidate remains. The menu as a whole stays enabled because mysql is still in the
    // start set.
    EXPECT_TRUE(menu.stopSet().empty());
    EXPECT_FALSE(menu.stopAllAction()->isEnabled());
    EXPECT_TRUE(menu.startAllAction()->isEnabled());
    EXPECT_TRUE(menu.isEnabled());
    menu.startAllAction()->trigger();
    EXPECT_EQ(model().review()->title(), "Start All");
}

TEST_F(InstallationTablesTests, TheBulkMenuIsShownButDisabledWhenBothSetsAreEmpty) {
    const Installation nginx = keg(Component::nginx, "nginx", "1.27.4", ServiceState::running);
    makeModelWith({nginx});
    // The running nginx is no candidate for starting, and this site's nginxID bars it from
    // stopping, which empties both sets. The phpID matches nothing and plays no part.
    Project site{.id = Uuid::random(), .name = "Shop", .directory = "/Users/me/shop", .hostname = "shop.test",
                 .httpPort = 8080, .phpID = "none", .nginxID = nginx.id()};
    WorkspaceModelTesting::setProjects(model(), {site});
    ServiceTable table(model(), true);
    table.setInstallations(model().services(), ToolCategory::all);
    EXPECT_FALSE(table.actionsMenu()->isHidden());
    EXPECT_FALSE(table.actionsMenu()->isEnabled());
    EXPECT_EQ(table.actionsMenu()->toolTip(), "Bulk actions are limited to manageable user services and preserve "
                                              "project dependencies when stopping.");
}

TEST_F(InstallationTablesTests, ATableWithoutControllableServicesHasNoControlsColumnOrMenu) {
    const Installation postgres = keg(Component::postgresql, "postgresql@16", "16.6", ServiceState::running, false);
    makeModelWith({postgres});
    ServiceTable table(model(), true);
    table.setInstallations(model().services(), ToolCategory::all);
    EXPECT_FALSE(table.showsControls());
    EXPECT_FALSE(table.columnHeader()->showsControls());
    EXPECT_TRUE(table.rows()[0]->controlsCell()->isHidden());
    EXPECT_TRUE(table.actionsMenu()->isHidden());

    // One controllable service is enough to bring the column back for the whole table. The
    // postgresql row, second in the list, then shows its cell although it has no controls to put
    // there.
    table.setInstallations({keg(Component::nginx, "nginx", "1.27.4"), postgres}, ToolCategory::all);
    EXPECT_TRUE(table.columnHeader()->showsControls());
    EXPECT_FALSE(table.rows()[1]->controlsCell()->isHidden()) << "an empty cell keeps the columns";
}

TEST_F(InstallationTablesTests, RowsAreKeptByIdentityAndClickingOneSelectsItAndShowsTheInspector) {
    const Installation nginx = keg(Component::nginx, "nginx", "1.27.4", ServiceState::running);
    const Installation php = keg(Component::php, "php", "8.4.1", ServiceState::stopped);
    makeModelWith({nginx, php});
    // Turned off first, so that finding the inspector on afterwards is the effect of the click.
    model().setInspector(false);
    ServiceTable table(model(), false);
    table.setInstallations({nginx, php}, ToolCategory::all);
    // Kept so that the row's address can be compared after the table is filled again.
    ServiceRow* phpRow = table.row(php.id());

    QTest::mouseClick(phpRow->rowButton(), Qt::LeftButton);
    EXPECT_EQ(model().selected(), php.id());
    EXPECT_TRUE(model().inspector());
    EXPECT_TRUE(phpRow->rowButton()->isChecked());
    EXPECT_FALSE(table.row(nginx.id())->rowButton()->isChecked());

    // Only the service state differs from nginx, so the identity is the same and the existing row
    // has to be updated. The list is also passed in reverse order, which tests reuse and
    // reordering in one step.
    Installation stopped = nginx;
    stopped.service->state = ServiceState::stopped;
    table.setInstallations({php, stopped}, ToolCategory::all);
    EXPECT_EQ(table.row(php.id()), phpRow) << "the same row widget is reused";
    EXPECT_EQ(table.rows()[0], phpRow) << "in the new order";
    EXPECT_EQ(table.row(nginx.id())->startStopButton()->text(), "Start");

    QTest::mouseClick(table.row(nginx.id())->rowButton(), Qt::LeftButton);
    EXPECT_EQ(model().selected(), nginx.id());
    EXPECT_FALSE(phpRow->rowButton()->isChecked()) << "the marker moved";
}

TEST_F(InstallationTablesTests, AnEmptyTableNamesItsCategoryAndInstallToolOpensTheSheetOnIt) {
    struct Case {
        ToolCategory category;
        const char* title;
    };
    makeModelWith({});
    // Three categories have titles of their own, while developerTools shares the general one with
    // all. The hint below the title is the same in each case.
    for (const Case& c : std::vector<Case>{{ToolCategory::all, "No managed services"},
                                           {ToolCategory::webServers, "No web server services"},
                                           {ToolCategory::php, "No PHP-FPM services"},
                                           {ToolCategory::databases, "No database services"},
                                           {ToolCategory::developerTools, "No managed services"}}) {
        SCOPED_TRACE(c.title);
        ServiceTable table(model(), false);
        table.setInstallations({}, c.category);
        EXPECT_FALSE(table.emptyPanel()->isHidden());
        EXPECT_NE(table.emptyPanel()->findChild<QLabel*>(QString(), Qt::FindChildrenRecursively), nullptr);
        QStringList texts;
        for (QLabel* label : table.emptyPanel()->findChildren<QLabel*>()) {
            texts << label->text();
        }
        EXPECT_TRUE(texts.contains(c.title)) << texts.join('|').toStdString();
        EXPECT_TRUE(texts.contains("Browse Homebrew to install a service Kestrow can manage."));

        // The previous round left the sheet flag on; clearing it makes the check below depend on
        // this round's click.
        model().setInstallSheet(false);
        table.installToolButton()->click();
        EXPECT_EQ(model().requestedInstallCategory(), c.category);
        EXPECT_TRUE(model().installSheet());
    }
}

TEST_F(InstallationTablesTests, RuntimeRowsShowOnlyWhatTheInstallationHasAndTheCLIDefault) {
    Installation php = keg(Component::php, "php", "8.4.1", std::nullopt);
    // Filled in by hand without a formula prefix or an architecture, unlike what keg() supplies
    // for php, so the row has to hide those two labels.
    Installation python{.component = Component::python, .formula = "python", .providerID = "/usr/bin/python3",
                        .providerName = "System", .version = "3.11.2"};
    // The store is prepared first, then the preferences are saved, and only then is the model
    // built, so that it finds the saved PHP default when it loads.
    store.prepare();
    store.save(Preferences{.phpDefault = php.id()});
    makeModelWith({php, python});
    RuntimeList list(model(), "PHP", "No runtime installations matched discovery.", false);
    list.setInstallations({php, python});
    RuntimeRow* phpRow = list.row(php.id());
    RuntimeRow* pythonRow = list.row(python.id());
    EXPECT_EQ(phpRow->titleLabel()->text(), "PHP 8.4.1");
    EXPECT_FALSE(phpRow->formulaLabel()->isHidden());
    EXPECT_EQ(phpRow->architectureLabel()->text(), "arm64");
    EXPECT_EQ(phpRow->toolTip(), "Inspect php 8.4.1");
    EXPECT_TRUE(pythonRow->formulaLabel()->isHidden()) << "no Homebrew, no formula line";
    EXPECT_TRUE(pythonRow->architectureLabel()->isHidden());
    // Rules go between rows, so n rows have n - 1 of them: one for these two, and none for the
    // single row in the compact list test.
    EXPECT_EQ(list.dividers().size(), 1U) << "a rule between the two rows, none after the last";
    EXPECT_TRUE(list.viewAllButton()->isHidden()) << "not compact";
    EXPECT_FALSE(phpRow->defaultPill()->isHidden()) << "the saved Terminal PHP";
    EXPECT_EQ(phpRow->defaultPill()->text(), "CLI default");
    EXPECT_TRUE(pythonRow->defaultPill()->isHidden());

    QTest::mouseClick(pythonRow, Qt::LeftButton);
    EXPECT_EQ(model().selected(), python.id());
    EXPECT_TRUE(pythonRow->isChecked());
    EXPECT_FALSE(phpRow->isChecked());
}

TEST_F(InstallationTablesTests, ACompactListOffersViewAllOnlyWhenItHasRows) {
    makeModelWith({});
    RuntimeList list(model(), "Installed Runtimes", "No runtime installations matched discovery.", true);
    // Nothing has been passed in yet, so a new list must already show its empty state before the
    // first setInstallations().
    EXPECT_TRUE(list.viewAllButton()->isHidden());
    EXPECT_FALSE(list.emptyPanel()->isHidden());
    list.setInstallations({keg(Component::composer, "composer", "2.8.4", std::nullopt)});
    EXPECT_FALSE(list.viewAllButton()->isHidden());
    EXPECT_TRUE(list.emptyPanel()->isHidden());
    EXPECT_TRUE(list.dividers().empty());
    // Starts from another section, so that ending on Runtimes can only come from the button.
    model().setSection(Section::overview);
    list.viewAllButton()->click();
    EXPECT_EQ(model().section(), Section::runtimes);
}

// The chevron of View All is the symbol drawn after the label, not a character of the label.
TEST_F(InstallationTablesTests, ViewAllDrawsItsChevronAsASymbolAfterTheLabel) {
    makeModelWith({});
    RuntimeList list(model(), "Installed Runtimes", "No runtime installations matched discovery.", true);
    list.setInstallations({keg(Component::composer, "composer", "2.8.4", std::nullopt)});
    QPushButton& viewAll = *list.viewAllButton();
    EXPECT_EQ(viewAll.text(), "View All");
    EXPECT_EQ(viewAll.accessibleName(), "View All");

    // The plain label next to the styled one: the extra width holds ink, and so does its right end.
    QPushButton plain(QStringLiteral("View All"));
    // Gives the comparison button the same card style and label but no chevron, so any difference
    // in width is due to the symbol.
    CardActionStyle::install(plain);
    for (QPushButton* button : {&viewAll, &plain}) {
        // The widths are used below as pixel positions, so both buttons must first have exactly
        // the size they ask for.
        button->resize(button->sizeHint());
    }
    // QFontInfo reports the size of the font actually in use, which may differ from the one
    // requested.
    const QFontInfo caption(textStyleFont(viewAll, TextStyle::caption, QFont::DemiBold));
    // The chevron adds 5 pixels plus the caption's pixel size: with a 12 pixel caption, View All
    // must be 17 pixels wider than the plain button.
    EXPECT_EQ(viewAll.sizeHint().width(), plain.sizeHint().width() + 5 + caption.pixelSize());
    const QImage image = viewAll.grab().toImage();
    // Past where the plain label ends: the bezel's own colour and, on it, the chevron's ink.
    const int from = plain.width() - CardActionStyle::horizontalMargin;
    // Sampled close to the top edge, above where the vertically centred chevron is expected, so it
    // gives the background to compare with.
    const QColor bezel = image.pixelColor(from, 3);
    int inkedColumns = 0;
    for (int x = from; x < image.width() - CardActionStyle::horizontalMargin; ++x) {
        bool inked = false;
        // Leaves out three pixel rows at the top and bottom, so the button's outline isn't taken
        // for ink, and stops at the first inked pixel, as one is enough to count the column.
        for (int y = 3; y < image.height() - 3 && !inked; ++y) {
            // Lightness runs from 0 to 255. Against a bezel of 240, a pixel of 200 differs by 40
            // and counts as ink, while one of 220 differs by 20 and is taken for shading or
            // smoothing.
            inked = std::abs(image.pixelColor(x, y).lightness() - bezel.lightness()) > 30;
        }
        inkedColumns += inked ? 1 : 0;
    }
    EXPECT_GE(inkedColumns, 3) << "the chevron is drawn after the label";
    list.resize(420, list.sizeHint().height());
    list.show();
    // save() doesn't create directories, so the path is made first. The picture is only for people
    // to look at: neither result is checked, and a failed write doesn't fail the test.
    QDir().mkpath(FENMARL_SCREENSHOT_DIR);
    // The directory macro has to be a string literal, because it is joined to the file name at
    // compile time.
    list.grab().save(QStringLiteral(FENMARL_SCREENSHOT_DIR "/runtime-list-view-all.png"));
}

} // namespace
} // namespace fenmarl::testing

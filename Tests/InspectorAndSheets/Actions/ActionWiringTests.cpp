// What every control of the inspector and of the installation and site sheets does when it fires,
// one row a control: the view and how it is set up, the control, and the effect seen through the
// model, the scripted facade, the view's own state, the sheet's result or the desktop seams.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>

#include "FenmarlCore/Command/CommandRunner.hpp"
#include "FenmarlWorks/InspectorAndSheets/Inspector/InstallationInspector.hpp"
#include "FenmarlWorks/InspectorAndSheets/Inspector/PathRow.hpp"
#include "FenmarlWorks/InspectorAndSheets/Inspector/SymbolButton.hpp"
#include "FenmarlWorks/InspectorAndSheets/PackageSheets/CatalogList.hpp"
#include "FenmarlWorks/InspectorAndSheets/PackageSheets/InstallSheet.hpp"
#include "FenmarlWorks/InspectorAndSheets/PackageSheets/PackagePlan.hpp"
#include "FenmarlWorks/InspectorAndSheets/PackageSheets/ReviewSheet.hpp"
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/ChangeSitePortSheet.hpp"
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/ConfigurationReview.hpp"
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/ConfigurationSheet.hpp"
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/FolderPicker.hpp"
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/ProjectSheet.hpp"
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/ProjectSourcePicker.hpp"
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/RemoveSiteSheet.hpp"
#include "FenmarlWorks/Widgets/HTTPPortField.hpp"
#include "InspectorAndSheets/SiteSheets/SiteSheetFixture.hpp"
#include "Platform/PlatformPaths.hpp"

namespace fenmarl::testing {
namespace {

// Declared ahead because the functions of a row take the fixture by reference, while the fixture
// in turn is parameterized by the row.
class ActionWiring;

// One control and what it must do. `fire` defaults to clicking the enabled button named `control`.
struct ActionRow {
    // Used as the GoogleTest parameter name, so it has to be unique within its suite and made of
    // letters, digits and underscores.
    std::string name;
    // Looked up as an object name when the row has no fire. With a fire it is a mere label, which
    // is why rows may say "selection", "shown" or "catalog" here.
    std::string control;
    // Returns the view not necessarily shown yet; run shows it. Whatever the view reads while it
    // is built has to be scripted in here.
    std::function<std::unique_ptr<QWidget>(ActionWiring&)> setUp;
    // Called straight after the control fired and before the model is idle, so it can catch a call
    // in flight and answer it.
    std::function<void(ActionWiring&, QWidget&)> expect;
    std::function<void(ActionWiring&, QWidget&)> fire = {};
    // The view after the effect, as a picture in the build tree (none when empty).
    std::string screenshot = {};
};

// Gives GoogleTest a readable text for a failing row; without it the parameter would be printed as
// raw bytes.
std::ostream& operator<<(std::ostream& stream, const ActionRow& row) { return stream << row.name; }

// Fixture and row factory in one. Because the rows are built in static members, their lambdas may
// use the protected helpers below, and each lambda receives the fixture of the running test as an
// argument.
class ActionWiring : public SiteSheetFixture, public ::testing::WithParamInterface<ActionRow> {
public:
    // Static, as the suites ask for their rows when tests are registered, before a fixture object
    // exists. The rows may therefore capture plain values but not fixture state.
    static std::vector<ActionRow> inspectorRows();
    static std::vector<ActionRow> pathRowRows();
    static std::vector<ActionRow> packageSheetRows();
    static std::vector<ActionRow> projectSheetRows();
    static std::vector<ActionRow> siteSheetRows();

    // Carries one row through set-up, firing, expectation and picture. The view is a local, so it
    // is destroyed before the fixture that its callbacks refer to.
    void run(const ActionRow& row) {
        std::unique_ptr<QWidget> view = row.setUp(*this);
        ASSERT_NE(view, nullptr);
        view->show();
        // Lets the show and layout events through, so that visibility and positions are settled
        // before a click is aimed.
        QApplication::processEvents();
        if (row.fire) {
            row.fire(*this, *view);
        } else {
            // The abstract button class covers push buttons and check boxes alike. The three
            // assertions tell a missing, a hidden and a disabled control apart, where a bare click
            // would just do nothing.
            auto* control = view->findChild<QAbstractButton*>(QString::fromStdString(row.control));
            ASSERT_NE(control, nullptr) << row.control;
            ASSERT_TRUE(control->isVisibleTo(view.get())) << row.control;
            ASSERT_TRUE(control->isEnabled()) << row.control;
            QTest::mouseClick(control, Qt::LeftButton);
        }
        row.expect(*this, *view);
        // Comes after expect, because expect often has to resolve or fail the call the control
        // started; waiting earlier would wait for an answer nobody gives. The picture then shows
        // the finished state.
        waitUntilIdle();
        if (!row.screenshot.empty()) {
            SiteSheetFixture::screenshot(*view, QString::fromStdString("actions-" + row.screenshot + ".png"));
        }
    }

protected:
    // A keg at version 1.0.0 with a service in the wanted state. The inspector's labels depend on
    // state and policy, so those are left to the caller.
    static Installation serviceKeg(Component component, const std::string& formula, ServiceState state,
                                   StartupPolicy policy) {
        return withService(nativeKeg(component, formula, "1.0.0", formula), serviceIn(state, policy));
    }

    // Sets up a model that has found the given packages and an inspector on one of them.
    // Preferences that matter have to be saved before this call, since it makes the model.
    std::unique_ptr<QWidget> inspectorOn(std::vector<Installation> installed, const Installation& selected,
                                         std::vector<Update> updates = {}) {
        makeModel();
        WorkspaceModelTesting::replaceDiscovery(
            model(), Snapshot{.installed = std::move(installed), .updates = std::move(updates), .checkedAt = now});
        auto inspector = std::make_unique<InstallationInspector>(model());
        inspector->resize(320, 760);
        // Selected after the inspector exists, so the inspector has to follow the model's change
        // instead of reading the selection once at construction.
        model().setSelected(selected.id());
        return inspector;
    }

    // Reduces the open review to its action, or to none when no review is open, so that a row can
    // compare it in one step.
    std::optional<Review::Action> reviewed() {
        return model().review() ? std::optional(model().review()->action) : std::nullopt;
    }

    // A model whose discoveries find `snapshot`, as the package sheets see it.
    WorkspaceModel& showing(Snapshot snapshot) {
        // The model gets the snapshot at once, and the same snapshot answers later discoveries. A
        // refresh therefore finds what is already shown, and the empty answers for environments
        // and starters let it run to its end.
        makeModel();
        snapshot.checkedAt = now;
        WorkspaceModelTesting::replaceDiscovery(model(), snapshot);
        facade->discoverCalls.answer(snapshot);
        facade->environmentCalls.answer(std::vector<RuntimeEnvironment>{});
        facade->siteStarterCalls.answer(std::map<Uuid, SiteStarter>{});
        return model();
    }
    // One Homebrew installation plus the given entries. Passing no entries gives a working brew
    // with an empty catalog, the state in which the sheet offers to reload or to open the
    // settings.
    static Snapshot catalog(std::vector<CatalogEntry> entries) {
        return Snapshot{.brews = {Brew{.path = "/opt/homebrew/bin/brew", .prefix = "/opt/homebrew",
                                       .architecture = "arm64"}},
                        .catalog = std::move(entries)};
    }
    static CatalogEntry entry(Component component, const std::string& formula) {
        return CatalogEntry{.component = component, .formula = formula, .version = "1.0.0"};
    }
    // Selects by a real click in the middle of the formula's row. The click goes to the viewport,
    // because an item view receives its mouse events there and visualItemRect uses the viewport's
    // coordinates.
    static void chooseRow(QWidget& sheet, const std::string& formula) {
        auto* list = sheet.findChild<CatalogList*>("CatalogList");
        ASSERT_NE(list, nullptr);
        QListWidgetItem* row = list->rowOf(formula);
        ASSERT_NE(row, nullptr) << formula;
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(row).center());
    }
    // The result is dereferenced unchecked, so the view has to be a QDialog; the rows that use it
    // all build sheets.
    static QDialog& dialog(QWidget& view) { return *qobject_cast<QDialog*>(&view); }
    // Goes through the picker to its line edit, so a row needs to know just the picker's object
    // name.
    static QLineEdit* field(QWidget& sheet, const char* picker) {
        return sheet.findChild<FolderPicker*>(picker)->field();
    }

    // The add-site sheet with its folder chooser and prerequisite sheet answered here.
    std::unique_ptr<QWidget> projectSheet() {
        ProjectSheetSeams seams{
            .chooseFolder = [this](QWidget*, const QString& title, const QString&) -> std::optional<QString> {
                // The title is kept to show which picker asked. The reply is read at the time of
                // the click, and an empty one means that the user canceled.
                chooserTitles.push_back(title);
                return chosenFolder;
            },
            .prerequisiteSheet = [this](WorkspaceModel&, Component component, QWidget* parent) -> QDialog* {
                prerequisiteSheets.push_back(component);
                // A bare dialog stands in for the install sheet. It belongs to the given parent,
                // and the fixture keeps a plain pointer so that a row can close it.
                auto* sheet = new QDialog(parent);
                prerequisiteSheet = sheet;
                return sheet;
            },
        };
        return std::make_unique<ProjectSheet>(model(), seams);
    }
    ProjectSheet& asProjectSheet(QWidget& view) { return *qobject_cast<ProjectSheet*>(&view); }

    // A registered site with a draft read by the model, shown by its configuration review.
    std::unique_ptr<QWidget> configurationEditor() {
        // Order matters from here on: the site is put in the model, the review asks for a draft,
        // the draft is answered, and the review sheet is built after the model is idle. It thus
        // opens with the editor already filled.
        modelWith({nginx(), php()});
        answerServices();
        Project project = site();
        project.configurationPending = true;
        WorkspaceModelTesting::setProjects(model(), {project});
        model().reviewConfiguration(project);
        // Takes the single draft read that the review has just started. A later read needs an
        // answer of its own.
        facade->draftCalls.next()->resolve(draftOf(project));
        waitUntilIdle();
        reviewedSite = project;
        return std::make_unique<ConfigurationReview>(model(), project);
    }
    // Pairs the live block with the generated one. The two differ in text, so a row can tell which
    // of them the editor holds.
    static ConfigurationDraft draftOf(const Project& project) {
        ConfigurationDraft draft{.project = project, .previous = std::string(liveBlock), .generated = generatedBlock};
        draft.files.destination = "/opt/homebrew/etc/nginx/servers/kestrow-shop.conf";
        return draft;
    }

    static constexpr const char* liveBlock = "server {\n    listen 127.0.0.1:18080;\n}\n";
    // The live block plus a server_name line; that extra line is what separates generated from
    // previous text.
    static constexpr const char* generatedBlock = "server {\n    listen 127.0.0.1:18080;\n    server_name shop.test;\n}\n";

    // A real folder on disk for the files that rows write and read, removed with the fixture.
    TemporaryDirectory files;
    // What the folder chooser will answer. It starts empty, so a row that sets nothing tests a
    // canceled chooser.
    std::optional<QString> chosenFolder;
    std::vector<QString> chooserTitles;
    std::vector<Component> prerequisiteSheets;
    // Not owned here: the dialog's parent deletes it, so the pointer is good while the project
    // sheet lives.
    QDialog* prerequisiteSheet = nullptr;
    // Formulas reported through the install sheet's success callback. It stays empty when the
    // install was started without a required package.
    std::vector<std::string> installedEntries;
    std::optional<Project> reviewedSite;
    // The search text as it stood at each section change, which makes the order of two model
    // updates visible afterwards.
    std::vector<std::string> searchWhenSectionChanged;
    // No value means that the sheet has not finished; an empty string means that it finished while
    // no operation was running. The two have to stay apart for the confirm row.
    std::optional<std::string> operationWhenClosed;
};

// The body is the same for all rows, so a new control needs a row and no new test.
TEST_P(ActionWiring, TheControlHasItsEffect) { run(GetParam()); }

// ---- InstallationInspector -------------------------------------------------------------------

std::vector<ActionRow> ActionWiring::inspectorRows() {
    std::vector<ActionRow> rows;
    struct StateCase {
        ServiceState state;
        const char* name;
        ServiceAction expected;
    };
    // Covers a service that is up or coming up, including an unhealthy one, which offers Stop, and
    // one that is stopped, failed or unknown, which offers Start.
    for (const StateCase& c : std::vector<StateCase>{{ServiceState::starting, "Starting", ServiceAction::stop},
                                                     {ServiceState::running, "Running", ServiceAction::stop},
                                                     {ServiceState::ready, "Ready", ServiceAction::stop},
                                                     {ServiceState::unhealthy, "Unhealthy", ServiceAction::stop},
                                                     {ServiceState::stopped, "Stopped", ServiceAction::start},
                                                     {ServiceState::failed, "Failed", ServiceAction::start},
                                                     {ServiceState::unknown, "Unknown", ServiceAction::start}}) {
        // Captured by value in the lambdas below, because the loop variable is gone long before
        // the row runs.
        const Installation keg = serviceKeg(Component::nginx, "nginx", c.state, StartupPolicy::manual);
        rows.push_back({.name = std::string("Inspector_StartStop_") + c.name,
                        .control = "StartStopService",
                        .setUp = [keg](ActionWiring& f) { return f.inspectorOn({keg}, keg); },
                        .expect = [keg, expected = c.expected](ActionWiring& f, QWidget& view) {
                            const QString label = expected == ServiceAction::stop ? "Stop Now" : "Start Now";
                            EXPECT_EQ(view.findChild<QPushButton*>("StartStopService")->text(), label);
                            // The outer parentheses keep the commas inside the braces from being
                            // read as further macro arguments. The comparison covers the action
                            // and the keg, so a review opened for another package would fail.
                            EXPECT_EQ(f.reviewed(), (Review::Action{Review::ServiceChange{expected, keg}}));
                        }});
    }
    struct PolicyCase {
        StartupPolicy policy;
        const char* name;
        ServiceAction expected;
    };
    // Login alone leads to disabling. A service that starts at boot is still offered Start at
    // Login, as is one whose policy is manual or unknown.
    for (const PolicyCase& c : std::vector<PolicyCase>{{StartupPolicy::login, "Login", ServiceAction::disableLogin},
                                                       {StartupPolicy::boot, "Boot", ServiceAction::enableLogin},
                                                       {StartupPolicy::manual, "Manual", ServiceAction::enableLogin},
                                                       {StartupPolicy::unknown, "Unknown", ServiceAction::enableLogin}}) {
        const Installation keg = serviceKeg(Component::nginx, "nginx", ServiceState::ready, c.policy);
        rows.push_back({.name = std::string("Inspector_StartAtLogin_") + c.name,
                        .control = "StartAtLogin",
                        .setUp = [keg](ActionWiring& f) { return f.inspectorOn({keg}, keg); },
                        .expect = [keg, expected = c.expected](ActionWiring& f, QWidget& view) {
                            const QString label = expected == ServiceAction::disableLogin ? "Disable Start at Login"
                                                                                          : "Start at Login";
                            EXPECT_EQ(view.findChild<QPushButton*>("StartAtLogin")->text(), label);
                            EXPECT_EQ(f.reviewed(), (Review::Action{Review::ServiceChange{expected, keg}}));
                        }});
    }
    // Running and without a login start; the restart and update rows share it.
    const Installation nginx = serviceKeg(Component::nginx, "nginx", ServiceState::running, StartupPolicy::manual);
    rows.push_back({.name = "Inspector_Restart",
                    .control = "RestartService",
                    .setUp = [nginx](ActionWiring& f) { return f.inspectorOn({nginx}, nginx); },
                    .expect = [nginx](ActionWiring& f, QWidget&) {
                        EXPECT_EQ(f.reviewed(), (Review::Action{Review::ServiceChange{ServiceAction::restart, nginx}}));
                    }});
    // The update is tied to the keg by its id. With another id it would not belong to the selected
    // package, and the review button would have nothing to review.
    const Update update{.installationID = nginx.id(), .before = {"1.0.0"}, .available = "1.0.1"};
    rows.push_back({.name = "Inspector_ReviewUpdate",
                    .control = "ReviewUpdate",
                    .setUp = [nginx, update](ActionWiring& f) { return f.inspectorOn({nginx}, nginx, {update}); },
                    .expect = [nginx, update](ActionWiring& f, QWidget&) {
                        EXPECT_EQ(f.reviewed(), (Review::Action{Review::Upgrade{update, nginx}}));
                    }});

    const Installation php = serviceKeg(Component::php, "php", ServiceState::running, StartupPolicy::manual);
    // A second PHP beside the default one. Just one that is not yet the Terminal's choice can be
    // chosen, so the row selects this keg while the preference names the other.
    const Installation olderPHP = nativeKeg(Component::php, "php@8.3", "8.3.9", "php");
    rows.push_back({.name = "Inspector_ChooseForTerminal",
                    .control = "ChooseForTerminal",
                    .setUp = [php, olderPHP](ActionWiring& f) {
                        // Saved before inspectorOn makes the model, so that the model starts with
                        // this default.
                        f.store.save(Preferences{.phpDefault = php.id()});
                        return f.inspectorOn({php, olderPHP}, olderPHP);
                    },
                    .expect = [olderPHP](ActionWiring& f, QWidget&) {
                        EXPECT_EQ(f.reviewed(), (Review::Action{Review::TerminalChoice{olderPHP}}));
                    }});
    rows.push_back({.name = "Inspector_CheckLoginShell",
                    .control = "CheckLoginShell",
                    .setUp = [php](ActionWiring& f) {
                        // Here the selected PHP is itself the Terminal's default, the case in
                        // which the login shell can be checked.
                        f.store.save(Preferences{.phpDefault = php.id()});
                        return f.inspectorOn({php}, php);
                    },
                    .expect = [php](ActionWiring& f, QWidget&) {
                        auto call = f.facade->diagnoseCLICalls.next();
                        // The argument is optional, so its presence is asserted before the id is
                        // read.
                        ASSERT_TRUE(call->argument<0>().has_value());
                        EXPECT_EQ(call->argument<0>()->id(), php.id()) << "the Terminal's PHP is diagnosed";
                        // The diagnosis has to be answered, or the wait for idle in run would not
                        // end.
                        call->resolve(CLIDiagnostic("php: /opt/homebrew/bin/php", true));
                    }});

    // A log is read under "PHP-FPM" for PHP and under the component's title otherwise.
    struct LogCase {
        Component component;
        const char* formula;
        const char* service;
    };
    // For PHP the expected heading is "PHP-FPM", for the other two it is the product's title. For
    // example, the source reads "Nginx · " followed by the path of service.log.
    for (const LogCase& c : std::vector<LogCase>{{Component::php, "php", "PHP-FPM"},
                                                 {Component::nginx, "nginx", "Nginx"},
                                                 {Component::mysql, "mysql", "MySQL"}}) {
        rows.push_back({.name = std::string("Inspector_ReadLog_") + c.formula,
                        .control = "ReadLog",
                        .setUp = [c](ActionWiring& f) {
                            // A real file, since the command that reads it is run for real below.
                            const std::string log = writeFile(f.files / "service.log", "one line\n");
                            Installation keg = nativeKeg(c.component, c.formula, "1.0.0", c.formula);
                            keg.logPaths = {log};
                            const CommandRunner runner(f.files.path(), PlatformPaths::linux(f.files.path()));
                            // The facade's run is passed on to a real CommandRunner with the
                            // executable, arguments, timeout and limit it received. The runner is
                            // captured by value because the local one ends with setUp.
                            f.facade->runCalls.answer([runner](const std::string& executable,
                                                               const std::vector<std::string>& arguments,
                                                               std::optional<double> timeout, std::size_t limit) {
                                return runner.run(executable, arguments, {}, std::nullopt, timeout, limit, nullptr,
                                                  std::nullopt);
                            });
                            auto inspector = f.inspectorOn({keg}, keg);
                            // The log button sits on the Logs tab, and run requires the control to
                            // be visible before it clicks.
                            qobject_cast<InstallationInspector*>(inspector.get())->setTab("Logs");
                            return inspector;
                        },
                        .expect = [c](ActionWiring& f, QWidget& view) {
                            // The label shows the file's name without its folder.
                            EXPECT_EQ(view.findChild<QPushButton*>("ReadLog")->text(), "Read service.log");
                            // Reading takes place in the background, so the source and the section
                            // are right only once the model is idle.
                            f.waitUntilIdle();
                            EXPECT_EQ(f.model().logSource(), std::string(c.service) + " · " + (f.files / "service.log"));
                            EXPECT_EQ(f.model().section(), Section::logs);
                        }});
    }
    rows.push_back({.name = "Inspector_OpenKestrowActivity_ClearsTheSearchFirst",
                    .control = "OpenKestrowActivity",
                    .setUp = [php](ActionWiring& f) {
                        auto inspector = f.inspectorOn({php}, php);
                        qobject_cast<InstallationInspector*>(inspector.get())->setTab("Logs");
                        // Section and search are given values that the click has to change. The
                        // connection is made afterwards, so these two calls are not recorded.
                        f.model().setSection(Section::services);
                        f.model().setSearch("php");
                        QObject::connect(&f.model(), &WorkspaceModel::sectionChanged, inspector.get(),
                                         [&f] { f.searchWhenSectionChanged.push_back(f.model().search()); });
                        return inspector;
                    },
                    .expect = [](ActionWiring& f, QWidget& view) {
                        EXPECT_EQ(f.model().search(), "");
                        EXPECT_EQ(f.model().section(), Section::logs);
                        // One section change, and the search was already empty when it was
                        // announced. Clearing the search later would have recorded "php" here, and
                        // a listener would have filtered the new section by the old text.
                        EXPECT_EQ(f.searchWhenSectionChanged, std::vector<std::string>{""});
                        EXPECT_EQ(f.facade->runCalls.count(), 0) << "nothing is read";
                        EXPECT_TRUE(view.isVisible()) << "the inspector stays open";
                    }});
    rows.push_back({.name = "Inspector_ANewSelectionReturnsToDetails",
                    .control = "selection",
                    .setUp = [php, nginx](ActionWiring& f) {
                        // The first selection is php and its tab is moved to Logs; the row then
                        // selects the other keg.
                        auto inspector = f.inspectorOn({php, nginx}, php);
                        qobject_cast<InstallationInspector*>(inspector.get())->setTab("Logs");
                        return inspector;
                    },
                    .expect = [](ActionWiring&, QWidget& view) {
                        EXPECT_EQ(qobject_cast<InstallationInspector*>(&view)->tab(), "Details");
                    },
                    .fire = [nginx](ActionWiring& f, QWidget& view) {
                        // Confirms the starting tab first. If it were Details already, the
                        // expectation would pass without the selection having done anything.
                        ASSERT_EQ(qobject_cast<InstallationInspector*>(&view)->tab(), "Logs");
                        f.model().setSelected(nginx.id());
                    }});
    return rows;
}

// ---- PathRow ---------------------------------------------------------------------------------

std::vector<ActionRow> ActionWiring::pathRowRows() {
    // Returns a set-up function for a row on a real file. The flag decides whether the path may
    // also be opened as a configuration.
    const auto row = [](bool allowOpen) {
        return [allowOpen](ActionWiring& f) -> std::unique_ptr<QWidget> {
            f.makeModel();
            return std::make_unique<PathRow>(writeFile(f.files / "nginx.conf", "events {}\n"), f.model(), allowOpen);
        };
    };
    // Fires a menu action without popping up the menu, which would block or depend on the desktop.
    const auto trigger = [](const char* action) {
        return [action](ActionWiring&, QWidget& view) {
            auto* found = view.findChild<QAction*>(action);
            ASSERT_NE(found, nullptr) << action;
            // Emitted by hand as the menu is not shown. Work that the row ties to this signal is
            // thus done before the enabled state is read.
            emit qobject_cast<PathRow*>(&view)->actionsMenu()->aboutToShow();
            ASSERT_TRUE(found->isEnabled());
            found->trigger();
        };
    };
    return {
        {.name = "PathRow_Copy",
         .control = "CopyPath",
         .setUp = [row](ActionWiring& f) {
             // Other text is put on the clipboard first, so a path left there by an earlier test
             // cannot make the row pass.
             QApplication::clipboard()->setText("something else");
             return row(false)(f);
         },
         .expect = [](ActionWiring& f, QWidget&) {
             EXPECT_EQ(QApplication::clipboard()->text().toStdString(), f.files / "nginx.conf");
         }},
        {.name = "PathRow_RevealInFinder",
         .control = "RevealInFinder",
         .setUp = row(false),
         .expect = [](ActionWiring& f, QWidget&) {
             // Both lists are checked, since reveal and open take the same path and would be easy
             // to cross.
             EXPECT_EQ(f.revealedPaths, std::vector<std::string>{f.files / "nginx.conf"});
             EXPECT_TRUE(f.openedPaths.empty());
         },
         .fire = trigger("RevealInFinder")},
        {.name = "PathRow_OpenConfiguration",
         .control = "OpenConfiguration",
         .setUp = row(true),
         .expect = [](ActionWiring& f, QWidget&) {
             // The mirror of the row above: the path is opened once and not revealed.
             EXPECT_EQ(f.openedPaths, std::vector<std::string>{f.files / "nginx.conf"});
             EXPECT_TRUE(f.revealedPaths.empty());
         },
         .fire = trigger("OpenConfiguration")},
    };
}

// ---- InstallSheet, PackagePlan, ReviewSheet --------------------------------------------------

std::vector<ActionRow> ActionWiring::packageSheetRows() {
    // Built in a lambda called on the spot, so the keg can receive its configuration path and
    // still be constant afterwards.
    const Installation nginx = [] {
        Installation keg = serviceKeg(Component::nginx, "nginx", ServiceState::stopped, StartupPolicy::manual);
        // The path that the review sheet's configuration button has to open.
        keg.configuration = {"/opt/homebrew/etc/nginx/nginx.conf"};
        return keg;
    }();
    // Reviews the start of a stopped Nginx. The keg is in the snapshot as well, so the model knows
    // the package under review.
    const auto reviewSheet = [nginx](ActionWiring& f) -> std::unique_ptr<QWidget> {
        f.showing(Snapshot{.installed = {nginx}});
        auto sheet = std::make_unique<ReviewSheet>(f.model(), Review{Review::ServiceChange{ServiceAction::start, nginx}});
        return sheet;
    };
    // The optional component sets the sheet's mode: none means opened from the window, a value
    // means that another sheet needs this package. The rows below show how the two differ in
    // closing and in calling back.
    const auto catalogSheet = [](std::optional<Component> required) {
        return [required](ActionWiring& f) -> std::unique_ptr<QWidget> {
            f.showing(catalog({entry(Component::nginx, "nginx"), entry(Component::php, "php")}));
            // Holds a reference to the fixture, which outlives the sheet because run destroys the
            // view first.
            return std::make_unique<InstallSheet>(f.model(), required, [&f](const CatalogEntry& done) {
                f.installedEntries.push_back(done.formula);
            });
        };
    };
    return {
        {.name = "InstallSheet_Close",
         .control = "CloseInstallSheet",
         .setUp = catalogSheet(std::nullopt),
         .expect = [](ActionWiring& f, QWidget& view) {
             EXPECT_EQ(dialog(view).result(), QDialog::Rejected);
             EXPECT_FALSE(view.isVisible());
             // Closing has to leave the catalog's packages alone, so no install may have been
             // asked for.
             EXPECT_EQ(f.facade->installCalls.count(), 0);
         }},
        {.name = "InstallSheet_InstallFromTheWindowClosesFirst",
         .control = "InstallFormula",
         .setUp = catalogSheet(std::nullopt),
         .expect = [](ActionWiring& f, QWidget& view) {
             // Looked at before the install call is answered: the sheet has gone while the work is
             // still running.
             EXPECT_FALSE(view.isVisible());
             EXPECT_EQ(dialog(view).result(), QDialog::Accepted);
             auto call = f.facade->installCalls.next();
             EXPECT_EQ(call->argument<0>().formula, "nginx");
             // Answered with success on purpose, so the empty callback list below means that no
             // callback exists in this mode and not that the install failed.
             call->resolve(nativeKeg(Component::nginx, "nginx", "1.0.0", "nginx"));
             f.waitUntilIdle();
             EXPECT_TRUE(f.installedEntries.empty()) << "no success action from the window";
         },
         .fire = [](ActionWiring&, QWidget& view) {
             // No component is required here, so a row has to be chosen by hand before the install
             // button is pressed.
             chooseRow(view, "nginx");
             QTest::mouseClick(view.findChild<QPushButton*>("InstallFormula"), Qt::LeftButton);
         }},
        {.name = "InstallSheet_InstallForARequiredPackageStaysOpenUntilItSucceeds",
         .control = "InstallFormula",
         .setUp = catalogSheet(Component::php),
         .expect = [](ActionWiring& f, QWidget& view) {
             // No row is chosen in this case: the required package is already selected when the
             // sheet opens, and a plain click on the button is enough.
             auto call = f.facade->installCalls.next();
             EXPECT_EQ(call->argument<0>().formula, "php");
             EXPECT_TRUE(qobject_cast<InstallSheet*>(&view)->installing());
             // Still visible with the call open, then closed after the answer. The order of these
             // lines is the point of the row.
             EXPECT_TRUE(view.isVisible());
             call->resolve(nativeKeg(Component::php, "php", "1.0.0", "php"));
             f.waitUntilIdle();
             EXPECT_FALSE(view.isVisible());
             EXPECT_EQ(dialog(view).result(), QDialog::Accepted);
             // In this mode the callback runs once with the formula installed, so that the sheet
             // which needed the package can carry on.
             EXPECT_EQ(f.installedEntries, std::vector<std::string>{"php"});
         }},
        {.name = "InstallSheet_SettingsOpensThePageAndCloses",
         .control = "OpenSettings",
         .setUp = [](ActionWiring& f) -> std::unique_ptr<QWidget> {
             f.showing(catalog({}));
             // Starts on another section so that the move to settings can be seen.
             f.model().setSection(Section::services);
             return std::make_unique<InstallSheet>(f.model());
         },
         .expect = [](ActionWiring& f, QWidget& view) {
             EXPECT_EQ(f.model().section(), Section::settings);
             EXPECT_FALSE(view.isVisible());
         }},
        {.name = "InstallSheet_ReloadCatalogRefreshes",
         .control = "ReloadCatalog",
         .setUp = [](ActionWiring& f) -> std::unique_ptr<QWidget> {
             f.showing(catalog({}));
             return std::make_unique<InstallSheet>(f.model(), Component::php);
         },
         .expect = [](ActionWiring& f, QWidget& view) {
             // A count of exactly one also shows that opening the sheet did not start a discovery
             // of its own.
             f.waitFor([&f] { return f.facade->discoverCalls.count() == 1; }, "the refresh's discovery");
             // The call being made is not the end of the refresh; the model still has to take in
             // the answer before the view is judged.
             f.waitFor([&f] { return !f.model().scanning(); }, "the refresh's end");
             EXPECT_TRUE(view.isVisible());
         }},
        {.name = "InstallSheet_ANewCatalogSelectsTheRequiredPackage",
         .control = "catalog",
         .setUp = [](ActionWiring& f) -> std::unique_ptr<QWidget> {
             f.showing(catalog({}));
             return std::make_unique<InstallSheet>(f.model(), Component::php);
         },
         .expect = [](ActionWiring&, QWidget& view) {
             // The selection is made by the sheet itself when the catalog arrives, with no click
             // from the user.
             EXPECT_EQ(qobject_cast<InstallSheet*>(&view)->selected(), "php");
         },
         .fire = [](ActionWiring& f, QWidget& view) {
             // Nothing can be selected from an empty catalog. Checking that first shows that the
             // selection came from the new one.
             ASSERT_EQ(qobject_cast<InstallSheet*>(&view)->selected(), std::nullopt);
             // Swaps the catalog under the open sheet, as a finished refresh would.
             WorkspaceModelTesting::replaceDiscovery(f.model(), catalog({entry(Component::php, "php")}));
         }},
        {.name = "PackagePlan_PreviewInstall",
         .control = "PreviewPackageChanges",
         .setUp = [](ActionWiring& f) -> std::unique_ptr<QWidget> {
             f.showing(catalog({entry(Component::php, "php")}));
             // The flag is false for an install and true in the upgrade row below; it has to
             // arrive unchanged as the preview's second argument.
             return std::make_unique<PackagePlan>(f.model(), "php", false, 12);
         },
         .expect = [](ActionWiring& f, QWidget&) {
             // The preview is caught in flight and answered with a plausible line, which lets the
             // model become idle.
             auto call = f.facade->previewPackageCalls.next();
             EXPECT_EQ(call->argument<0>(), "php");
             EXPECT_FALSE(call->argument<1>());
             call->resolve("==> Would install php");
         }},
        {.name = "PackagePlan_PreviewUpgrade",
         .control = "PreviewPackageChanges",
         .setUp = [](ActionWiring& f) -> std::unique_ptr<QWidget> {
             f.showing(catalog({entry(Component::php, "php")}));
             // A versioned formula, to show that the name is passed on whole, suffix included.
             return std::make_unique<PackagePlan>(f.model(), "php@8.3", true, 12);
         },
         .expect = [](ActionWiring& f, QWidget&) {
             auto call = f.facade->previewPackageCalls.next();
             EXPECT_EQ(call->argument<0>(), "php@8.3");
             EXPECT_TRUE(call->argument<1>());
             call->resolve("==> Would upgrade php@8.3");
         }},
        {.name = "ReviewSheet_OpenNginxConfiguration",
         .control = "OpenNginxConfiguration",
         .setUp = reviewSheet,
         .expect = [](ActionWiring& f, QWidget& view) {
             // The first configuration path of the keg is opened and the review stays, so the user
             // can read the file before deciding.
             EXPECT_EQ(f.openedPaths, std::vector<std::string>{"/opt/homebrew/etc/nginx/nginx.conf"});
             EXPECT_TRUE(view.isVisible());
         }},
        {.name = "ReviewSheet_Cancel",
         .control = "CancelReview",
         .setUp = reviewSheet,
         .expect = [](ActionWiring& f, QWidget& view) {
             EXPECT_EQ(dialog(view).result(), QDialog::Rejected);
             EXPECT_EQ(f.model().operation(), std::nullopt);
             // Canceling has to leave no trace: no running operation and no service action.
             EXPECT_EQ(f.facade->serviceActionCalls.count(), 0);
         }},
        {.name = "ReviewSheet_ConfirmClosesThenExecutesWithTheToggle",
         .control = "ConfirmReview",
         .setUp = [reviewSheet](ActionWiring& f) {
             auto sheet = reviewSheet(f);
             // Runs at the moment the dialog finishes and notes the operation then, which could
             // not be told afterwards. An absent operation is stored as an empty string.
             QObject::connect(qobject_cast<QDialog*>(sheet.get()), &QDialog::finished, sheet.get(),
                              [&f] { f.operationWhenClosed = f.model().operation().value_or(""); });
             return sheet;
         },
         .expect = [nginx](ActionWiring& f, QWidget& view) {
             EXPECT_EQ(dialog(view).result(), QDialog::Accepted);
             // Fails both when an action was already running at the close and when the sheet did
             // not finish, since no value differs from an empty string.
             EXPECT_EQ(f.operationWhenClosed, "") << "closed before the action ran";
             auto call = f.facade->serviceActionCalls.next();
             EXPECT_EQ(call->argument<0>(), ServiceAction::start);
             EXPECT_EQ(call->argument<1>().id(), nginx.id());
             // The box was clicked in fire, so a stale value read when the sheet opened would be
             // false here.
             EXPECT_TRUE(call->argument<2>()) << "the toggle's current value";
             call->resolve(nginx);
         },
         .fire = [](ActionWiring&, QWidget& view) {
             // Turned on before confirming. The row has its own fire because two controls are
             // involved.
             view.findChild<QCheckBox*>("AllowExistingLAN")->click();
             QTest::mouseClick(view.findChild<QPushButton*>("ConfirmReview"), Qt::LeftButton);
         }},
    };
}

// ---- ProjectSheet ----------------------------------------------------------------------------

std::vector<ActionRow> ActionWiring::projectSheetRows() {
    // Makes a set-up function for the project sheet over the given packages. The list is captured
    // by value, as it has to last until the row runs.
    const auto withKegs = [](std::vector<Installation> installed) {
        return [installed](ActionWiring& f) {
            f.modelWith(installed);
            return f.projectSheet();
        };
    };
    const auto portField = [](QWidget& sheet) { return sheet.findChild<HTTPPortField*>("LoopbackPort")->textField(); };
    // For rows about the first appearance. Without a fire, run would look for a button named
    // "shown" and fail.
    const auto nothing = [](ActionWiring&, QWidget&) {};
    // Makes the firing step for a folder picker: the document root gets its starting text, then
    // the picker's button is clicked. The answer is a folder name inside the fixture's folder, or
    // none for a canceled chooser.
    const auto chooseFolder = [](const char* picker, std::optional<std::string> answer, std::string existingRoot) {
        return [picker, answer, existingRoot](ActionWiring& f, QWidget& sheet) {
            // Leaving chosenFolder untouched keeps it empty, which the chooser seam reports as a
            // cancel.
            if (answer) {
                f.chosenFolder = QString::fromStdString(f.folder(*answer));
            }
            field(sheet, "DocumentRoot")->setText(QString::fromStdString(existingRoot));
            QTest::mouseClick(sheet.findChild<FolderPicker*>(picker)->chooseButton(), Qt::LeftButton);
        };
    };
    std::vector<ActionRow> rows{
        {.name = "ProjectSheet_ThePortStartsAt18080WithoutAPreference",
         .control = "shown",
         .setUp = withKegs({nginx(), php()}),
         .expect = [portField](ActionWiring&, QWidget& sheet) { EXPECT_EQ(portField(sheet)->text(), "18080"); },
         .fire = nothing},
        {.name = "ProjectSheet_ThePortStartsAtThePreference",
         .control = "shown",
         .setUp = [](ActionWiring& f) {
             // Saved before the model is made; the sheet then takes its starting port from the
             // preference instead of 18080.
             f.store.save(Preferences{.newSiteHTTPPort = 18443});
             f.modelWith({nginx(), php()});
             return f.projectSheet();
         },
         .expect = [portField](ActionWiring&, QWidget& sheet) { EXPECT_EQ(portField(sheet)->text(), "18443"); },
         .fire = nothing},
        {.name = "ProjectSheet_AShrinkingNginxListMovesToTheFirstRemaining",
         .control = "eligibleNginx",
         .setUp = withKegs({nginx(), nginx("nginx@1.26", "1.26.2"), php()}),
         .expect = [](ActionWiring&, QWidget& sheet) {
             EXPECT_EQ(sheet.findChild<QComboBox*>("NginxPicker")->currentData().toString().toStdString(),
                       nginx("nginx@1.25", "1.25.5").id());
         },
         .fire = [](ActionWiring& f, QWidget& sheet) {
             // Moves away from the default entry first, so that the chosen keg is the one that the
             // new discovery lacks.
             sheet.findChild<QComboBox*>("NginxPicker")->setCurrentIndex(1);
             f.discover({nginx("nginx@1.25", "1.25.5"), nginx(), php()});
         }},
        {.name = "ProjectSheet_AnEmptyNginxListLeavesNoChoice",
         .control = "eligibleNginx",
         .setUp = withKegs({nginx(), php()}),
         .expect = [](ActionWiring&, QWidget& sheet) {
             auto* picker = sheet.findChild<QComboBox*>("NginxPicker");
             EXPECT_EQ(picker->count(), 0);
             // No stale id may remain behind the empty list, as it would be registered with the
             // site. The register button is off for the same reason.
             EXPECT_EQ(picker->currentData().toString(), "");
             EXPECT_FALSE(sheet.findChild<QPushButton*>("RegisterSite")->isEnabled());
         },
         .fire = [](ActionWiring& f, QWidget&) { f.discover({php()}); }},
        {.name = "ProjectSheet_APHPListThatChangesKeepsAChoiceStillOffered",
         .control = "eligiblePHP",
         .setUp = withKegs({nginx(), php(), php("php@8.2", "8.2.20")}),
         .expect = [](ActionWiring&, QWidget& sheet) {
             EXPECT_EQ(sheet.findChild<QComboBox*>("PHPPicker")->currentData().toString().toStdString(),
                       php("php@8.2", "8.2.20").id());
         },
         .fire = [](ActionWiring& f, QWidget& sheet) {
             sheet.findChild<QComboBox*>("PHPPicker")->setCurrentIndex(1);
             // The new list still holds the chosen keg, but in another place. A picker that kept
             // its index would now show the plain php.
             f.discover({nginx(), php("php@8.1", "8.1.29"), php(), php("php@8.2", "8.2.20")});
         }},
        {.name = "ProjectSheet_ChoosingAProjectFolderFillsAnEmptyDocumentRoot",
         .control = "ProjectFolder",
         .setUp = withKegs({nginx(), php()}),
         .expect = [](ActionWiring& f, QWidget& sheet) {
             EXPECT_EQ(f.chooserTitles, std::vector<QString>{"Project Folder"});
             EXPECT_EQ(field(sheet, "ProjectFolder")->text().toStdString(), f.folder("blog"));
             // With an empty document root the project folder is used for both fields, so a simple
             // site needs a single choice.
             EXPECT_EQ(field(sheet, "DocumentRoot")->text().toStdString(), f.folder("blog"));
         },
         .fire = chooseFolder("ProjectFolder", "blog", ""),
         .screenshot = "project-folder-chosen"},
        {.name = "ProjectSheet_ChoosingAProjectFolderKeepsAnEnteredDocumentRoot",
         .control = "ProjectFolder",
         .setUp = withKegs({nginx(), php()}),
         .expect = [](ActionWiring& f, QWidget& sheet) {
             EXPECT_EQ(field(sheet, "ProjectFolder")->text().toStdString(), f.folder("blog"));
             // A root the user has entered wins over the folder just chosen, even though it lies
             // elsewhere.
             EXPECT_EQ(field(sheet, "DocumentRoot")->text(), "/srv/blog/public");
         },
         .fire = chooseFolder("ProjectFolder", "blog", "/srv/blog/public")},
        {.name = "ProjectSheet_ACancelledChooserChangesNothing",
         .control = "ProjectFolder",
         .setUp = withKegs({nginx(), php()}),
         .expect = [](ActionWiring& f, QWidget& sheet) {
             // The title proves that the chooser was really asked, so the empty fields come from
             // the cancel and not from a click that missed.
             EXPECT_EQ(f.chooserTitles, std::vector<QString>{"Project Folder"});
             EXPECT_EQ(field(sheet, "ProjectFolder")->text(), "");
             EXPECT_EQ(field(sheet, "DocumentRoot")->text(), "");
         },
         .fire = chooseFolder("ProjectFolder", std::nullopt, "")},
        {.name = "ProjectSheet_ChoosingADocumentRootChangesOnlyIt",
         .control = "DocumentRoot",
         .setUp = withKegs({nginx(), php()}),
         .expect = [](ActionWiring& f, QWidget& sheet) {
             EXPECT_EQ(f.chooserTitles, std::vector<QString>{"Document Root"});
             EXPECT_EQ(field(sheet, "DocumentRoot")->text().toStdString(), f.folder("blog/public"));
             // The filling works in one direction: a project folder may supply the root, but a
             // root does not supply the project folder.
             EXPECT_EQ(field(sheet, "ProjectFolder")->text(), "");
         },
         .fire = chooseFolder("DocumentRoot", "blog/public", "")},
        {.name = "ProjectSheet_ChoosingAParentFolderForAStarter",
         .control = "ParentFolder",
         .setUp = withKegs({nginx(), php()}),
         .expect = [](ActionWiring& f, QWidget& sheet) {
             EXPECT_EQ(f.chooserTitles, std::vector<QString>{"Parent Folder"});
             EXPECT_EQ(field(sheet, "ParentFolder")->text().toStdString(), f.folder("sites"));
             EXPECT_EQ(field(sheet, "DocumentRoot")->text(), "");
         },
         .fire = [](ActionWiring& f, QWidget& sheet) {
             auto* source = sheet.findChild<ProjectSourcePicker*>("ProjectSource");
             // The segments have one entry ahead of the starters, so a starter's button is at its
             // enum value plus one.
             source->segmentButtons().at(std::size_t(SiteStarter::wordPress) + 1)->click();
             f.chosenFolder = QString::fromStdString(f.folder("sites"));
             auto* choose = sheet.findChild<FolderPicker*>("ParentFolder")->chooseButton();
             // The parent folder belongs to the starter page, so it has to be visible after the
             // segment was clicked; otherwise the click below would reach a hidden button.
             ASSERT_TRUE(choose->isVisibleTo(&sheet));
             QTest::mouseClick(choose, Qt::LeftButton);
         }},
        {.name = "ProjectSheet_Cancel",
         .control = "Cancel",
         .setUp = withKegs({nginx(), php()}),
         .expect = [](ActionWiring& f, QWidget& sheet) {
             EXPECT_EQ(dialog(sheet).result(), QDialog::Rejected);
             // Checked in the model's preferences, where a registered site would be stored.
             EXPECT_TRUE(f.model().preferences().projects.empty());
         }},
        {.name = "ProjectSheet_RegisterSiteHandsTheSiteToTheModel",
         .control = "RegisterSite",
         .setUp = [](ActionWiring& f) {
             f.modelWith({nginx(), php()});
             f.answerServices();
             // The folders are made on disk before their paths are entered, so the site refers to
             // places that exist.
             std::filesystem::create_directories(f.folder("shop/public"));
             auto sheet = f.projectSheet();
             // The name and the hostname are typed key by key like a user's input, while the
             // folder fields are set in one go.
             QTest::keyClicks(sheet->findChild<QLineEdit*>("Name"), "Shop");
             field(*sheet, "ProjectFolder")->setText(QString::fromStdString(f.folder("shop")));
             field(*sheet, "DocumentRoot")->setText(QString::fromStdString(f.folder("shop/public")));
             QTest::keyClicks(sheet->findChild<QLineEdit*>("Hostname"), "shop.test");
             return sheet;
         },
         .expect = [](ActionWiring& f, QWidget& sheet) {
             // The registration may still be running or may already be stored when this line is
             // reached, so either is accepted. Both being false would mean that the click was
             // lost.
             EXPECT_TRUE(f.asProjectSheet(sheet).submitting() || !f.model().preferences().projects.empty());
             f.waitUntilIdle();
             ASSERT_EQ(f.model().preferences().projects.size(), 1U);
             const Project& added = f.model().preferences().projects.front();
             EXPECT_EQ(added.hostname, "shop.test");
             // The port was not touched, so this is the sheet's default; the two ids are those of
             // the kegs the pickers showed first.
             EXPECT_EQ(added.httpPort, 18080);
             EXPECT_EQ(added.nginxID, nginx().id());
             EXPECT_EQ(added.phpID, php().id());
         }},
    };
    // One missing package: the button that installs it, its component, and the packages present
    // without it.
    struct Prerequisite {
        const char* control;
        Component component;
        std::vector<Installation> installed;
    };
    // Each list lacks exactly what its button offers. Composer needs both others present, because
    // it is asked for by the starter and not by the site itself.
    for (const Prerequisite& c : std::vector<Prerequisite>{{"InstallNginx", Component::nginx, {php()}},
                                                           {"InstallPHP", Component::php, {nginx()}},
                                                           {"InstallComposer", Component::composer, {nginx(), php()}}}) {
        rows.push_back({.name = std::string("ProjectSheet_") + c.control,
                        .control = c.control,
                        .setUp = [c, withKegs](ActionWiring& f) {
                            auto sheet = withKegs(c.installed)(f);
                            if (c.component == Component::composer) {
                                // A Laravel starter needs Composer, which none of the kegs is.
                                auto* source = sheet->findChild<ProjectSourcePicker*>("ProjectSource");
                                // Same offset as for WordPress above: the enum value plus one.
                                source->segmentButtons().at(std::size_t(SiteStarter::laravel) + 1)->click();
                            }
                            return sheet;
                        },
                        .expect = [c](ActionWiring& f, QWidget& sheet) {
                            // The sheet remembers which package it is waiting for while the
                            // install sheet is open, and asks for one such sheet.
                            EXPECT_EQ(f.asProjectSheet(sheet).prerequisite(), c.component);
                            EXPECT_EQ(f.prerequisiteSheets, std::vector<Component>{c.component});
                            ASSERT_NE(f.prerequisiteSheet, nullptr);
                            // Closed as a cancel. The project sheet has to forget the prerequisite
                            // and stay open with what was typed, ready for another try.
                            f.prerequisiteSheet->reject();
                            QApplication::processEvents();
                            EXPECT_EQ(f.asProjectSheet(sheet).prerequisite(), std::nullopt)
                                << "closing the install sheet clears the prerequisite";
                            EXPECT_TRUE(sheet.isVisible());
                        }});
    }
    return rows;
}

// ---- ConfigurationReview, ConfigurationSheet, ChangeSitePortSheet, RemoveSiteSheet -----------

std::vector<ActionRow> ActionWiring::siteSheetRows() {
    // Finds the editor anew each time, so the rows need not hold a pointer into the sheet.
    const auto editor = [](QWidget& sheet) { return sheet.findChild<QPlainTextEdit*>("CandidateEditor"); };
    // Builds the port sheet for a stored site on the given port. The site is kept in reviewedSite,
    // so a row can compare it with the one handed to the facade.
    const auto portSheet = [](int port) {
        return [port](ActionWiring& f) -> std::unique_ptr<QWidget> {
            f.modelWith({nginx(), php()});
            f.answerServices();
            const Project project = f.site("shop.test", port);
            WorkspaceModelTesting::setProjects(f.model(), {project});
            f.reviewedSite = project;
            // The port 80 page reads the forwarder's state as it appears.
            f.facade->helperStateCalls.answer(BundledDaemonState::unavailable("Not signed by the team."));
            return std::make_unique<ChangeSitePortSheet>(f.model(), project, QString::number(port));
        };
    };
    // The old text is selected first so that typing replaces it; typing 80 into an unselected
    // 18080 would make a longer number.
    const auto typePort = [](QWidget& sheet, const QString& text) {
        QLineEdit* field = sheet.findChild<HTTPPortField*>("NewPort")->textField();
        field->selectAll();
        QTest::keyClicks(field, text);
    };
    // Builds the removal sheet, with or without the site's Nginx among the packages. Without it
    // the sheet offers to remove just the registration.
    const auto removeSheet = [](bool nginxGone) {
        return [nginxGone](ActionWiring& f) -> std::unique_ptr<QWidget> {
            f.modelWith(nginxGone ? std::vector<Installation>{php()} : std::vector<Installation>{nginx(), php()});
            f.answerServices();
            const Project project = f.site();
            WorkspaceModelTesting::setProjects(f.model(), {project});
            // The site is written to the store as well as to the model, so that a removal has a
            // stored entry to take out.
            f.store.addProject(project, false);
            f.reviewedSite = project;
            return std::make_unique<RemoveSiteSheet>(f.model(), project);
        };
    };
    return {
        {.name = "ConfigurationReview_Close",
         .control = "Close",
         .setUp = [](ActionWiring& f) -> std::unique_ptr<QWidget> {
             f.modelWith({nginx(), php()});
             return std::make_unique<ConfigurationReview>(f.model(), f.site());
         },
         .expect = [](ActionWiring& f, QWidget& sheet) {
             EXPECT_EQ(dialog(sheet).result(), QDialog::Rejected);
             // This review was opened without a request to the model, and closing it must not
             // start a read either.
             EXPECT_EQ(f.facade->draftCalls.count(), 0);
         }},
        {.name = "ConfigurationReview_RetryReadsTheSheetsSite",
         .control = "Retry",
         .setUp = [](ActionWiring& f) -> std::unique_ptr<QWidget> {
             f.modelWith({nginx(), php()});
             f.answerServices();
             const Project project = f.site();
             f.reviewedSite = project;
             f.model().reviewConfiguration(project);
             // Ends the first read with an error and uses up that call, so the next one the row
             // sees can only come from Retry.
             f.facade->draftCalls.next()->fail("The configuration could not be read.");
             f.waitUntilIdle();
             return std::make_unique<ConfigurationReview>(f.model(), project);
         },
         .expect = [](ActionWiring& f, QWidget&) {
             auto call = f.facade->draftCalls.next();
             // The whole project is compared, not just its id, so the retry has to ask for the
             // site that the sheet was opened on.
             EXPECT_EQ(call->argument<0>(), *f.reviewedSite);
             call->resolve(draftOf(*f.reviewedSite));
         }},
        {.name = "ConfigurationSheet_CancelClosesTheReview",
         .control = "Cancel",
         .setUp = [](ActionWiring& f) { return f.configurationEditor(); },
         .expect = [](ActionWiring& f, QWidget& sheet) {
             EXPECT_EQ(dialog(sheet).result(), QDialog::Rejected);
             EXPECT_FALSE(sheet.isVisible());
             EXPECT_EQ(f.facade->applyCalls.count(), 0);
         }},
        {.name = "ConfigurationSheet_UseGeneratedReplacesTheEditsAndHidesThePrevious",
         .control = "UseGeneratedConfiguration",
         .setUp = [editor](ActionWiring& f) {
             auto sheet = f.configurationEditor();
             // Shown here already, before the edits are made; run shows it again, which has no
             // effect on a visible widget.
             sheet->show();
             // Makes the editor differ from the generated block and opens the previous version, so
             // that both effects of the button can be seen.
             editor(*sheet)->appendPlainText("# mine");
             sheet->findChild<QCheckBox*>("ShowPreviousVersion")->setChecked(true);
             return sheet;
         },
         .expect = [editor](ActionWiring&, QWidget& sheet) {
             // Compared as a whole, so an edit that survived at the end would be found.
             EXPECT_EQ(editor(sheet)->toPlainText().toStdString(), generatedBlock);
             EXPECT_FALSE(sheet.findChild<QCheckBox*>("ShowPreviousVersion")->isChecked());
         }},
        {.name = "ConfigurationSheet_ValidateAndApplyHandsTheCandidate",
         .control = "ValidateAndApply",
         .setUp = [editor](ActionWiring& f) {
             auto sheet = f.configurationEditor();
             editor(*sheet)->setPlainText("server { listen 127.0.0.1:18081; }\n");
             // The first draft read was used up while the sheet was built, so a further read of
             // the draft during the apply gets its answer from here.
             f.facade->draftCalls.answer(draftOf(*f.reviewedSite));
             return sheet;
         },
         .expect = [](ActionWiring& f, QWidget& sheet) {
             auto call = f.facade->applyCalls.next();
             // The text is handed over exactly as it stands in the editor, final newline included,
             // and not as the generated block.
             EXPECT_EQ(call->argument<0>(), "server { listen 127.0.0.1:18081; }\n");
             EXPECT_EQ(call->argument<1>().project.id, f.reviewedSite->id);
             EXPECT_TRUE(sheet.isVisible()) << "the model closes the sheet, not the button";
             // Failing the call ends the operation, so the wait in run can finish.
             call->fail("nginx: [emerg] unexpected end of file");
         }},
        {.name = "ChangeSitePort_Cancel",
         .control = "Cancel",
         .setUp = portSheet(18080),
         .expect = [](ActionWiring& f, QWidget& sheet) {
             EXPECT_EQ(dialog(sheet).result(), QDialog::Rejected);
             // Canceling may not send a port change, even though the field holds a valid port.
             EXPECT_EQ(f.facade->changePortCalls.count(), 0);
         }},
        {.name = "ChangeSitePort_ChangePortWithTheStoredSiteAndTheChosenPort",
         .control = "ChangePort",
         .setUp = [portSheet, typePort](ActionWiring& f) {
             auto sheet = portSheet(18080)(f);
             // The registration moved on since the sheet opened: the stored one is changed.
             Project stored = *f.reviewedSite;
             // The stored site gains an alias after the sheet was opened, so the sheet's own copy
             // is now out of date. Using that copy would send a site without the alias, and
             // applying it could drop the alias.
             stored.aliases = {"www.shop.test"};
             WorkspaceModelTesting::setProjects(f.model(), {stored});
             f.reviewedSite = stored;
             typePort(*sheet, "18090");
             return sheet;
         },
         .expect = [](ActionWiring& f, QWidget& sheet) {
             auto call = f.facade->changePortCalls.next();
             // Equality over the whole project is what tells the stored site from the sheet's
             // older copy; both have the same id.
             EXPECT_EQ(call->argument<0>(), *f.reviewedSite) << "the current site, as stored";
             EXPECT_EQ(call->argument<1>(), 18090);
             EXPECT_TRUE(sheet.isVisible()) << "the model closes the sheet on success";
             call->fail("The port is in use.");
         }},
        {.name = "ChangeSitePort_TheCurrentPortChangesNothing",
         .control = "ChangePort",
         .setUp = portSheet(18080),
         .expect = [](ActionWiring& f, QWidget& sheet) {
             // Neither the sheet nor the model may begin an operation for a port that is already
             // in use by this site.
             EXPECT_EQ(f.model().operation(), std::nullopt);
             EXPECT_EQ(f.facade->changePortCalls.count(), 0);
             EXPECT_TRUE(sheet.isVisible());
         },
         .fire = [typePort](ActionWiring& f, QWidget& sheet) {
             typePort(sheet, "18080");
             auto* change = sheet.findChild<QPushButton*>("ChangePort");
             // The button may be disabled for an unchanged port, which is one correct way to do
             // nothing; the click is made only where it could have an effect.
             if (change->isEnabled()) {
                 QTest::mouseClick(change, Qt::LeftButton);
             }
             // The model refuses the same port as well.
             f.model().changePort(*f.reviewedSite, 18080, false);
         }},
        {.name = "ChangeSitePort_BackFromThePort80PageRestoresTheCurrentPort",
         .control = "Back",
         .setUp = portSheet(18080),
         .expect = [](ActionWiring& f, QWidget& sheet) {
             auto* port = qobject_cast<ChangeSitePortSheet*>(&sheet);
             EXPECT_FALSE(port->showsPort80Page());
             // The field and the selected port have to go back together to 18080. If 80 were left
             // in either, the next press of Change Port could act on it.
             EXPECT_EQ(port->selectedPort(), 18080);
             EXPECT_EQ(sheet.findChild<HTTPPortField*>("NewPort")->textField()->text(), "18080");
             EXPECT_FALSE(sheet.findChild<QPushButton*>("ChangePort")->isEnabled())
                 << "a later Change Port without a new choice changes nothing";
             EXPECT_EQ(f.facade->changePortCalls.count(), 0);
         },
         .fire = [typePort](ActionWiring& f, QWidget& sheet) {
             // Entering 80 is what turns the sheet to its second page; no button is pressed for
             // it.
             typePort(sheet, "80");
             auto* port = qobject_cast<ChangeSitePortSheet*>(&sheet);
             ASSERT_TRUE(port->showsPort80Page());
             // Looked up inside the page, so another control of the same name elsewhere in the
             // sheet cannot be picked.
             auto* back = port->port80Page()->findChild<QPushButton*>("Back");
             ASSERT_NE(back, nullptr);
             // The page is busy while it reads the forwarder's state.
             f.waitFor([back] { return back->isEnabled(); }, "the forwarder's state");
             // The wait above is needed because click has no effect on a disabled button.
             back->click();
         },
         .screenshot = "change-port-back-from-port-80"},
        {.name = "RemoveSite_Cancel",
         .control = "Cancel",
         .setUp = removeSheet(false),
         .expect = [](ActionWiring& f, QWidget& sheet) {
             EXPECT_EQ(dialog(sheet).result(), QDialog::Rejected);
             // The site that was put in the model before the sheet opened is still registered.
             EXPECT_EQ(f.model().preferences().projects.size(), 1U);
         }},
        {.name = "RemoveSite_RegistrationOnlyLeavesTheServerBlock",
         .control = "RemoveRegistrationOnly",
         .setUp = removeSheet(true),
         .expect = [](ActionWiring& f, QWidget&) {
             f.waitUntilIdle();
             // With no Nginx installed the registration can go without a facade call, so waiting
             // for idle is enough and there is no call to answer.
             EXPECT_TRUE(f.model().preferences().projects.empty());
             EXPECT_EQ(f.facade->removeSiteCalls.count(), 0) << "the site's Nginx file is not touched";
         }},
        {.name = "RemoveSite_RemovesTheServerBlockToo",
         .control = "RemoveSite",
         .setUp = removeSheet(false),
         .expect = [](ActionWiring& f, QWidget& sheet) {
             auto call = f.facade->removeSiteCalls.next();
             // The button asks the facade to remove the site; the failure below leaves the
             // registration's fate out of this row, which is about the hand-over.
             EXPECT_EQ(call->argument<0>().id, f.reviewedSite->id);
             EXPECT_TRUE(sheet.isVisible()) << "the model closes the sheet on success";
             call->fail("The server block could not be removed.");
         }},
    };
}

// Appended to the suite and test name. The copy row, for example, becomes
// PathRow/ActionWiring.TheControlHasItsEffect/PathRow_Copy.
std::string rowName(const ::testing::TestParamInfo<ActionRow>& info) { return info.param.name; }

// Split by view, so one group can be run by its prefix. A new row function needs a line here, or
// its rows are built by nobody and do not run.
INSTANTIATE_TEST_SUITE_P(Inspector, ActionWiring, ::testing::ValuesIn(ActionWiring::inspectorRows()), rowName);
INSTANTIATE_TEST_SUITE_P(PathRow, ActionWiring, ::testing::ValuesIn(ActionWiring::pathRowRows()), rowName);
INSTANTIATE_TEST_SUITE_P(PackageSheets, ActionWiring, ::testing::ValuesIn(ActionWiring::packageSheetRows()), rowName);
INSTANTIATE_TEST_SUITE_P(ProjectSheet, ActionWiring, ::testing::ValuesIn(ActionWiring::projectSheetRows()), rowName);
INSTANTIATE_TEST_SUITE_P(SiteSheets, ActionWiring, ::testing::ValuesIn(ActionWiring::siteSheetRows()), rowName);

} // namespace
} // namespace fenmarl::testing

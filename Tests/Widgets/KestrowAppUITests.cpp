// The application entry on the scripted facade: the main window, the four menu commands and their
// enabling, the quit guard and the appearance that every window takes.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

#include <gtest/gtest.h>

#include "FenmarlWorks/App/KestrowApp.hpp"
#include "FenmarlWorks/App/WorkspaceCommands.hpp"
#include "FenmarlWorks/App/WorkspaceWindow.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/ServiceStatusMenu/ServiceStatusItem.hpp"
#include "FenmarlWorks/ServiceStatusMenu/ServiceStatusPanel.hpp"
#include "FenmarlWorks/Workspace/Frame/Workspace.hpp"
#include "Model/EventLoop.hpp"
#include "Model/FakeWorkspaceFacade.hpp"
#include "Model/ModelFixture.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace fenmarl::testing {
namespace {

// What a working alert showed.
struct ShownAlert {
    QString text;
    QString informativeText;
    QStringList buttons;
};

// Runs a real KestrowApp on a scripted facade. A test calls makeApp first, then usually
// finishLaunch, and steers what follows by hand: a call such as a discovery or a CLI diagnosis
// stays pending until the test takes it with next() and resolves it. This lets a test stop in the
// middle of a launch, a scan or an operation and look at the state there.
class KestrowAppUITests : public ::testing::Test {
protected:
    KestrowAppUITests() {
        // The site scans of every full refresh find nothing, at once.
        facade->environmentCalls.answer(std::vector<RuntimeEnvironment>{});
        facade->siteStarterCalls.answer(std::map<Uuid, SiteStarter>{});
    }
    ~KestrowAppUITests() override {
        // The facade is closed while the application still exists, and the application then goes
        // before the store and the folder it works on.
        facade->close();
        app_.reset();
    }

    // Offscreen there is no tray host; `tray` stands in for a desktop that has one.
    KestrowApp& makeApp(DesktopAppearance desktop = {}, bool tray = false) {
        app_.reset(); // the one before gives back the palette it set first
        // The store and the facade belong to the fixture and outlast each application, so a second
        // makeApp sees the preferences saved earlier. Opening a URL only reports success.
        WorkspaceServices services{
            .facade = facade, .store = store, .userID = 501, .openURL = [](const std::string&) { return true; }};
        // Takes the place of a user at the alert: copies the texts and button labels while the box
        // exists, then closes it, so that no test waits for a click.
        WorkingAlert alert([this](QMessageBox& box) {
            ShownAlert shown{box.text(), box.informativeText(), {}};
            for (QAbstractButton* button : box.buttons()) {
                shown.buttons << button->text();
            }
            alerts.push_back(shown);
            box.close();
        });
        app_ = std::make_unique<KestrowApp>(*qobject_cast<QApplication*>(QCoreApplication::instance()),
                                            std::move(services),
                                            KestrowApp::Environment{.desktop = desktop,
                                                                    .alert = std::move(alert),
                                                                    .trayAvailable = tray,
                                                                    .menuBarImage = std::nullopt});
        return *app_;
    }
    // Valid only after makeApp; before it there is no application to refer to. The same holds for
    // model().
    KestrowApp& app() { return *app_; }
    WorkspaceModel& model() { return app_->model(); }

    // Shows the window and answers the launch discovery it starts.
    void finishLaunch() {
        // A failed assertion in this helper leaves only the helper, not the test that called it.
        ASSERT_TRUE(app().openWindow(QStringLiteral("workspace")));
        facade->discoverCalls.next()->resolve(Snapshot{});
        // Resolving the discovery does not finish it on the spot: the result reaches the model
        // through the event loop, and the launch counts as over only when both flags have dropped.
        ASSERT_TRUE(runEventsUntil([this] { return !model().isDiscoveringAtLaunch() && !model().scanning(); }));
    }

    // An operation that runs until `endOperation`.
    void beginOperation() {
        // The operation's body asks the facade for a CLI diagnosis and then depends on its report.
        // As nobody has resolved that call yet, the operation stays open for as long as the test
        // needs it.
        WorkspaceModelTesting::begin(model(), "Checking login shell", false, false, {}, {},
                                     [facade = facade](const OperationContext&) {
                                         return facade->diagnoseCLI(std::nullopt, std::nullopt).report();
                                     });
        ASSERT_TRUE(model().operation().has_value());
    }
    void endOperation() {
        // Resolves the diagnosis the operation is waiting for, so it must follow a beginOperation.
        // It returns once the model has dropped the operation.
        facade->diagnoseCLICalls.next()->resolve(CLIDiagnostic("php: /opt/homebrew/bin/php", true));
        ASSERT_TRUE(runEventsUntil([this] { return !model().operation().has_value(); }));
    }

    // Triggers a menu command the way a user can: only while it is enabled.
    static void trigger(QAction* action) {
        ASSERT_NE(action, nullptr);
        // Triggering a disabled action does nothing in Qt, so without this check the test would
        // fail later and far from the cause.
        ASSERT_TRUE(action->isEnabled()) << action->text().toStdString() << " is disabled";
        action->trigger();
    }

    // A quit request as the desktop or the menu sends it; true when the application refused it.
    bool quitRefused() {
        // The event is handed to the application's filter directly and goes no further. An
        // accepted quit therefore does not end the test process, and a true result means that the
        // filter swallowed the request.
        QEvent quit(QEvent::Quit);
        return app().eventFilter(QCoreApplication::instance(), &quit);
    }

    // Keeps a picture for people to look at. Whether saving worked is not checked, so a failure
    // here does not fail the test.
    void writeScreenshot(const std::string& name) {
        const std::filesystem::path folder = std::filesystem::path(FENMARL_BUILD_DIR) / "ui-screenshots";
        std::filesystem::create_directories(folder);
        app().window().grab().save(QString::fromStdString((folder / (name + ".png")).string()));
    }

    // The order of these members matters: the store is built on this folder's path, so the folder
    // has to come first.
    TemporaryDirectory state;
    std::shared_ptr<FakeWorkspaceFacade> facade = std::make_shared<FakeWorkspaceFacade>();
    StateStore store{state.path()};
    // Grows by one for each alert shown, which lets a test prove both that an alert appeared and
    // that no further one did.
    std::vector<ShownAlert> alerts;

private:
    // Declared last and so destroyed first, before the things it was built on.
    std::unique_ptr<KestrowApp> app_;
};

// The enabled state of the four commands, in menu order.
std::vector<bool> enabled(const WorkspaceCommands& commands) {
    std::vector<bool> states;
    for (const QAction* action : commands.actions()) {
        states.push_back(action->isEnabled());
    }
    return states;
}

TEST_F(KestrowAppUITests, TheMainWindowIsTheWorkspaceTitledKestrowAtItsSizes) {
    makeApp();
    WorkspaceWindow& window = app().window();
    EXPECT_EQ(window.windowTitle(), "Kestrow");
    EXPECT_EQ(window.objectName(), "workspace");
    EXPECT_EQ(window.centralWidget(), &window.workspace());
    EXPECT_FALSE(window.workspace().sitesExpanded());
    EXPECT_EQ(window.workspace().serviceCategory(), ToolCategory::all);
    EXPECT_EQ(window.workspace().runtimeCategory(), ToolCategory::all);

    finishLaunch();
    // The sizes are those of the central widget, not of the window, whose menu bar may add height
    // of its own.
    EXPECT_EQ(window.centralWidget()->size(), QSize(1300, 834)) << "the default size";
    writeScreenshot("workspace-window");
    window.resize(400, 300);
    // The request for 400 by 300 is far below the minimum in both directions, so both are held at
    // their limits.
    EXPECT_EQ(window.centralWidget()->size(), QSize(1030, 650)) << "the minimum size";
}

TEST_F(KestrowAppUITests, TheFourCommandsFollowTheAboutItemWithTheirShortcuts) {
    makeApp();
    QStringList titles;
    for (const QAction* action : app().window().applicationMenu().actions()) {
        if (!action->isSeparator()) {
            titles << action->text();
        }
    }
    // Only the first five titles are compared here, since what follows them depends on whether
    // there is a tray.
    EXPECT_EQ(titles.mid(0, 5), QStringList({"About Kestrow", "Refresh Discovery", "Search Workspace",
                                             "Initial Environment Setup", "Install Tool"}));
    const WorkspaceCommands& commands = app().commands();
    EXPECT_EQ(commands.refreshDiscovery()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
    EXPECT_EQ(commands.searchWorkspace()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_F));
    EXPECT_EQ(commands.initialEnvironmentSetup()->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_E));
    EXPECT_EQ(commands.installTool()->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I));
}

TEST_F(KestrowAppUITests, CommandsAreDisabledUntilTheLaunchDiscoveryEndsAndRefreshAndSetupWhileBusy) {
    makeApp();
    const WorkspaceCommands& commands = app().commands();
    EXPECT_EQ(enabled(commands), std::vector<bool>({false, false, false, false})) << "before the window shows";
    ASSERT_TRUE(app().openWindow(QStringLiteral("workspace")));
    // Taking the call without resolving it freezes the launch discovery, so the commands can be
    // examined while it runs.
    auto launch = facade->discoverCalls.next();
    EXPECT_TRUE(model().scanning());
    EXPECT_EQ(enabled(commands), std::vector<bool>({false, false, false, false})) << "during the launch discovery";
    launch->resolve(Snapshot{});
    ASSERT_TRUE(runEventsUntil([this] { return !model().isDiscoveringAtLaunch() && !model().scanning(); }));
    EXPECT_EQ(enabled(commands), std::vector<bool>({true, true, true, true})) << "idle after the launch";

    beginOperation();
    // An operation blocks the commands that would start competing work, refresh and setup.
    // Searching and opening the install sheet stay possible.
    EXPECT_EQ(enabled(commands), std::vector<bool>({false, true, false, true})) << "during an operation";
    endOperation();
    EXPECT_EQ(enabled(commands), std::vector<bool>({true, true, true, true})) << "after the operation";

    trigger(commands.refreshDiscovery());
    auto scan = facade->discoverCalls.next();
    // A later scan disables the same two commands as an operation does. Only the launch discovery
    // disables all four.
    EXPECT_EQ(enabled(commands), std::vector<bool>({false, true, false, true})) << "during a later discovery";
    scan->resolve(Snapshot{});
    ASSERT_TRUE(runEventsUntil([this] { return !model().scanning(); }));
    EXPECT_EQ(enabled(commands), std::vector<bool>({true, true, true, true})) << "after the later discovery";
}

TEST_F(KestrowAppUITests, CommandsActOnTheModelWithoutOpeningTheWindow) {
    // The tray is needed for this test: without one, closing the window would be a request to
    // quit.
    makeApp({}, true);
    finishLaunch();
    app().window().close();
    const WorkspaceCommands& commands = app().commands();

    trigger(commands.installTool());
    EXPECT_TRUE(model().installSheet());
    trigger(commands.initialEnvironmentSetup());
    EXPECT_TRUE(model().setupSheet());
    const Uuid before = model().searchFocusRequest();
    trigger(commands.searchWorkspace());
    // Each search request gives the model a new identifier, so that a repeated request is still
    // seen as a change. That is why the test compares for inequality and not with a set value.
    EXPECT_NE(model().searchFocusRequest(), before);
    EXPECT_FALSE(app().window().isVisible()) << "no command opens the main window";

    // With the window shown, a search request puts the focus into the search field.
    app().openWindow(QStringLiteral("workspace"));
    // A widget has the focus only inside the active window, so the window is activated before the
    // command is triggered.
    app().window().activateWindow();
    trigger(commands.searchWorkspace());
    auto* search = app().window().findChild<QLineEdit*>(QStringLiteral("WorkspaceSearch"));
    ASSERT_NE(search, nullptr);
    EXPECT_TRUE(runEventsUntil([search] { return search->hasFocus(); }, 10)) << "the search field takes the focus";
}

TEST_F(KestrowAppUITests, WithATrayClosingTheWindowKeepsTheApplicationAndReopeningStartsNoDiscovery) {
    makeApp({}, true);
    // Qt would otherwise end the application when its last window closes, and the tray item would
    // go with it.
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    finishLaunch();
    app().window().close();
    EXPECT_FALSE(app().window().isVisible());
    EXPECT_FALSE(quitRefused()) << "closing is no quit request and leaves quitting possible";

    ASSERT_TRUE(app().openWindow(QStringLiteral("workspace")));
    EXPECT_TRUE(app().window().isVisible());
    // The condition never holds, so this just runs events for the whole time given. A second
    // discovery wrongly started by reopening would have its chance to appear before the count is
    // taken.
    runEventsUntil([] { return false; }, 0.2);
    EXPECT_EQ(facade->discoverCalls.count(), 1) << "the launch discovery ran once";
    // Only known window names are opened; another one is turned down with false.
    EXPECT_FALSE(app().openWindow(QStringLiteral("settings")));
}

TEST_F(KestrowAppUITests, QuittingWhileAnOperationRunsShowsTheWorkingAlertAndKeepsRunning) {
    makeApp();
    // Before the window was ever shown, even an operation does not refuse a quit.
    beginOperation();
    // The guard takes effect only once the launch task has run, which needs the window to have
    // been shown. The running operation alone is not enough.
    EXPECT_FALSE(quitRefused()) << "before the launch task ran";
    EXPECT_TRUE(alerts.empty());
    endOperation();

    finishLaunch();
    EXPECT_FALSE(quitRefused()) << "idle";
    beginOperation();
    EXPECT_TRUE(quitRefused()) << "during an operation";
    // The assertion is fatal because the lines below read the first alert.
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].text, "Kestrow is working");
    EXPECT_EQ(alerts[0].informativeText, "Wait for the current operation to finish before quitting.");
    // Comparing the complete list of buttons also proves that no second one is offered.
    EXPECT_EQ(alerts[0].buttons, QStringList({"Continue Working"})) << "no way to quit anyway";
    EXPECT_TRUE(app().window().isVisible());
    endOperation();
    EXPECT_FALSE(quitRefused()) << "once the operation ended";

    // A discovery without an operation does not hold the quit.
    app().commands().refreshDiscovery()->trigger();
    auto scan = facade->discoverCalls.next();
    EXPECT_FALSE(quitRefused()) << "during a discovery";
    // Still the one alert from the operation: the quit request during the scan added none.
    EXPECT_EQ(alerts.size(), 1u);
    scan->resolve(Snapshot{});
}

// Without a tray host nothing could bring a closed window back: closing it is a quit request, which
// the quit guard refuses while an operation runs (the window staying open under the alert).
TEST_F(KestrowAppUITests, WithoutATrayClosingTheWindowQuitsUnlessAnOperationRuns) {
    makeApp();
    finishLaunch();
    beginOperation();
    // close() returns false when the window refuses its close event, which is how the refused quit
    // shows here.
    EXPECT_FALSE(app().window().close());
    EXPECT_TRUE(app().window().isVisible()) << "a refused quit keeps the window";
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].text, "Kestrow is working");
    endOperation();

    // The close is put off until exec() has started its loop. Done before that, the quit would
    // find no loop to end, and exec() would then run on.
    QTimer::singleShot(0, &app().window(), [this] { app().window().close(); });
    QTimer stuck;
    stuck.setSingleShot(true);
    // A safety net with an exit code of its own: if the close does not end the loop, exec()
    // returns 7 after ten seconds and the comparison with 0 fails instead of the test hanging.
    QObject::connect(&stuck, &QTimer::timeout, &stuck, [] { QCoreApplication::exit(7); });
    stuck.start(10000);
    EXPECT_EQ(QApplication::exec(), 0) << "the close ended the application's loop";
    stuck.stop();
    EXPECT_FALSE(app().window().isVisible());
    EXPECT_EQ(alerts.size(), 1u);
}

TEST_F(KestrowAppUITests, WindowsTakeTheAppearancePreferenceElseTheDesktopScheme) {
    struct Case {
        std::optional<AppearancePreference> preference;
        std::optional<ColorScheme> desktop;
        ColorScheme expected;
    };
    // An explicit dark or light wins over the desktop. Both system and no saved preference leave
    // the choice to the desktop, so with a dark desktop each of them gives dark.
    const std::vector<Case> cases = {
        {AppearancePreference::dark, ColorScheme::light, ColorScheme::dark},
        {AppearancePreference::light, ColorScheme::dark, ColorScheme::light},
        {AppearancePreference::system, ColorScheme::dark, ColorScheme::dark},
        {std::nullopt, ColorScheme::dark, ColorScheme::dark},
        {std::nullopt, ColorScheme::light, ColorScheme::light},
    };
    for (const Case& c : cases) {
        Preferences saved;
        saved.appearance = c.preference;
        // Saved before the application is made, so that the new one starts out with this
        // preference.
        store.save(saved);
        makeApp(DesktopAppearance{.colorScheme = c.desktop});
        EXPECT_EQ(app().colorScheme(), c.expected);
        EXPECT_EQ(fenmarl::colorScheme(app().window().workspace()), c.expected);
        EXPECT_EQ(fenmarl::colorScheme(app().statusItem().panel().menu()), c.expected) << "the menu-bar panel too";
    }

    // A change of the setting takes effect at once; with system the desktop decides again.
    makeApp(DesktopAppearance{.colorScheme = ColorScheme::light});
    // The last case of the loop left no preference in the store, so this application starts light,
    // following its desktop.
    finishLaunch();
    model().setAppearance(AppearancePreference::dark);
    EXPECT_EQ(fenmarl::colorScheme(app().window().workspace()), ColorScheme::dark);
    EXPECT_EQ(fenmarl::colorScheme(app().statusItem().panel().menu()), ColorScheme::dark);
    writeScreenshot("workspace-window-dark");
    model().setAppearance(AppearancePreference::system);
    // The desktop value given at the start is still remembered while a preference overrides it, so
    // returning to system gives light again.
    EXPECT_EQ(fenmarl::colorScheme(app().window().workspace()), ColorScheme::light);
    // Takes effect only because the preference is system at this point; under an explicit dark or
    // light the window would keep its scheme.
    app().setDesktopAppearance(DesktopAppearance{.colorScheme = ColorScheme::dark});
    EXPECT_EQ(fenmarl::colorScheme(app().window().workspace()), ColorScheme::dark) << "the desktop changed";
}

TEST_F(KestrowAppUITests, ClosingTheWindowBeforeTheLaunchDiscoveryBeganEndsTheLaunchTask) {
    makeApp({}, true);
    ASSERT_TRUE(app().openWindow(QStringLiteral("workspace")));
    app().window().close(); // before the first paint let the launch task start the discovery
    // Runs what the first showing had queued. A launch task that was not ended by the close would
    // start its discovery here.
    runPendingEvents();
    EXPECT_EQ(facade->discoverCalls.count(), 0) << "no discovery for a window that closed first";
    // The flag stays set because no launch discovery has ended yet, which is what keeps the
    // commands disabled until the next showing.
    EXPECT_TRUE(model().isDiscoveringAtLaunch());

    // Shown again, the launch task runs again; a discovery that began runs to its end in the model
    // while the window is closed, and the commands follow it.
    ASSERT_TRUE(app().openWindow(QStringLiteral("workspace")));
    auto launch = facade->discoverCalls.next();
    // This time the discovery is already under way when the window closes, so it is not given up.
    app().window().close();
    Snapshot found;
    found.checkedAt = std::chrono::system_clock::now();
    launch->resolve(found);
    ASSERT_TRUE(runEventsUntil([this] { return !model().isDiscoveringAtLaunch() && !model().scanning(); }));
    EXPECT_FALSE(app().window().isVisible());
    EXPECT_TRUE(app().commands().refreshDiscovery()->isEnabled());
    // One discovery in total: the showing that was closed too early added none.
    EXPECT_EQ(facade->discoverCalls.count(), 1);
}

TEST_F(KestrowAppUITests, WithoutATrayHostThePanelOpensFromTheApplicationMenuWithoutAWord) {
    makeApp();
    EXPECT_EQ(app().statusItem().trayIcon(), nullptr);
    QAction* command = app().statusItem().panelCommand();
    ASSERT_NE(command, nullptr);
    QStringList titles;
    for (const QAction* action : app().window().applicationMenu().actions()) {
        if (!action->isSeparator()) {
            titles << action->text();
        }
    }
    // The whole menu is compared here. The panel's command stands between the install command and
    // the two closing entries, and appears because there is no tray item to open the panel.
    EXPECT_EQ(titles, QStringList({"About Kestrow", "Refresh Discovery", "Search Workspace",
                                   "Initial Environment Setup", "Install Tool", "Kestrow Service Status",
                                   "Close Window", "Quit Kestrow"}));
    finishLaunch();

    command->trigger();
    ServiceStatusPanel& panel = app().statusItem().panel();
    EXPECT_TRUE(panel.isVisible());
    EXPECT_EQ(fenmarl::colorScheme(panel.menu()), app().colorScheme());
    const QRect window = app().window().frameGeometry();
    // Only the top left corner is tested, since the panel may reach beyond the window's edge.
    EXPECT_TRUE(window.contains(panel.geometry().topLeft())) << "under the window's menu bar";
    // Opening the panel starts a discovery of its own, which is answered here so that it does not
    // stay pending.
    facade->discoverCalls.next()->resolve(Snapshot{});
    runPendingEvents();
    EXPECT_TRUE(alerts.empty());
    // The list of top-level widgets includes hidden ones, so even a message box that was created
    // but not shown would be found.
    for (QWidget* shown : QApplication::topLevelWidgets()) {
        EXPECT_EQ(qobject_cast<QMessageBox*>(shown), nullptr) << "nothing is said of the missing tray";
    }
}

TEST_F(KestrowAppUITests, ATrayHostGetsTheItemWhoseClickDropsThePanelDown) {
    makeApp({}, true);
    QSystemTrayIcon* tray = app().statusItem().trayIcon();
    ASSERT_NE(tray, nullptr);
    EXPECT_EQ(app().statusItem().panelCommand(), nullptr) << "no menu command beside a tray item";
    EXPECT_EQ(tray->toolTip(), "Kestrow Service Status");
    EXPECT_FALSE(tray->icon().isNull()) << "the server-rack symbol stands in for missing artwork";
    finishLaunch();

    // The click is imitated by emitting the icon's signal, as there is no tray host offscreen to
    // deliver a real one.
    emit tray->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(app().statusItem().panel().isVisible());
    facade->discoverCalls.next()->resolve(Snapshot{});
    runPendingEvents();
    emit tray->activated(QSystemTrayIcon::Trigger);
    // The same signal works as a switch: it opens the panel when closed and closes it when open.
    EXPECT_FALSE(app().statusItem().panel().isVisible()) << "a second click closes it";
}

TEST_F(KestrowAppUITests, OpenServicesBringsTheClosedWindowBackOnTheServicesPage) {
    makeApp({}, true);
    finishLaunch();
    // Gives the search some text, so that the empty search below proves that it was cleared and
    // not merely never set.
    model().setSearch("nginx");
    app().window().close();

    emit app().statusItem().trayIcon()->activated(QSystemTrayIcon::Trigger);
    facade->discoverCalls.next()->resolve(Snapshot{});
    runPendingEvents();
    ServiceStatusPanel& panel = app().statusItem().panel();
    auto* open = panel.findChild<QPushButton*>(QStringLiteral("OpenServices"));
    ASSERT_NE(open, nullptr);
    // One click does four things that are checked in turn: it closes the panel, shows the window,
    // selects the services section and clears the search.
    open->click();
    EXPECT_FALSE(panel.isVisible());
    EXPECT_TRUE(app().window().isVisible());
    EXPECT_EQ(model().section(), Section::services);
    EXPECT_EQ(model().search(), "");
    runPendingEvents();
    // The two are the launch discovery and the one started by opening the panel. A third would
    // mean that the reopened window had run its launch task again.
    EXPECT_EQ(facade->discoverCalls.count(), 2) << "reopening starts no launch discovery";
}

} // namespace
} // namespace fenmarl::testing

/*
 * Drives the inspector column on a scripted model and checks what it shows and which requests it
 * hands back. A test makes a model, publishes a snapshot of installations and updates, selects one
 * and then reads the column's widgets by object name or clicks them. The fixture builds the column
 * on first use and keeps it until the next `makeModel`, so model and column are shared state
 * within a test. Widgets inside the content are looked up again after a publish or a new
 * selection, since the content follows both. A few tests call the rule functions directly, without
 * a column.
 */
#include <sys/stat.h>

#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "FenmarlWorks/InspectorAndSheets/Inspector/InspectorRules.hpp"
#include "FenmarlWorks/InspectorAndSheets/Inspector/InspectorTabs.hpp"
#include "FenmarlWorks/InspectorAndSheets/Inspector/PathRow.hpp"
#include "FenmarlWorks/InspectorAndSheets/Inspector/SymbolButton.hpp"
#include "FenmarlWorks/Widgets/Notice.hpp"
#include "FenmarlWorks/Widgets/StatusPill.hpp"
#include "InspectorAndSheets/Inspector/InspectorFixture.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace fenmarl::testing {
namespace {

using InspectorTests = InspectorFixture;

// The php keg with a manually started service attached. The service is what makes the inspector
// treat it as PHP-FPM; the bare keg from the same arguments is shown as a plain PHP.
Installation phpFPM(ServiceState state = ServiceState::running) {
    return withService(nativeKeg(Component::php, "php", "8.4.1", "php"), serviceIn(state, StartupPolicy::manual));
}

// Finds the segment by its visible text and clicks it as a user would. `FAIL` leaves only this
// helper: the test is marked as failed but carries on after the call.
void clickTab(InstallationInspector& inspector, const QString& tab) {
    for (QAbstractButton* segment : inspector.tabs()->segments()) {
        if (segment->text() == tab) {
            QTest::mouseClick(segment, Qt::LeftButton);
            return;
        }
    }
    FAIL() << "no segment " << tab.toStdString();
}

// Sets the mode explicitly in both cases, so the result depends neither on the umask nor on the
// mode the file had from an earlier call.
void makeExecutable(const std::string& path, bool executable) {
    writeFile(path, "#!/bin/sh\n");
    ::chmod(path.c_str(), executable ? 0755 : 0644);
}

TEST_F(InspectorTests, ShowsTheEmptyStateWithoutASelectionAndWhenTheSelectedInstallationVanished) {
    makeModel();
    const Installation php = phpFPM();
    publish({php});
    InstallationInspector& column = inspector();
    QWidget* empty = column.findChild<QWidget*>("InspectorEmpty");
    ASSERT_NE(empty, nullptr);
    // `isHidden` reports whether the widget itself was hidden. `isVisible` would be false here in
    // any case, because the column has not been shown as a window yet.
    EXPECT_FALSE(empty->isHidden());
    EXPECT_EQ(column.content(), nullptr);
    QStringList emptyTexts;
    for (QLabel* label : empty->findChildren<QLabel*>()) {
        emptyTexts << label->text();
    }
    EXPECT_EQ(emptyTexts, (QStringList{"Inspector", "Select an installation to see its paths and available actions."}));
    saveScreenshot(column, "inspector-empty");

    select(php);
    EXPECT_TRUE(empty->isHidden());
    EXPECT_FALSE(column.scrollArea()->isHidden());

    // The snapshot is replaced by one without php while the selection stays. The empty state must
    // therefore come from looking the selection up in the snapshot, and the model still holds
    // php's id afterwards.
    publish({nativeKeg(Component::nginx, "nginx", "1.27.0", "nginx")});
    EXPECT_FALSE(empty->isHidden()) << "the selection no longer names an installation of the snapshot";
    EXPECT_TRUE(column.scrollArea()->isHidden());
    EXPECT_EQ(model().selected(), php.id());
}

TEST_F(InspectorTests, TitlesAPHPWithAServiceAsPHPFPMAndOneWithoutAsADiscoveredPHP) {
    makeModel();
    struct Case {
        Installation installation;
        QString title;
        QString pill;
        std::string symbol;
    };
    // The first two rows are the same keg with and without a service, so title, pill and symbol
    // can differ only because of the service. The nginx row shows that a service changes the title
    // for PHP alone, and that a failed service has the same filled circle as a running one.
    const std::vector<Case> cases{
        {phpFPM(), "PHP-FPM 8.4.1", "Running", "circle.fill"},
        {nativeKeg(Component::php, "php", "8.4.1", "php"), "PHP 8.4.1", "Discovered installation", "circle.dotted"},
        {withService(nativeKeg(Component::nginx, "nginx", "1.27.0", "nginx"),
                     serviceIn(ServiceState::failed, StartupPolicy::login)),
         "Nginx 1.27.0", "Failed", "circle.fill"},
    };
    for (const Case& c : cases) {
        publish({c.installation});
        select(c.installation);
        auto* name = inspector().findChild<QLabel*>("InspectorName");
        auto* pill = inspector().findChild<StatusPill*>("InspectorStatus");
        ASSERT_NE(name, nullptr);
        ASSERT_NE(pill, nullptr);
        EXPECT_EQ(name->text(), c.title);
        EXPECT_EQ(pill->text(), c.pill);
        // Asserted first because the next line dereferences the optional symbol.
        ASSERT_TRUE(pill->symbol().has_value());
        EXPECT_EQ(pill->symbol()->name(), c.symbol) << c.title.toStdString();
        // Clears the selection so that every case starts from the empty state and its `select` is
        // a real change.
        model().setSelected(std::nullopt);
    }
}

TEST_F(InspectorTests, TheSegmentReturnsToDetailsWhenTheSelectionChangesButNotWhenTheSnapshotDoes) {
    makeModel();
    Installation nginx = withService(nativeKeg(Component::nginx, "nginx", "1.27.0", "nginx"),
                                     serviceIn(ServiceState::ready, StartupPolicy::manual));
    nginx.logPaths = {"/opt/homebrew/var/log/nginx/error.log"};
    const Installation php = phpFPM();
    publish({nginx, php});
    select(nginx);
    clickTab(inspector(), "Logs");
    EXPECT_EQ(inspector().tab(), "Logs");
    ASSERT_NE(button("ReadLog"), nullptr);

    // Only the service state differs from the first snapshot; the selection stays on nginx. This
    // separates a redraw from a change of selection, which is made further down.
    nginx.service->state = ServiceState::stopped;
    publish({nginx, php});
    EXPECT_EQ(inspector().tab(), "Logs") << "a new snapshot keeps the segment";
    ASSERT_NE(button("ReadLog"), nullptr);

    // A new selection resets the whole view: the segment, its checked button and the scroll
    // position, so that php does not open at the place where nginx was left.
    select(php);
    EXPECT_EQ(inspector().tab(), "Details");
    EXPECT_NE(inspector().content()->findChild<QWidget*>("FactsPanel"), nullptr);
    EXPECT_TRUE(inspector().tabs()->segments().front()->isChecked());
    EXPECT_EQ(inspector().scrollArea()->verticalScrollBar()->value(), 0);
}

TEST_F(InspectorTests, ListsCompanionToolsOnlyWhereAnExecutableFileOfThatNameExists) {
    // One folder serves as the root of all three kegs, so any difference between their lists comes
    // from the component and not from the files.
    TemporaryDirectory keg;
    ::mkdir((keg / "bin").c_str(), 0755);
    makeExecutable(keg / "bin/php-config", true);
    makeExecutable(keg / "bin/phpize", false);
    makeExecutable(keg / "bin/mysqldump", true);
    ::mkdir((keg / "bin/pear").c_str(), 0755);

    Installation php = nativeKeg(Component::php, "php", "8.4.1", "php");
    php.stableRoot = keg.path();
    Installation mysql = nativeKeg(Component::mysql, "mysql", "8.4.2", "mysql");
    mysql.stableRoot = keg.path();
    Installation mariadb = nativeKeg(Component::mariadb, "mariadb", "11.4.2", "mariadb");
    mariadb.stableRoot = keg.path();

    // Of four entries php gets one: `phpize` lacks the executable bit, `mysqldump` is listed for
    // MySQL only, and `pear` is a directory, whose mode 0755 would pass a test of the executable
    // bit alone.
    EXPECT_EQ(companionTools(php), (std::vector<PathBlock>{{"php-config", keg / "bin/php-config"}}));
    EXPECT_EQ(companionTools(mysql), (std::vector<PathBlock>{{"mysqldump", keg / "bin/mysqldump"}}));
    EXPECT_TRUE(companionTools(mariadb).empty()) << "MariaDB lists no companion tools";

    makeModel();
    publish({php, mariadb});
    select(php);
    EXPECT_TRUE(texts().contains("php-config"));
    EXPECT_FALSE(texts().contains("phpize")) << "a file without the executable bit is skipped";

    // The published installations are equal to the previous ones; only the file's mode has
    // changed. The tool can appear only if the disk is examined again at the redraw.
    makeExecutable(keg / "bin/phpize", true);
    publish({php, mariadb});
    EXPECT_TRUE(texts().contains("phpize")) << "a tool that became executable shows at the next redraw";

    select(mariadb);
    EXPECT_FALSE(texts().contains("mysqldump"));
}

TEST_F(InspectorTests, ShowsTheExecutablesOnceAndNamesTheServerExecutableByItsTool) {
    makeModel();
    Installation same = nativeKeg(Component::nginx, "nginx", "1.27.0", "nginx");
    // Both fields hold one path, which must give a single block under the neutral title
    // "Executable" instead of the same path twice.
    same.serviceExecutable = same.executable;
    Installation fpm = nativeKeg(Component::php, "php", "8.4.1", "php");
    // With no command-line executable only the server's block remains, and it keeps its specific
    // title.
    fpm.executable.reset();
    fpm.serviceExecutable = "/opt/homebrew/opt/php/sbin/php-fpm";
    Installation both = nativeKeg(Component::php, "php@8.3", "8.3.9", "php");
    both.serviceExecutable = "/opt/homebrew/opt/php@8.3/sbin/php-fpm";
    EXPECT_EQ(executableBlocks(same), (std::vector<PathBlock>{{"Executable", *same.executable}}));
    EXPECT_EQ(executableBlocks(fpm), (std::vector<PathBlock>{{"PHP-FPM executable", *fpm.serviceExecutable}}));
    // Two different paths give two blocks, the command-line executable first.
    EXPECT_EQ(executableBlocks(both), (std::vector<PathBlock>{{"PHP CLI executable", *both.executable},
                                                              {"PHP-FPM executable", *both.serviceExecutable}}));
}

TEST_F(InspectorTests, TheServiceNoticeFollowsTheHomebrewItsFormulaAndItsComponent) {
    const Brew native{.path = "/opt/homebrew/bin/brew", .prefix = "/opt/homebrew", .architecture = "arm64"};
    const Brew intel{.path = "/usr/local/bin/brew", .prefix = "/usr/local", .architecture = "x86_64"};
    const QString discoveryOnly = "Discovery only for this installation.";
    const QString homebrew = "Package installed through Homebrew. Manage its service through Homebrew.";
    struct Case {
        std::optional<Brew> brew;
        Component component;
        std::string formula;
        std::optional<QString> notice;
    };
    const std::vector<Case> cases{
        {std::nullopt, Component::mysql, "mysql", discoveryOnly},
        {std::nullopt, Component::nginx, "nginx", discoveryOnly},
        {std::nullopt, Component::composer, "composer", std::nullopt},
        {std::nullopt, Component::python, "python", std::nullopt},
        {intel, Component::composer, "composer", discoveryOnly},
        {intel, Component::nginx, "nginx", discoveryOnly},
        {native, Component::postgresql, "postgresql@16", homebrew},
        {native, Component::apache, "httpd", homebrew},
        {native, Component::mariadb, "mariadb", homebrew},
        {native, Component::percona, "percona-server", homebrew},
        {native, Component::mysql, "mysql", std::nullopt},
        {native, Component::mysql, "mysql@8.0", std::nullopt},
        {native, Component::nginx, "nginx", std::nullopt},
        {native, Component::php, "php@8.3", std::nullopt},
        {native, Component::postgresql, "postgresql@16.2", std::nullopt},
        {native, Component::composer, "composer", std::nullopt},
    };
    for (const Case& c : cases) {
        Installation installation = nativeKeg(c.component, c.formula, "1.0", c.formula);
        // Replaces the Homebrew that `nativeKeg` filled in, so that the case alone decides.
        installation.brew = c.brew;
        EXPECT_EQ(serviceNotice(installation), c.notice) << c.formula << (c.brew ? " " + c.brew->architecture : "");
    }

    // The same rule seen through the column: the notice stands in for a service block and has to
    // go as soon as the same keg is published with a service.
    makeModel();
    Installation postgres = nativeKeg(Component::postgresql, "postgresql@16", "16.4", "postgres");
    const Installation served = withService(postgres, serviceIn(ServiceState::ready, StartupPolicy::login));
    publish({postgres});
    select(postgres);
    auto* row = inspector().content()->findChild<NoticeRow*>("ServiceNotice");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->message(), homebrew);
    publish({served});
    EXPECT_EQ(inspector().content()->findChild<NoticeRow*>("ServiceNotice"), nullptr)
        << "an installation with a service shows its service block instead";
    EXPECT_TRUE(texts().contains("At login"));
}

TEST_F(InspectorTests, APathRowCopiesTheExactPathAndRevealsOnlyAnItemThatExists) {
    TemporaryDirectory folder;
    const std::string present = writeFile(folder / "nginx.conf", "events {}\n");
    const std::string missing = folder / "a folder with spaces/and a rather long name that needs two lines/servers.conf";
    makeModel();
    for (const std::string& path : {present, missing}) {
        PathRow row(path, model(), false);
        row.resize(260, row.sizeHint().height());
        // Fills the clipboard with other text first, so that finding the path there proves this
        // click put it there, and not an earlier round.
        QApplication::clipboard()->setText("something else");
        QTest::mouseClick(row.copyButton(), Qt::LeftButton);
        EXPECT_EQ(QApplication::clipboard()->text().toStdString(), path);
        // The last constructor argument decides whether the row offers to open its file; with
        // `false` there is no such action at all, not a disabled one.
        EXPECT_EQ(row.openAction(), nullptr);
        EXPECT_EQ(row.pathText()->toolTip().toStdString(), path);
        // Emitted by hand to run what happens when the menu opens, without a popup that would wait
        // for input. Whether the item exists is checked at that moment, so the reveal action's
        // state is valid only after this signal.
        emit row.actionsMenu()->aboutToShow();
        EXPECT_EQ(row.revealAction()->isEnabled(), path == present) << path;
    }
    PathRow longRow(missing, model(), false);
    longRow.resize(260, 60);
    longRow.show();
    // One line break in the text means two lines. The path is far too long for them at a width of
    // 260, so part of it is cut, and the cut must spare the end, where the file name is.
    EXPECT_EQ(longRow.pathText()->text().count('\n'), 1) << "a long path takes two lines";
    EXPECT_TRUE(longRow.pathText()->text().endsWith("servers.conf")) << "the cut keeps the file name";

    PathRow row(present, model(), true);
    row.revealAction()->trigger();
    ASSERT_NE(row.openAction(), nullptr);
    row.openAction()->trigger();
    // Each list holds exactly one entry, so revealing does not also open the file, nor the other
    // way round.
    EXPECT_EQ(revealedPaths, std::vector<std::string>{present});
    EXPECT_EQ(openedPaths, std::vector<std::string>{present});
}

TEST_F(InspectorTests, OnlyTheConfigurationFilesOfTheConfigSegmentMayBeOpened) {
    makeModel();
    Installation nginx = withService(nativeKeg(Component::nginx, "nginx", "1.27.0", "nginx"),
                                     serviceIn(ServiceState::ready, StartupPolicy::manual));
    // Two configuration files, a registration and a data directory give the column path rows of
    // several kinds, so the open action can be shown to depend on the kind of file and on the
    // segment.
    nginx.configuration = {"/opt/homebrew/etc/nginx/nginx.conf", "/opt/homebrew/etc/nginx/servers/site.conf"};
    nginx.service->registration = "/Users/me/Library/LaunchAgents/homebrew.mxcl.nginx.plist";
    nginx.dataDirectory = "/opt/homebrew/var/www";
    Installation bare = nativeKeg(Component::nginx, "nginx@1.26", "1.26.2", "nginx");
    publish({nginx, bare});
    select(nginx);
    for (PathRow* row : inspector().content()->findChildren<PathRow*>()) {
        EXPECT_EQ(row->openAction(), nullptr) << "Details: " << row->path();
    }
    clickTab(inspector(), "Config");
    // Collects path and openability together, so that the comparison also fixes the order:
    // configuration files in the order of the installation, then the service registration, which
    // may be revealed but not opened.
    std::vector<std::pair<std::string, bool>> rows;
    for (PathRow* row : inspector().content()->findChildren<PathRow*>()) {
        rows.emplace_back(row->path(), row->openAction() != nullptr);
    }
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, bool>>{{nginx.configuration[0], true},
                                                               {nginx.configuration[1], true},
                                                               {*nginx.service->registration, false}}));
    EXPECT_EQ(texts().mid(0, 1), QStringList{"nginx.conf"});
    EXPECT_TRUE(texts().contains("Service registration"));
    saveScreenshot(inspector(), "inspector-config");

    select(bare);
    // Clicked again because selecting another installation has returned the column to Details.
    clickTab(inspector(), "Config");
    EXPECT_TRUE(texts().contains("No configuration path could be verified."));
    EXPECT_TRUE(texts().contains("Use Review Configuration in Sites to edit and validate a project server block."));
}

TEST_F(InspectorTests, ReadingALogGoesThroughTheModelUnderTheServiceNameOfTheTool) {
    TemporaryDirectory logs;
    const std::string error = writeFile(logs / "error.log", "2026/12/15 [error] upstream timed out\n");
    const std::string fpm = writeFile(logs / "php-fpm.log", "NOTICE: ready to handle connections\n");
    const CommandRunner runner(logs.path(), PlatformPaths::linux(logs.path()));
    // Answers the facade's run calls with a real runner, so the text checked below is truly read
    // from the files in `logs`. The lambda refers to `runner` by reference, which must therefore
    // live as long as calls can arrive.
    facade->runCalls.answer([&](const std::string& executable, const std::vector<std::string>& arguments,
                                std::optional<double> timeout, std::size_t limit) {
        return runner.run(executable, arguments, {}, std::nullopt, timeout, limit, nullptr, std::nullopt);
    });
    makeModel();
    Installation nginx = nativeKeg(Component::nginx, "nginx", "1.27.0", "nginx");
    nginx.logPaths = {error};
    Installation php = nativeKeg(Component::php, "php", "8.4.1", "php");
    php.logPaths = {fpm};
    publish({nginx, php});
    struct Case {
        Installation installation;
        std::string button;
        std::string source;
        std::string text;
    };
    for (const Case& c : std::vector<Case>{{nginx, "Read error.log", "Nginx · " + error, "upstream timed out"},
                                           {php, "Read php-fpm.log", "PHP-FPM · " + fpm, "ready to handle"}}) {
        // Leaves the logs section before each round; otherwise the final check of the section
        // would hold for the second case without the click having done anything.
        model().setSection(Section::services);
        select(c.installation);
        clickTab(inspector(), "Logs");
        QPushButton* read = button("ReadLog");
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->text().toStdString(), c.button);
        QTest::mouseClick(read, Qt::LeftButton);
        // The click only starts the reading. Source and text are there once the model is idle
        // again.
        waitUntilIdle();
        // The source is named after the server tool: php reads as "PHP-FPM" here although this keg
        // has no service attached.
        EXPECT_EQ(model().logSource(), c.source);
        EXPECT_NE(model().logText().value_or("").find(c.text), std::string::npos);
        EXPECT_EQ(model().section(), Section::logs);
    }
    saveScreenshot(inspector(), "inspector-logs");

    // Sets a search and another section so that the click on the activity link has something to
    // clear and somewhere to move from.
    model().setSearch("nginx");
    model().setSection(Section::services);
    QPushButton* activity = button("OpenKestrowActivity");
    ASSERT_NE(activity, nullptr);
    // The held operation keeps the model busy, which separates the two buttons: reading a log
    // needs a free model, the link to the activity does not.
    holdOperation();
    EXPECT_TRUE(activity->isEnabled()) << "the activity link is never disabled";
    EXPECT_FALSE(button("ReadLog")->isEnabled());
    QTest::mouseClick(activity, Qt::LeftButton);
    EXPECT_EQ(model().search(), "");
    EXPECT_EQ(model().section(), Section::logs);
    releaseOperation();
    EXPECT_TRUE(button("ReadLog")->isEnabled());
}

TEST_F(InspectorTests, ReviewButtonsStoreTheirReviewAndAreDisabledAsRootWhileReadingOnesStayEnabled) {
    const Installation php = phpFPM(ServiceState::unhealthy);
    // Saved before the first model is made. The stored default makes php the Terminal's choice, so
    // php offers the login shell check, and the other PHP offers to be chosen instead.
    Preferences saved;
    saved.phpDefault = php.id();
    store.save(saved);
    const Installation older = nativeKeg(Component::php, "php@8.3", "8.3.9", "php");
    const Update update{.installationID = php.id(), .before = {"8.4.1"}, .available = "8.4.2"};
    const QStringList changing{"StartStopService", "RestartService", "StartAtLogin", "ReviewUpdate"};
    struct Case {
        uid_t user;
        bool busy;
        bool changingEnabled;
        bool readingEnabled;
    };
    // Three situations: an ordinary user may do everything, root may read but not change, and a
    // running operation blocks both. In the third the user is ordinary again, so only the
    // operation can be the cause.
    for (const Case& c : std::vector<Case>{{ordinaryUser, false, true, true},
                                           {0, false, false, true},
                                           {ordinaryUser, true, false, false}}) {
        makeModel(c.user);
        publish({php, older}, {update});
        select(older);
        ASSERT_NE(button("ChooseForTerminal"), nullptr) << "another Terminal choice of PHP";
        EXPECT_EQ(button("ChooseForTerminal")->isEnabled(), c.user != 0) << "not busy yet";
        EXPECT_EQ(button("CheckLoginShell"), nullptr);
        if (c.user != 0) {
            QTest::mouseClick(button("ChooseForTerminal"), Qt::LeftButton);
            // The click stores a review naming the action and its installation; comparing the
            // whole action also proves that the right PHP was taken.
            EXPECT_EQ(model().review()->action, (Review::Action{Review::TerminalChoice{older}}));
        }
        select(php);
        // Held only after the check of `ChooseForTerminal`, which expects a free model.
        if (c.busy) {
            holdOperation();
        }
        for (const QString& name : changing) {
            ASSERT_NE(button(name), nullptr) << name.toStdString();
            EXPECT_EQ(button(name)->isEnabled(), c.changingEnabled) << name.toStdString() << " as " << c.user;
        }
        ASSERT_NE(button("CheckLoginShell"), nullptr);
        EXPECT_EQ(button("CheckLoginShell")->isEnabled(), c.readingEnabled) << "as " << c.user;
        if (c.busy) {
            // Has to come before the next `makeModel` or the end of the test, so that no held
            // operation is left over.
            releaseOperation();
        }
        // Only here are the buttons enabled, so only here can clicks store reviews. Each click
        // replaces the previous review, which is why it is compared right after the click.
        if (c.user == ordinaryUser && !c.busy) {
            EXPECT_EQ(button("StartStopService")->text(), "Stop Now") << "an unhealthy service is active";
            QTest::mouseClick(button("StartStopService"), Qt::LeftButton);
            ASSERT_TRUE(model().review().has_value());
            EXPECT_EQ(model().review()->action, (Review::Action{Review::ServiceChange{ServiceAction::stop, php}}));
            QTest::mouseClick(button("StartAtLogin"), Qt::LeftButton);
            EXPECT_EQ(model().review()->action, (Review::Action{Review::ServiceChange{ServiceAction::enableLogin, php}}));
            QTest::mouseClick(button("ReviewUpdate"), Qt::LeftButton);
            EXPECT_EQ(model().review()->action, (Review::Action{Review::Upgrade{update, php}}));
            saveScreenshot(inspector(), "inspector-details");
            // Changes the palette of the existing column, so the second picture shows the same
            // content in dark colours.
            dress(inspector(), ColorScheme::dark);
            saveScreenshot(inspector(), "inspector-details-dark");
        }
    }
}

TEST_F(InspectorTests, ServiceActionsFollowTheStateAndPolicyAndTheUpdateBlockTheComponent) {
    makeModel();
    struct Case {
        ServiceState state;
        StartupPolicy policy;
        QString startStop;
        bool restartEnabled;
        QString login;
    };
    // Only `login` turns the login button into "Disable Start at Login"; `boot`, `manual` and
    // `unknown` all offer to start at login. A service that is still starting counts as active, so
    // it can be stopped and restarted, while stopped, failed and unknown ones can only be started.
    for (const Case& c : std::vector<Case>{
             {ServiceState::stopped, StartupPolicy::login, "Start Now", false, "Disable Start at Login"},
             {ServiceState::failed, StartupPolicy::boot, "Start Now", false, "Start at Login"},
             {ServiceState::unknown, StartupPolicy::unknown, "Start Now", false, "Start at Login"},
             {ServiceState::starting, StartupPolicy::manual, "Stop Now", true, "Start at Login"},
         }) {
        const Installation nginx = withService(nativeKeg(Component::nginx, "nginx", "1.27.0", "nginx"),
                                               serviceIn(c.state, c.policy));
        publish({nginx});
        select(nginx);
        EXPECT_EQ(button("StartStopService")->text(), c.startStop);
        EXPECT_EQ(button("RestartService")->isEnabled(), c.restartEnabled);
        EXPECT_EQ(button("StartAtLogin")->text(), c.login);
        model().setSelected(std::nullopt);
    }

    Installation fixed = withService(nativeKeg(Component::nginx, "nginx", "1.27.0", "nginx"),
                                     serviceIn(ServiceState::ready, StartupPolicy::boot, "Loaded by the system."));
    // Taking control away must remove the buttons but leave the facts: the startup policy and the
    // service's message are still shown.
    fixed.service->canControl = false;
    const Installation mysql = nativeKeg(Component::mysql, "mysql", "8.4.2", "mysql");
    const Installation pinned = nativeKeg(Component::php, "php@8.3", "8.3.9", "php");
    // Both updates lack a review button for different reasons: MySQL because of its component,
    // whatever the version, and PHP 8.3 because its formula is pinned. The pinned one still shows
    // the available version, 8.3.10.
    publish({fixed, mysql, pinned}, {{.installationID = mysql.id(), .available = "9.0.1"},
                                     {.installationID = pinned.id(), .available = "8.3.10", .pinned = true}});
    select(fixed);
    EXPECT_TRUE(texts().contains("At boot"));
    EXPECT_TRUE(texts().contains("Loaded by the system."));
    EXPECT_EQ(button("StartStopService"), nullptr) << "a service the user cannot control offers no buttons";
    select(mysql);
    EXPECT_TRUE(texts().contains("Database upgrade is unavailable pending compatibility and recovery testing."));
    EXPECT_EQ(button("ReviewUpdate"), nullptr);
    select(pinned);
    EXPECT_TRUE(texts().contains("This formula is pinned."));
    EXPECT_TRUE(texts().contains("8.3.10"));
    EXPECT_EQ(button("ReviewUpdate"), nullptr);
}

} // namespace
} // namespace fenmarl::testing

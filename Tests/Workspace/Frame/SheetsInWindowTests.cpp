// Every sheet the main window presents lies inside the window, buttons included, above its status
// bar, at the window's first size and at the smallest size it allows, also when a sheet grows after
// it opened (the configuration review turning from its waiting panel into the editor); a sheet opened
// over another hides the one below until it closes; a form that scrolls keeps its fields clear of its
// scroll bar; the add-site folder chooser opens in the user's Sites or home folder. Pictures of the
// window with its sheets go into the build tree.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "FenmarlCore/LocalTLS/LocalTLS.hpp"
#include "FenmarlCore/Stack/Stack.hpp"
#include "FenmarlWorks/App/WorkspaceCommands.hpp"
#include "FenmarlWorks/App/WorkspaceWindow.hpp"
#include "FenmarlWorks/HTTPSSetupSheet/HTTPSSetupSheet.hpp"
#include "FenmarlWorks/HostnameSetupSheet/HostnameSetupSheet.hpp"
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/FolderPicker.hpp"
#include "FenmarlWorks/Model/StackFacade.hpp"
#include "FenmarlWorks/Widgets/Notice.hpp"
#include "FenmarlWorks/Workspace/Frame/SheetPresenter.hpp"
#include "Model/EventLoop.hpp"
#include "SheetsInWindowFixture.hpp"
#include "Support/CertificateDatabase.hpp"
#include "Support/SystemTool.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace fenmarl::testing {
namespace {

class SheetsInWindowTests : public SheetsInWindowFixture {};

TEST_F(SheetsInWindowTests, EverySheetLiesInsideTheWindowAtItsFirstAndSmallestSize) {
    WorkspaceWindow& window = openWindow();
    for (const WindowSize& size : sizes()) {
        window.resize(size.size);
        settle();
        for (const SheetKind kind : allSheetKinds) {
            const std::string name = std::string(sheetPropertyName(kind)) + "-" + size.name;
            QDialog* sheet = present(kind);
            ASSERT_NE(sheet, nullptr) << name;
            expectInsideWindow(*sheet, name);
            writePicture({sheet}, "sheet-in-window-" + name);
            waitFor(
                [&] {
                    if (QDialog* open = window.workspace().sheets().sheet(kind)) {
                        open->reject();
                    }
                    return window.workspace().sheets().sheet(kind) == nullptr;
                },
                "the sheet to close");
            waitUntilIdle();
        }
    }
}

TEST_F(SheetsInWindowTests, TheHostnameSheetOverTheHTTPSSheetHidesItUntilItCloses) {
    WorkspaceWindow& window = openWindow();
    for (const WindowSize& size : sizes()) {
        SCOPED_TRACE(size.name);
        window.resize(size.size);
        settle();
        const auto [https, hostname, add] = openHostnameOverHTTPS();
        ASSERT_NE(add, nullptr);
        settle();

        expectInsideWindow(*hostname, std::string("hostname over HTTPS, ") + size.name);
        const bool covered = !https->isVisible() || hostname->geometry().contains(https->geometry());
        EXPECT_TRUE(covered) << "the HTTPS sheet at " << describe(https->geometry()) << " shows beside the hostname "
                             << "sheet at " << describe(hostname->geometry());
        writePicture({https, hostname}, std::string("sheet-over-sheet-") + size.name);

        hostname->reject();
        settle();
        waitFor([&] { return !https->working(); }, "the check on closing");
        EXPECT_TRUE(https->isVisible()) << "the HTTPS sheet comes back";
        expectInsideWindow(*https, std::string("HTTPS after the hostname sheet, ") + size.name);
        https->reject();
        waitUntilIdle();
    }
}

// At the window's smallest size a database form with the PostgreSQL panel and a server's long
// refusal is taller than the window: the form scrolls inside the sheet, whose buttons stay in view.
TEST_F(SheetsInWindowTests, AFormTallerThanTheWindowScrollsInsideItsSheet) {
    WorkspaceWindow& window = openWindow({postgreSQL()});
    window.resize(1, 1);
    settle();
    QDialog* sheet = present(SheetKind::database);
    ASSERT_NE(sheet, nullptr);
    auto* engine = sheet->findChild<QComboBox*>("DatabaseEngine");
    engine->setCurrentIndex(engine->findData(QStringLiteral("postgresql")));
    const std::vector<std::pair<const char*, const char*>> fields = {
        {"DatabaseName", "shop"},          {"DatabaseEndpoint", "127.0.0.1:5432"},
        {"AdministratorUser", "postgres"}, {"AdministratorPassword", "admin"},
        {"NewUsername", "shopper"},        {"NewPassword", "new-Secret1"}};
    for (const auto& [name, text] : fields) {
        auto* field = sheet->findChild<QLineEdit*>(QString::fromLatin1(name));
        ASSERT_NE(field, nullptr) << name;
        field->clear();
        field->insert(QString::fromLatin1(text));
    }
    settle();
    auto* create = sheet->findChild<QAbstractButton*>("PrimaryAction");
    ASSERT_TRUE(create->isEnabled());
    create->click();
    std::string refusal = "The server refused the new login.";
    for (int line = 0; line < 12; ++line) {
        refusal += "\nDETAIL: line " + std::to_string(line) + " of what the server said about the refused login.";
    }
    facade->createDatabaseCalls.next()->fail(refusal);
    settle();

    auto* body = sheet->findChild<QScrollArea*>("SheetBody");
    ASSERT_NE(body, nullptr);
    EXPECT_TRUE(sheet->findChild<QWidget*>("PostgreSQLPanel")->isVisibleTo(sheet));
    EXPECT_TRUE(sheet->findChild<QWidget*>("SheetError")->isVisibleTo(sheet));
    EXPECT_GT(body->verticalScrollBar()->maximum(), 0) << "the form is longer than the window and scrolls";
    expectInsideWindow(*sheet, "the tall database form");
    expectFieldsClearOfScrollBar(*sheet);
    writePicture({sheet}, "sheet-in-window-database-scrolling");
    body->verticalScrollBar()->setValue(body->verticalScrollBar()->maximum());
    settle();
    writePicture({sheet}, "sheet-in-window-database-scrolled");
    sheet->reject();
    waitUntilIdle();
}

// The database form at each size leaves the status bar in view, and its fields end inside it.
TEST_F(SheetsInWindowTests, TheDatabaseFormLeavesTheStatusBarInViewAtEachSize) {
    WorkspaceWindow& window = openWindow({postgreSQL()});
    for (const WindowSize& size : sizes()) {
        SCOPED_TRACE(size.name);
        window.resize(size.size);
        settle();
        QDialog* sheet = present(SheetKind::database);
        ASSERT_NE(sheet, nullptr);
        auto* engine = sheet->findChild<QComboBox*>("DatabaseEngine");
        engine->setCurrentIndex(engine->findData(QStringLiteral("postgresql")));
        settle();
        expectInsideWindow(*sheet, std::string("the database form, ") + size.name);
        expectFieldsClearOfScrollBar(*sheet);
        writePicture({sheet}, std::string("sheet-in-window-database-margins-") + size.name);
        sheet->reject();
        waitUntilIdle();
    }
}

// The add-site sheet's "Choose…" opens the desktop's folder chooser in the user's Sites folder,
// or the home folder where there is none, whatever folder the application was started from.
TEST_F(SheetsInWindowTests, TheAddSiteFolderChooserOpensInTheSitesFolderOrTheHomeFolder) {
    WorkspaceWindow& window = openWindow();
    TemporaryDirectory home;
    // The home folder Qt reads for the user, this test's own until it ends.
    struct OwnHome {
        QByteArray saved = qgetenv("HOME");
        ~OwnHome() { qputenv("HOME", saved); }
    } ownHome;
    qputenv("HOME", QByteArray::fromStdString(home.path()));
    const QString homePath = QDir(QString::fromStdString(home.path())).canonicalPath();
    for (const WindowSize& size : sizes()) {
        window.resize(size.size);
        settle();
        for (const bool sites : {true, false}) {
            const std::string name = std::string(size.name) + (sites ? "-sites" : "-home");
            SCOPED_TRACE(name);
            if (sites) {
                std::filesystem::create_directories(home / "Sites");
            } else {
                std::filesystem::remove_all(home / "Sites");
            }
            QDialog* sheet = present(SheetKind::project);
            ASSERT_NE(sheet, nullptr);
            auto* picker = sheet->findChild<FolderPicker*>("ProjectFolder");
            ASSERT_NE(picker, nullptr);
            // The chooser runs modally: it is read, pictured and cancelled from inside its loop.
            QString opened;
            QTimer watch;
            watch.setInterval(20);
            QObject::connect(&watch, &QTimer::timeout, [&] {
                for (QWidget* top : QApplication::topLevelWidgets()) {
                    auto* chooser = qobject_cast<QFileDialog*>(top);
                    if (chooser != nullptr && chooser->isVisible()) {
                        watch.stop();
                        QTest::qWait(100);
                        opened = QDir(chooser->directory()).canonicalPath();
                        const std::filesystem::path folder(FENMARL_SCREENSHOT_DIR);
                        chooser->grab().save(
                            QString::fromStdString((folder / ("add-site-folder-chooser-" + name + ".png")).string()));
                        chooser->reject();
                        return;
                    }
                }
            });
            watch.start();
            picker->chooseButton()->click();
            watch.stop();
            EXPECT_EQ(opened.toStdString(), (sites ? homePath + "/Sites" : homePath).toStdString());
            EXPECT_TRUE(picker->path().isEmpty()) << "a cancelled chooser writes nothing";
            sheet->reject();
            waitUntilIdle();
        }
    }
}

// On the real stack, in a home whose certificate database refuses new certificates: the HTTPS
// sheet's Trust fails with a sentence that names the store the browsers read on this computer, shown
// whole inside the window at its first and smallest sizes.
TEST(SheetsInWindowOnTheStack, ARefusedCertificateNamesTheBrowsersDatabaseWholeAtEachSize) {
    if (::geteuid() == 0) {
        GTEST_SKIP() << "the trust store refuses root.";
    }
    for (const char* program : {certutilProgram, sqliteProgram, "/usr/bin/openssl"}) {
        if (::access(program, X_OK) != 0) {
            GTEST_SKIP() << "Debian's " << std::filesystem::path(program).filename().string() << " is needed.";
        }
    }
    TemporaryDirectory home;
    std::filesystem::create_directories(home / ".pki/nssdb");
    runTool(certutilProgram, {"-N", "-d", certificateDatabase(home.path()), "--empty-password"});
    refuseNewCertificates(home.path());
    const CommandRunner runner(home.path(), PlatformPaths::linux(home.path()));
    const StateStore store(home / "state");
    std::filesystem::create_directories(home / "demo/public");
    Project site = Project::make("Demo", home / "demo", home / "demo/public", "demo.test", 18080, "p:php", "p:nginx");
    site.https = true;
    LocalTLS(runner, store).prepare(site);
    WorkspaceModel model(
        WorkspaceServices{.facade = std::make_shared<StackFacade>(Stack(HomebrewProvider(runner, std::nullopt), store)),
                          .store = store,
                          .userID = ::getuid()});
    WorkspaceCommands commands(model);
    WorkspaceWindow window(model, commands);
    window.show();
    // The launch discovery, on this home, ends before the sheet opens, as a user's does.
    model.refresh();
    ASSERT_TRUE(runEventsUntil([&] { return !model.isDiscoveringAtLaunch() && !model.scanning(); }, 120));
    const QSize first = window.size();
    for (const QSize size : {first, QSize(1, 1)}) {
        const std::string name = size == first ? "first" : "smallest";
        SCOPED_TRACE(name);
        window.resize(size);
        model.setHttpsProject(site);
        auto* sheet = qobject_cast<HTTPSSetupSheet*>(window.workspace().sheets().sheet(SheetKind::https));
        ASSERT_NE(sheet, nullptr);
        ASSERT_TRUE(runEventsUntil([&] { return !sheet->working(); }, 60));
        sheet->trust();
        ASSERT_TRUE(runEventsUntil([&] { return !sheet->working() && sheet->error().has_value(); }, 60));
        for (int pass = 0; pass < 8; ++pass) {
            QApplication::processEvents();
        }
        auto* notice = sheet->findChild<NoticeRow*>(QStringLiteral("HTTPSError"));
        ASSERT_NE(notice, nullptr);
        ASSERT_TRUE(notice->isVisible());
        const std::string shown = notice->message().toStdString();
        EXPECT_TRUE(shown.starts_with("Add the local certificate to your NSS certificate database (~/.pki/nssdb), "
                                      "which Chromium and Firefox read. "))
            << shown;
        EXPECT_FALSE(notice->messageArea()->verticalScrollBar()->isVisible()) << "the sentence shows whole";
        const QRect frame = window.geometry();
        EXPECT_TRUE(frame.contains(QRect(notice->mapToGlobal(QPoint(0, 0)), notice->size())));
        EXPECT_TRUE(frame.contains(sheet->frameGeometry()));

        QImage picture(frame.size(), QImage::Format_ARGB32);
        QPainter painter(&picture);
        painter.drawPixmap(0, 0, window.grab());
        painter.drawPixmap(sheet->geometry().topLeft() - frame.topLeft(), sheet->grab());
        painter.end();
        const std::filesystem::path folder(FENMARL_SCREENSHOT_DIR);
        std::filesystem::create_directories(folder);
        picture.save(QString::fromStdString((folder / ("sheet-in-window-trust-refused-" + name + ".png")).string()));
        sheet->reject();
        ASSERT_TRUE(runEventsUntil([&] { return window.workspace().sheets().sheet(SheetKind::https) == nullptr; }, 10));
    }
}

} // namespace
} // namespace fenmarl::testing

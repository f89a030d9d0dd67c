#pragma once

// The application's main window around the scripted model, with its sheets presented as their
// controls would present them, measured against the window and drawn into pictures in the build tree.
#include <filesystem>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

#include "FenmarlCore/Configuration/HostnameStatus.hpp"
#include "FenmarlWorks/App/WorkspaceCommands.hpp"
#include "FenmarlWorks/App/WorkspaceWindow.hpp"
#include "FenmarlWorks/HTTPSSetupSheet/HTTPSSetupSheet.hpp"
#include "FenmarlWorks/Helpers/BundledDaemon.hpp"
#include "FenmarlWorks/HostnameSetupSheet/HostnameSetupSheet.hpp"
#include "FenmarlWorks/SiteDatabaseSheet/DatabaseActionPicker.hpp"
#include "FenmarlWorks/Widgets/SegmentedControl.hpp"
#include "FenmarlWorks/Workspace/Frame/SheetPresenter.hpp"
#include "FrameFixture.hpp"
#include "Model/ModelKegs.hpp"
#include "Support/TemporaryDirectory.hpp"

namespace fenmarl::testing {

// A server block long enough that the editor scrolls.
inline std::string longBlock() {
    std::string block = "server {\n    listen 127.0.0.1:18080;\n    server_name shop.test;\n";
    for (int line = 0; line < 80; ++line) {
        block += "    # line " + std::to_string(line) + "\n";
    }
    return block + "}\n";
}

class SheetsInWindowFixture : public FrameFixture {
protected:
    SheetsInWindowFixture() {
        facade->helperStateCalls.answer(BundledDaemonState{.kind = BundledDaemonState::Kind::ready});
        facade->hostnameStatusCalls.answer(LocalHostnameStatus::unmapped());
        facade->isTrustedCalls.answer(true);
        facade->routesHTTPSCalls.answer(true);
        facade->currentCalls.answer([](const Installation& installation) { return installation; });
        facade->nginxContextCalls.answer(NginxContext{.binary = "/opt/homebrew/opt/nginx/bin/nginx"});
        facade->fpmContextCalls.answer(
            FPMContext{.configuration = "/opt/homebrew/etc/php/8.3/php-fpm.conf", .endpoint = "127.0.0.1:9000"});
    }

    static Installation nginx() {
        Installation keg = withService(nativeKeg(Component::nginx, "nginx", "1.27.1", "nginx"),
                                       serviceIn(ServiceState::ready, StartupPolicy::manual));
        keg.configuration = {"/opt/homebrew/etc/nginx/nginx.conf"};
        return keg;
    }
    static Installation php() {
        Installation keg = withService(nativeKeg(Component::php, "php", "8.3.4", "php"),
                                       serviceIn(ServiceState::ready, StartupPolicy::manual));
        keg.endpoint = "127.0.0.1:9000";
        return keg;
    }
    // The one site every sheet is about (its identity stays the same from sheet to sheet).
    const Project& site() const { return site_; }
    static Project makeSite() {
        Project project = Project::make("Shop", "/Users/me/Sites/shop", "/Users/me/Sites/shop/public", "shop.test",
                                        18080, php().id(), nginx().id());
        project.https = true;
        return project;
    }

    // A native PostgreSQL server with its client in place, which the database sheet may create with.
    Installation postgreSQL() {
        Installation keg = nativeKeg(Component::postgresql, "postgresql@17", "17.2", "psql");
        keg.stableRoot = kegs_.path() + "/postgresql@17";
        keg.executable = keg.stableRoot + "/bin/psql";
        keg.serviceExecutable = keg.stableRoot + "/bin/postgres";
        std::filesystem::create_directories(keg.stableRoot + "/bin");
        writeFile(*keg.executable, "#!/bin/sh\n");
        std::filesystem::permissions(*keg.executable, std::filesystem::perms::owner_all);
        return keg;
    }

    // The application's main window around the fixture's model, its launch discovery ended.
    WorkspaceWindow& openWindow(std::vector<Installation> more = {}, std::vector<CatalogEntry> catalog = {}) {
        // A window opened again starts over on a new model.
        window_.reset();
        commands_.reset();
        // The site is registered, as the sheets' site is.
        Preferences preferences;
        preferences.projects = {site()};
        store.save(preferences);
        makeModel();
        commands_ = std::make_unique<WorkspaceCommands>(model());
        window_ = std::make_unique<WorkspaceWindow>(model(), *commands_);
        window_->show();
        std::vector<Installation> installed = {nginx(), php()};
        installed.insert(installed.end(), more.begin(), more.end());
        finishLaunch(Snapshot{.installed = std::move(installed), .catalog = std::move(catalog)});
        return *window_;
    }

    // Sets the sheet's property as its control would and lets the sheet settle.
    QDialog* present(SheetKind kind) {
        const Project project = site();
        switch (kind) {
        case SheetKind::setup:
            model().setSetupSheet(true);
            break;
        case SheetKind::install:
            model().setInstallSheet(true);
            break;
        case SheetKind::project:
            model().setProjectSheet(true);
            break;
        case SheetKind::database:
            model().setDatabaseProject(project);
            break;
        case SheetKind::changePort:
            model().setChangingProjectPort(project);
            break;
        case SheetKind::removal:
            model().setRemovingProject(project);
            break;
        case SheetKind::https:
            model().setHttpsProject(project);
            break;
        case SheetKind::hostname:
            model().setHostnameProject(project);
            break;
        case SheetKind::configuration:
            // The review opens on its waiting panel and grows into the editor once the draft is read.
            model().reviewConfiguration(project);
            pump();
            facade->draftCalls.next()->resolve(
                ConfigurationDraft{.project = project, .previous = longBlock(), .generated = longBlock()});
            break;
        case SheetKind::review:
            model().setReview(Review{Review::RefreshMetadata{}});
            break;
        }
        settle();
        QDialog* sheet = window_->workspace().sheets().sheet(kind);
        if (kind == SheetKind::database && sheet != nullptr) {
            // Create mode is the sheet's tallest form.
            sheet->findChild<DatabaseActionPicker*>("DatabaseAction")->segment(true)->click();
            settle();
        }
        return sheet;
    }

    void settle() {
        waitUntilIdle();
        pump();
    }
    static void pump() {
        for (int round = 0; round < 5; ++round) {
            QApplication::processEvents();
            QTest::qWait(10);
        }
    }

    // The window's area on the screen, below its title bar.
    QRect windowFrame() const { return window_->geometry(); }

    // The window's status bar on the screen.
    QRect statusBar() const {
        auto* bar = window_->findChild<QWidget*>(QStringLiteral("WorkspaceStatusBar"));
        return bar == nullptr ? QRect() : QRect(bar->mapToGlobal(QPoint(0, 0)), bar->size());
    }

    // The sheet's frame and every button it shows outside a scrolling area lie inside the window
    // (a button inside one is reached by scrolling), and leave the status bar in view.
    void expectInsideWindow(QDialog& sheet, const std::string& what) {
        SCOPED_TRACE(what);
        const QRect frame = windowFrame();
        ASSERT_TRUE(sheet.isVisible());
        EXPECT_TRUE(frame.contains(sheet.frameGeometry()))
            << "the window is " << describe(frame) << ", the sheet " << describe(sheet.frameGeometry());
        ASSERT_FALSE(statusBar().isEmpty());
        EXPECT_FALSE(sheet.frameGeometry().intersects(statusBar()))
            << "the sheet " << describe(sheet.frameGeometry()) << " lies over the status bar at "
            << describe(statusBar());
        for (QAbstractButton* button : sheet.findChildren<QAbstractButton*>()) {
            if (!button->isVisible() || scrolled(*button, sheet)) {
                continue;
            }
            const QRect shown(button->mapToGlobal(QPoint(0, 0)), button->size());
            EXPECT_TRUE(frame.contains(shown) && sheet.geometry().contains(shown))
                << "the button \"" << button->text().toStdString() << "\" at " << describe(shown);
        }
    }

    // Every field the sheet's form shows ends before the form's edge, and, while the form scrolls,
    // with room between it and the scroll bar.
    static void expectFieldsClearOfScrollBar(QDialog& sheet) {
        auto* body = sheet.findChild<QScrollArea*>("SheetBody");
        ASSERT_NE(body, nullptr);
        QScrollBar* bar = body->verticalScrollBar();
        const int edge =
            bar->isVisible() ? bar->mapToGlobal(QPoint(0, 0)).x() - 8 : body->mapToGlobal(QPoint(body->width(), 0)).x();
        for (QWidget* field : body->widget()->findChildren<QWidget*>()) {
            if ((qobject_cast<QLineEdit*>(field) == nullptr && qobject_cast<QComboBox*>(field) == nullptr) ||
                !field->isVisible()) {
                continue;
            }
            const int right = field->mapToGlobal(QPoint(field->width(), 0)).x();
            EXPECT_LE(right, edge) << field->objectName().toStdString() << " ends at " << right << " with the "
                                   << (bar->isVisible() ? "scroll bar at " : "form's edge at ") << edge
                                   << (bar->isVisible() ? " less 8" : "");
        }
    }

    static bool scrolled(const QWidget& widget, const QDialog& sheet) {
        for (const QWidget* up = widget.parentWidget(); up != nullptr && up != &sheet; up = up->parentWidget()) {
            if (qobject_cast<const QScrollArea*>(up) != nullptr) {
                return true;
            }
        }
        return false;
    }

    static std::string describe(const QRect& rect) {
        return "(" + std::to_string(rect.left()) + ", " + std::to_string(rect.top()) + ") to (" +
               std::to_string(rect.right() + 1) + ", " + std::to_string(rect.bottom() + 1) + ")";
    }

    // The window as a user sees it: its content with every shown sheet drawn where it stands, the
    // sheets in the order they opened, over a grey strip below the window where a sheet that hangs
    // out of it would show.
    void writePicture(const std::vector<QDialog*>& sheets, const std::string& name) {
        QImage picture(windowFrame().size().grownBy(QMargins(0, 0, 0, 80)), QImage::Format_ARGB32);
        picture.fill(Qt::darkGray);
        QPainter painter(&picture);
        painter.drawPixmap(0, 0, window_->grab());
        for (QDialog* sheet : sheets) {
            if (sheet != nullptr && sheet->isVisible()) {
                painter.drawPixmap(sheet->geometry().topLeft() - windowFrame().topLeft(), sheet->grab());
            }
        }
        painter.end();
        const std::filesystem::path folder(FENMARL_SCREENSHOT_DIR);
        std::filesystem::create_directories(folder);
        picture.save(QString::fromStdString((folder / (name + ".png")).string()));
    }

    // The window at its first size, then at the smallest it allows.
    struct WindowSize {
        const char* name;
        QSize size;
    };
    std::vector<WindowSize> sizes() const { return {{"first", window_->size()}, {"smallest", QSize(1, 1)}}; }
    // The same two sizes for a test that opens a window of its own at each: no size is the first.
    static std::vector<WindowSize> freshSizes() { return {{"first", QSize()}, {"smallest", QSize(1, 1)}}; }
    WorkspaceWindow& openWindowAt(const WindowSize& size, std::vector<Installation> more = {},
                                  std::vector<CatalogEntry> catalog = {}) {
        WorkspaceWindow& window = openWindow(std::move(more), std::move(catalog));
        if (size.size.isValid()) {
            window.resize(size.size);
        }
        return window;
    }

    // The HTTPS sheet, its checks ended, with the hostname sheet its "Set Up Hostname" opens over it,
    // once that one's own checks ended and it offers "Add Hostname".
    struct HostnameOverHTTPS {
        HTTPSSetupSheet* https = nullptr;
        HostnameSetupSheet* hostname = nullptr;
        QAbstractButton* add = nullptr;
    };
    HostnameOverHTTPS openHostnameOverHTTPS() {
        HostnameOverHTTPS sheets;
        sheets.https = qobject_cast<HTTPSSetupSheet*>(present(SheetKind::https));
        EXPECT_NE(sheets.https, nullptr);
        if (sheets.https == nullptr) {
            return {};
        }
        waitFor([&] { return !sheets.https->working(); }, "the HTTPS checks");
        auto* step = sheets.https->findChild<QAbstractButton*>(QStringLiteral("StepButton"));
        EXPECT_TRUE(step != nullptr && step->text() == "Set Up Hostname");
        if (step == nullptr) {
            return {};
        }
        QTest::mouseClick(step, Qt::LeftButton);
        sheets.hostname = sheets.https->findChild<HostnameSetupSheet*>();
        EXPECT_NE(sheets.hostname, nullptr);
        if (sheets.hostname == nullptr) {
            return {};
        }
        sheets.add = sheets.hostname->findChild<QAbstractButton*>(QStringLiteral("StepButton"));
        EXPECT_NE(sheets.add, nullptr);
        if (sheets.add == nullptr) {
            return {};
        }
        // The sheet reads the helper and the hosts file once it shows: its check ends with both read.
        waitFor([&] { return !sheets.hostname->working() && sheets.add->text() == "Add Hostname"; },
                "the hostname check");
        return sheets;
    }

    void TearDown() override {
        window_.reset();
        commands_.reset();
        FrameFixture::TearDown();
    }

    Project site_ = makeSite();
    TemporaryDirectory kegs_;
    std::unique_ptr<WorkspaceCommands> commands_;
    std::unique_ptr<WorkspaceWindow> window_;
};

} // namespace fenmarl::testing

#include "FenmarlWorks/App/KestrowApp.hpp"

#include <algorithm>

#include <QApplication>
#include <QMenuBar>
#include <QPointer>
#include <QSystemTrayIcon>

#include "FenmarlWorks/App/WorkspaceCommands.hpp"
#include "FenmarlWorks/App/WorkspaceWindow.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/ServiceStatusMenu/ServiceStatusItem.hpp"
#include "FenmarlWorks/ServiceStatusMenu/ServiceStatusMenu.hpp"
#include "FenmarlWorks/Widgets/ViewEnvironment.hpp"

namespace fenmarl {

KestrowApp::KestrowApp(QApplication& application, WorkspaceServices services, Environment environment)
    : application_(application), platformPalette_(QGuiApplication::palette()), environment_(std::move(environment)),
      delegate_(environment_.alert, environment_.trayAvailable) {
    // Never the toolkit's own quit on the last close: it would close the window before the quit guard
    // could keep it (see eventFilter).
    application_.setQuitOnLastWindowClosed(false);
    model_ = std::make_unique<WorkspaceModel>(std::move(services));
    commands_ = std::make_unique<WorkspaceCommands>(*model_);
    window_ = std::make_unique<WorkspaceWindow>(*model_, *commands_);
    statusItem_ = std::make_unique<ServiceStatusItem>(
        *model_, ServiceStatusItem::Environment{
                     .trayAvailable = environment_.trayAvailable,
                     .image = environment_.menuBarImage,
                     .openWindow = [this](const QString& identifier) { return openWindow(identifier); },
                     .commandAnchor = [this] { return panelCommandAnchor(); }});
    if (QAction* command = statusItem_->panelCommand()) {
        window_->addPanelCommand(command);
    }

    launchStart_.setSingleShot(true);
    launchStart_.setInterval(0);
    connect(&launchStart_, &QTimer::timeout, this, [this] {
        if (model_->isDiscoveringAtLaunch()) {
            model_->refresh();
        }
    });

    connect(model_.get(), &WorkspaceModel::preferencesChanged, this, &KestrowApp::applyAppearance);
    connect(window_.get(), &WorkspaceWindow::shown, this, &KestrowApp::launchTask);
    // The launch task ends when the window closes (see eventFilter).
    window_->installEventFilter(this);
    connect(window_.get(), &WorkspaceWindow::quitRequested, this, [] { QCoreApplication::quit(); });
    application_.installEventFilter(this);
    applyAppearance();
}

KestrowApp::~KestrowApp() {
    application_.removeEventFilter(this);
    window_->removeEventFilter(this);
    // What the application set on the process goes with it (tests build several in one process).
    QApplication::setPalette(platformPalette_);
    setViewEnvironment(application_, ViewEnvironment{});
    // The views go before the model they read.
    launchStart_.stop();
    statusItem_.reset();
    window_.reset();
    commands_.reset();
    model_.reset();
}

bool KestrowApp::desktopHasTray() {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

std::optional<MenuBarImage> KestrowApp::bundleMenuBarImage() {
    return MenuBarImage::load(MenuBarImage::bundleResources(QApplication::applicationDirPath()));
}

bool KestrowApp::openWindow(const QString& identifier) {
    if (identifier != window_->objectName()) {
        return false;
    }
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->show();
    window_->raise();
    window_->activateWindow();
    return true;
}

void KestrowApp::setDesktopAppearance(const DesktopAppearance& desktop) {
    environment_.desktop = desktop;
    applyAppearance();
}

bool KestrowApp::shouldQuit() {
    QWidget* parent = window_->isVisible() ? window_.get() : nullptr;
    return delegate_.applicationShouldTerminate(parent) == AppDelegate::TerminateReply::terminateNow;
}

bool KestrowApp::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_.get() && event->type() == QEvent::Close &&
        delegate_.applicationShouldTerminateAfterLastWindowClosed()) {
        return closeQuits(*event);
    }
    if (watched == window_.get() && event->type() == QEvent::Hide && !event->spontaneous()) {
        endLaunchTask();
        return false;
    }
    if (watched == &application_ && event->type() == QEvent::Quit && !shouldQuit()) {
        event->ignore();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

bool KestrowApp::closeQuits(QEvent& close) {
    // Asked first, so that a refused quit leaves the window open with the working alert over it.
    if (!shouldQuit()) {
        close.ignore();
        return true;
    }
    // The window closes first; the quit follows on the next turn of the loop.
    QMetaObject::invokeMethod(
        this, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    return false;
}

void KestrowApp::launchTask() {
    QPointer<WorkspaceModel> model(model_.get());
    delegate_.operationInProgress = [model] { return !model.isNull() && model->operation().has_value(); };
    if (model_->isDiscoveringAtLaunch()) {
        // After the first paint: the discovery never holds back the window.
        launchStart_.start();
    }
}

void KestrowApp::endLaunchTask() {
    // A launch task whose discovery has not begun ends with the window; one that began runs to its
    // end in the model, which the hidden window keeps showing from.
    launchStart_.stop();
}

QPoint KestrowApp::panelCommandAnchor() const {
    const int margin = 8;
    const QPoint local(std::max(0, window_->width() - ServiceStatusMenu::panelWidth - 2 - margin),
                       window_->menuBar()->height());
    return window_->mapToGlobal(local);
}

void KestrowApp::applyAppearance() {
    scheme_ = resolveColorScheme(model_->preferences().appearance, environment_.desktop.colorScheme, platformPalette_);
    // The application's palette reaches the prompts; the window is given it itself, since a palette
    // set on the application does not reach widgets that were already polished.
    QApplication::setPalette(schemePalette(scheme_));
    window_->setPalette(schemePalette(scheme_));
    statusItem_->setColorScheme(scheme_);
    setViewEnvironment(application_, ViewEnvironment{.contrast = environment_.desktop.contrast,
                                                     .reduceMotion = environment_.desktop.reduceMotion,
                                                     .brandArtwork = environment_.brandArtwork});
    emit appearanceChanged();
}

} // namespace fenmarl

#pragma once

#include <memory>
#include <optional>

#include <QObject>
#include <QPalette>
#include <QTimer>

#include "FenmarlWorks/App/AppDelegate.hpp"
#include "FenmarlWorks/Model/WorkspaceServices.hpp"
#include "FenmarlWorks/ServiceStatusMenu/MenuBarImage.hpp"
#include "FenmarlWorks/Widgets/DesktopAppearance.hpp"
#include "FenmarlWorks/Widgets/WorkspaceAppearance.hpp"

class QApplication;

namespace fenmarl {

class BrandArtwork;
class ServiceStatusItem;
class WorkspaceCommands;
class WorkspaceModel;
class WorkspaceWindow;

// The application: the one model, the main window "workspace" with the application menu, the
// menu-bar item with its status panel, and the quit guard. It keeps running when the window closes
// while a tray host shows its item; without one, closing the window quits as Quit does, refused with
// the working alert (the window staying open) while an operation runs. It follows the appearance
// preference (else the desktop's scheme, else the platform palette's) in every window, and starts
// the launch discovery once the window is shown. Without a tray host the status panel opens from the
// application menu's "Kestrow Service Status".
class KestrowApp : public QObject {
    Q_OBJECT
public:
    struct Environment {
        DesktopAppearance desktop;
        WorkingAlert alert;
        // The bundle's brand artwork; none draws every mark's fallback symbol.
        std::shared_ptr<const BrandArtwork> brandArtwork;
        // Whether the desktop has a tray host for the menu-bar item.
        bool trayAvailable = desktopHasTray();
        // The menu-bar item's artwork; none draws the "server.rack" symbol.
        std::optional<MenuBarImage> menuBarImage = bundleMenuBarImage();
    };

    static bool desktopHasTray();
    // The artwork in the resources of the bundle that holds the running executable.
    static std::optional<MenuBarImage> bundleMenuBarImage();

    KestrowApp(QApplication& application, WorkspaceServices services, Environment environment);
    ~KestrowApp() override;

    WorkspaceModel& model() const { return *model_; }
    WorkspaceWindow& window() const { return *window_; }
    WorkspaceCommands& commands() const { return *commands_; }
    ServiceStatusItem& statusItem() const { return *statusItem_; }
    const AppDelegate& delegate() const { return delegate_; }

    // Shows the window with this identifier ("workspace", the main window), restored when it was
    // minimized, and brings it forward.
    // Returns false for an identifier the application has no window for.
    bool openWindow(const QString& identifier);
    // The desktop changed its scheme, contrast or motion setting.
    void setDesktopAppearance(const DesktopAppearance& desktop);
    // The scheme the windows are drawn in now.
    ColorScheme colorScheme() const { return scheme_; }

    // A request to quit, from the menu or the desktop: true when the application may end now.
    bool shouldQuit();

    // Every quit request reaches the application as a Quit event; a refused one is swallowed. The
    // window's closing ends the launch task.
    bool eventFilter(QObject* watched, QEvent* event) override;

signals:
    // The scheme or the desktop's contrast or motion setting changed; the menu-bar panel follows it.
    void appearanceChanged();

private:
    // The main window's close without a tray host: the quit guard's answer; true when it kept the window.
    bool closeQuits(QEvent& close);
    void launchTask();
    void endLaunchTask();
    // The command's panel opens under the window's menu bar, at its trailing end.
    QPoint panelCommandAnchor() const;
    void applyAppearance();

    QApplication& application_;
    QPalette platformPalette_;
    Environment environment_;
    AppDelegate delegate_;
    ColorScheme scheme_ = ColorScheme::light;
    std::unique_ptr<WorkspaceModel> model_;
    std::unique_ptr<WorkspaceCommands> commands_;
    std::unique_ptr<WorkspaceWindow> window_;
    std::unique_ptr<ServiceStatusItem> statusItem_;
    // The launch task's start, after the window's first paint; it ends when the window closes first.
    QTimer launchStart_;
};

} // namespace fenmarl

#pragma once

#include <functional>
#include <optional>

#include <QObject>
#include <QPoint>
#include <QString>

#include "FenmarlWorks/ServiceStatusMenu/MenuBarImage.hpp"
#include "FenmarlWorks/Widgets/WorkspaceAppearance.hpp"

class QAction;
class QSystemTrayIcon;

namespace fenmarl {

class ServiceStatusPanel;
class WorkspaceModel;

// The menu-bar item, always present: an icon in the desktop's tray whose click drops the status
// panel down below it. A desktop without a tray host gets the command "Kestrow Service Status"
// instead, which opens the same panel; nothing is said of the missing tray.
class ServiceStatusItem : public QObject {
    Q_OBJECT
public:
    static constexpr const char* title = "Kestrow Service Status";

    struct Environment {
        // Whether the desktop has a tray host (QSystemTrayIcon::isSystemTrayAvailable()).
        bool trayAvailable = false;
        std::optional<MenuBarImage> image;
        // Opens a window of the application by its identifier.
        std::function<bool(const QString&)> openWindow;
        // Where the panel opens from the command: the top-left corner it takes.
        std::function<QPoint()> commandAnchor;
    };

    ServiceStatusItem(WorkspaceModel& model, Environment environment, QObject* parent = nullptr);
    ~ServiceStatusItem() override;

    // The tray icon; none without a tray host.
    QSystemTrayIcon* trayIcon() const { return tray_; }
    // The command that opens the panel; none with a tray host.
    QAction* panelCommand() const { return command_; }
    ServiceStatusPanel& panel() const { return *panel_; }

    // Draws the panel in `scheme` and the icon in a colour that stands out of a bar of that scheme.
    void setColorScheme(ColorScheme scheme);

private:
    void toggleFromTray();

    Environment environment_;
    ServiceStatusPanel* panel_;
    QSystemTrayIcon* tray_ = nullptr;
    QAction* command_ = nullptr;
};

} // namespace fenmarl

/*
 * Gives the status panel one way in: a tray icon that toggles it, or an action that pops it up
 * when there is no tray. The constructor creates one of the two and leaves the other null. The
 * panel has no parent, so the destructor deletes it.
 */
#include "FenmarlWorks/ServiceStatusMenu/ServiceStatusItem.hpp"

#include <QAction>
#include <QCursor>
#include <QSystemTrayIcon>

#include "FenmarlWorks/ServiceStatusMenu/ServiceStatusPanel.hpp"

namespace fenmarl {

ServiceStatusItem::ServiceStatusItem(WorkspaceModel& model, Environment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
    panel_ = new ServiceStatusPanel(model, environment_.openWindow);
    if (environment_.trayAvailable) {
        tray_ = new QSystemTrayIcon(this);
        tray_->setObjectName(QStringLiteral("ServiceStatusItem"));
        tray_->setToolTip(QString::fromLatin1(title));
        connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::Context) {
                toggleFromTray();
            }
        });
    } else {
        command_ = new QAction(QString::fromLatin1(title), this);
        command_->setObjectName(QStringLiteral("ServiceStatusCommand"));
        connect(command_, &QAction::triggered, this, [this] {
            panel_->popUp(environment_.commandAnchor ? environment_.commandAnchor() : QCursor::pos());
        });
    }
    // Needs panel_ and tray_ to exist, and sets the first icon before show(), as a tray icon shown
    // without one has nothing to display.
    setColorScheme(ColorScheme::light);
    if (tray_ != nullptr) {
        tray_->show();
    }
}

ServiceStatusItem::~ServiceStatusItem() {
    delete panel_;
}

void ServiceStatusItem::setColorScheme(ColorScheme scheme) {
    panel_->setPalette(schemePalette(scheme));
    if (tray_ != nullptr) {
        const QColor glyph = scheme == ColorScheme::dark ? QColor(Qt::white) : QColor(Qt::black);
        tray_->setIcon(menuBarIcon(environment_.image, glyph));
    }
}

void ServiceStatusItem::toggleFromTray() {
    if (panel_->isVisible()) {
        panel_->close();
        return;
    }
    // QRect's bottom is its last row inside, so an icon 24 high at y 0 ends at 23 and the panel
    // opens at 24. Without a valid geometry, the cursor position stands in.
    const QRect icon = tray_->geometry();
    panel_->popUp(icon.isValid() ? icon.bottomLeft() + QPoint(0, 1) : QCursor::pos());
}

} // namespace fenmarl

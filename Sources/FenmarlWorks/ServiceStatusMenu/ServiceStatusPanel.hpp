#pragma once

#include <QPoint>
#include <QWidget>

#include "FenmarlWorks/ServiceStatusMenu/ServiceStatusMenu.hpp"

namespace fenmarl {

class WorkspaceModel;

// The window the menu-bar item drops down: a popup holding the status panel, closed by a click
// outside it, by Escape, or by the panel itself ("Open Services").
class ServiceStatusPanel : public QWidget {
    Q_OBJECT
public:
    // `openWindow` opens a window of the application by its identifier.
    ServiceStatusPanel(WorkspaceModel& model, std::function<bool(const QString&)> openWindow,
                       QWidget* parent = nullptr);

    ServiceStatusMenu& menu() const { return *menu_; }

    // Shows the panel with its top-left corner at `anchor`, moved as little as needed to lie
    // wholly on the screen that holds the anchor (above it when there is no room below).
    void popUp(QPoint anchor);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ServiceStatusMenu* menu_;
};

} // namespace fenmarl

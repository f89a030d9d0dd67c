#pragma once

#include <vector>

#include <QPushButton>

#include "FenmarlCore/Models/Tools.hpp"

class QAction;
class QMenu;

namespace fenmarl {

class WorkspaceModel;

// The "Service Actions" bulk menu: "Start All Managed User Services" with the start set and "Stop
// All Without Project Dependencies" with the stop set, each only storing a group review. The sets
// are the ones of its last sync; the whole menu is disabled while the model is busy or may not
// change, and when both sets are empty.
class ServiceActionsMenu : public QPushButton {
    Q_OBJECT
public:
    explicit ServiceActionsMenu(WorkspaceModel& model, QWidget* parent = nullptr);

    QMenu* actionsMenu() const { return menu_; }
    QAction* startAllAction() const { return startAll_; }
    QAction* stopAllAction() const { return stopAll_; }
    const std::vector<Installation>& startSet() const { return startSet_; }
    const std::vector<Installation>& stopSet() const { return stopSet_; }

private:
    void sync();
    void popUp();

    WorkspaceModel& model_;
    QMenu* menu_;
    QAction* startAll_;
    QAction* stopAll_;
    std::vector<Installation> startSet_;
    std::vector<Installation> stopSet_;
};

} // namespace fenmarl

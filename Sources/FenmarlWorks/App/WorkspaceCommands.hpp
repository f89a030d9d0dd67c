#pragma once

#include <QObject>

class QAction;

namespace fenmarl {

class WorkspaceModel;

// The four commands of the application menu, in their order, with their shortcuts (Ctrl stands for
// Command). They act on the model only and never open the main window. All four are disabled while
// the launch discovery runs; afterwards Refresh Discovery and Initial Environment Setup are disabled
// while an operation or a discovery runs, and the other two stay enabled.
class WorkspaceCommands : public QObject {
    Q_OBJECT
public:
    explicit WorkspaceCommands(WorkspaceModel& model, QObject* parent = nullptr);

    QAction* refreshDiscovery() const { return refreshDiscovery_; }
    QAction* searchWorkspace() const { return searchWorkspace_; }
    QAction* initialEnvironmentSetup() const { return initialEnvironmentSetup_; }
    QAction* installTool() const { return installTool_; }
    QList<QAction*> actions() const;

private:
    void syncEnabled();

    WorkspaceModel& model_;
    QAction* refreshDiscovery_;
    QAction* searchWorkspace_;
    QAction* initialEnvironmentSetup_;
    QAction* installTool_;
};

} // namespace fenmarl

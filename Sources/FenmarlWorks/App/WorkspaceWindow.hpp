#pragma once

#include <QMainWindow>

class QMenu;

namespace fenmarl {

class Workspace;
class WorkspaceCommands;
class WorkspaceModel;

// The main window, identified as "workspace": titled "Kestrow", at least 1030 × 650 and first
// 1300 × 834, with the workspace as its content and the application menu. Closing it only hides it,
// so it can be opened again by its identifier with all its state.
class WorkspaceWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr QSize minimumContentSize{1030, 650};
    static constexpr QSize defaultContentSize{1300, 834};

    WorkspaceWindow(WorkspaceModel& model, WorkspaceCommands& commands, QWidget* parent = nullptr);

    Workspace& workspace() const { return *workspace_; }
    // The application menu: About, the four commands, then the status-panel entry point that the
    // menu-bar item adds before Quit (see `addPanelCommand`).
    QMenu& applicationMenu() const { return *applicationMenu_; }
    // Places a command of the menu-bar panel above Quit: under a desktop without a tray host the
    // panel stays reachable this way.
    void addPanelCommand(QAction* action);

signals:
    // Each time the window is shown; the launch task runs on it.
    void shown();
    void quitRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    Workspace* workspace_;
    QMenu* applicationMenu_;
    QAction* panelSeparator_;
};

} // namespace fenmarl

#pragma once

#include <QString>
#include <QWidget>

#include "FenmarlCore/Models/Component.hpp"

class QLabel;
class QMenu;
class QPushButton;

namespace fenmarl {

class WorkspaceModel;

// The Terminal row of one tool: its title, the saved choice ("Use Terminal PATH", the chosen
// formula, or "Saved version unavailable"), the command's path from the last shell check, and the
// "Choose <title> Version" menu whose items store a review for the review sheet. The menu is
// disabled while the model is busy, under a state issue or as root; the current choice is checked
// and disabled.
class TerminalDefaultRow : public QWidget {
    Q_OBJECT
public:
    TerminalDefaultRow(WorkspaceModel& model, Component component, QString command, QWidget* parent = nullptr);

    QString choiceLine() const;
    // Empty when there is no line.
    QString lastCheckLine() const;
    QPushButton* menuButton() const { return menuButton_; }
    QMenu* menu() const { return menu_; }

    void sync();

private:
    void rebuildMenu();

    WorkspaceModel& model_;
    Component component_;
    QString command_;
    QLabel* choice_;
    QLabel* lastCheck_;
    QPushButton* menuButton_;
    QMenu* menu_;
};

} // namespace fenmarl

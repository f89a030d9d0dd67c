#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace fenmarl {

class WorkspaceModel;

// The window's toolbar, on the inspector colour: the search field (215 wide), "Install Tool",
// which only presents the install sheet, and the inspector toggle, whose label and tooltip follow
// `inspector`. All three are disabled while the launch discovery runs, and by nothing else.
class WorkspaceToolbar : public QWidget {
    Q_OBJECT
public:
    static constexpr int searchWidth = 215;

    // Takes ownership of `searchField`.
    WorkspaceToolbar(WorkspaceModel& model, QLineEdit* searchField, QWidget* parent = nullptr);

    QLineEdit* searchField() const { return search_; }
    QToolButton* installTool() const { return install_; }
    QToolButton* inspectorToggle() const { return inspector_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void syncLaunch();
    void syncInspector();

    WorkspaceModel& model_;
    QLineEdit* search_;
    QToolButton* install_;
    QToolButton* inspector_;
};

} // namespace fenmarl

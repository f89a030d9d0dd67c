#pragma once

#include <QWidget>

#include "FenmarlWorks/Model/ToolCategory.hpp"
#include "FenmarlWorks/Widgets/AccessibilityHiddenArea.hpp"
#include "FenmarlWorks/Workspace/Frame/WorkspaceViews.hpp"

class QSplitter;

namespace fenmarl {

class PageArea;
class SheetPresenter;
class WorkspaceModel;
class WorkspaceSidebar;
class WorkspaceStatusBar;
class WorkspaceToolbar;
class WorkspaceViewState;

// The root view of the main window, built once with the application's one model: the toolbar, the
// split of sidebar, page area and (while `inspector`) the inspector column, the status bar below,
// the launch checklist over everything while the launch discovery runs, and the ten sheets
// presented from the model's properties. It owns the three view states it lends its pages.
class Workspace : public QWidget {
    Q_OBJECT
public:
    // The sidebar and the page area together are at least this wide, the page area taking what the
    // sidebar leaves.
    static constexpr int minimumNavigationWidth = 700;
    static constexpr int minimumInspectorWidth = 274;
    static constexpr int idealInspectorWidth = 312;
    static constexpr int maximumInspectorWidth = 380;

    explicit Workspace(WorkspaceModel& model, QWidget* parent = nullptr);
    // With other views in the slots, for tests.
    Workspace(WorkspaceModel& model, WorkspaceViews views, QWidget* parent = nullptr);
    ~Workspace() override;

    WorkspaceViewState& viewState() const { return *viewState_; }
    bool sitesExpanded() const;
    ToolCategory serviceCategory() const;
    ToolCategory runtimeCategory() const;

    WorkspaceToolbar& toolbar() const { return *toolbar_; }
    WorkspaceSidebar& sidebar() const { return *sidebar_; }
    PageArea& pageArea() const { return *pageArea_; }
    WorkspaceStatusBar& statusBar() const { return *statusBar_; }
    // The split view and status bar, disabled while the launch discovery runs.
    AccessibilityHiddenArea& content() const { return *content_; }
    QWidget& inspectorColumn() const { return *inspectorColumn_; }
    QWidget& launchOverlay() const { return *overlay_; }
    SheetPresenter& sheets() const { return *sheets_; }

private:
    void syncLaunch();
    void syncInspector();

    WorkspaceModel& model_;
    WorkspaceViews views_;
    WorkspaceViewState* viewState_;
    WorkspaceToolbar* toolbar_;
    AccessibilityHiddenArea* content_;
    QSplitter* split_;
    WorkspaceSidebar* sidebar_;
    PageArea* pageArea_;
    QWidget* inspectorColumn_;
    WorkspaceStatusBar* statusBar_;
    QWidget* overlay_;
    SheetPresenter* sheets_;
};

} // namespace fenmarl

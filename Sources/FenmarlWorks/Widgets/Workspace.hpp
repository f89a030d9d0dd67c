#pragma once

#include <QWidget>

#include "FenmarlWorks/Model/ToolCategory.hpp"

class QLineEdit;

namespace fenmarl {

class EmptyPanel;
class WorkspaceHeading;
class WorkspaceModel;

// The root view of the main window, built once with the application's one model and synced in place
// on its change signals. For now it holds the page heading with the status line, the search field
// (which takes focus on each search request) and a panel for the pages still to come.
class Workspace : public QWidget {
    Q_OBJECT
public:
    explicit Workspace(WorkspaceModel& model, QWidget* parent = nullptr);

    // The view's own state: the Overview's list of registered sites starts collapsed, and both
    // category filters start at every category.
    bool sitesExpanded() const { return sitesExpanded_; }
    ToolCategory serviceCategory() const { return serviceCategory_; }
    ToolCategory runtimeCategory() const { return runtimeCategory_; }

private:
    void syncStatus();
    void syncSearch();

    WorkspaceModel& model_;
    WorkspaceHeading* heading_;
    QLineEdit* search_;
    EmptyPanel* pages_;
    bool sitesExpanded_ = false;
    ToolCategory serviceCategory_ = ToolCategory::all;
    ToolCategory runtimeCategory_ = ToolCategory::all;
};

} // namespace fenmarl

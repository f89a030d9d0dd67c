#pragma once

#include <QObject>

#include "FenmarlWorks/Model/ToolCategory.hpp"

namespace fenmarl {

// The three view states the workspace lends its pages: they live as long as the window's root view,
// survive page switches and are never saved. Each change is signalled so every page showing one
// syncs in place.
class WorkspaceViewState : public QObject {
    Q_OBJECT
public:
    explicit WorkspaceViewState(QObject* parent = nullptr) : QObject(parent) {}

    // Whether the Overview page's list of registered sites is expanded; starts collapsed.
    bool overviewSitesExpanded() const { return overviewSitesExpanded_; }
    // The category filters of the Services and Runtimes pages; both start at every category.
    ToolCategory serviceCategory() const { return serviceCategory_; }
    ToolCategory runtimeCategory() const { return runtimeCategory_; }

    void setOverviewSitesExpanded(bool expanded);
    void setServiceCategory(ToolCategory category);
    void setRuntimeCategory(ToolCategory category);

signals:
    void overviewSitesExpandedChanged();
    void serviceCategoryChanged();
    void runtimeCategoryChanged();

private:
    bool overviewSitesExpanded_ = false;
    ToolCategory serviceCategory_ = ToolCategory::all;
    ToolCategory runtimeCategory_ = ToolCategory::all;
};

} // namespace fenmarl

#pragma once

#include <vector>

#include <QWidget>

#include "FenmarlCore/Models/Tools.hpp"
#include "FenmarlWorks/Model/ToolCategory.hpp"

class QPushButton;

namespace fenmarl {

class RuntimeList;
class ServiceActionsMenu;
class ServiceTable;
class StatusPill;
class ToolCategoryPicker;
class WorkspaceHeading;
class WorkspaceModel;
class WorkspaceViewState;

// The page of the managed services: the heading with "Refresh Status", the category filter with
// the ready count over all managed services, the "Managed Services" title with the bulk menu,
// the service table of the services in the chosen category, and the other local server
// installations that have no service. Every action only stores a review or writes the model.
class ServicesPage : public QWidget {
    Q_OBJECT
public:
    ServicesPage(WorkspaceModel& model, WorkspaceViewState& state, QWidget* parent = nullptr);

    // The installations of the snapshot without a service that the page lists for `category`.
    static std::vector<Installation> otherLocalInstallations(const std::vector<Installation>& installed,
                                                             ToolCategory category);

    WorkspaceHeading* heading() const { return heading_; }
    QPushButton* refreshButton() const { return refresh_; }
    ToolCategoryPicker* categoryPicker() const { return picker_; }
    StatusPill* readyPill() const { return ready_; }
    ServiceActionsMenu* actionsMenu() const { return actionsMenu_; }
    ServiceTable* serviceTable() const { return table_; }
    RuntimeList* otherInstallations() const { return others_; }

private:
    void sync();
    void syncBusy();

    WorkspaceModel& model_;
    WorkspaceViewState& state_;
    WorkspaceHeading* heading_ = nullptr;
    QPushButton* refresh_ = nullptr;
    ToolCategoryPicker* picker_ = nullptr;
    StatusPill* ready_ = nullptr;
    ServiceActionsMenu* actionsMenu_ = nullptr;
    ServiceTable* table_ = nullptr;
    RuntimeList* others_ = nullptr;
};

} // namespace fenmarl

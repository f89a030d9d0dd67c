#pragma once

#include <string>
#include <vector>

#include <QWidget>

#include "FenmarlCore/Models/Tools.hpp"
#include "FenmarlWorks/Model/ToolCategory.hpp"
#include "FenmarlWorks/Workspace/Installations/CardList.hpp"

class QPushButton;

namespace fenmarl {

class EmptyPanel;
class Panel;
class ServiceActionsMenu;
class ServiceColumnHeader;
class ServiceRow;
class WorkspaceModel;

// The service table: with `header`, a "Services" title row holding the "Service Actions" menu
// while a listed service is controllable; then a card with the column header and one row per
// installation, or, for no installations, the empty panel named after the category with its
// "Install Tool" button. Rows are kept by installation id across updates.
class ServiceTable : public QWidget {
    Q_OBJECT
public:
    ServiceTable(WorkspaceModel& model, bool header, QWidget* parent = nullptr);

    // The installations to list, in order, and the category they were filtered by.
    void setInstallations(std::vector<Installation> installations, ToolCategory category);

    const std::vector<Installation>& installations() const { return installations_; }
    bool showsControls() const;
    // The rows in their order.
    std::vector<ServiceRow*> rows() const;
    ServiceRow* row(const std::string& id) const;
    ServiceColumnHeader* columnHeader() const { return columnHeader_; }
    EmptyPanel* emptyPanel() const { return empty_; }
    QPushButton* installToolButton() const { return installTool_; }
    // Only with a header.
    ServiceActionsMenu* actionsMenu() const { return actionsMenu_; }

private:
    void rebuildRows();
    void syncEmpty();

    WorkspaceModel& model_;
    std::vector<Installation> installations_;
    ToolCategory category_ = ToolCategory::all;
    ServiceActionsMenu* actionsMenu_ = nullptr;
    Panel* card_ = nullptr;
    // Made first: the rows' card is built around it.
    ServiceColumnHeader* columnHeader_;
    CardRows<ServiceRow> rows_;
    EmptyPanel* empty_ = nullptr;
    QPushButton* installTool_ = nullptr;
};

// The column header of a service table: "Service", "Status" and "Startup" in the secondary caption,
// 29 high on the link colour at 0.05, with an empty controls cell while the table shows controls.
class ServiceColumnHeader : public QWidget {
    Q_OBJECT
public:
    explicit ServiceColumnHeader(QWidget* parent = nullptr);

    void setShowsControls(bool shows);
    bool showsControls() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* controls_;
};

} // namespace fenmarl

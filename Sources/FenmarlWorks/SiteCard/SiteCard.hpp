#pragma once

#include <QWidget>

#include "FenmarlCore/Models/Sites.hpp"
#include "FenmarlWorks/Widgets/Panel.hpp"

class QLabel;

namespace fenmarl {

class FittingStack;
class DatabaseActionButton;
class SiteTextLine;
class OpenSiteButton;
class ReviewConfigurationButton;
class SiteDatabaseIdentity;
class SiteIdentity;
class SiteOptionsMenu;
class SiteRuntimeDetails;
class SiteWorkflow;
class StatusPill;
class WorkspaceModel;

// One registered site on its card: identity and primary action (Review Configuration while the
// site is pending, else Open Site), its runtime beside its database (stacked when narrow), the
// actions on one line (two when narrow) and the last result sentence of a site operation. Built
// once for a site and synced in place from the model and from each new copy of the site.
class SiteCard : public Panel {
    Q_OBJECT
public:
    SiteCard(WorkspaceModel& model, const Project& project, QWidget* parent = nullptr);

    const Project& project() const { return project_; }
    void setProject(const Project& project);

    FittingStack* details() const { return details_; }
    FittingStack* actions() const { return actions_; }

private:
    QWidget* buildRuntimeColumn();
    QWidget* buildDatabaseColumn();
    void buildDetails();
    void buildActions();
    void sync();

    WorkspaceModel& model_;
    Project project_;
    SiteIdentity* identity_;
    ReviewConfigurationButton* headerReview_;
    OpenSiteButton* open_;
    FittingStack* details_;
    QWidget* runtimeColumn_;
    SiteRuntimeDetails* runtime_;
    QLabel* framework_;
    StatusPill* pending_;
    QWidget* databaseColumn_;
    SiteDatabaseIdentity* database_;
    SiteTextLine* databaseDetail_;
    QWidget* detailsDivider_;
    FittingStack* actions_;
    SiteWorkflow* workflow_;
    DatabaseActionButton* databaseAction_;
    SiteOptionsMenu* options_;
    QLabel* result_;
};

} // namespace fenmarl

#pragma once

#include <QWidget>

#include "FenmarlCore/Models/Sites.hpp"

class QLabel;

namespace fenmarl {

class SiteTextLine;
class OpenSiteButton;
class SiteAddress;
class SiteDatabaseIdentity;
class SiteRuntimeDetails;
class SiteTypeIcon;
class SiteSymbolLabel;
class WorkspaceModel;

// The one-row summary of a site in the Overview's list: its tile, three one-line facts (name and
// framework; address and runtime; database and either the pending notice or the endpoint) and the
// Open Site button. Built once for a site and synced in place.
class CompactSiteRow : public QWidget {
    Q_OBJECT
public:
    CompactSiteRow(WorkspaceModel& model, const Project& project, QWidget* parent = nullptr);

    const Project& project() const { return project_; }
    void setProject(const Project& project);

private:
    void sync();

    WorkspaceModel& model_;
    Project project_;
    SiteTypeIcon* icon_;
    QWidget* text_;
    SiteTextLine* name_;
    QLabel* framework_;
    SiteAddress* address_;
    SiteRuntimeDetails* runtime_;
    SiteDatabaseIdentity* database_;
    SiteSymbolLabel* pending_;
    SiteTextLine* endpoint_;
    OpenSiteButton* open_;
};

} // namespace fenmarl

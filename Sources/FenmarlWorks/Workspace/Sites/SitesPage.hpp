#pragma once

#include <map>

#include <QWidget>

#include "FenmarlCore/Models/Uuid.hpp"

class QPushButton;
class QVBoxLayout;

namespace fenmarl {

class EmptyPanel;
class SiteCard;
class WorkspaceModel;

// The Sites page: the heading with "Add Site", then one site card per registered site, the newest
// registration first, or the empty panel while there is none. Cards are kept by site id, so a
// site's card survives every change of the registrations and only follows its new copy.
class SitesPage : public QWidget {
    Q_OBJECT
public:
    explicit SitesPage(WorkspaceModel& model, QWidget* parent = nullptr);

    QPushButton* addSiteButton() const { return addSite_; }
    EmptyPanel* emptyPanel() const { return empty_; }
    // The cards from the top.
    std::vector<SiteCard*> cards() const;

private:
    void syncCards();
    void syncAddSite();

    WorkspaceModel& model_;
    QVBoxLayout* column_;
    QPushButton* addSite_;
    EmptyPanel* empty_;
    std::map<Uuid, SiteCard*> cards_;
};

} // namespace fenmarl

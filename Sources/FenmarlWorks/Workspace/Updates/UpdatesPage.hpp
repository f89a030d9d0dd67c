#pragma once

#include <map>
#include <string>

#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace fenmarl {

class EmptyPanel;
class SiteUpdateRow;
class UpdateRow;
class WorkspaceModel;

// The Updates page: the upgrades the last discovery found for installed formulae, each turned into
// an upgrade review on request, the availability check and the metadata refresh, and the sites
// whose framework software updates outside Homebrew. Holds no state of its own; rows are kept by
// the update's installation and by the site.
class UpdatesPage : public QWidget {
    Q_OBJECT
public:
    explicit UpdatesPage(WorkspaceModel& model, QWidget* parent = nullptr);

    QPushButton* checkAvailabilityButton() const { return checkAvailability_; }
    QPushButton* refreshMetadataButton() const { return refreshMetadata_; }
    EmptyPanel* emptyPanel() const { return empty_; }
    QWidget* updateList() const { return updateList_; }
    QWidget* siteList() const { return siteList_; }
    QWidget* siteExplanation() const { return siteExplanation_; }

private:
    QWidget* packageHeader();
    QWidget* siteBlock();
    void sync();
    void syncUpdates();
    void syncSites();
    void syncEnabling();

    WorkspaceModel& model_;
    QPushButton* checkAvailability_;
    QPushButton* refreshMetadata_ = nullptr;
    EmptyPanel* empty_;
    QWidget* updateList_;
    QVBoxLayout* updateRows_;
    QWidget* siteList_ = nullptr;
    QVBoxLayout* siteRows_ = nullptr;
    QWidget* siteExplanation_ = nullptr;
    std::map<std::string, UpdateRow*> updateRowsByKey_;
    std::map<std::string, SiteUpdateRow*> siteRowsByKey_;
};

} // namespace fenmarl

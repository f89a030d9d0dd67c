#pragma once

#include <QWidget>

class QPushButton;

namespace fenmarl {

class NoticeRow;
class OverviewSites;
class OverviewSummary;
class RuntimeList;
class ServiceTable;
class WorkspaceHeading;
class WorkspaceModel;
class WorkspaceViewState;

// The landing page: the heading with Initial Environment Setup, the three metrics, the warning of
// unreadable preferences, the service table, the registered sites and at most five runtimes. It
// keeps nothing of its own; every part follows the model's signals.
class OverviewPage : public QWidget {
    Q_OBJECT
public:
    OverviewPage(WorkspaceModel& model, WorkspaceViewState& state, QWidget* parent = nullptr);

    QPushButton* setupButton() const { return setup_; }
    OverviewSummary* summary() const { return summary_; }
    NoticeRow* stateIssueNotice() const { return notice_; }
    ServiceTable* serviceTable() const { return services_; }
    OverviewSites* sites() const { return sites_; }
    RuntimeList* runtimes() const { return runtimes_; }

private:
    void syncHeading();
    void syncNotice();
    void syncInstallations();

    WorkspaceModel& model_;
    WorkspaceHeading* heading_;
    QPushButton* setup_;
    OverviewSummary* summary_;
    NoticeRow* notice_;
    ServiceTable* services_;
    OverviewSites* sites_;
    RuntimeList* runtimes_;
};

} // namespace fenmarl

/*
 * Stacks the overview's sections in one column and refreshes those that depend on this page for
 * their data. The model's signals are split over three sync methods, for the heading with its
 * setup button, the state notice and the installation lists, so a change redraws only what it
 * affects. The summary and the site list receive the model when they are built and are not
 * refreshed from here. The constructor ends by calling all three sync methods, since the signals
 * report only later changes.
 */
#include "FenmarlWorks/Workspace/Sites/OverviewPage.hpp"

#include <QPushButton>
#include <QVBoxLayout>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/SiteCard/SiteActionGates.hpp"
#include "FenmarlWorks/SiteCard/SymbolIcon.hpp"
#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/ButtonStyles.hpp"
#include "FenmarlWorks/Widgets/Headings.hpp"
#include "FenmarlWorks/Widgets/LastChecked.hpp"
#include "FenmarlWorks/Widgets/Notice.hpp"
#include "FenmarlWorks/Workspace/Installations/RuntimeList.hpp"
#include "FenmarlWorks/Workspace/Installations/ServiceTable.hpp"
#include "FenmarlWorks/Workspace/Sites/OverviewRuntimes.hpp"
#include "FenmarlWorks/Workspace/Sites/OverviewSites.hpp"
#include "FenmarlWorks/Workspace/Sites/OverviewSummary.hpp"

namespace fenmarl {

OverviewPage::OverviewPage(WorkspaceModel& model, WorkspaceViewState& state, QWidget* parent)
    : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("OverviewPage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(17);

    setup_ = new QPushButton(QStringLiteral("Initial Environment Setup"));
    setup_->setObjectName(QStringLiteral("InitialEnvironmentSetup"));
    appProminentStyle(*setup_);
    setButtonSymbol(*setup_, "slider.horizontal.3", true);
    heading_ = new WorkspaceHeading(QStringLiteral("Overview"), lastChecked(model.snapshot().checkedAt), "house",
                                   setup_, this);
    summary_ = new OverviewSummary(model, this);
    // The notice starts without text; syncNotice gives it a message or hides it before the
    // constructor returns.
    notice_ = notice(QString(), "exclamationmark.circle", AppColors::warning());
    notice_->setObjectName(QStringLiteral("StateIssue"));
    services_ = new ServiceTable(model, true, this);
    sites_ = new OverviewSites(model, state, this);
    runtimes_ = new RuntimeList(model, QStringLiteral("Installed Runtimes"),
                                QStringLiteral("No runtime installations matched discovery."), true, this);
    // The order of this list is the order on the page from top to bottom. The casts give the
    // entries one common pointer type, which the braced list needs to be deduced.
    for (QWidget* part : {static_cast<QWidget*>(heading_), static_cast<QWidget*>(summary_),
                          static_cast<QWidget*>(notice_), static_cast<QWidget*>(services_),
                          static_cast<QWidget*>(sites_), static_cast<QWidget*>(runtimes_)}) {
        column->addWidget(part);
    }
    column->addStretch(1);

    connect(setup_, &QPushButton::clicked, this, [this] { model_.openSetup(); });
    connect(&model_, &WorkspaceModel::operationChanged, this, &OverviewPage::syncHeading);
    connect(&model_, &WorkspaceModel::scanningChanged, this, &OverviewPage::syncHeading);
    // A new snapshot changes both the time of the last check in the heading and the installations
    // listed, so it drives two methods.
    connect(&model_, &WorkspaceModel::snapshotChanged, this, &OverviewPage::syncHeading);
    connect(&model_, &WorkspaceModel::snapshotChanged, this, &OverviewPage::syncInstallations);
    connect(&model_, &WorkspaceModel::stateIssueChanged, this, &OverviewPage::syncNotice);
    syncHeading();
    syncNotice();
    syncInstallations();
}

// Runs for operation and scanning changes as well as snapshots, because the button's enabled state
// depends on whether the model is busy.
void OverviewPage::syncHeading() {
    heading_->setDetail(lastChecked(model_.snapshot().checkedAt));
    // A state issue or root never disables it: the sheet only previews until confirmed.
    setup_->setEnabled(!siteActionsBusy(model_));
}

// Without an issue the text is cleared and the notice hidden, so it takes up no room in the
// column.
void OverviewPage::syncNotice() {
    const std::optional<std::string>& issue = model_.stateIssue();
    notice_->setMessage(issue ? QString::fromStdString(*issue) : QString());
    notice_->setVisible(issue.has_value());
}

// The services come from the model's own list, without narrowing by category, while the runtimes
// are picked from the snapshot's installations by overviewRuntimes.
void OverviewPage::syncInstallations() {
    services_->setInstallations(model_.services(), ToolCategory::all);
    runtimes_->setInstallations(overviewRuntimes(model_.snapshot().installed));
}

} // namespace fenmarl

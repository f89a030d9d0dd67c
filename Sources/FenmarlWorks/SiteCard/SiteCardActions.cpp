/*
 * Implements the card's review, verify and database actions. Each control keeps its own copy of
 * the site, passes it to the model when clicked, and recomputes its state in sync(), which runs at
 * construction and on the model signals connected by followModel(). SiteWorkflow nests a review
 * button that tracks the busy state by itself, so the workflow decides only whether that button is
 * visible.
 */
#include "FenmarlWorks/SiteCard/SiteCardActions.hpp"

#include <QHBoxLayout>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/SiteCard/SiteActionGates.hpp"
#include "FenmarlWorks/SiteCard/SymbolIcon.hpp"
#include "FenmarlWorks/Widgets/ButtonStyles.hpp"
#include "FenmarlWorks/Widgets/CardActionStyle.hpp"

namespace fenmarl {
namespace {

bool pending(const Project& project) {
    return project.configurationPending.value_or(false);
}

// Every site control follows the model's busy state, and those that change the site also its
// state issue.
template <typename Control> void followModel(WorkspaceModel& model, Control* control, void (Control::*sync)()) {
    QObject::connect(&model, &WorkspaceModel::operationChanged, control, sync);
    QObject::connect(&model, &WorkspaceModel::scanningChanged, control, sync);
    QObject::connect(&model, &WorkspaceModel::stateIssueChanged, control, sync);
}

} // namespace

ReviewConfigurationButton::ReviewConfigurationButton(WorkspaceModel& model, const Project& project, bool prominent,
                                                     QWidget* parent)
    : QPushButton(QStringLiteral("Review Configuration"), parent), model_(model), project_(project) {
    setToolTip(QStringLiteral("Review the site’s Nginx configuration before validating and applying it."));
    if (prominent) {
        appProminentStyle(*this);
    } else {
        CardActionStyle::install(*this);
    }
    setButtonSymbol(*this, "doc.text.magnifyingglass", prominent);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QPushButton::clicked, this, [this] { model_.reviewConfiguration(project_); });
    followModel(model_, this, &ReviewConfigurationButton::sync);
    sync();
}

// Depends on the model alone, which is why this button's setProject() can store the new site
// without syncing.
void ReviewConfigurationButton::sync() {
    setEnabled(!siteActionsBusy(model_));
}

SiteWorkflow::SiteWorkflow(WorkspaceModel& model, const Project& project, QWidget* parent)
    : QWidget(parent), model_(model), project_(project) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // Not prominent here, so it takes the card action style like its neighbour.
    review_ = new ReviewConfigurationButton(model, project, false, this);
    review_->setObjectName(QStringLiteral("ReviewConfiguration"));
    verify_ = new QPushButton(QStringLiteral("Verify Site"), this);
    verify_->setObjectName(QStringLiteral("VerifySite"));
    verify_->setToolTip(QStringLiteral("Check the site using a temporary loopback override."));
    CardActionStyle::install(*verify_);
    setButtonSymbol(*verify_, "checkmark.circle");
    row->addWidget(review_, 0, Qt::AlignVCenter);
    row->addWidget(verify_, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(verify_, &QPushButton::clicked, this, [this] { model_.verify(project_); });
    followModel(model_, this, &SiteWorkflow::sync);
    sync();
}

void SiteWorkflow::setProject(const Project& project) {
    project_ = project;
    // The nested button holds a separate copy; without this call it would ask for a review of the
    // previous site.
    review_->setProject(project);
    sync();
}

void SiteWorkflow::sync() {
    // For a pending site the review button disappears and Verify Site stays visible but disabled.
    // For a ready site under a running operation both are visible and both are disabled.
    review_->setVisible(!pending(project_));
    verify_->setEnabled(!siteActionsBusy(model_) && !pending(project_));
}

DatabaseActionButton::DatabaseActionButton(WorkspaceModel& model, const Project& project, QWidget* parent)
    : QPushButton(parent), model_(model), project_(project) {
    setObjectName(QStringLiteral("DatabaseAction"));
    CardActionStyle::install(*this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QPushButton::clicked, this, [this] { model_.setDatabaseProject(project_); });
    followModel(model_, this, &DatabaseActionButton::sync);
    sync();
}

void DatabaseActionButton::setProject(const Project& project) {
    project_ = project;
    sync();
}

void DatabaseActionButton::sync() {
    // Either form of link counts, so a site with only the older endpoint text is also offered
    // editing.
    const bool linked = project_.databaseLink.has_value() || project_.databaseEndpoint.has_value();
    setText(linked ? QStringLiteral("Edit Database Link…") : QStringLiteral("Link Database…"));
    // Stricter than the other two actions: a state issue or running as root disables it even when
    // the model is idle.
    setEnabled(!siteChangesBlocked(model_));
}

} // namespace fenmarl

/*
 * Builds three stacked rows once, then only shows, hides and refills them. Each sync call derives
 * the whole display from the model's busy state, activity log and failure flag plus the caller's
 * installing flag, so no earlier state has to be remembered. Nothing here connects to the model's
 * signals, so the owner has to call sync after each change.
 */
#include "FenmarlWorks/InspectorAndSheets/PackageSheets/InstallStatus.hpp"

#include <QHBoxLayout>
#include <QProgressBar>
#include <QVBoxLayout>

#include "FenmarlWorks/InspectorAndSheets/PackageSheets/PackageSheetParts.hpp"
#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/Notice.hpp"
#include "FenmarlWorks/Widgets/SheetControls.hpp"
#include "FenmarlWorks/Widgets/ViewGates.hpp"

namespace fenmarl {

InstallStatus::InstallStatus(QWidget* parent) : QWidget(parent) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(6);

    progress_ = new QWidget(this);
    progress_->setObjectName("InstallProgress");
    QProgressBar* indicator = busyIndicator({.accessibleName = QStringLiteral("In progress")}, progress_);
    auto* label = new SheetLabel(QStringLiteral("Installing with Homebrew…"), SheetTextLook::body, progress_);
    label->setObjectName("InstallProgressText");
    progress_->setLayout(busyLineLayout(indicator, label));
    stack->addWidget(progress_);

    latestLine_ = new SheetLabel(QString(), SheetTextLook::captionSecondary, this);
    latestLine_->setObjectName("InstallLatestLine");
    // Two lines at most: Homebrew's output lines can be long.
    latestLine_->setMaximumHeight(2 * latestLine_->fontMetrics().lineSpacing());
    stack->addWidget(latestLine_);

    failure_ = notice(QString(), "exclamationmark.circle", Tint(AppColors::warning()));
    failure_->setObjectName("InstallFailure");
    stack->addWidget(failure_);
}

void InstallStatus::sync(const WorkspaceModel& model, bool installing) {
    const bool busy = modelBusy(model);
    const ActivityLog& activity = model.activity();
    // Progress needs busy and the failure needs its absence, so sync never shows the two together;
    // with installing false all three rows hide, even while another operation runs.
    progress_->setVisible(installing && busy);
    latestLine_->setVisible(installing && busy && !activity.empty());
    // The empty test keeps back() from being called on a log without entries.
    latestLine_->setText(activity.empty() ? QString() : QString::fromStdString(activity.back().line));
    failure_->setVisible(installing && !busy && model.operationFailed());
    failure_->setMessage(QString::fromStdString(model.status()));
}

} // namespace fenmarl

/*
 * Asks for confirmation and starts the removal of one site through the workspace model. The
 * constructor builds every widget once, and a single refresh then decides from the model's state
 * which texts and buttons show. The buttons only call the model; progress and failure come back
 * through its signals, which run the same refresh. That refresh also runs at the end of
 * construction and each time the sheet is shown.
 */
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/RemoveSiteSheet.hpp"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/Headings.hpp"
#include "FenmarlWorks/Widgets/HoverFeedback.hpp"
#include "FenmarlWorks/Widgets/Notice.hpp"
#include "FenmarlWorks/Widgets/ViewGates.hpp"

namespace fenmarl {

RemoveSiteSheet::RemoveSiteSheet(WorkspaceModel& model, Project project, QWidget* parent)
    : SiteSheetDialog(parent), model_(model), project_(std::move(project)) {
    setObjectName("RemoveSiteSheet");
    setWindowTitle(tr("Remove Site?"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    column->addWidget(new SheetHeading(tr("Remove Site?"), "trash", this), 0, Qt::AlignLeft);
    QLabel* name = sheetLabel(QString::fromStdString(project_.name), TextStyle::body, false, this);
    name->setFont(textStyleFont(*name, TextStyle::body, QFont::DemiBold));
    column->addWidget(name);
    QLabel* address = sheetLabel(QString::fromStdString(project_.hostname) + u':' + QString::number(project_.httpPort),
                                 TextStyle::callout, true, this);
    address->setObjectName("SiteAddress");
    useMonospace(*address);
    column->addWidget(address);
    // Left empty here because the wording depends on whether the site's Nginx is still installed,
    // which the refresh looks up.
    consequence_ = sheetLabel({}, TextStyle::body, false, this);
    consequence_->setObjectName("Consequence");
    column->addWidget(consequence_);
    column->addWidget(sheetLabel(tr("Project files, database data, and hostname mappings are preserved."),
                                 TextStyle::body, true, this));
    notice_ = failureNotice("RemovalError", this);
    column->addWidget(notice_);
    hint_ = sheetLabel(tr("Remove Registration Only keeps any remaining Nginx configuration on disk."),
                       TextStyle::caption, true, this);
    hint_->setObjectName("RegistrationOnlyHint");
    column->addWidget(hint_);

    buttonRow_ = new QWidget(this);
    progress_ = progressIndicator(buttonRow_);
    QPushButton* cancel = closingButton(tr("Cancel"), buttonRow_);
    cancel->setObjectName("Cancel");
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    registrationOnly_ = destructiveButton(tr("Remove Registration Only"), buttonRow_);
    registrationOnly_->setObjectName("RemoveRegistrationOnly");
    // The flag is the only difference between the two removals: true drops the registration alone,
    // false asks for the full removal. Neither click closes the sheet here.
    connect(registrationOnly_, &QPushButton::clicked, this, [this] { model_.remove(project_, true); });
    removeSite_ = destructiveButton(tr("Remove Site"), buttonRow_);
    removeSite_->setObjectName("RemoveSite");
    connect(removeSite_, &QPushButton::clicked, this, [this] { model_.remove(project_, false); });
    buttonRow_->setLayout(
        sheetButtonLayout({.leading = {progress_}, .trailing = {cancel, registrationOnly_, removeSite_}}));
    column->addWidget(buttonRow_);

    // Each of these signals can change something the refresh reads. The sheet is the receiver, so
    // Qt ends the connections when it is destroyed.
    for (const auto signal : {&WorkspaceModel::operationChanged, &WorkspaceModel::scanningChanged,
                              &WorkspaceModel::snapshotChanged, &WorkspaceModel::removalErrorChanged,
                              &WorkspaceModel::stateIssueChanged}) {
        connect(&model_, signal, this, &RemoveSiteSheet::sync);
    }
    sync();
}

// Looks for the registered installation's id in the current snapshot, so an empty snapshot counts
// as unavailable.
bool RemoveSiteSheet::serverAvailable() const {
    const std::vector<Installation>& installed = model_.snapshot().installed;
    return std::any_of(installed.begin(), installed.end(),
                       [this](const Installation& each) { return each.id() == project_.nginxID; });
}

// Recomputes everything from the model, so it can run at any time and in any order of signals.
// With Nginx present and no failure, only Remove Site shows; after a failure, Remove Registration
// Only and the hint join it; with Nginx gone, only Remove Registration Only shows.
void RemoveSiteSheet::sync() {
    const bool busy = modelBusy(model_);
    const bool available = serverAvailable();
    const std::optional<std::string>& failure = model_.removalError();
    setDismissalBlocked(busy);
    consequence_->setText(available ? tr("Remove this registration and the Nginx configuration owned by Kestrow. The "
                                         "app saves a backup and reloads Nginx if it is running.")
                                    : tr("The selected Nginx installation is unavailable. Removing the registration "
                                         "only keeps any Nginx configuration on disk."));
    notice_->setVisible(failure.has_value());
    notice_->setMessage(QString::fromStdString(failure.value_or(std::string())));
    // Without the installation the consequence text already says that the configuration stays on
    // disk, so the hint would repeat it.
    hint_->setVisible(failure.has_value() && available);
    // Disabling the row also disables Cancel, which together with the blocked dismissal keeps the
    // sheet open while work runs.
    buttonRow_->setEnabled(!busy);
    progress_->setVisible(busy);
    registrationOnly_->setVisible(!available || failure.has_value());
    removeSite_->setVisible(available);
    // A separate gate from the busy state: when changes are not permitted, both removals are
    // disabled but Cancel still works. Qt keeps a child of a disabled row disabled, so this cannot
    // override the line above.
    registrationOnly_->setEnabled(changesPermitted(model_));
    removeSite_->setEnabled(changesPermitted(model_));
    // Must come last, because the texts and visibility set above determine the height.
    fitToWidth(width);
}

void RemoveSiteSheet::showEvent(QShowEvent* event) {
    SiteSheetDialog::showEvent(event);
    sync();
}

} // namespace fenmarl

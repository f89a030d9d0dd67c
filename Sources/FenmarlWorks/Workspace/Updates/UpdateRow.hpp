#pragma once

#include <QWidget>

#include "FenmarlWorks/Workspace/Updates/UpdatesRules.hpp"

class QLabel;
class QPushButton;

namespace fenmarl {

class InstallationIcon;
class RowDivider;
class StatusPill;
class WorkspaceModel;

// One upgrade of the package list: the tool's icon, its formula over the version line (and, for
// MySQL, the database note), and the first control that applies: "Pinned", "Manual upgrade" or
// "Review Update", which stores the upgrade's review. Updated in place when the snapshot changes.
class UpdateRow : public QWidget {
    Q_OBJECT
public:
    UpdateRow(WorkspaceModel& model, UpdateItem item, QWidget* parent = nullptr);

    void setItem(UpdateItem item);
    // Review Update follows the changing-action rule.
    void syncEnabling();

    QLabel* versionLabel() const { return version_; }
    QLabel* noteLabel() const { return note_; }
    StatusPill* pinnedPill() const { return pinned_; }
    StatusPill* manualPill() const { return manual_; }
    QPushButton* reviewButton() const { return review_; }
    RowDivider* divider() const { return divider_; }

private:
    WorkspaceModel& model_;
    UpdateItem item_;
    InstallationIcon* icon_;
    QLabel* formula_;
    QLabel* version_;
    QLabel* note_;
    StatusPill* pinned_;
    StatusPill* manual_;
    QPushButton* review_;
    RowDivider* divider_;
};

} // namespace fenmarl

#pragma once

#include <QWidget>

#include "FenmarlWorks/Workspace/Updates/UpdatesRules.hpp"

class QLabel;
class QPushButton;

namespace fenmarl {

class ProductIcon;
class RowDivider;
class WorkspaceModel;

// One site whose framework updates outside Homebrew: its framework's mark, its name over
// "<framework> · WordPress dashboard" or "· Composer project", and "Open WordPress Updates"
// (through the model's site opener) or "Open Project Folder" (through its desktop handler).
class SiteUpdateRow : public QWidget {
    Q_OBJECT
public:
    SiteUpdateRow(WorkspaceModel& model, SiteSoftware site, QWidget* parent = nullptr);

    void setSite(SiteSoftware site);
    // Open WordPress Updates waits for the model and for a reviewed configuration; the folder
    // button is never disabled.
    void syncEnabling();

    QLabel* detailLabel() const { return detail_; }
    QPushButton* openButton() const { return open_; }
    RowDivider* divider() const { return divider_; }

private:
    void rebuildIcon();

    WorkspaceModel& model_;
    SiteSoftware site_;
    QWidget* iconFrame_;
    ProductIcon* icon_ = nullptr;
    QLabel* name_;
    QLabel* detail_;
    QPushButton* open_;
    RowDivider* divider_;
};

} // namespace fenmarl

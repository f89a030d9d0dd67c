#pragma once

#include <QDialog>

#include "FenmarlCore/Models/Sites.hpp"
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/SheetSupport.hpp"

class QLabel;
class QProgressBar;
class QPushButton;

namespace fenmarl {

class NoticeRow;
class WorkspaceModel;

// "Remove Site?": removes one site with the server block the application owns for it, or its
// registration alone. The registration-only way is offered at once when the site's Nginx is gone,
// otherwise only after a full removal failed.
class RemoveSiteSheet : public SiteSheetDialog {
    Q_OBJECT
public:
    static constexpr int width = 475;

    RemoveSiteSheet(WorkspaceModel& model, Project project, QWidget* parent = nullptr);

    // The Nginx installation the site was registered with is in the last discovery.
    bool serverAvailable() const;

protected:
    // Styles and fonts settle when the sheet is first shown; its height is fitted again then.
    void showEvent(QShowEvent* event) override;

private:
    void sync();

    WorkspaceModel& model_;
    Project project_;

    QLabel* consequence_;
    NoticeRow* notice_;
    QLabel* hint_;
    QWidget* buttonRow_;
    QProgressBar* progress_;
    QPushButton* registrationOnly_;
    QPushButton* removeSite_;
};

} // namespace fenmarl

#pragma once

#include <QDialog>

#include "FenmarlCore/Models/Sites.hpp"
#include "FenmarlWorks/InspectorAndSheets/SiteSheets/SheetSupport.hpp"

class QLabel;
class QProgressBar;
class QPushButton;

namespace fenmarl {

class ConfigurationSheet;
class NoticeRow;
class WorkspaceModel;

// The configuration review of one site: a waiting panel (the read in progress, or its failure with
// "Retry") until the model holds a draft for this site, then the editor. A draft of another site is
// never shown. The sheet starts no work of its own when it opens.
class ConfigurationReview : public SiteSheetDialog {
    Q_OBJECT
public:
    static constexpr int waitingWidth = 530;
    static constexpr int editorWidth = 680;
    static constexpr int editorHeight = 570;

    ConfigurationReview(WorkspaceModel& model, Project project, QWidget* parent = nullptr);

    const Project& project() const { return project_; }
    // The editor while one is shown, else null.
    ConfigurationSheet* editor() const { return editor_; }

protected:
    // Styles and fonts settle when the sheet is first shown; its height is fitted again then.
    void showEvent(QShowEvent* event) override;

private:
    void sync();
    void syncWaiting();

    WorkspaceModel& model_;
    Project project_;

    QWidget* waiting_;
    QWidget* reading_;
    QLabel* pendingReminder_;
    NoticeRow* notice_;
    QPushButton* close_;
    QPushButton* retry_;
    ConfigurationSheet* editor_ = nullptr;
};

} // namespace fenmarl

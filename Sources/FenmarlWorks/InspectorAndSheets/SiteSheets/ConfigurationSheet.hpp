#pragma once

#include <QWidget>

#include "FenmarlCore/Configuration/ConfigurationDraft.hpp"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace fenmarl {

class NoticeRow;
class Panel;
class WorkspaceModel;

// The editor of a site's reviewed server block: the candidate text (the live file's when there is
// one, else the generated block), the generated block on request, the live file read-only beside it,
// and "Validate & Apply", which hands the candidate to the model. Its view state lives as long as it.
class ConfigurationSheet : public QWidget {
    Q_OBJECT
public:
    ConfigurationSheet(WorkspaceModel& model, ConfigurationDraft draft, QWidget* parent = nullptr);

    // A newer draft of the same site: its texts and path are shown; the candidate and toggles stay.
    void setDraft(ConfigurationDraft draft);
    const ConfigurationDraft& draft() const { return draft_; }
    QString candidate() const;

signals:
    void cancelRequested();

private:
    void sync();
    void useGenerated();
    void validateAndApply();

    WorkspaceModel& model_;
    ConfigurationDraft draft_;
    bool attemptedApply_ = false;

    QLabel* summary_;
    QLabel* path_;
    QWidget* editing_;
    QCheckBox* showPrevious_;
    Panel* editorPanel_;
    QPlainTextEdit* editor_;
    Panel* previousPanel_;
    QPlainTextEdit* previous_;
    NoticeRow* notice_;
    QProgressBar* progress_;
    QLabel* status_;
    QPushButton* cancel_;
    QPushButton* apply_;
};

} // namespace fenmarl

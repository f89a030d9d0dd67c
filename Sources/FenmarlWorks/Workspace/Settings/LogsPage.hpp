#pragma once

#include <QWidget>

class QLabel;

namespace fenmarl {

class ActivityTable;
class EmptyPanel;
class WorkspaceModel;

// The Logs page: the application's activity of this run, newest first (at most 120 lines), and
// the excerpt of the service log read last, with its "<service> · <path>" label when there is one.
// It only reads the model and syncs on its activity and log signals.
class LogsPage : public QWidget {
    Q_OBJECT
public:
    explicit LogsPage(WorkspaceModel& model, QWidget* parent = nullptr);

    const ActivityTable& activityTable() const { return *table_; }

private:
    void syncActivity();
    void syncExcerpt();

    WorkspaceModel& model_;
    EmptyPanel* empty_;
    ActivityTable* table_;
    QWidget* excerptTitle_;
    QLabel* source_;
    QLabel* excerpt_;
    QWidget* excerptPanel_;
};

} // namespace fenmarl

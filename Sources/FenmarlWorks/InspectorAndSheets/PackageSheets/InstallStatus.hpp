#pragma once

#include <QWidget>

class QLabel;

namespace fenmarl {

class NoticeRow;
class WorkspaceModel;

// The install sheet's status rows for an install it keeps open for: while the install and the
// discovery after it run, the progress indicator with "Installing with Homebrew…" and the newest
// activity line (two lines at most); after a failure, the model's sentence in the warning notice;
// otherwise nothing.
class InstallStatus : public QWidget {
    Q_OBJECT
public:
    explicit InstallStatus(QWidget* parent = nullptr);

    void sync(const WorkspaceModel& model, bool installing);

private:
    QWidget* progress_;
    QLabel* latestLine_;
    NoticeRow* failure_;
};

} // namespace fenmarl

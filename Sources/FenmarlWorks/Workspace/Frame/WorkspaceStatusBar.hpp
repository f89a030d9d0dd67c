#pragma once

#include <chrono>
#include <optional>

#include <QPushButton>
#include <QWidget>

class QLabel;

namespace fenmarl {

class StatusIndicator;
class WorkspaceModel;

// A plain button that shows its whole text on one line (line breaks as spaces) when it fits and cuts
// it with an ellipsis otherwise; the whole text stays its tooltip and accessible name.
class FittedTextButton : public QPushButton {
    Q_OBJECT
public:
    explicit FittedTextButton(QWidget* parent = nullptr);

    void setFullText(const QString& text);
    QString fullText() const { return fullText_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();

    QString fullText_;
};

// "Last discovery at " and the time in the locale's standard time style (hours, minutes and
// seconds), or "Refresh live discovery" before the first discovery.
QString refreshTooltip(const std::optional<std::chrono::system_clock::time_point>& checkedAt);

// The strip along the bottom of the window: the application's version, the activity indicator,
// the status line (a click clears the search and opens the page that tells why: Settings for
// discovery notices without a failure, else Logs) and Refresh, which runs a full discovery.
class WorkspaceStatusBar : public QWidget {
    Q_OBJECT
public:
    explicit WorkspaceStatusBar(WorkspaceModel& model, QWidget* parent = nullptr);

    StatusIndicator* indicator() const { return indicator_; }
    FittedTextButton* statusLine() const { return statusLine_; }
    QPushButton* refreshButton() const { return refresh_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void sync();
    void syncVersion();
    void openReason();

    WorkspaceModel& model_;
    QLabel* version_;
    QWidget* versionDivider_;
    StatusIndicator* indicator_;
    FittedTextButton* statusLine_;
    QPushButton* refresh_;
};

} // namespace fenmarl

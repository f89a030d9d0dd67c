#pragma once

#include <QTimer>
#include <QWidget>

namespace fenmarl {

class WorkspaceModel;

// What the status bar's indicator shows, by the first rule that holds: the spinner while an
// operation or a scan runs, the warning symbol after a failed operation, a secondary dot while the
// last discovery left notices, else the positive dot.
enum class StatusIndication { working, failed, notices, clear };

StatusIndication statusIndication(const WorkspaceModel& model);

// The indicator itself: a small spinning arc (three quarters of the small control size) or the
// symbol of the indication in the caption-2 size.
class StatusIndicator : public QWidget {
    Q_OBJECT
public:
    explicit StatusIndicator(QWidget* parent = nullptr);

    void setIndication(StatusIndication indication);
    StatusIndication indication() const { return indication_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StatusIndication indication_ = StatusIndication::clear;
    QTimer spin_;
    int angle_ = 0;
};

} // namespace fenmarl

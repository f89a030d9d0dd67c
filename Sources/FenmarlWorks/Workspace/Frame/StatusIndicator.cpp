/*
 * Reduces the model's state to one of four indications and paints it in a small square.
 * setIndication stores the value and starts or stops the timer; the timer advances the angle, and
 * paintEvent draws from these two without asking the model.
 */
#include "FenmarlWorks/Workspace/Frame/StatusIndicator.hpp"

#include <QPainter>

#include "FenmarlWorks/Model/WorkspaceModel.hpp"
#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/Symbol.hpp"
#include "FenmarlWorks/Widgets/Tint.hpp"

namespace fenmarl {

namespace {

constexpr int side = 14;
// The small control size's 16 points, at 0.75.
constexpr qreal spinnerDiameter = 12;
constexpr qreal symbolSize = 10;

} // namespace

// The order is a priority: a scan running after a failed operation gives working, and issues in
// the snapshot stay behind a failure.
StatusIndication statusIndication(const WorkspaceModel& model) {
    if (model.operation() || model.scanning()) {
        return StatusIndication::working;
    }
    if (model.operationFailed()) {
        return StatusIndication::failed;
    }
    if (!model.snapshot().issues.empty()) {
        return StatusIndication::notices;
    }
    return StatusIndication::clear;
}

StatusIndicator::StatusIndicator(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("StatusIndicator"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A step of 30 degrees every 60 milliseconds makes a turn of 12 steps in about 0.72 seconds.
    spin_.setInterval(60);
    connect(&spin_, &QTimer::timeout, this, [this] {
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

// Returning early on an equal value keeps repeated calls from restarting the timer, which would
// put off its next tick.
void StatusIndicator::setIndication(StatusIndication indication) {
    if (indication_ == indication) {
        return;
    }
    indication_ = indication;
    if (indication == StatusIndication::working) {
        spin_.start();
    } else {
        spin_.stop();
    }
    setAccessibleName(indication == StatusIndication::working ? QStringLiteral("Working") : QString());
    update();
}

QSize StatusIndicator::sizeHint() const {
    return {side, side};
}

void StatusIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame(0, 0, width(), height());
    switch (indication_) {
    case StatusIndication::working: {
        const QRectF ring(frame.center().x() - spinnerDiameter / 2, frame.center().y() - spinnerDiameter / 2,
                          spinnerDiameter, spinnerDiameter);
        QPen track(withOpacity(primaryStyle(*this), 0.15), 1.6);
        painter.setPen(track);
        painter.drawEllipse(ring.adjusted(1, 1, -1, -1));
        QPen arc(withOpacity(primaryStyle(*this), 0.7), 1.6);
        arc.setCapStyle(Qt::RoundCap);
        painter.setPen(arc);
        // drawArc counts in sixteenths of a degree, counter-clockwise from three o'clock, so the
        // minus sign makes the arc turn clockwise: an angle of 30 starts at -480, and the span of
        // 1600 is 100 degrees.
        painter.drawArc(ring.adjusted(1, 1, -1, -1), -angle_ * 16, 100 * 16);
        return;
    }
    case StatusIndication::failed:
        paintSymbol(painter, frame, "exclamationmark.circle.fill", symbolSize, AppColors::warning().resolve(*this));
        return;
    case StatusIndication::notices:
        paintSymbol(painter, frame, "circle.fill", symbolSize, Tint::secondary().resolve(*this));
        return;
    case StatusIndication::clear:
        paintSymbol(painter, frame, "circle.fill", symbolSize, AppColors::positive().resolve(*this));
        return;
    }
}

} // namespace fenmarl

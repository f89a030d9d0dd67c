/*
 * Turns an arc by advancing an angle on a 50 ms timer and repainting; the show and hide events
 * start and stop that timer, so the constructor only prepares it.
 */
#include "FenmarlWorks/EnvironmentSetupSheet/ProgressSpinner.hpp"

#include <QPainter>

#include "FenmarlWorks/Widgets/Tint.hpp"

namespace fenmarl {

ProgressSpinner::ProgressSpinner(Size size, QWidget* parent)
    : QWidget(parent), diameter_(size == Size::small ? 16 : 32) {
    setFixedSize(diameter_, diameter_);
    timer_.setInterval(50);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Twelve steps of 30 degrees make one turn in about 600 ms.
        angle_ = (angle_ + 30) % 360;
        update();
    });
}

QSize ProgressSpinner::sizeHint() const {
    return {diameter_, diameter_};
}

void ProgressSpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal width = diameter_ / 8.0;
    // Inset by the whole stroke width (2 for a diameter of 16), since half the stroke falls
    // outside the circle and would be clipped.
    const QRectF circle = QRectF(rect()).adjusted(width, width, -width, -width);
    const QColor ink = Tint::secondary().resolve(*this);
    painter.setPen(QPen(withOpacity(ink, 0.25), width));
    painter.drawEllipse(circle);
    QPen arc(ink, width);
    arc.setCapStyle(Qt::RoundCap);
    painter.setPen(arc);
    // drawArc counts sixteenths of a degree anticlockwise, so the negated angle makes the
    // 100-degree arc turn clockwise.
    painter.drawArc(circle, -angle_ * 16, 100 * 16);
}

void ProgressSpinner::showEvent(QShowEvent* event) {
    timer_.start();
    QWidget::showEvent(event);
}

void ProgressSpinner::hideEvent(QHideEvent* event) {
    timer_.stop();
    QWidget::hideEvent(event);
}

} // namespace fenmarl

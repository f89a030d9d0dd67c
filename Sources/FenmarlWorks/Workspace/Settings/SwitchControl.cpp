/*
 * Paints a two-state switch by hand on top of QAbstractButton, which supplies the checked state,
 * the clicks and the toggled signal.
 */
#include "FenmarlWorks/Workspace/Settings/SwitchControl.hpp"

#include <QPainter>
#include <QPainterPath>

#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/Tint.hpp"

namespace fenmarl {

namespace {

constexpr QSize trackSize{32, 18};
constexpr qreal knobInset = 2;

} // namespace

SwitchControl::SwitchControl(QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    // Focus comes by keyboard only, so a mouse click does not bring up the focus ring.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SwitchControl::sizeHint() const {
    return trackSize;
}

void SwitchControl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel shift centres the one-pixel outline on whole pixels. In a widget 18 high the
    // track runs from 0.5 to 31.5 across and from 0.5 to 17.5 down.
    const QRectF track = QRectF(QPointF(0, 0), QSizeF(trackSize)).translated(0.5, (height() - trackSize.height()) / 2.0 + 0.5)
                             .adjusted(0, 0, -1, -1);
    const QColor ink = palette().color(QPalette::WindowText);
    const qreal dim = isEnabled() ? 1.0 : 0.45;
    QPainterPath capsule;
    capsule.addRoundedRect(track, track.height() / 2, track.height() / 2);
    painter.fillPath(capsule, isChecked() ? Tint(AppColors::link()).resolve(*this, dim) : withOpacity(ink, 0.16 * dim));
    painter.setPen(QPen(withOpacity(ink, 0.22 * dim), 1.0));
    painter.drawPath(capsule);
    // With a track 17 high and an inset of 2 the knob is 13 wide; its left edge is at 2.5 when off
    // and at 31.5 - 2 - 13 = 16.5 when on.
    const qreal knob = track.height() - 2 * knobInset;
    const qreal x = isChecked() ? track.right() - knobInset - knob : track.left() + knobInset;
    painter.setPen(Qt::NoPen);
    painter.setBrush(AppColors::surface().resolve(*this));
    painter.drawEllipse(QRectF(x, track.top() + knobInset, knob, knob));
    if (hasFocus()) {
        painter.setPen(QPen(AppColors::link().resolve(*this), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(capsule);
    }
}

} // namespace fenmarl

/*
 * Draws a fading highlight over an existing widget without subclassing it, by filtering that
 * widget's events. Pointer, geometry and enabled changes, or a new point from a shared
 * ContainerHover, lead to refresh(), which compares the wanted state with shown_ and starts a fade
 * or jumps. The animation writes opacity_ and requests a repaint, and the filtered paint event
 * then draws the surface at that opacity. Each HoverFeedback is a child of its element and is
 * destroyed with it.
 */
#include "FenmarlWorks/Widgets/HoverFeedback.hpp"

#include <algorithm>

#include <QEasingCurve>
#include <QEvent>
#include <QPainter>

#include "FenmarlWorks/Widgets/Tint.hpp"

namespace fenmarl {
namespace {

// The ease-out timing curve: a cubic Bézier through (0.58, 1).
QEasingCurve easeOut() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // The second control point is level with the end point, so the curve arrives flat and the fade
    // slows down as it finishes.
    curve.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

} // namespace

// A capsule's radius is half the shorter side: a 100 by 24 frame gives 12. The clamp to zero
// covers inset() asking for more than the corner radius.
QPainterPath HoverOutline::path(const QRectF& frame) const {
    QPainterPath path;
    const qreal radius = kind == Kind::capsule ? std::min(frame.width(), frame.height()) / 2.0 : cornerRadius;
    path.addRoundedRect(frame, std::max<qreal>(0.0, radius), std::max<qreal>(0.0, radius));
    return path;
}

QPainterPath HoverOutline::inset(const QRectF& frame, qreal amount) const {
    const QRectF inner = frame.adjusted(amount, amount, -amount, -amount);
    if (kind == Kind::capsule) {
        return path(inner);
    }
    // Reducing the radius by the same amount keeps both corners concentric: radius 8 inset by 0.5
    // becomes 7.5. A capsule needs no such step, as its radius follows from the smaller frame.
    return roundedRectangle(cornerRadius - amount).path(inner);
}

ContainerHover::ContainerHover(QWidget& space, QObject* parent) : QObject(parent), space_(&space) {}

void ContainerHover::setPoint(std::optional<QPointF> point) {
    // An unchanged point emits nothing, which spares the connected rows a needless hit test.
    if (point == point_) {
        return;
    }
    point_ = point;
    emit pointChanged();
}

HoverFeedback::HoverFeedback(QWidget& element, HoverOutline outline, ContainerHover* containerHover)
    : QObject(&element), element_(element), outline_(outline), containerHover_(containerHover) {
    fade_.setDuration(fadeMilliseconds);
    fade_.setEasingCurve(easeOut());
    connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        opacity_ = value.toReal();
        element_.update();
    });
    // The container is optional. It is held in a QPointer, so if it is destroyed first, isShown()
    // falls back to the element's own Enter and Leave state.
    if (containerHover != nullptr) {
        connect(containerHover, &ContainerHover::pointChanged, this, &HoverFeedback::refresh);
    }
    element.installEventFilter(this);
    refresh();
}

qreal HoverFeedback::fillOpacity(ColorSchemeContrast contrast) {
    return contrast == ColorSchemeContrast::increased ? 0.09 : 0.045;
}

qreal HoverFeedback::borderOpacity(ColorScheme scheme, ColorSchemeContrast contrast) {
    if (contrast == ColorSchemeContrast::increased) {
        return 0.68;
    }
    return scheme == ColorScheme::dark ? 0.52 : 0.38;
}

bool HoverFeedback::isShown() const {
    const bool visible = containerHover_ != nullptr ? containerPointInside() : hovering_;
    // Disabling hides the surface but leaves hovering_ alone, so enabling the element again under
    // a resting pointer lights it up without a new Enter event.
    return visible && element_.isEnabled();
}

bool HoverFeedback::containerPointInside() const {
    const std::optional<QPointF> point = containerHover_->point();
    const QWidget* space = containerHover_->space();
    if (!point || space == nullptr) {
        return false;
    }
    // Going through global coordinates works however deeply the element is nested in the space. A
    // row 20 high whose origin maps to y 40 contains 40 up to, but not including, 60.
    const QPointF origin = space->mapFromGlobal(element_.mapToGlobal(QPointF(0, 0)));
    // Half-open on the right and at the bottom, so a point on the edge two touching rows share
    // belongs to the lower (or right-hand) one only.
    return point->x() >= origin.x() && point->x() < origin.x() + element_.width() && point->y() >= origin.y() &&
           point->y() < origin.y() + element_.height();
}

void HoverFeedback::setHovering(bool hovering) {
    hovering_ = hovering;
    refresh();
}

// Safe to call repeatedly: while the wanted state is unchanged it returns early and a running fade
// carries on undisturbed.
void HoverFeedback::refresh() {
    const bool shown = isShown();
    if (shown == shown_) {
        return;
    }
    shown_ = shown;
    const qreal target = shown ? 1.0 : 0.0;
    fade_.stop();
    // An invisible element has no fade to show, so it takes the final opacity directly, as under
    // reduced motion.
    if (viewEnvironment(element_).reduceMotion || !element_.isVisible()) {
        opacity_ = target;
        element_.update();
        return;
    }
    // Starting from the current opacity avoids a jump on reversal: leaving at 0.4 fades from 0.4
    // to 0, still over the full duration.
    fade_.setStartValue(opacity_);
    fade_.setEndValue(target);
    fade_.start();
}

bool HoverFeedback::eventFilter(QObject* watched, QEvent* event) {
    if (watched != &element_) {
        return false;
    }
    switch (event->type()) {
    case QEvent::Paint:
        // The element paints itself first (its own handler, without the filters again), then the
        // surface goes over it.
        static_cast<QObject&>(element_).event(event);
        paintSurface();
        // Returning true stops the normal delivery; otherwise the element would paint a second
        // time, over the surface.
        return true;
    case QEvent::Enter:
        setHovering(true);
        break;
    case QEvent::Leave:
        setHovering(false);
        break;
    case QEvent::Hide:
    case QEvent::Show:
        // A fresh appearance starts without the pointer.
        fade_.stop();
        hovering_ = false;
        // With a container, its stored point may already lie inside the element; the highlight
        // then appears at full strength without a fade.
        shown_ = isShown();
        opacity_ = shown_ ? 1.0 : 0.0;
        break;
    case QEvent::EnabledChange:
    case QEvent::Move:
    case QEvent::Resize:
        refresh();
        break;
    default:
        break;
    }
    return false;
}

void HoverFeedback::paintSurface() {
    if (opacity_ <= 0.0) {
        return;
    }
    const ViewEnvironment environment = viewEnvironment(element_);
    const ColorScheme scheme = colorScheme(element_);
    const QRectF frame = QRectF(element_.rect());
    QPainter painter(&element_);
    painter.setRenderHint(QPainter::Antialiasing);
    // The painter's opacity multiplies the colours' own: halfway through a fade, a 0.045 fill is
    // drawn at 0.0225.
    painter.setOpacity(opacity_);
    painter.fillPath(outline_.path(frame), withOpacity(primaryStyle(element_), fillOpacity(environment.contrast)));
    const QColor edge = scheme == ColorScheme::dark ? QColor(Qt::white) : QColor(Qt::black);
    painter.setPen(QPen(withOpacity(edge, borderOpacity(scheme, environment.contrast)), 1.0));
    painter.setBrush(Qt::NoBrush);
    // Half the 1.0 pen width, so the line's outer edge meets the frame instead of being cut off by
    // it.
    painter.drawPath(outline_.inset(frame, 0.5));
}

// The returned reference stays valid as long as the element, which owns the object; callers must
// not delete it.
HoverFeedback& hoverFeedback(QWidget& element, HoverOutline outline) {
    return *new HoverFeedback(element, outline, nullptr);
}

HoverFeedback& hoverFeedback(QWidget& element, qreal cornerRadius) {
    return hoverFeedback(element, HoverOutline::roundedRectangle(cornerRadius));
}

HoverFeedback& hoverFeedback(QWidget& element, qreal cornerRadius, ContainerHover& containerHover) {
    return *new HoverFeedback(element, HoverOutline::roundedRectangle(cornerRadius), &containerHover);
}

} // namespace fenmarl

#pragma once

#include <optional>

#include <QObject>
#include <QPainterPath>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QVariantAnimation>
#include <QWidget>

#include "FenmarlWorks/Widgets/ViewEnvironment.hpp"
#include "FenmarlWorks/Widgets/WorkspaceAppearance.hpp"

namespace fenmarl {

// The shape the hover highlight is drawn in, taking the frame of the decorated element.
struct HoverOutline {
    enum class Kind { roundedRectangle, capsule };
    Kind kind = Kind::roundedRectangle;
    qreal cornerRadius = 0;

    static HoverOutline roundedRectangle(qreal cornerRadius) { return {Kind::roundedRectangle, cornerRadius}; }
    static HoverOutline capsule() { return {Kind::capsule, 0}; }

    QPainterPath path(const QRectF& frame) const;
    // The same shape moved `amount` inwards on every side, so a line of twice that width drawn on
    // it lies wholly inside `frame`.
    QPainterPath inset(const QRectF& frame, qreal amount) const;

    bool operator==(const HoverOutline&) const = default;
};

// The pointer position a list that tracks the pointer itself hands to all of its rows, in the
// coordinates of `space` (the window, for the sidebar), or none while the pointer is outside.
class ContainerHover : public QObject {
    Q_OBJECT
public:
    explicit ContainerHover(QWidget& space, QObject* parent = nullptr);

    void setPoint(std::optional<QPointF> point);
    std::optional<QPointF> point() const { return point_; }
    QWidget* space() const { return space_; }

signals:
    void pointChanged();

private:
    QPointer<QWidget> space_;
    std::optional<QPointF> point_;
};

// The hover highlight of one element: a faint fill of the primary style with a thin border inside
// the outline, drawn over the element after it painted itself, shown while the pointer is over the
// enabled element and faded in and out over 0.13 s (at once under Reduce Motion). It is no widget,
// so it never takes a click or the pointer and is no element of the accessibility tree.
class HoverFeedback : public QObject {
    Q_OBJECT
public:
    HoverFeedback(QWidget& element, HoverOutline outline, ContainerHover* containerHover);

    static constexpr int fadeMilliseconds = 130;
    static qreal fillOpacity(ColorSchemeContrast contrast);
    static qreal borderOpacity(ColorScheme scheme, ColorSchemeContrast contrast);

    HoverOutline outline() const { return outline_; }
    bool hovering() const { return hovering_; }
    // Whether the surface is meant to be seen now: the pointer is over the element (or the
    // container's point lies in its frame) and the element is enabled.
    bool isShown() const;
    // The opacity the surface is drawn with at this moment, 0 to 1.
    qreal surfaceOpacity() const { return opacity_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool containerPointInside() const;
    void setHovering(bool hovering);
    void refresh();
    void paintSurface();

    QWidget& element_;
    HoverOutline outline_;
    QPointer<ContainerHover> containerHover_;
    bool hovering_ = false;
    bool shown_ = false;
    qreal opacity_ = 0;
    QVariantAnimation fade_;
};

// Attach the highlight to `element` in `outline`.
HoverFeedback& hoverFeedback(QWidget& element, HoverOutline outline);
// Attach the highlight in a rounded rectangle of `cornerRadius`.
HoverFeedback& hoverFeedback(QWidget& element, qreal cornerRadius);
// Attach the highlight of a row whose list reports the pointer position: the row lights up while
// that position lies inside its frame (left and top edges inside, right and bottom edges not).
HoverFeedback& hoverFeedback(QWidget& element, qreal cornerRadius, ContainerHover& containerHover);

} // namespace fenmarl

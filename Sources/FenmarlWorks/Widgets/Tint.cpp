/*
 * Turns a tint into a concrete colour at the moment of drawing, using the widget for whatever
 * depends on its palette or appearance.
 */
#include "FenmarlWorks/Widgets/Tint.hpp"

#include <QWidget>

namespace fenmarl {

QColor Tint::resolve(const QWidget& widget) const {
    if (const auto* palette = std::get_if<AdaptiveColor>(&source_)) {
        return palette->resolve(widget);
    }
    if (const auto* fixed = std::get_if<QColor>(&source_)) {
        return *fixed;
    }
    // Only the secondary alternative is left here.
    return widget.palette().color(QPalette::PlaceholderText);
}

QColor Tint::resolve(const QWidget& widget, qreal opacity) const {
    return withOpacity(resolve(widget), opacity);
}

QColor withOpacity(QColor color, qreal opacity) {
    // Multiplies rather than replaces: alpha 0.5 at opacity 0.5 becomes 0.25.
    color.setAlphaF(static_cast<float>(color.alphaF() * opacity));
    return color;
}

QColor primaryStyle(const QWidget& widget) {
    const QWidget* place = widget.parentWidget() != nullptr ? widget.parentWidget() : &widget;
    return place->palette().color(QPalette::WindowText);
}

} // namespace fenmarl

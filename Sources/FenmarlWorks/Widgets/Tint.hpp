#pragma once

#include <optional>
#include <variant>

#include <QColor>

#include "FenmarlWorks/Widgets/AppColors.hpp"

class QWidget;

namespace fenmarl {

// A colour a caller hands to a view: a palette colour (resolved each time the view draws, so it
// follows the appearance), a fixed colour, or the secondary foreground of the view's palette.
class Tint {
public:
    Tint(const AdaptiveColor& color) : source_(color) {}
    Tint(QColor color) : source_(color) {}
    static Tint secondary() { return Tint(Secondary{}); }

    QColor resolve(const QWidget& widget) const;
    // `resolve` with its alpha multiplied by `opacity`.
    QColor resolve(const QWidget& widget, qreal opacity) const;

private:
    struct Secondary {};
    explicit Tint(Secondary secondary) : source_(secondary) {}

    std::variant<AdaptiveColor, QColor, Secondary> source_;
};

// `color` with its alpha multiplied by `opacity`.
QColor withOpacity(QColor color, qreal opacity);

// The colour ordinary text takes at `widget`'s place: the window text of its parent's palette,
// so a control's own foreground colour never changes it.
QColor primaryStyle(const QWidget& widget);

} // namespace fenmarl

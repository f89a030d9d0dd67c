/*
 * Replaces the indicator of a checkbox with a box painted from the palette and the link colour,
 * leaving the label and all other primitives to the base style. install puts one style object on
 * one box and disposes of the style that box owned before.
 */
#include "FenmarlWorks/Widgets/CheckBoxStyle.hpp"

#include <QCheckBox>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>

#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/Symbol.hpp"

namespace fenmarl {

void CheckBoxStyle::install(QCheckBox& box) {
    QStyle* previous = box.style();
    auto* style = new CheckBoxStyle;
    style->setParent(&box);
    box.setStyle(style);
    // Only a style parented to this box is deleted, since the application's style is shared with
    // other widgets. The delete comes after setStyle, so the box never points at a freed style.
    if (previous != nullptr && previous->parent() == &box) {
        delete previous;
    }
}

void CheckBoxStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                  const QWidget* widget) const {
    if (element != PE_IndicatorCheckBox || widget == nullptr) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    const bool enabled = (option->state & State_Enabled) != 0;
    const bool ticked = (option->state & State_On) != 0;
    const QPalette& colors = widget->palette();
    // The border is stroked half to each side of the path, so the path is inset by 0.625; a
    // 16-wide rectangle gives a 14.75 box whose border ends exactly at 16.
    const QRectF box = QRectF(option->rect).adjusted(borderWidth / 2, borderWidth / 2, -borderWidth / 2, -borderWidth / 2);
    QPainterPath shape;
    shape.addRoundedRect(box, cornerRadius, cornerRadius);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setOpacity(enabled ? 1.0 : disabledOpacity);
    if (ticked) {
        painter->fillPath(shape, AppColors::link().resolve(*widget));
        paintSymbol(*painter, box, "checkmark", box.height() * 0.9,
                    colors.color(QPalette::Active, QPalette::HighlightedText));
    } else {
        painter->fillPath(shape, colors.color(QPalette::Active, QPalette::Base));
        painter->setPen(QPen(colors.color(QPalette::Active, QPalette::PlaceholderText), borderWidth));
        painter->drawPath(shape);
    }
    painter->restore();
}

} // namespace fenmarl

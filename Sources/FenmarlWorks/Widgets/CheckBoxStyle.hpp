#pragma once

#include <QProxyStyle>

class QCheckBox;

namespace fenmarl {

// The sheets' checkbox box, visible in either scheme: a rounded square on the field colour with a
// secondary border, filled with the link colour and a check mark in its text colour when ticked;
// the whole box dims to 0.45 while disabled. The platform box draws its border from the window
// colour, which all but vanishes on the dark canvas.
class CheckBoxStyle : public QProxyStyle {
    Q_OBJECT
public:
    static constexpr qreal cornerRadius = 3.5;
    static constexpr qreal borderWidth = 1.25;
    static constexpr qreal disabledOpacity = 0.45;

    CheckBoxStyle() = default;

    // Sets a new box style on `box`, owned by it.
    static void install(QCheckBox& box);

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
};

} // namespace fenmarl

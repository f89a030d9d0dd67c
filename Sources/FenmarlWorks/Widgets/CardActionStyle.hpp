#pragma once

#include <optional>

#include <QProxyStyle>

#include "FenmarlWorks/Widgets/Symbol.hpp"
#include "FenmarlWorks/Widgets/ViewEnvironment.hpp"

class QPushButton;

namespace fenmarl {

// The compact look of the actions on cards, rows and panels: a callout label on one line, 9 points
// of margin at each side, at least 26 high, on a faint rounded rectangle of radius 7 that deepens
// while pressed, with the hover highlight in the same shape. A destructive button (ButtonRole) is
// drawn in the danger colour; a disabled one keeps its background and dims its label to 0.44. A
// trailing symbol follows the label 5 points after it, in the caption font's size.
class CardActionStyle : public QProxyStyle {
    Q_OBJECT
public:
    explicit CardActionStyle(std::optional<SymbolName> trailing = std::nullopt) : trailing_(trailing) {}

    static constexpr qreal cornerRadius = 7.0;
    static constexpr int horizontalMargin = 9;
    static constexpr int minimumHeight = 26;
    static constexpr qreal disabledOpacity = 0.44;

    // The background's opacity of the primary style.
    static qreal backgroundOpacity(bool pressed, ColorSchemeContrast contrast);

    // Sets a new card style on `button`, owned by it, with its hover highlight; `trailing`, when
    // given, is drawn after the label (a chevron that leads on, say).
    static void install(QPushButton& button, std::optional<SymbolName> trailing = std::nullopt);

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contentsSize,
                           const QWidget* widget) const override;

private:
    std::optional<SymbolName> trailing_;
};

} // namespace fenmarl

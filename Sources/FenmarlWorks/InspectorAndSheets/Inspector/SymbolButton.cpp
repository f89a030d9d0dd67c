/*
 * Draws a fixed 24 by 24 button by hand: the paint event replaces the style's drawing altogether,
 * so the state shows through the opacity of the ink and the hover feedback set up in the
 * constructor.
 */
#include "FenmarlWorks/InspectorAndSheets/Inspector/SymbolButton.hpp"

#include <QPainter>

#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/HoverFeedback.hpp"
#include "FenmarlWorks/Widgets/Tint.hpp"

namespace fenmarl {

SymbolButton::SymbolButton(SymbolName symbol, const QString& label, QWidget* parent)
    : QToolButton(parent), symbol_(symbol) {
    setAccessibleName(label);
    setAutoRaise(true);
    setCursor(Qt::ArrowCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    hoverFeedback(*this, 7.0);
}

QSize SymbolButton::sizeHint() const {
    return {side, side};
}

void SymbolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor ink = AppColors::link().resolve(*this);
    // Disabled is tested before pressed, so a button disabled while held down takes the fainter
    // 0.44.
    if (!isEnabled()) {
        ink = withOpacity(ink, 0.44);
    } else if (isDown()) {
        ink = withOpacity(ink, 0.7);
    }
    paintSymbol(painter, QRectF(rect()), symbol_, symbolSize, ink);
}

} // namespace fenmarl

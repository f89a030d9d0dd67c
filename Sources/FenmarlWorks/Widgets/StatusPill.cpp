/*
 * Draws a capsule with a faint tint behind an optional symbol and a line of text, all in one
 * colour. sizeHint() and paintEvent() add up the same margin, symbol side and gap, so a change to
 * one has to be made in the other. Changes to text or symbol ask for a new layout and a repaint, a
 * new tint for a repaint alone.
 */
#include "FenmarlWorks/Widgets/StatusPill.hpp"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include "FenmarlWorks/Widgets/TextStyles.hpp"

namespace fenmarl {

StatusPill::StatusPill(const QString& text, Tint tint, std::optional<SymbolName> symbol, QWidget* parent)
    : QWidget(parent), text_(text), tint_(std::move(tint)), symbol_(symbol) {
    // Fixed both ways: the layout gives exactly the natural size, and makes its parent at least that wide.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text_);
}

qreal StatusPill::symbolSize(SymbolName symbol) {
    return symbol == defaultSymbol ? 6.0 : 10.0;
}

void StatusPill::setText(const QString& text) {
    text_ = text;
    setAccessibleName(text_);
    changed();
}

void StatusPill::setTint(Tint tint) {
    tint_ = std::move(tint);
    update();
}

void StatusPill::setSymbol(std::optional<SymbolName> symbol) {
    // Adding, removing or swapping a symbol can change the width, for instance from a side of 6 to
    // one of 10.
    symbol_ = symbol;
    changed();
}

void StatusPill::changed() {
    updateGeometry();
    update();
}

QFont StatusPill::textFont() const {
    return textStyleFont(*this, TextStyle::caption, QFont::DemiBold);
}

QSize StatusPill::sizeHint() const {
    const QFontMetricsF metrics(textFont());
    qreal width = metrics.horizontalAdvance(text_);
    qreal height = metrics.height();
    if (symbol_) {
        const qreal side = symbolSize(*symbol_);
        width += side + gap;
        height = std::max(height, side);
    }
    // Rounded up so a fraction is not clipped: a width of 40.2 becomes 41 before the margins are
    // added.
    return {static_cast<int>(std::ceil(width)) + 2 * horizontalMargin,
            std::max(minimumHeight, static_cast<int>(std::ceil(height)))};
}

QSize StatusPill::minimumSizeHint() const {
    // The text is drawn without eliding, so nothing below the natural size would do.
    return sizeHint();
}

void StatusPill::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        updateGeometry();
    }
}

void StatusPill::paintEvent(QPaintEvent*) {
    const QColor tint = tint_.resolve(*this);
    const QRectF frame(rect());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    // A radius of half the height turns both ends into semicircles.
    capsule.addRoundedRect(frame, frame.height() / 2.0, frame.height() / 2.0);
    painter.fillPath(capsule, withOpacity(tint, 0.12));

    qreal left = horizontalMargin;
    if (symbol_) {
        const qreal side = symbolSize(*symbol_);
        paintSymbol(painter, QRectF(left, (frame.height() - side) / 2.0, side, side), *symbol_, side, tint);
        left += side + gap;
    }
    painter.setFont(textFont());
    painter.setPen(tint);
    painter.drawText(QRectF(left, 0, frame.width() - left, frame.height()), Qt::AlignLeft | Qt::AlignVCenter, text_);
}

} // namespace fenmarl

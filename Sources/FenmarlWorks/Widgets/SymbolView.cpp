/*
 * Shows one symbol centred in its widget, resolving the tint at each paint so palette changes
 * reach it; the pixel size is set only at construction, so the setters need a repaint but no new
 * layout.
 */
#include "FenmarlWorks/Widgets/SymbolView.hpp"

#include <cmath>

#include <QPainter>

namespace fenmarl {

SymbolView::SymbolView(SymbolName symbol, qreal pixelSize, Tint tint, QWidget* parent)
    : QWidget(parent), symbol_(symbol), pixelSize_(pixelSize), tint_(std::move(tint)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolView::setSymbol(SymbolName symbol) {
    symbol_ = symbol;
    update();
}

void SymbolView::setTint(Tint tint) {
    tint_ = std::move(tint);
    update();
}

QSize SymbolView::sizeHint() const {
    // Rounded up so a fractional symbol fits: 14.62 gives a side of 15.
    const int side = static_cast<int>(std::ceil(pixelSize_));
    return {side, side};
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintSymbol(painter, QRectF(rect()), symbol_, pixelSize_, tint_.resolve(*this));
}

} // namespace fenmarl

/*
 * Paints the tile back to front at each paint event: gradient fill, symbol, then border, all from
 * one link colour resolved at that moment. The corner radius and symbol size are ratios of the
 * side, so the whole mark scales together.
 */
#include "FenmarlWorks/Widgets/WorkspaceMark.hpp"

#include <cmath>

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/Tint.hpp"

namespace fenmarl {

WorkspaceMark::WorkspaceMark(SymbolName icon, qreal size, QWidget* parent)
    : QWidget(parent), icon_(icon), size_(size) {
    // Rounded up so that a fractional size is not clipped: 30.5 gives a 31-wide widget, while
    // painting keeps to 30.5.
    const int side = static_cast<int>(std::ceil(size));
    setFixedSize(side, side);
}

void WorkspaceMark::setIcon(SymbolName icon) {
    icon_ = icon;
    update();
}

QSize WorkspaceMark::sizeHint() const {
    const int side = static_cast<int>(std::ceil(size_));
    return {side, side};
}

void WorkspaceMark::paintEvent(QPaintEvent*) {
    const QColor link = AppColors::link().resolve(*this);
    const QRectF frame(0, 0, size_, size_);
    const qreal radius = cornerRadius(size_);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    QPainterPath tile;
    tile.addRoundedRect(frame, radius, radius);
    QLinearGradient fill(frame.topLeft(), frame.bottomRight());
    fill.setColorAt(0.0, withOpacity(link, 0.17));
    fill.setColorAt(1.0, withOpacity(link, 0.07));
    painter.fillPath(tile, fill);

    paintSymbol(painter, frame, icon_, symbolSize(size_), link);

    QPainterPath edge;
    // A 1-wide pen straddles its path, so the half-unit inset keeps the stroke inside the tile.
    edge.addRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    painter.setPen(QPen(withOpacity(link, 0.16), 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(edge);
}

} // namespace fenmarl

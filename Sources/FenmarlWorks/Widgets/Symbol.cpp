/*
 * Draws an icon-font glyph as a filled vector path, so one layout at a fixed size serves every
 * requested size, fractions included.
 */
#include "FenmarlWorks/Widgets/Symbol.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace fenmarl {
namespace {

// Glyphs are laid out at this size and scaled, so fractional sizes such as 14.62 stay exact.
constexpr int layoutSize = 100;

} // namespace

QFont symbolFont(int pixelSize) {
    QFont font(QStringLiteral("Material Icons"));
    // QFont rejects a pixel size of zero or less, hence the floor of 1.
    font.setPixelSize(qMax(1, pixelSize));
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

void paintSymbol(QPainter& painter, const QRectF& frame, SymbolName symbol, qreal pixelSize, const QColor& color) {
    const QFont font = symbolFont(layoutSize);
    const QFontMetricsF metrics(font);
    const QString text(QChar(symbol.glyph()));
    QPainterPath path;
    path.addText(0, 0, font, text);
    const QRectF em(0, -metrics.ascent(), metrics.horizontalAdvance(text), metrics.ascent() + metrics.descent());
    const qreal scale = pixelSize / layoutSize;
    // The last call applies first: the em box's centre moves to the origin, is scaled, then lands
    // on the frame's centre. A pixelSize of 14.62 gives a scale of 0.1462.
    QTransform transform;
    transform.translate(frame.center().x(), frame.center().y());
    transform.scale(scale, scale);
    transform.translate(-em.center().x(), -em.center().y());
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(transform.map(path), color);
    painter.restore();
}

} // namespace fenmarl

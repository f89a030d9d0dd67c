#include "FenmarlWorks/Widgets/TextStyles.hpp"

#include <algorithm>
#include <cmath>

#include <QFontInfo>
#include <QFontMetricsF>
#include <QWidget>

namespace fenmarl {
namespace {

constexpr qreal bodySize = 13.0;

qreal designSize(TextStyle style) {
    switch (style) {
    case TextStyle::body:
        return bodySize;
    case TextStyle::callout:
        return 12.0;
    case TextStyle::caption:
        return 10.0;
    case TextStyle::title2:
        return 17.0;
    }
    return bodySize;
}

} // namespace

QFont textStyleFont(const QWidget& widget, TextStyle style, QFont::Weight weight) {
    const qreal body = std::max<qreal>(bodySize, QFontInfo(widget.font()).pixelSize());
    return systemFont(widget, body * designSize(style) / bodySize, weight);
}

QFont systemFont(const QWidget& widget, qreal size, QFont::Weight weight) {
    // Fractional sizes matter (a tile's symbol is 0.43 of its side), so the size goes in as points
    // at the widget's logical resolution rather than as whole pixels.
    QFont font = widget.font();
    font.setPointSizeF(std::max<qreal>(1.0, size) * 72.0 / widget.logicalDpiY());
    font.setWeight(weight);
    return font;
}

int naturalWidth(const QFont& font, const QString& text) {
    // Elision measures with fractional advances, so round the natural width up with a pixel to spare.
    return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text))) + 1;
}

QString fittedText(const QFont& font, const QString& text, int width) {
    if (naturalWidth(font, text) <= width) {
        return text;
    }
    return QFontMetrics(font).elidedText(text, Qt::ElideRight, width);
}

} // namespace fenmarl

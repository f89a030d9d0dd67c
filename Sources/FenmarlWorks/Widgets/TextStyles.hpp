#pragma once

#include <QFont>
#include <QString>

class QWidget;

namespace fenmarl {

// The text styles the views name. Qt has none, so each is sized against the widget's own font,
// read as the body style (never below 13 pixels), keeping the ratios of the sizes the views were
// drawn for: body 13, callout 12, caption 10, title 2 17.
enum class TextStyle { body, callout, caption, title2 };

QFont textStyleFont(const QWidget& widget, TextStyle style, QFont::Weight weight = QFont::Normal);

// The widget's font at a fixed size in points of the views (one device-independent pixel each).
QFont systemFont(const QWidget& widget, qreal size, QFont::Weight weight = QFont::Normal);

// Whole pixels that hold `text` on one line: a label given this width is never elided.
int naturalWidth(const QFont& font, const QString& text);
// `text` as it fits on one line in `width`: whole when its natural width fits, else cut with an ellipsis.
QString fittedText(const QFont& font, const QString& text, int width);

} // namespace fenmarl

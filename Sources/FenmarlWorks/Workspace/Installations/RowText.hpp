#pragma once

#include <QLabel>
#include <QString>

#include "FenmarlWorks/Widgets/Symbol.hpp"

class QPushButton;

namespace fenmarl {

// The fonts of the installation rows, sized against the widget's own font.
QFont monospacedCaptionFont(const QWidget& widget);
QFont caption2Font(const QWidget& widget, QFont::Weight weight = QFont::Normal);
QFont monospacedCaption2Font(const QWidget& widget);

// A plain one-line label in the secondary foreground.
QLabel* secondaryLabel(const QString& text, const QFont& font, QWidget* parent);

// Gives `button` the symbol as its icon in its label colour, redrawn when the palette changes.
void setSymbolIcon(QPushButton& button, SymbolName symbol, int pixelSize);

} // namespace fenmarl

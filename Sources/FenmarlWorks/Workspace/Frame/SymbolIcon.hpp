#pragma once

#include <QIcon>

#include "FenmarlWorks/Widgets/Symbol.hpp"

class QAbstractButton;

namespace fenmarl {

// `symbol` drawn at `pixelSize` in `color` as an icon, sharp at the screen's pixel ratio.
QIcon symbolIcon(SymbolName symbol, int pixelSize, const QColor& color, qreal devicePixelRatio);

// Gives `button` the symbol as its icon in the colour of its text, drawn again whenever its
// palette changes (an appearance switch), and dimmed in the disabled colour while it is disabled.
void setSymbolIcon(QAbstractButton& button, SymbolName symbol, int pixelSize);

} // namespace fenmarl

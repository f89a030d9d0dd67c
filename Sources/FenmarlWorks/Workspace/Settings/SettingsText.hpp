#pragma once

#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QString>

#include "FenmarlWorks/Widgets/Symbol.hpp"
#include "FenmarlWorks/Widgets/TextStyles.hpp"

class QFrame;

namespace fenmarl {

// The interface's fixed-width font at the size of a text style.
QFont monospacedFont(const QWidget& widget, TextStyle style);

// A label in `font` and the secondary foreground; `selectable` lets the pointer select and copy it.
QLabel* secondaryText(const QString& text, const QFont& font, bool selectable = false);

// A label whose text the pointer can select and copy.
QLabel* selectableText(const QString& text, const QFont& font);

// For a wrapping label that takes the width it is given, however long its words, and is as tall
// as its lines need at that width.
QSizePolicy wrappingPolicy();

// `symbol` drawn in `color` as a 14-point icon for a button or a menu item.
QIcon symbolIcon(SymbolName symbol, const QColor& color, const QWidget& widget);

// A thin horizontal rule in the rule colour.
QFrame* settingsRule();

} // namespace fenmarl

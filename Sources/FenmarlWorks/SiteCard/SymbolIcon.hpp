#pragma once

#include <functional>

#include <QColor>
#include <QIcon>

#include "FenmarlWorks/Widgets/Symbol.hpp"

class QPushButton;

namespace fenmarl {

// An icon that draws a symbol in the colour `ink` gives at paint time, so it follows the scheme
// and the state of the control it sits on.
QIcon symbolIcon(SymbolName symbol, std::function<QColor()> ink);

// Gives `button` the symbol before its label, in the colour its look draws the label with
// (white on a prominent bezel, else the button's text colour).
void setButtonSymbol(QPushButton& button, SymbolName symbol, bool prominent = false);

} // namespace fenmarl

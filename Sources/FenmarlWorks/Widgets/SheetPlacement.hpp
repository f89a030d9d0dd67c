#pragma once

#include <QRect>
#include <QSize>

class QWidget;

namespace fenmarl {

// Where a sheet stands over its window: at most the window's size, centred on it and never past its
// edges, so the sheet and its buttons stay inside the window whatever its size.
QRect sheetFrame(QSize sheet, const QRect& window);

// The name of the boolean property a strip along a window's bottom edge (its status bar) carries to
// stay in view while a sheet is open: the sheet takes the room above it.
inline constexpr const char* keptClearOfSheets = "keptClearOfSheets";

// The part of `window` a sheet may take, in the window's parent's coordinates (the screen's for a
// window): all of it, less any visible child strip at its bottom that carries `keptClearOfSheets`.
QRect sheetRoom(const QWidget& window);

// The main window a sheet belongs to: its parent's window, passing up through the sheets a sheet
// was opened over. Null for a sheet without a parent.
QWidget* sheetHost(const QWidget& sheet);

} // namespace fenmarl

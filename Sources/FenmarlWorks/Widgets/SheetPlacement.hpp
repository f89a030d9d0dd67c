#pragma once

#include <QRect>
#include <QSize>

class QWidget;

namespace fenmarl {

// Where a sheet stands over its window: at most the window's size, centred on it and never past its
// edges, so the sheet and its buttons stay inside the window whatever its size.
QRect sheetFrame(QSize sheet, const QRect& window);

// The main window a sheet belongs to: its parent's window, passing up through the sheets a sheet
// was opened over. Null for a sheet without a parent.
QWidget* sheetHost(const QWidget& sheet);

} // namespace fenmarl

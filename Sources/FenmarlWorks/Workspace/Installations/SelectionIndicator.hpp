#pragma once

#include <QRect>

class QPainter;
class QWidget;

namespace fenmarl {

// The marker behind a selected service or runtime row: the link colour at 0.09 over `area` with a
// 3-point bar of the link colour at its leading edge. Nothing when not selected.
void paintSelectionIndicator(QPainter& painter, const QWidget& widget, const QRect& area, bool selected);

inline constexpr int selectionBarWidth = 3;

} // namespace fenmarl

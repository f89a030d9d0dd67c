/*
 * Paints the selection marker of a row, a faint wash with a solid bar over its left edge, in
 * colours resolved for the given widget.
 */
#include "FenmarlWorks/Workspace/Installations/SelectionIndicator.hpp"

#include <QPainter>

#include "FenmarlWorks/Widgets/AppColors.hpp"
#include "FenmarlWorks/Widgets/Tint.hpp"

namespace fenmarl {

void paintSelectionIndicator(QPainter& painter, const QWidget& widget, const QRect& area, bool selected) {
    if (!selected) {
        return;
    }
    const QColor link = AppColors::link().resolve(widget);
    painter.fillRect(area, withOpacity(link, 0.09));
    painter.fillRect(QRect(area.left(), area.top(), selectionBarWidth, area.height()), link);
}

} // namespace fenmarl

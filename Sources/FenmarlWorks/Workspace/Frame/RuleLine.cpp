/*
 * Fixes the thickness at one unit and lets the layout stretch the length: a horizontal line has a
 * fixed height and expanding width, a vertical one the reverse.
 */
#include "FenmarlWorks/Workspace/Frame/RuleLine.hpp"

#include <QPainter>

#include "FenmarlWorks/Widgets/AppColors.hpp"

namespace fenmarl {

RuleLine::RuleLine(Qt::Orientation orientation, QWidget* parent) : QWidget(parent) {
    if (orientation == Qt::Horizontal) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
}

void RuleLine::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), AppColors::rule().resolve(*this));
}

} // namespace fenmarl

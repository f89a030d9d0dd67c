/*
 * Paints a rule of fixed height that stretches to the width its layout offers, resolving the
 * colour at each paint.
 */
#include "FenmarlWorks/Workspace/Installations/RowDivider.hpp"

#include <QPainter>

#include "FenmarlWorks/Widgets/AppColors.hpp"

namespace fenmarl {

RowDivider::RowDivider(QWidget* parent) : QWidget(parent) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void RowDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), AppColors::rule().resolve(*this));
}

} // namespace fenmarl

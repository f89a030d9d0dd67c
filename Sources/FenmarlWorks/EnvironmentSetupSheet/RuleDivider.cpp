/*
 * Fills its own one-pixel height from the inset to the right edge; the expanding width policy lets
 * a vertical layout stretch it across the whole card.
 */
#include "FenmarlWorks/EnvironmentSetupSheet/RuleDivider.hpp"

#include <QPainter>

#include "FenmarlWorks/Widgets/AppColors.hpp"

namespace fenmarl {

RuleDivider::RuleDivider(int leadingInset, QWidget* parent) : QWidget(parent), leadingInset_(leadingInset) {
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void RuleDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(QRect(leadingInset_, 0, width() - leadingInset_, height()), AppColors::rule().resolve(*this));
}

} // namespace fenmarl
